// pocketsfx: the package author's tool. Reads a package exactly as the device's installer reads it.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/commands.h"

namespace {

const char kUsage[] =
    "usage: pocketsfx COMMAND [OPTIONS] ARGS\n"
    "\n"
    "Read a package or a self-extracting installer as the device reads it.\n"
    "\n"
    "commands:\n"
    "  locate FILE                     print the archive offset from FILE's PE headers\n"
    "  list [POS] FILE                 print every entry name, in the reader's order\n"
    "  test [POS] FILE                 decompress every file entry and check its CRC-32\n"
    "  extract [POS] FILE NAME OUTPUT  write the entry NAME to the file OUTPUT\n"
    "  strings [POS] FILE              print the setup strings of the package's setup.ini\n"
    "  dry-run [DRY] INSTALLER         run the installer on a simulated device and print\n"
    "                                  what the user saw and what the device changed\n"
    "\n"
    "POS, where the archive begins inside FILE:\n"
    "  --offset N                      at byte N\n"
    "  --sfx                           where FILE's PE image ends (as 'locate' prints)\n"
    "  (default: at byte 0, a plain ZIP file)\n"
    "\n"
    "DRY, the simulated device and its user (default: a fresh device, item 0, Install, and\n"
    "Cancel when the dialog stays open after it):\n"
    "  --device DIR                    use (and keep) the device folder DIR\n"
    "  --card NAME                     a storage card folder of the device (repeatable)\n"
    "  --codepage N                    the device's ANSI code page (default 1252)\n"
    "  --select N                      pick location N of the list, then press Install\n"
    "  --cancel | --close              press Cancel / close the dialog instead\n"
    "  --ok                            press the caption's OK button instead (the installer\n"
    "                                  ends with 1 and installs nothing)\n"
    "  --cancel-after N                press Cancel once the N-th file has been extracted\n"
    "  --transcript FILE               also write the transcript to FILE\n"
    "  faults of the device:\n"
    "  --disk-full-after N             its storage is full once N more bytes are written\n"
    "  --registry-fails                every registry value write fails (error 1016)\n"
    "  --start-fails                   no program can be started (error 193)\n"
    "  --no-folder program-files|programs\n"
    "                                  it has no such special folder (repeatable)\n"
    "  --remove-card NAME              the --card NAME is taken out after the list is shown\n"
    "\n"
    "exit status: 0 success, 1 the package or the reader failed (the last line on standard\n"
    "error is 'error: <Status> (<number>)'), 2 usage error. dry-run: 0 when the installer\n"
    "ended with 1 (installed), else 1; it prints the installer's exit code last.\n";

struct Command {
  const char* name;
  int (*run)(const pocketsfx::Args&);
};

const Command kCommands[] = {
    {"locate", pocketsfx::CmdLocate}, {"list", pocketsfx::CmdList},
    {"test", pocketsfx::CmdTest},     {"extract", pocketsfx::CmdExtract},
    {"strings", pocketsfx::CmdStrings}, {"dry-run", pocketsfx::CmdDryRun},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs(kUsage, stderr);
    return 2;
  }
  std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    fputs(kUsage, stdout);
    return 0;
  }
  pocketsfx::Args args(argv + 2, argv + argc);
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      return 0;
    }
  }
  for (const Command& c : kCommands) {
    if (name == c.name) {
      try {
        return c.run(args);
      } catch (const pocketsfx::UsageError& e) {
        fprintf(stderr, "pocketsfx %s: %s\n\n%s", c.name, e.message.c_str(), kUsage);
        return 2;
      }
    }
  }
  fprintf(stderr, "pocketsfx: unknown command '%s'\n\n%s", name.c_str(), kUsage);
  return 2;
}
