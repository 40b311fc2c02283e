#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "installer/locator.h"
#include "platform/host/codepage.h"
#include "platform/platform.h"
#include "tools/commands.h"
#include "tools/rules/package_rules.h"
#include "ziparchive/ziparchive.h"

namespace pocketsfx {

// The callback gets the address of the loop index so that it can consume a value. With {"-o", "x",
// "F"} it is called at index 0, OptionValue moves the index to 1, the loop goes on at 2, and the
// result is {"F"}.
Args ParseOptions(const Args& args, const std::function<bool(const std::string&, size_t*)>& option) {
  Args rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      rest.insert(rest.end(), args.begin() + (long)i + 1, args.end());
      break;
    }
    if (a.size() > 1 && a[0] == '-') {
      if (!option(a, &i)) throw UsageError{"unknown option '" + a + "'"};
    } else {
      rest.push_back(a);
    }
  }
  return rest;
}

const std::string& OptionValue(const Args& args, size_t* i, const char* whenEmpty) {
  const std::string& value = OptionValueMaybeEmpty(args, i);
  // The index has already moved on to the value, so the option's name is one place back.
  if (value.empty()) throw UsageError{args[*i - 1] + " needs " + whenEmpty};
  return value;
}

// Returns a reference into `args`, valid as long as that vector is. A value is taken even when it
// begins with '-'.
const std::string& OptionValueMaybeEmpty(const Args& args, size_t* i) {
  if (*i + 1 >= args.size()) throw UsageError{args[*i] + " needs a value"};
  return args[++*i];
}

void GivenOnce(const std::string& option, bool* given) {
  if (*given) throw UsageError{option + " may be given once"};
  *given = true;
}

// When the file cannot be opened, *out is left alone; when a read fails midway, it holds the part
// read so far.
bool ReadWholeFile(const std::string& path, std::string* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out->clear();
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out->append(buffer, n);
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
  bool ok = ferror(f) == 0;
  fclose(f);
  return ok;
}

// The flags in *out also detect repeated options, so the caller passes a fresh ArchiveOptions.
Args ParseArchiveOptions(const Args& args, ArchiveOptions* out) {
  Args rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--sfx") {
      if (out->sfx || out->offsetGiven) throw UsageError{"--sfx and --offset may be given once, not both"};
      out->sfx = true;
    } else if (a == "--offset" || a.rfind("--offset=", 0) == 0) {
      if (out->sfx || out->offsetGiven) throw UsageError{"--sfx and --offset may be given once, not both"};
      std::string value;
      if (a == "--offset") {
        if (i + 1 >= args.size()) throw UsageError{"--offset needs a number"};
        value = args[++i];
      } else {
        // 9 is the length of "--offset=".
        value = a.substr(9);
      }
      errno = 0;
      char* end = nullptr;
      // Base 0 accepts C notation: "0x1000" gives 4096 and "010" gives 8.
      long long v = std::strtoll(value.c_str(), &end, 0);
      // An empty value needs its own test, because strtoll stops at once on the terminating zero
      // and would look like a clean 0. errno catches numbers too large even for long long.
      if (value.empty() || *end != 0 || errno != 0 || v < 0 || v > 0x7FFFFFFF) {
        throw UsageError{"--offset needs a number from 0 to 2147483647, not '" + value + "'"};
      }
      out->offsetGiven = true;
      out->offset = (int32_t)v;
    } else if (a.size() > 1 && a[0] == '-' && a != "--") {
      throw UsageError{"unknown option '" + a + "'"};
    } else if (a == "--") {
      rest.insert(rest.end(), args.begin() + (long)i + 1, args.end());
      break;
    } else {
      rest.push_back(a);
    }
  }
  return rest;
}

bool ResolveOffset(const ArchiveOptions& options, const std::string& file, int32_t* offset) {
  if (options.offsetGiven) {
    *offset = options.offset;
    return true;
  }
  if (!options.sfx) {
    FileBytes bytes;
    // A file that cannot be opened also yields offset 0 and true; opening the archive there is
    // then what reports the failure. With --sfx this test is skipped and the locator alone
    // decides.
    if (!bytes.Open(file) || !bytes.StartsWithMz()) {
      *offset = 0;
      return true;
    }
  }
  std::u16string wide = ToWide(file);
  DWORD located = FindArchiveOffset((const WCHAR*)wide.c_str());
  if (located == 0) {
    fprintf(stderr, "error: no archive offset could be read from the PE headers of %s\n",
            file.c_str());
    return false;
  }
  // The reader takes a signed 32-bit offset, so 0x80000000 and above would turn negative in the
  // cast below.
  if (located > 0x7FFFFFFFu) {
    fprintf(stderr, "error: the PE headers of %s give an offset beyond 2 GiB (%lu)\n",
            file.c_str(), (unsigned long)located);
    return false;
  }
  *offset = (int32_t)located;
  return true;
}

std::vector<std::string> EntryNames(ZipArchive* archive) {
  std::vector<std::string> names;
  ZipFinder* finder = archive != nullptr ? ZIP_FindInit(archive, nullptr) : nullptr;
  if (finder == nullptr) return names;
  char name[kEntryNameBytes];
  while (ZIP_FindNext(finder, name, sizeof name) == Ok) names.push_back(name);
  ZIP_FindFree(finder);
  return names;
}

const char* ZipStatusName(int status) {
  switch (status) {
    case Ok: return "Ok";
    case Failed: return "Failed";
    case OutOfMemory: return "OutOfMemory";
    case FileError: return "FileError";
    case Corrupt: return "Corrupt";
    case InvalidArgument: return "InvalidArgument";
    case NotFound: return "NotFound";
    case UnsupportedMethod: return "UnsupportedMethod";
    case BufferTooSmall: return "BufferTooSmall";
    default: return "Unknown";
  }
}

std::string ZipStatusLine(int status) {
  return std::string("error: ") + ZipStatusName(status) + " (" + std::to_string(status) + ")";
}

// The constant result lets a command report and leave in one statement.
int ReportZipStatus(int status) {
  fprintf(stderr, "%s\n", ZipStatusLine(status).c_str());
  return 1;
}

TemporaryFolder::TemporaryFolder(const char* purpose) {
  const char* tmp = getenv("TMPDIR");
  std::string base = tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp";
  std::string pattern = base + "/pocketsfx-" + purpose + "-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, zero-terminated copy of
  // the pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
}

TemporaryFolder::~TemporaryFolder() {
  if (path_.empty()) return;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

namespace {
const char kTemporaryFolderVariable[] = "TMPDIR";
}  // namespace

TemporaryFolderSetting::TemporaryFolderSetting(const std::string& folder) {
  // getenv gives the value inside its "TMPDIR=value" entry: the entry begins the name and the
  // '=' before it.
  char* old = getenv(kTemporaryFolderVariable);
  // For "TMPDIR=/tmp", getenv points at index 7; going back 6 for the name and 1 for the '=' gives
  // index 0.
  if (old != nullptr) oldEntry_ = old - strlen(kTemporaryFolderVariable) - 1;
  entry_ = std::string(kTemporaryFolderVariable) + "=" + folder;
  // putenv keeps this very pointer, so entry_ must not be changed or moved while it is set; the
  // class is not copyable for that reason.
  ok_ = putenv(&entry_[0]) == 0;
}

// Runs before entry_ is destroyed, so the environment does not keep a pointer to freed text.
// Nested settings must end in reverse order, as scopes do.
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
  // readlink adds no terminating zero, so one byte is kept free for it.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = 0;
    std::filesystem::path folder = std::filesystem::path(self).parent_path();
    // For /usr/bin/pocketsfx the normalized result is /usr/share/pocketsfx/<name>.
    candidates.push_back((folder / ".." / "share" / "pocketsfx" / name).lexically_normal());
  }
  // Added in every case, so the list is never empty; FindDefaultStub relies on that for
  // candidates[0] and back().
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

unsigned ParseCodePage(const std::string& value) {
  // The range only bounds the number; codepage::Known makes the real choice.
  long page = ParseNumber("--codepage", value, 1, 65535);
  if (!codepage::Known((unsigned)page)) {
    throw UsageError{"--codepage " + value +
                     ": not a code page of a Windows device that pocketsfx knows (874, "
                     "1250-1258, 932, 936, 949, 950, 437, 850, 852, 866)"};
  }
  return (unsigned)page;
}

long ParseNumber(const std::string& option, const std::string& value, long low, long high,
                 const char* what) {
  errno = 0;
  char* end = nullptr;
  // Base 10 here, so "010" is 10, unlike the value of --offset.
  long v = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != 0 || errno != 0 || v < low || v > high) {
    throw UsageError{option + " needs " + what + " from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not '" + value + "'"};
  }
  return v;
}

std::u16string ToWide(const std::string& s) {
  // A length of -1 includes the terminating zero in the count: "abc" gives 4, and the final resize
  // cuts the string to 3. A failed conversion gives an empty string.
  int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
  if (n <= 0) return std::u16string();
  std::u16string out((size_t)n, u'\0');
  MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, (WCHAR*)&out[0], n);
  out.resize((size_t)n - 1);
  return out;
}

std::string ToNarrow(const std::u16string& s) {
  int n = WideCharToMultiByte(CP_ACP, 0, (const WCHAR*)s.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out((size_t)n, '\0');
  WideCharToMultiByte(CP_ACP, 0, (const WCHAR*)s.c_str(), -1, &out[0], n, nullptr, nullptr);
  out.resize((size_t)n - 1);
  return out;
}

std::string FindProgram(const std::string& name) {
  const char* path = getenv("PATH");
  std::string list = path != nullptr ? path : "";
  size_t start = 0;
  // `start` ends one past the list: "/a:/b" has 5 characters, and start takes 0, 3 and 6. An empty
  // list makes one pass with an empty folder.
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string folder = list.substr(start, end - start);
    start = end + 1;
    // A shell reads an empty PATH element as the current folder; here it is passed over.
    if (folder.empty()) continue;
    std::string candidate = folder + "/" + name;
    struct stat st;
    // The regular-file test is needed because access with X_OK also succeeds for folders that may
    // be entered.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

}  // namespace pocketsfx
