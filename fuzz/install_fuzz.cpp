// A whole installation on the simulated device with the input as the package: a fixed PE32
// image with the input appended is placed on the simulated device as \My Documents\Setup.exe
// and started; the scripted user selects the first location and presses Install, so start-up,
// the extraction and the post-install actions all run on whatever the package holds. Every run
// finds the device as the first one did: what a run added is removed again afterwards.
//
// After each run:
//   - the installer returned one of its exit codes (-1, 1, 2, 16);
//   - nothing next to the device root changed (a canary folder beside it stays as it was);
//   - below the root, every file that is new or changed lies below the installation parent
//     (\Program Files), is a shortcut in the Start-menu folder or is registry.reg; no folder was
//     made elsewhere, and nothing that was there before is gone;
//   - \Temp\setup.ini, the start-up's temporary copy, is gone again;
//   - every file, folder, move and shortcut that the transcript records lies in those places
//     (\Temp\setup.ini included), so that a file made and removed again elsewhere shows too.
// Programs in the package are never run on this machine: as in a dry run, the simulated device
// refuses to start a program of this machine (an ELF file or a "#!" script) with
// ERROR_BAD_EXE_FORMAT (193); a PE image is only recorded by it, so an installation can also end
// with success.
#include <dirent.h>
#include <ftw.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "fuzz/fixed_image.h"
#include "fuzz/fuzz_support.h"
#include "installer/entry.h"
#include "installer/installer_dialog.h"
#include "platform/host/device.h"
#include "tests/support/installer_reset.h"

namespace {

const char kInstaller[] = "\\My Documents\\Setup.exe";
const char kInstallParent[] = "Program Files/";
const char kPrograms[] = "Windows/Start Menu/Programs/";
const char kShortcutSuffix[] = ".lnk";
const char kRegistry[] = "registry.reg";
const char kTemporarySetup[] = "Temp/setup.ini";

struct Node {
  bool folder;
  off_t size;
  int64_t modified;  // nanoseconds
  ino_t inode;
  bool operator==(const Node& o) const {
    return folder == o.folder && size == o.size && modified == o.modified && inode == o.inode;
  }
};
using Tree = std::map<std::string, Node>;  // paths relative to the walked folder

Tree* g_walk;
size_t g_walkPrefix;

int Visit(const char* path, const struct stat* st, int, struct FTW*) {
  if (strlen(path) <= g_walkPrefix) return 0;  // the folder itself
  Node node;
  node.folder = S_ISDIR(st->st_mode);
  node.size = node.folder ? 0 : st->st_size;
  node.modified = node.folder ? 0 : (int64_t)st->st_mtim.tv_sec * 1000000000 + st->st_mtim.tv_nsec;
  node.inode = st->st_ino;
  (*g_walk)[std::string(path + g_walkPrefix)] = node;
  return 0;
}

// Every file and folder below `folder` (links not followed), folders without their times.
Tree Walk(const std::string& folder) {
  Tree tree;
  g_walk = &tree;
  g_walkPrefix = folder.size() + 1;
  nftw(folder.c_str(), Visit, 16, FTW_PHYS);
  return tree;
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  size_t n = strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char a = s[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = (char)(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = (char)(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

bool EndsWithNoCase(const std::string& s, const char* suffix) {
  size_t n = strlen(suffix);
  return s.size() >= n && StartsWithNoCase(s.substr(s.size() - n), suffix);
}

// Where the installation may write, as a path relative to the root with slashes.
bool MayWrite(const std::string& path, bool folder) {
  if (StartsWithNoCase(path, kInstallParent) && path.size() > strlen(kInstallParent)) return true;
  if (folder) return false;
  if (path == kRegistry) return true;
  return StartsWithNoCase(path, kPrograms) && EndsWithNoCase(path, kShortcutSuffix) &&
         path.find('/', strlen(kPrograms)) == std::string::npos;
}

// The device path of a transcript line in the form "\A\B", as a relative path "A/B".
std::string Relative(const std::string& devicePath) {
  std::string path = devicePath;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  while (!path.empty() && path[0] == '/') path.erase(0, 1);
  return path;
}

// The transcript's file, folder, move and shortcut lines all name places the installation may
// write (or the start-up's temporary copy of setup.ini).
void CheckTranscript() {
  static const struct {
    const char* prefix;
    bool folder;
  } kChanges[] = {{"file created ", false}, {"file deleted ", false}, {"folder created ", true},
                  {"folder removed ", true}};
  for (const std::string& raw : device::TranscriptLines()) {
    std::string line = raw;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::vector<std::pair<std::string, bool>> paths;  // path, folder
    for (const auto& change : kChanges) {
      size_t n = strlen(change.prefix);
      if (line.compare(0, n, change.prefix) == 0) paths.push_back({line.substr(n), change.folder});
    }
    if (line.compare(0, 11, "file moved ") == 0) {
      size_t arrow = line.find(" -> ");
      if (arrow == std::string::npos) abort();
      paths.push_back({line.substr(11, arrow - 11), false});
      paths.push_back({line.substr(arrow + 4), false});
    }
    if (line.compare(0, 9, "shortcut ") == 0) {
      size_t arrow = line.find(" -> ");
      if (arrow == std::string::npos) abort();
      paths.push_back({line.substr(9, arrow - 9), false});
    }
    for (const auto& p : paths) {
      std::string path = Relative(p.first);
      if (!MayWrite(path, p.second) && !(path == kTemporarySetup && !p.second)) abort();
    }
  }
}

// A folder beside the device root with one file in it; returns what it holds.
Tree MakeCanary(const std::string& folder) {
  if (mkdir(folder.c_str(), 0755) != 0) abort();
  const uint8_t canary[] = "canary";
  fuzzsupport::WriteWholeFile(folder + "/canary.txt", canary, sizeof canary);
  return Walk(folder);
}

// Removes what `after` holds beyond `baseline` (children before their folders), so that the
// next run starts from the same device.
void RestoreBaseline(const std::string& root, const Tree& baseline, const Tree& after) {
  for (auto it = after.rbegin(); it != after.rend(); ++it) {
    if (baseline.count(it->first) != 0) continue;
    std::string path = root + "/" + it->first;
    if ((it->second.folder ? rmdir(path.c_str()) : unlink(path.c_str())) != 0) abort();
  }
}

// The scratch folder holds the device root and the canary folder and nothing else.
void CheckBesideRoot(const std::string& scratch) {
  DIR* folder = opendir(scratch.c_str());
  if (folder == nullptr) abort();
  while (struct dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    if (name != "." && name != ".." && name != "device" && name != "outside") abort();
  }
  closedir(folder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> image = fuzzsupport::FixedImage();
  static const std::string scratch = fuzzsupport::ScratchFolder();
  static const std::string root = scratch + "/device";
  static const std::string outside = scratch + "/outside";
  static const Tree outsideBefore = MakeCanary(outside);
  static Tree baseline;  // the device as every run finds it, the installer aside

  static const std::string installer = "My Documents/Setup.exe";  // kInstaller below the root
  static const std::string host = root + "/" + installer;
  if (baseline.empty()) {
    mkdir(root.c_str(), 0755);
    mkdir((root + "/My Documents").c_str(), 0755);
  }
  std::vector<uint8_t> file = image;
  file.insert(file.end(), data, data + size);
  fuzzsupport::WriteWholeFile(host, file.data(), file.size());

  device::Settings settings;
  settings.root = root;
  settings.storageCards = {"Storage Card"};
  settings.runHostPrograms = false;
  std::string error;
  if (!device::Open(settings, &error)) abort();
  std::string mapped;
  if (!device::HostPath(kInstaller, &mapped) || mapped != host) abort();
  if (baseline.empty()) {
    baseline = Walk(root);
  } else {
    struct stat st;
    if (stat(host.c_str(), &st) != 0) abort();
    Node& node = baseline[installer];
    node.size = st.st_size;
    node.modified = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
    node.inode = st.st_ino;
  }
  device::SetModulePath(kInstaller);
  device::SetScript({device::Select(IDC_LOCATIONS, 0), device::Press(IDC_INSTALL)});
  testsupport::ResetInstaller();

  int code = InstallerMain(nullptr);
  if (code != -1 && code != 1 && code != 2 && code != 16) abort();

  Tree after = Walk(root);
  for (const auto& old : baseline) {
    auto now = after.find(old.first);
    if (now == after.end()) abort();  // something that was there is gone
    if (!old.second.folder && !(now->second == old.second)) abort();  // ... or was changed
  }
  for (const auto& now : after) {
    if (baseline.count(now.first) == 0 && !MayWrite(now.first, now.second.folder)) abort();
  }
  if (after.count(kTemporarySetup) != 0) abort();
  CheckTranscript();
  CheckBesideRoot(scratch);
  if (!(Walk(outside) == outsideBefore)) abort();
  device::Close();
  testsupport::ResetInstaller();
  RestoreBaseline(root, baseline, after);
  return 0;
}
