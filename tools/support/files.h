// Host files and folders the commands use: reading a whole file, private temporary folders (and
// pointing the platform layer's TMPDIR at one), the files pocketsfx ships beside itself (the two
// stubs, preview's driver), and programs on PATH.
#ifndef POCKETSFX_TOOLS_SUPPORT_FILES_H
#define POCKETSFX_TOOLS_SUPPORT_FILES_H

#include <string>
#include <vector>

namespace pocketsfx {

// Reads the whole host file at `path`; false when it cannot.
bool ReadWholeFile(const std::string& path, std::string* out);

// A fresh private folder below $TMPDIR (or /tmp), removed with everything in it when the object
// goes. path() is empty when the folder could not be made.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const char* purpose);
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sets TMPDIR (the host's temporary folder, where the installer's own code puts its temporary
// copy of setup.ini) to `folder` for the lifetime of the object and puts the old entry back.
// The entry is the object's own string (putenv), so that a setting costs no memory beyond the
// object's: setenv keeps every distinct value it was given until the process ends, which a
// check run many times in one process (a fuzz target) would pile up, one path per run.
class TemporaryFolderSetting {
 public:
  explicit TemporaryFolderSetting(const std::string& folder);
  ~TemporaryFolderSetting();
  TemporaryFolderSetting(const TemporaryFolderSetting&) = delete;
  TemporaryFolderSetting& operator=(const TemporaryFolderSetting&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string entry_;           // "TMPDIR=<folder>", in the environment while ok_
  char* oldEntry_ = nullptr;    // the entry it replaced, or null when TMPDIR was not set
  bool ok_ = false;
};

// A file that pocketsfx ships beside itself: <folder of the running executable>/../share/
// pocketsfx/<name> (the installed layout), else `buildTreePath`, the path the build compiled in
// for a run from the build tree. The places looked at, in that order / the first that exists
// ("" when none does).
std::vector<std::string> ShippedFileCandidates(const char* name, const char* buildTreePath);
std::string FindShippedFile(const char* name, const char* buildTreePath);

// The two builds of the installer stub that pocketsfx ships: the device stub (PE32 for Windows CE
// on ARM), which pack puts in front of a package unless told otherwise, and the desktop build of
// the same sources (PE32 i686), which runs under Wine for tests and previews.
enum class StubBuild { kDevice, kDesktop };

// The file name of a shipped stub in share/pocketsfx/: "pocketsfx-stub-wince-arm.exe",
// "pocketsfx-stub.exe".
const char* ShippedStubName(StubBuild build);

// A shipped stub: <folder of the running executable>/../share/pocketsfx/<ShippedStubName> (the
// installed layout), else the path the build compiled in (the repository's prebuilt device stub,
// the win32 build's desktop stub). False (with `*error` saying where it looked and how to get
// one, or to give --stub) when neither exists.
bool FindShippedStub(StubBuild build, std::string* path, std::string* error);

// The non-empty items of a colon-separated list such as PATH, in order.
std::vector<std::string> SplitPathList(const std::string& list);

// The absolute path of the program `name` on PATH (a regular file that may be executed), or "".
std::string FindProgram(const std::string& name);

}  // namespace pocketsfx

#endif
