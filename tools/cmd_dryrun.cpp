// dry-run: runs a self-extracting installer, the real installer code, on a simulated device with
// a scripted user, and prints everything the user would see and everything the device changed.
//
//   pocketsfx dry-run [--device DIR] [--profile FILE] [--card NAME]... [--codepage N] [--select N]
//                     [--cancel | --close | --ok | --cancel-after N]
//                     [--disk-full-after N] [--registry-fails] [--start-fails]
//                     [--no-folder program-files|programs]... [--remove-card NAME]...
//                     [--transcript FILE] [--stub FILE] INSTALLER
//
// The device is the one of the profile FILE (its code page, storage cards, special folders,
// temporary folder and name rules), else the default device that pocketsfx ships; --card,
// --codepage and --no-folder override the profile's (the cards of --card replace its cards).
//
// The installer must be a PE image in which the installer's own locator finds the archive (it
// is refused before anything runs otherwise, with the messages the start-up would show). It is copied
// to "\My Documents\<its file name>" on the device and started from there. The scripted user
// selects item N (default 0) of the location list and then presses Install, or Cancel
// (--cancel), or the caption's OK button (--ok), or closes the window (--close). With
// --cancel-after N the user presses Cancel as soon as the N-th file of the installation has been
// written. An Install that failed leaves the dialog open: the user then presses Cancel, and the
// transcript says why.
//
// Faults of the device, each taking effect when the installer starts: a storage that fills up,
// a registry whose writes fail, programs that cannot start, missing special folders, storage
// cards taken out between the list and the Install press. The device never starts a program of
// this PC found in the package (an ELF file or a "#!" script): such a start fails with
// ERROR_BAD_EXE_FORMAT (193) and the transcript says why.
//
// The dry run runs pocketsfx's own installer code on the package, never the program in front of
// it: standard error first names that program, a stub pocketsfx knows (the device stub or the
// desktop build it ships, or the one given with --stub) or an unknown program, whose own
// behaviour the transcript does not show. The desktop build is warned of: no handheld runs it.
//
// Standard output: the transcript (UTF-8), then "exit code <n>". Exit status 0 when the
// installer's exit code is 1, otherwise 1; 2 for a usage error.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "installer/entry.h"
#include "installer/installer_dialog.h"
#include "platform/host/codepage.h"
#include "platform/host/device.h"
#include "platform/platform.h"
#include "tools/commands.h"
#include "tools/device_profile.h"
#include "tools/rules/program_rules.h"
#include "tools/rules/startup_diagnosis.h"
#include "tools/rules/stub_identity.h"
#include "tools/support/files.h"

namespace pocketsfx {

namespace {

namespace fs = std::filesystem;

const char kInstallerFolder[] = "\\My Documents";
// The largest item number --select takes, and the largest count the numeric options take.
const long kMaxSelect = 1000;
const long kMaxCount = 0x7FFFFFFF;

// What a fault's device call fails with.
const LONG kRegistryFailure = ERROR_REGISTRY_IO_FAILED;
const DWORD kStartFailure = ERROR_BAD_EXE_FORMAT;

enum class Ending { kInstall, kCancel, kClose, kOk };

struct DryRunOptions {
  std::string device;  // empty: a fresh temporary device, removed afterwards
  std::string profile;  // empty: the default device
  std::vector<std::string> cards;
  bool cardsGiven = false, codePageGiven = false;
  unsigned codePage = device::Settings().codePage;
  int select = 0;
  Ending ending = Ending::kInstall;
  int cancelAfter = 0;  // > 0: Cancel after that many files of the installation
  std::string transcript;
  std::string stub;  // a stub named as known, beside the shipped one
  std::string installer;
  // Faults.
  int64_t diskFullAfter = -1;
  bool registryFails = false;
  bool startFails = false;
  bool noProgramFiles = false;
  bool noPrograms = false;
  std::vector<std::string> removeCards;
};

// A folder name of the device's root: not empty, no separator, neither "." nor "..".
bool IsFolderName(const std::string& name) {
  return !name.empty() && name.find_first_of("/\\") == std::string::npos && name != "." &&
         name != "..";
}

// The command's options and its INSTALLER. Throws UsageError.
DryRunOptions ParseDryRunOptions(const Args& args) {
  DryRunOptions options;
  bool deviceGiven = false, selectGiven = false, endingGiven = false, transcriptGiven = false;
  bool diskGiven = false, stubGiven = false, profileGiven = false;
  Args rest = ParseOptions(args, [&](const std::string& a, size_t* i) {
    if (a == "--device") {
      GivenOnce(a, &deviceGiven);
      options.device = OptionValue(args, i, "a folder");
    } else if (a == "--profile") {
      GivenOnce(a, &profileGiven);
      options.profile = OptionValue(args, i, "a file");
    } else if (a == "--card" || a == "--remove-card") {
      const std::string& name = OptionValueMaybeEmpty(args, i);
      if (!IsFolderName(name)) {
        throw UsageError{a + " needs a folder name of the device's root, not '" + name + "'"};
      }
      (a == "--card" ? options.cards : options.removeCards).push_back(name);
      if (a == "--card") options.cardsGiven = true;
    } else if (a == "--codepage") {
      GivenOnce(a, &options.codePageGiven);
      options.codePage = ParseCodePage(OptionValueMaybeEmpty(args, i));
    } else if (a == "--select") {
      GivenOnce(a, &selectGiven);
      options.select =
          (int)ParseNumber(a, OptionValueMaybeEmpty(args, i), 0, kMaxSelect, "an item number");
    } else if (a == "--cancel" || a == "--close" || a == "--ok" || a == "--cancel-after") {
      if (endingGiven) {
        throw UsageError{"--cancel, --close, --ok and --cancel-after may be given once, and only "
                         "one of them"};
      }
      endingGiven = true;
      if (a == "--cancel") options.ending = Ending::kCancel;
      if (a == "--close") options.ending = Ending::kClose;
      if (a == "--ok") options.ending = Ending::kOk;
      if (a == "--cancel-after") {
        options.cancelAfter =
            (int)ParseNumber(a, OptionValueMaybeEmpty(args, i), 1, kMaxCount, "a file count");
      }
    } else if (a == "--disk-full-after") {
      GivenOnce(a, &diskGiven);
      options.diskFullAfter =
          ParseNumber(a, OptionValueMaybeEmpty(args, i), 0, kMaxCount, "a byte count");
    } else if (a == "--registry-fails") {
      options.registryFails = true;
    } else if (a == "--start-fails") {
      options.startFails = true;
    } else if (a == "--no-folder") {
      const std::string& which = OptionValueMaybeEmpty(args, i);
      if (which == "program-files") {
        options.noProgramFiles = true;
      } else if (which == "programs") {
        options.noPrograms = true;
      } else {
        throw UsageError{"--no-folder needs program-files or programs, not '" + which + "'"};
      }
    } else if (a == "--transcript") {
      GivenOnce(a, &transcriptGiven);
      options.transcript = OptionValue(args, i, "a file");
    } else if (a == "--stub") {
      GivenOnce(a, &stubGiven);
      options.stub = OptionValue(args, i, "a file");
    } else {
      return false;
    }
    return true;
  });
  if (rest.size() != 1) throw UsageError{"expected one INSTALLER"};
  options.installer = rest[0];
  return options;
}

// The --select and --remove-card values against the device's cards (the profile's, or those of
// --card). Throws UsageError.
void CheckCardOptions(const DryRunOptions& options) {
  // The location list holds the default location and one item per card, in this order.
  if ((size_t)options.select > options.cards.size()) {
    throw UsageError{"--select " + std::to_string(options.select) + ": the location list has " +
                     std::to_string(options.cards.size() + 1) +
                     " items (the default location and one per --card), numbered from 0"};
  }
  for (const std::string& card : options.removeCards) {
    bool known = false;
    for (const std::string& c : options.cards) known = known || c == card;
    if (!known) {
      throw UsageError{"--remove-card " + card + ": the device has no card of that name (--card, "
                       "or the profile's)"};
    }
  }
}

// Ends the simulated device however the command leaves.
struct DeviceSession {
  ~DeviceSession() { device::Close(); }
};

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the installer's own locator finds a PE image in `path`, the only thing the stub's
// start-up reads its package from. When it does not, `*problem` gives the message boxes the
// start-up would show (or says that the image has no sections). `*offset` receives the located
// archive offset.
bool LocatesAPeImage(const std::string& path, uint32_t* offset, std::string* problem) {
  std::vector<std::string> messages;
  *offset = LocateCapturingMessages(path, &messages);
  if (*offset != 0) return true;
  std::string shown = QuotedMessages(messages);
  *problem = shown.empty() ? "its image has no sections"
                           : "the installer's start-up shows " + shown + " and ends";
  return false;
}

// Copies the host file `from` to the device path `to`, creating its folder. False (after a
// message) when it cannot.
bool CopyOntoDevice(const std::string& from, const std::string& folder, const std::string& to) {
  std::string hostFolder, hostFile;
  if (!device::HostPath(folder, &hostFolder) || !device::HostPath(to, &hostFile)) {
    fprintf(stderr, "error: %s is not a usable device path\n", to.c_str());
    return false;
  }
  std::error_code error;
  fs::create_directories(hostFolder, error);
  if (error) {
    fprintf(stderr, "error: cannot create %s on the device: %s\n", folder.c_str(),
            error.message().c_str());
    return false;
  }
  fs::copy_file(from, hostFile, fs::copy_options::overwrite_existing, error);
  if (error) {
    fprintf(stderr, "error: cannot copy %s onto the device: %s\n", from.c_str(),
            error.message().c_str());
    return false;
  }
  return true;
}

// The scripted user: the location, the cards taken out after the list was shown, then the
// ending; after an Install that failed, Cancel.
std::vector<device::Action> Script(const DryRunOptions& options) {
  std::vector<device::Action> script;
  script.push_back(device::Select(IDC_LOCATIONS, options.select));
  for (const std::string& card : options.removeCards) {
    script.push_back(device::Noted(device::RemoveCard(card), "after the list was shown"));
  }
  switch (options.ending) {
    case Ending::kInstall:
      script.push_back(device::Press(IDC_INSTALL));
      if (options.cancelAfter > 0) {
        device::Action cancel = device::AfterFiles(device::Press(IDCANCEL), options.cancelAfter);
        script.push_back(
            device::Noted(cancel, "Cancel after file " + std::to_string(options.cancelAfter)));
      }
      script.push_back(device::Noted(device::Press(IDCANCEL),
                                     "Cancel: the dialog is still open after Install"));
      break;
    case Ending::kCancel: script.push_back(device::Press(IDCANCEL)); break;
    case Ending::kClose: script.push_back(device::CloseWindow()); break;
    case Ending::kOk:
      script.push_back(device::Noted(device::Press(IDOK), "the caption's OK"));
      break;
  }
  return script;
}

}  // namespace

int CmdDryRun(const Args& args) {
  DryRunOptions options = ParseDryRunOptions(args);
  device::Profile profile;
  device::Settings settings;
  std::string profileError;
  if (!LoadDeviceProfile(options.profile, &profile, &profileError) ||
      !device::ApplyProfile(profile, &settings, &profileError)) {
    fprintf(stderr, "error: %s\n", profileError.c_str());
    return 1;
  }
  if (!options.cardsGiven) options.cards = settings.storageCards;
  if (!options.codePageGiven) options.codePage = settings.codePage;
  CheckCardOptions(options);

  std::error_code error;
  if (!fs::is_regular_file(options.installer, error)) {
    fprintf(stderr, "error: %s is not a readable file\n", options.installer.c_str());
    return 1;
  }
  std::string problem;
  uint32_t archiveOffset = 0;
  if (!LocatesAPeImage(options.installer, &archiveOffset, &problem)) {
    fprintf(stderr,
            "error: %s is not a PE image (%s); an installer is the stub's image with the package "
            "appended\n",
            options.installer.c_str(), problem.c_str());
    return 1;
  }
  ProgramPart program;
  if (!IdentifyInstaller(options.installer, archiveOffset, options.stub, &program, &problem)) {
    fprintf(stderr, "error: %s\n", problem.c_str());
    return 1;
  }
  if (program.kind == ProgramPart::kKnown) {
    fprintf(stderr, "pocketsfx dry-run: the program in front of the package is %s\n",
            DescribeProgram(program).c_str());
    if (IsDesktopBuild(program)) {
      fprintf(stderr, "warning: %s\n", DesktopProgramFinding(program).problem.c_str());
    }
  } else {
    fprintf(stderr,
            "warning: the program in front of the package is %s, not a stub pocketsfx knows: "
            "this dry run shows what pocketsfx's stub does with the package, not what this "
            "program does\n",
            DescribeProgram(program).c_str());
  }
  fflush(stderr);
  std::string name = BaseName(options.installer);
  std::string devicePath = std::string(kInstallerFolder) + "\\" + name;
  if (devicePath.size() + 1 > MAX_PATH) {
    fprintf(stderr,
            "error: the installer's device path %s is %zu bytes long; the installer takes paths "
            "of at most %d\n",
            devicePath.c_str(), devicePath.size(), MAX_PATH - 1);
    return 1;
  }

  std::unique_ptr<TemporaryFolder> temporary;
  if (options.device.empty()) {
    temporary.reset(new TemporaryFolder("dryrun"));
    if (temporary->path().empty()) {
      fprintf(stderr, "error: cannot create a temporary device folder\n");
      return 1;
    }
    settings.root = temporary->path();
  } else {
    settings.root = options.device;
  }
  settings.storageCards = options.cards;
  settings.codePage = options.codePage;
  settings.runHostPrograms = false;  // nothing from a package ever runs on this PC
  // The device starts programs only where the installer's own processor could.
  settings.processor = InstallerProcessorOf(options.installer);
  if (options.noProgramFiles) settings.programFiles.clear();
  if (options.noPrograms) settings.programs.clear();
  DeviceSession session;
  std::string openError;
  if (!device::Open(settings, &openError)) {
    fprintf(stderr, "error: cannot open the device at %s: %s\n", settings.root.c_str(),
            openError.c_str());
    return 1;
  }
  if (!CopyOntoDevice(options.installer, kInstallerFolder, devicePath)) return 1;
  device::SetModulePath(devicePath);
  device::ClearTranscript();

  device::Faults faults;
  faults.shortWriteAfter = options.diskFullAfter;
  if (options.registryFails) faults.registryError = kRegistryFailure;
  if (options.startFails) faults.processError = kStartFailure;
  device::SetFaults(faults);
  device::SetScript(Script(options));

  int code = InstallerMain(nullptr);

  std::string transcript = device::Transcript();
  fwrite(transcript.data(), 1, transcript.size(), stdout);
  printf("exit code %d\n", code);
  fflush(stdout);
  if (!options.transcript.empty() && !device::WriteTranscript(options.transcript)) {
    fprintf(stderr, "error: cannot write the transcript to %s\n", options.transcript.c_str());
    return 1;
  }
  // Start-up ended before any window: say why, from the package on the PC.
  device::DialogInfo shown;
  if (code == -1 && !device::LastDialog(&shown)) {
    device::Close();
    return PrintStartupFailure(RunStartup(options.installer, -1));
  }
  return code == 1 ? 0 : 1;
}

}  // namespace pocketsfx
