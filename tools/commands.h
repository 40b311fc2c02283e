// The pocketsfx commands. Each takes the arguments after its own name and returns the exit code:
// 0 success, 1 a failure of the package or the reader (the last line on standard error says
// which), 2 a usage error.
#ifndef POCKETSFX_TOOLS_COMMANDS_H
#define POCKETSFX_TOOLS_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

namespace pocketsfx {

using Args = std::vector<std::string>;

int CmdLocate(const Args& args);
int CmdList(const Args& args);
int CmdTest(const Args& args);
int CmdExtract(const Args& args);
int CmdStrings(const Args& args);
int CmdDryRun(const Args& args);
int CmdPreview(const Args& args);

// Thrown by argument parsing; main prints the message and the usage, and exits with 2.
struct UsageError {
  std::string message;
};

// The archive-position options shared by the reading commands: [--offset N | --sfx].
struct ArchiveOptions {
  bool sfx = false;
  bool offsetGiven = false;
  int32_t offset = 0;
};

// Removes --offset N / --sfx from `args` (anywhere before the positional arguments) into `out`.
// Throws UsageError for a bad or repeated option or an unknown one beginning with "-".
Args ParseArchiveOptions(const Args& args, ArchiveOptions* out);

// The offset the options choose for FILE: the given one, the locator's (--sfx), or 0. Returns
// false (after printing an error) when the locator fails.
bool ResolveOffset(const ArchiveOptions& options, const std::string& file, int32_t* offset);

// Prints "error: <StatusName> (<number>)" as the last line on standard error and returns 1.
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

// UTF-8 (the host's ANSI code page) path to the UTF-16 form the platform takes.
std::u16string ToWide(const std::string& s);
std::string ToNarrow(const std::u16string& s);

}  // namespace pocketsfx

#endif
