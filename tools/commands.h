// The pocketsfx commands. Each takes the arguments after its own name and returns the exit code:
// 0 success, 1 a failure of the package or the reader (the last line on standard error says
// which), 2 a usage error.
#ifndef POCKETSFX_TOOLS_COMMANDS_H
#define POCKETSFX_TOOLS_COMMANDS_H

#include <cstdint>
#include <string>

#include "tools/support/options.h"

namespace pocketsfx {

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

}  // namespace pocketsfx

#endif
