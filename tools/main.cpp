// pocketsfx: the package author's tool. Packs installers, checks them and reads them exactly as
// the device's installer reads them, and runs them on a simulated device.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/commands.h"

namespace {

const char kUsage[] =
    "usage: pocketsfx COMMAND [OPTIONS] ARGS\n"
    "\n"
    "Make, check and read self-extracting installers for Windows CE / Windows Mobile devices.\n"
    "\n"
    "commands:\n"
    "  pack [PACK] -o OUT APPDIR       make the installer OUT: the stub, then a package ZIP with\n"
    "                                  setup.ini at its root and APPDIR's files below a folder\n"
    "                                  named AppShortName; refused (no OUT) when check would\n"
    "                                  find an error\n"
    "  check [CHECK] FILE              read an installer or a plain package ZIP as the device\n"
    "                                  does; a summary, then every problem, one line each\n"
    "  sign [SIGN] INSTALLER           sign the installer with Authenticode (osslsigncode);\n"
    "                                  written only when the signature verifies and check\n"
    "                                  finds no error\n"
    "  template [-o FILE] NAME         print a setup.ini with all fifteen keys for the short\n"
    "                                  name NAME, each with a comment saying where it shows\n"
    "  locate FILE                     print the archive offset from FILE's PE headers\n"
    "  list [POS] FILE                 print every entry name, in the reader's order\n"
    "  test [POS] FILE                 decompress every file entry and check its CRC-32; names\n"
    "                                  the entry that fails\n"
    "  extract [POS] FILE NAME OUTPUT  write the entry NAME to the file OUTPUT\n"
    "  strings [POS] FILE              print the setup strings of the package's setup.ini, or\n"
    "                                  say why the installer's start-up would fail\n"
    "  dry-run [DRY] INSTALLER         run the installer on a simulated device and print\n"
    "                                  what the user saw and what the device changed\n"
    "  preview [PRE] -o PNG INSTALLER  run the installer under Wine in a sandbox, write a\n"
    "                                  picture of its dialog to PNG and say which texts do not\n"
    "                                  fit\n"
    "  help                            print this text (also --help, -h)\n"
    "  --version                       print the version\n"
    "\n"
    "PACK:\n"
    "  --name SHORT                    the AppShortName (default: the one of --setup, else\n"
    "                                  APPDIR's basename; --name and --setup must agree)\n"
    "  --setup FILE                    setup.ini, packed byte for byte (default: the template\n"
    "                                  for the short name)\n"
    "  --stub FILE                     the stub (default: the one pocketsfx ships)\n"
    "  --codepage N                    the device's ANSI code page for entry names (default\n"
    "                                  1252; 874, 1250-1258, 932, 936, 949, 950, 437, 850, 852,\n"
    "                                  866)\n"
    "  --store | --level N             store every file, or deflate at level N, 1-9 (default 6)\n"
    "  SOURCE_DATE_EPOCH               the entries' time when set (else 1980-01-01 00:00)\n"
    "  --sign-cert CERT                sign the installer as 'sign' does, with CERT\n"
    "  --sign-key KEY                  ... and KEY (see SIGN's --cert and --key)\n"
    "  --sign-pass-file FILE           ... the key's password from FILE\n"
    "\n"
    "CHECK:\n"
    "  --codepage N                    the device's ANSI code page (default 1252)\n"
    "  --card NAME                     a storage-card folder name to fit paths below\n"
    "                                  (repeatable; default 'Storage Card')\n"
    "  --stub FILE                     a stub known beside the shipped one (check and dry-run\n"
    "                                  name the program in front of the package, and warn of\n"
    "                                  an unknown one)\n"
    "  --json                          the summary and every problem as one JSON document\n"
    "                                  (format in docs/check-json.md)\n"
    "\n"
    "SIGN (needs osslsigncode):\n"
    "  --cert CERT                     a PEM certificate (then --key), or a PKCS#12 file that\n"
    "                                  holds the key too\n"
    "  --key KEY                       the PEM private key\n"
    "  --pass-file FILE                the key's password, read from FILE (never given on the\n"
    "                                  command line)\n"
    "  -o OUT                          write the signed installer to OUT (default: replace\n"
    "                                  INSTALLER)\n"
    "\n"
    "POS, where the archive begins inside FILE (default: where a PE image ends, for a file\n"
    "that begins with MZ; byte 0 for any other file, a plain ZIP):\n"
    "  --offset N                      at byte N\n"
    "  --sfx                           where FILE's PE image ends (as 'locate' prints)\n"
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
    "  --stub FILE                     a stub known beside the shipped one\n"
    "  faults of the device:\n"
    "  --disk-full-after N             its storage is full once N more bytes are written\n"
    "  --registry-fails                every registry value write fails (error 1016)\n"
    "  --start-fails                   no program can be started (error 193)\n"
    "  --no-folder program-files|programs\n"
    "                                  it has no such special folder (repeatable)\n"
    "  --remove-card NAME              the --card NAME is taken out after the list is shown\n"
    "\n"
    "PRE, the private Wine session, inside a bubblewrap sandbox (needs Wine, Xvfb,\n"
    "ImageMagick and bwrap; default: Cancel):\n"
    "  --install                       press Install and report the files, the registry\n"
    "                                  value, the shortcut and the exit code; as the device\n"
    "                                  does, this runs the package's own application once\n"
    "                                  (<AppShortName>.exe -silent), inside the sandbox\n"
    "  --prefix DIR                    create or reuse the Wine prefix DIR (new: 10 to 20 s)\n"
    "  --timeout SECONDS               wait this long for the dialog and the installation\n"
    "                                  (default 60)\n"
    "  --screen NAME                   show the dialog full-screen, as on a handheld of that\n"
    "                                  screen: qvga (240x320, 96 DPI), vga (480x640, 192),\n"
    "                                  wqvga (240x400, 96), wvga (480x800, 192), square\n"
    "                                  (240x240, 96), square-vga (480x480, 192); the picture\n"
    "                                  is the whole screen\n"
    "  --landscape                     the screen turned: width and height swapped\n"
    "  --all-screens                   every screen, each texts' verdict, and one contact\n"
    "                                  sheet of them all in PNG (needs ImageMagick's montage)\n"
    "  --stub FILE                     a stub known beside the shipped one\n"
    "  --allow-unknown-stub            run an installer whose program is not a stub pocketsfx\n"
    "                                  knows (in the sandbox all the same)\n"
    "  --no-sandbox                    run Wine without the sandbox, with your own rights\n"
    "\n"
    "exit status: 0 success; 1 the package, the reader or a file failed (the last line on\n"
    "standard error is 'error: ...', for the reader 'error: <Status> (<number>)'); 2 usage\n"
    "error. check: 1 when it finds an error, 0 with warnings only. dry-run: 0 when the\n"
    "installer ended with 1 (installed), else 1; it prints the installer's exit code last, and\n"
    "why start-up failed when it ended with -1 before any window. preview: 0 when the picture\n"
    "was written and the installer ended as asked; 3 when Wine, Xvfb, ImageMagick or the\n"
    "preview driver is missing; 4 when bwrap is missing or cannot make its sandbox; 5 when\n"
    "the installer's program is not a stub pocketsfx knows. sign, and pack with --sign-cert: 3\n"
    "when osslsigncode is missing.\n";

// Ties the word typed after the program name to the function that carries it out. All commands
// share one signature, so main can call any of them without knowing which options it takes.
struct Command {
  // Compared as a whole with the first argument, case included, and also put in front of the
  // command's usage errors.
  const char* name;
  int (*run)(const pocketsfx::Args&);
};

// Searched from front to back for an exact match, so the order of the rows does not matter and
// abbreviations are not accepted. "help" and "version" have no row because main answers them
// before it gets here. A further command needs its declaration in commands.h, a row here and its
// lines in kUsage; without the row it is reported as unknown.
const Command kCommands[] = {
    {"pack", pocketsfx::CmdPack},       {"check", pocketsfx::CmdCheck},
    {"template", pocketsfx::CmdTemplate}, {"locate", pocketsfx::CmdLocate},
    {"list", pocketsfx::CmdList},       {"test", pocketsfx::CmdTest},
    {"extract", pocketsfx::CmdExtract}, {"strings", pocketsfx::CmdStrings},
    {"dry-run", pocketsfx::CmdDryRun},
    {"preview", pocketsfx::CmdPreview}, {"sign", pocketsfx::CmdSign},
};

// Returns the exit status for usage errors, so that main can print and leave in one statement.
// `pocketsfx template` without a NAME, for example, prints "pocketsfx: template: expected one NAME
// (see 'pocketsfx --help')" and ends with 2. The text goes to standard error, which keeps standard
// output free for results.
int ReportUsageError(const std::string& message) {
  fprintf(stderr, "pocketsfx: %s (see 'pocketsfx --help')\n", message.c_str());
  return 2;
}

}  // namespace

// Works in a fixed order: the requests for help and version, then a search of the remaining
// arguments for a help option, then the command table. What a command returns becomes the exit
// status of the process unchanged, which is how sign can end with 3 when osslsigncode is missing.
int main(int argc, char** argv) {
  // Has to come first, since argv[1] is a null pointer when no argument was given and a
  // std::string must not be built from one.
  if (argc < 2) return ReportUsageError("no command given");
  std::string name = argv[1];
  // Further arguments are ignored here: `pocketsfx help pack` prints the same full text as
  // `pocketsfx help`. Help that was asked for is a success, so it goes to standard output with
  // status 0.
  if (name == "--help" || name == "-h" || name == "help") {
    fputs(kUsage, stdout);
    return 0;
  }
  if (name == "--version" || name == "version") {
    // POCKETSFX_VERSION is joined to the output through %s, so it must be a string and not a bare
    // number.
    printf("pocketsfx %s\n", POCKETSFX_VERSION);
    return 0;
  }
  // Leaves out the program and the command name. With argc equal to 2 both ends of the range are
  // the same, and the command receives an empty list, which it judges by its own rules.
  pocketsfx::Args args(argv + 2, argv + argc);
  // Looks for help before the command is looked up or any of its options parsed. So `pocketsfx
  // sign --help` works without a certificate, and even an unknown command followed by -h prints
  // the text and ends with 0. The search knows nothing of option values: in `pack --name -h` the
  // -h counts as a request for help and not as the name.
  for (const std::string& a : args) {
    // After "--" everything is a plain argument, so `pocketsfx list -- -h` reads a file named -h.
    if (a == "--") break;
    if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      return 0;
    }
  }
  for (const Command& c : kCommands) {
    if (name == c.name) {
      // A command throws UsageError from deep inside its parsing, and catching it here gives all
      // of them the same message form and status. On the way up the destructors of the command's
      // objects run, so that a TemporaryFolder, for instance, is still removed. Only this type is
      // turned into status 2; failures of a package or file are expected as return values.
      try {
        return c.run(args);
      } catch (const pocketsfx::UsageError& e) {
        // The prefix comes from the table, so the functions that throw need not know which command
        // they serve.
        return ReportUsageError(std::string(c.name) + ": " + e.message);
      }
    }
  }
  // Reached only when no row matched, because a matching row returns from inside the loop, either
  // with the command's result or with the usage error.
  return ReportUsageError("unknown command '" + name + "'");
}
