// dry-run: runs a self-extracting installer, the real installer code, on a simulated device with
// a scripted user, and prints everything the user would see and everything the device changed.
//
//   pocketsfx dry-run [--device DIR] [--card NAME]... [--select N] [--cancel | --close]
//                     [--transcript FILE] INSTALLER
//
// The installer is copied to "\My Documents\<its file name>" on the device and started from
// there. The scripted user selects item N (default 0) of the location list and then presses
// Install, or Cancel (--cancel), or closes the window (--close). A dialog still open when the
// script is used up (an installation that failed and left the dialog open) ends with -1.
// A package that holds a program of the host (ELF or "#!" script) does not get it run: every
// program start then fails with ERROR_BAD_EXE_FORMAT (193), and a note on standard error says so.
// Standard output: the transcript (UTF-8), then "exit code <n>". Exit status 0 when the
// installer's exit code is 1, otherwise 1; 2 for a usage error.
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "installer/entry.h"
#include "installer/installer_dialog.h"
#include "installer/locator.h"
#include "platform/host/device.h"
#include "platform/platform.h"
#include "tools/commands.h"
#include "tools/startup_diagnosis.h"
#include "ziparchive/ziparchive.h"

namespace pocketsfx {

namespace {

namespace fs = std::filesystem;

const char kInstallerFolder[] = "\\My Documents";

enum class Ending { kInstall, kCancel, kClose };

struct DryRunOptions {
  std::string device;  // empty: a fresh temporary device, removed afterwards
  std::vector<std::string> cards;
  int select = 0;
  Ending ending = Ending::kInstall;
  std::string transcript;
  std::string installer;
};

const std::string& NeedValue(const Args& args, size_t* i) {
  if (*i + 1 >= args.size()) throw UsageError{args[*i] + " needs a value"};
  return args[++*i];
}

DryRunOptions ParseOptions(const Args& args) {
  DryRunOptions options;
  bool deviceGiven = false, selectGiven = false, endingGiven = false, transcriptGiven = false;
  Args rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--device") {
      if (deviceGiven) throw UsageError{"--device may be given once"};
      deviceGiven = true;
      options.device = NeedValue(args, &i);
      if (options.device.empty()) throw UsageError{"--device needs a folder"};
    } else if (a == "--card") {
      const std::string& name = NeedValue(args, &i);
      if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." ||
          name == "..") {
        throw UsageError{"--card needs a folder name of the device's root, not '" + name + "'"};
      }
      options.cards.push_back(name);
    } else if (a == "--select") {
      if (selectGiven) throw UsageError{"--select may be given once"};
      selectGiven = true;
      const std::string& value = NeedValue(args, &i);
      errno = 0;
      char* end = nullptr;
      long v = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != 0 || errno != 0 || v < 0 || v > 1000) {
        throw UsageError{"--select needs an item number from 0 to 1000, not '" + value + "'"};
      }
      options.select = (int)v;
    } else if (a == "--cancel" || a == "--close") {
      if (endingGiven) throw UsageError{"--cancel and --close may be given once, not both"};
      endingGiven = true;
      options.ending = a == "--cancel" ? Ending::kCancel : Ending::kClose;
    } else if (a == "--transcript") {
      if (transcriptGiven) throw UsageError{"--transcript may be given once"};
      transcriptGiven = true;
      options.transcript = NeedValue(args, &i);
      if (options.transcript.empty()) throw UsageError{"--transcript needs a file"};
    } else if (a == "--") {
      rest.insert(rest.end(), args.begin() + (long)i + 1, args.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      throw UsageError{"unknown option '" + a + "'"};
    } else {
      rest.push_back(a);
    }
  }
  if (rest.size() != 1) throw UsageError{"expected one INSTALLER"};
  options.installer = rest[0];
  return options;
}

// Ends the simulated device however the command leaves.
struct DeviceSession {
  ~DeviceSession() { device::Close(); }
};

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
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

// True when a file of the installer's package is something the simulated device would start
// as a host program (an ELF file or a "#!" script); `which` receives its entry name. A dry run
// never runs the package's code on this machine.
bool PackageHoldsHostProgram(const std::string& installer, std::string* which) {
  std::u16string wide = ToWide(installer);
  DWORD offset = FindArchiveOffset((const WCHAR*)wide.c_str());
  if (offset > 0x7FFFFFFFu) return false;
  ZipArchive* archive = nullptr;
  if (ZIP_OpenArchiveSfx(installer.c_str(), (int32_t)offset, &archive) != Ok) return false;
  TemporaryFolder scratch("dryrun");
  ZipFinder* finder = scratch.path().empty() ? nullptr : ZIP_FindInit(archive, nullptr);
  bool found = false;
  if (finder != nullptr) {
    const std::string copy = scratch.path() + "/entry";
    char name[1040];
    while (!found && ZIP_FindNext(finder, name, sizeof name) == Ok) {
      if (ZIP_ExtractFile(archive, name, copy.c_str()) != Ok) continue;
      unsigned char head[4] = {0, 0, 0, 0};
      FILE* f = fopen(copy.c_str(), "rb");
      size_t got = f != nullptr ? fread(head, 1, sizeof head, f) : 0;
      if (f != nullptr) fclose(f);
      unlink(copy.c_str());
      bool elf = got == 4 && memcmp(head, "\x7f" "ELF", 4) == 0;
      bool script = got >= 2 && head[0] == '#' && head[1] == '!';
      if (elf || script) {
        found = true;
        *which = name;
      }
    }
    ZIP_FindFree(finder);
  }
  ZIP_CloseArchive(&archive);
  return found;
}

}  // namespace

int CmdDryRun(const Args& args) {
  DryRunOptions options = ParseOptions(args);

  // The location list holds the default location and one item per card, in this order.
  if ((size_t)options.select > options.cards.size()) {
    throw UsageError{"--select " + std::to_string(options.select) + ": the location list has " +
                     std::to_string(options.cards.size() + 1) +
                     " items (the default location and one per --card), numbered from 0"};
  }

  std::error_code error;
  if (!fs::is_regular_file(options.installer, error)) {
    fprintf(stderr, "error: %s is not a readable file\n", options.installer.c_str());
    return 1;
  }
  std::string name = BaseName(options.installer);
  std::string devicePath = std::string(kInstallerFolder) + "\\" + name;
  if (devicePath.size() + 1 > MAX_PATH) {
    fprintf(stderr,
            "error: the installer's device path %s is %zu bytes long; the installer takes paths "
            "of at most %d\n",
            devicePath.c_str(), devicePath.size(), MAX_PATH - 1);
    return 1;
  }

  // Read before the device opens: host paths, and nothing of this check in the transcript.
  std::string hostProgram;
  bool refuseHostPrograms = PackageHoldsHostProgram(options.installer, &hostProgram);

  std::unique_ptr<TemporaryFolder> temporary;
  device::Settings settings;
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
  DeviceSession session;
  std::string openError;
  if (!device::Open(settings, &openError)) {
    fprintf(stderr, "error: cannot open the device at %s: %s\n", settings.root.c_str(),
            openError.c_str());
    return 1;
  }
  if (!CopyOntoDevice(options.installer, kInstallerFolder, devicePath)) return 1;
  device::SetModulePath(devicePath);
  if (refuseHostPrograms) {
    fprintf(stderr,
            "note: the package holds %s, a program of this machine; a dry run never starts "
            "one: every program start fails with error 193\n",
            hostProgram.c_str());
    device::Faults faults = device::CurrentFaults();
    faults.processError = ERROR_BAD_EXE_FORMAT;
    device::SetFaults(faults);
  }
  device::ClearTranscript();

  std::vector<device::Action> script;
  script.push_back(device::Select(IDC_LOCATIONS, options.select));
  switch (options.ending) {
    case Ending::kInstall: script.push_back(device::Press(IDC_INSTALL)); break;
    case Ending::kCancel: script.push_back(device::Press(IDCANCEL)); break;
    case Ending::kClose: script.push_back(device::CloseWindow()); break;
  }
  device::SetScript(script);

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
