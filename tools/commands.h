// The pocketsfx commands. Each takes the arguments after its own name and returns the exit code:
// 0 success, 1 a failure of the package or the reader (the last line on standard error says
// which), 2 a usage error.
#ifndef POCKETSFX_TOOLS_COMMANDS_H
#define POCKETSFX_TOOLS_COMMANDS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ziparchive/ziparchive.h"

namespace pocketsfx {

using Args = std::vector<std::string>;

int CmdLocate(const Args& args);
int CmdList(const Args& args);
int CmdTest(const Args& args);
int CmdExtract(const Args& args);
int CmdStrings(const Args& args);
int CmdDryRun(const Args& args);
int CmdCheck(const Args& args);
int CmdPack(const Args& args);
int CmdTemplate(const Args& args);
int CmdPreview(const Args& args);
int CmdSign(const Args& args);
int CmdProfile(const Args& args);

// Thrown by argument parsing; main prints the message and a pointer to --help, and exits with 2.
struct UsageError {
  std::string message;
};

// Parses `args`: each argument that begins with '-' (other than "-") goes to `option` with its
// index; `option` reads the option's value with OptionValue and returns false for an option it
// does not know (then a UsageError). "--" ends the options. Returns the other arguments in order.
Args ParseOptions(const Args& args, const std::function<bool(const std::string&, size_t*)>& option);
// The value that follows args[*i], advancing *i. Throws UsageError when there is none
// ("<option> needs a value"), or it is empty ("<option> needs <whenEmpty>").
const std::string& OptionValue(const Args& args, size_t* i, const char* whenEmpty = "a value");
// The same, but an empty value is returned: for an option whose own check of the value says what
// an empty one lacks. Throws UsageError only when there is none.
const std::string& OptionValueMaybeEmpty(const Args& args, size_t* i);
// Marks `option` as given. Throws UsageError "<option> may be given once" when it was already.
void GivenOnce(const std::string& option, bool* given);

// Reads the whole host file at `path`; false when it cannot.
bool ReadWholeFile(const std::string& path, std::string* out);

// The archive-position options shared by the reading commands: [--offset N | --sfx].
struct ArchiveOptions {
  bool sfx = false;
  bool offsetGiven = false;
  int32_t offset = 0;
};

// Removes --offset N / --sfx from `args` (anywhere before the positional arguments) into `out`.
// Throws UsageError for a bad or repeated option or an unknown one beginning with "-".
Args ParseArchiveOptions(const Args& args, ArchiveOptions* out);

// The offset the options choose for FILE: the given one; the locator's (--sfx, and by default
// for a file that begins with "MZ", a PE image); else 0, a plain ZIP. Returns false (after
// printing an error) when the locator fails.
bool ResolveOffset(const ArchiveOptions& options, const std::string& file, int32_t* offset);

// A buffer for an entry name from ZIP_FindNext: names are at most 1024 bytes (the reader's
// limit), so it never comes short.
const size_t kEntryNameBytes = 1040;
// The names of the entries of `archive` in the reader's enumeration order, up to the first
// ZIP_FindNext that does not give one; empty when the enumeration cannot start.
std::vector<std::string> EntryNames(ZipArchive* archive);

// "error: <StatusName> (<number>)", the line that reports a reader failure.
std::string ZipStatusLine(int status);
// Prints ZipStatusLine(status) as the last line on standard error and returns 1.
int ReportZipStatus(int status);
// The ZipStatus name of a value ("Ok", "Corrupt", ...), or "Unknown".
const char* ZipStatusName(int status);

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

// A --codepage value: one of the Windows code pages the host knows. Throws UsageError.
unsigned ParseCodePage(const std::string& value);
// A decimal number from `low` to `high` for option `option`. Throws UsageError "<option> needs
// <what> from <low> to <high>, not '<value>'".
long ParseNumber(const std::string& option, const std::string& value, long low, long high,
                 const char* what = "a number");

// The absolute path of the program `name` on PATH (a regular file that may be executed), or "".
std::string FindProgram(const std::string& name);

// UTF-8 (the host's ANSI code page) path to the UTF-16 form the platform takes.
std::u16string ToWide(const std::string& s);
std::string ToNarrow(const std::u16string& s);

}  // namespace pocketsfx

#endif
