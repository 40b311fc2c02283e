/*
 * Reads whole files, ties temporary folders and the TMPDIR setting to the lifetime of an object,
 * and looks up shipped files and programs on disk. The stub search runs from FindShippedStub
 * through FindShippedFile to ShippedFileCandidates, so a copy installed next to the running
 * program wins over the build tree's.
 */
#include "tools/support/files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pocketsfx {

// When the file does not open, `*out` keeps its old content; when a read fails midway, it holds
// the part read so far.
bool ReadWholeFile(const std::string& path, std::string* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out->clear();
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out->append(buffer, n);
  // fread returns 0 both at the end and on an error, so only ferror tells them apart, and it must
  // be asked before fclose.
  bool ok = ferror(f) == 0;
  fclose(f);
  return ok;
}

// An unset or empty TMPDIR means /tmp. mkdtemp overwrites the X's in place, hence the writable,
// zero-terminated copy. On failure `path_` stays empty.
TemporaryFolder::TemporaryFolder(const char* purpose) {
  const char* tmp = getenv("TMPDIR");
  std::string base = tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp";
  std::string pattern = base + "/pocketsfx-" + purpose + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
TemporaryFolder::~TemporaryFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

namespace {
const char kTemporaryFolderVariable[] = "TMPDIR";
}  // namespace

// putenv stores the pointer, not a copy, so `entry_` must stay alive and unchanged while the
// setting holds. Overlapping settings must end in reverse order, since each one restores the entry
// it found.
TemporaryFolderSetting::TemporaryFolderSetting(const std::string& folder) {
  // getenv gives the value inside its "TMPDIR=value" entry: the entry begins the name and the
  // '=' before it.
  char* old = getenv(kTemporaryFolderVariable);
  // For "TMPDIR" this steps back 6 + 1 = 7 bytes.
  if (old != nullptr) oldEntry_ = old - strlen(kTemporaryFolderVariable) - 1;
  entry_ = std::string(kTemporaryFolderVariable) + "=" + folder;
  ok_ = putenv(&entry_[0]) == 0;
}

TemporaryFolderSetting::~TemporaryFolderSetting() {
  if (!ok_) return;  // the environment was left as it was
  if (oldEntry_ != nullptr) {
    putenv(oldEntry_);
  } else {
    unsetenv(kTemporaryFolderVariable);
  }
}

std::vector<std::string> ShippedFileCandidates(const char* name, const char* buildTreePath) {
  std::vector<std::string> candidates;
  char self[PATH_MAX];
  // readlink adds no terminating zero; one byte is kept free for it.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = 0;
    std::filesystem::path folder = std::filesystem::path(self).parent_path();
    // A program at /usr/bin/pocketsfx gives /usr/share/pocketsfx/<name>.
    candidates.push_back((folder / ".." / "share" / "pocketsfx" / name).lexically_normal());
  }
  // Added unconditionally, so the list is never empty and FindShippedStub may use its first and
  // last entries.
  candidates.push_back(buildTreePath);
  return candidates;
}

std::string FindShippedFile(const char* name, const char* buildTreePath) {
  for (const std::string& candidate : ShippedFileCandidates(name, buildTreePath)) {
    std::error_code ignored;
    if (std::filesystem::is_regular_file(candidate, ignored)) return candidate;
  }
  return std::string();
}

const char* ShippedStubName(StubBuild build) {
  return build == StubBuild::kDevice ? "pocketsfx-stub-wince-arm.exe" : "pocketsfx-stub.exe";
}

bool FindShippedStub(StubBuild build, std::string* path, std::string* error) {
  const char* name = ShippedStubName(build);
  const char* buildTree =
      build == StubBuild::kDevice ? POCKETSFX_WINCE_STUB_EXE : POCKETSFX_STUB_EXE;
  *path = FindShippedFile(name, buildTree);
  if (!path->empty()) return true;
  std::vector<std::string> candidates = ShippedFileCandidates(name, buildTree);
  const std::string looked = "(looked for " + candidates[0] + " and " + candidates.back() + ")";
  *error = build == StubBuild::kDevice
               ? "no device stub found " + looked +
                     ": install pocketsfx, restore prebuilt/pocketsfx-stub-wince-arm.exe in the "
                     "checkout, or give --stub FILE"
               : "no desktop build of the stub found " + looked +
                     ": build it with scripts/build.sh win32, install pocketsfx, or give "
                     "--stub FILE";
  return false;
}

// Empty items are dropped: "a::b" gives "a" and "b".
std::vector<std::string> SplitPathList(const std::string& list) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) items.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

// The first match in PATH order wins. The regular-file test matters because folders usually pass
// X_OK too.
std::string FindProgram(const std::string& name) {
  const char* path = getenv("PATH");
  for (const std::string& folder : SplitPathList(path != nullptr ? path : "")) {
    std::string candidate = folder + "/" + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

}  // namespace pocketsfx
