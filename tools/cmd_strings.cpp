// strings: loads the setup strings of a package as the installer does at start-up and prints them;
// when the start-up would fail, says why in terms a package author can act on.
#include <cstdio>
#include <string>

#include "installer/setup_strings.h"
#include "tools/commands.h"
#include "tools/rules/startup_diagnosis.h"
#include "tools/support/text.h"

namespace pocketsfx {

int CmdStrings(const Args& args) {
  ArchiveOptions options;
  Args rest = ParseArchiveOptions(args, &options);
  if (rest.size() != 1) throw UsageError{"expected FILE"};
  const std::string& file = rest[0];
  int32_t offset = -1;
  if ((options.sfx || options.offsetGiven) && !ResolveOffset(options, file, &offset)) return 1;

  StartupResult result = RunStartup(file, offset);
  if (result.setupLoaded) {
    for (int32_t i = 0; i < SetupStringCount; ++i) {
      printf("%s=%s\n", SetupKeyName(i), Utf8(result.strings[i]).c_str());
    }
  }
  if (!result.reachesDialog) return PrintStartupFailure(result);
  return 0;
}

}  // namespace pocketsfx
