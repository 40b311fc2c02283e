// preview: runs the real installer under Wine and writes a picture of its dialog, showing the
// package's own texts, with a report of every text that does not fit its control.
//
//   pocketsfx preview [--install] [--profile FILE] [--prefix DIR] [--timeout SECONDS]
//                     [--stub FILE] [--allow-unknown-stub] [--no-sandbox]
//                     [--screen NAME [--landscape] | --all-screens [--landscape]]
//                     -o PICTURE.png INSTALLER
//
// --profile FILE names the device the preview stands for: the profile is read (a broken one
// stops the preview before Wine starts), and without --screen or --all-screens the dialog is
// shown at the profile's screen.
//
// Everything runs in a private session below a temporary folder that is removed afterwards: an
// X server of its own (Xvfb, with an authorisation cookie that only this session holds), HOME and
// the XDG folders, the Wine prefix (unless --prefix DIR names one to create or reuse: creating a
// prefix takes 10 to 20 s), WINEDEBUG=-all, and WINEDLLOVERRIDES with Mono, Gecko and Wine's menu
// builder off (the caller's own entries are kept). Nothing is written into the user's home. Of
// the caller's environment only PATH, the locale (LANG, LANGUAGE, LC_*, TZ) and Wine's own WINE*
// settings pass on.
//
// The installer's program is code from the file, and with --install the package's application
// runs once as well; Wine confines neither (its Z: drive is the whole file system, and a Windows
// program can make Linux system calls). So every Wine process runs inside a bubblewrap sandbox
// (bwrap), one sandbox per step (the prefix's creation, the installer's run), each taking its
// own Wine server down with it:
//   - of the host only what Wine needs, read-only (sandbox.h: /usr, a few files of /etc, the
//     font cache), no other folder of / and so no socket of the desktop session (X displays,
//     D-Bus, agents), no other user's files, no mounted disk; an empty /tmp;
//   - writable only the session's HOME, XDG and temporary folders and the Wine prefix (with
//     --prefix DIR, DIR);
//   - the installer and the driver mounted read-only at /tmp/pocketsfx-preview/ (Z:\tmp\...);
//   - the X server's one socket mounted in; every namespace unshared, so no network (nor the X
//     server's abstract socket), its own processes, and a new terminal session;
//   - it dies with the tool (--die-with-parent), and within the time limits below.
// The X server and ImageMagick's import, programs of this PC, run outside the sandbox: the
// picture is taken and kept where the sandbox cannot write. Where bwrap is missing or cannot make
// its namespaces, preview refuses (exit status 4) unless --no-sandbox is given, which runs Wine
// with the user's own rights and says so.
//
// Preview runs only a program it knows: the pocketsfx stub (one of the builds it ships, or the one
// given with --stub), byte for byte in front of the package. Another program is refused (exit
// status 5) unless --allow-unknown-stub is given; it then runs in the same sandbox. For the device
// stub, whose ARM code Wine cannot run, the desktop build of the same sources runs with the same
// package bytes (device_installer.h), and the report's first line says so.
//
// The Windows side is pocketsfx-preview-driver.exe (tools/preview/driver), shipped beside the
// stub. It starts the installer inside a Wine virtual desktop (which draws the caption bar that a
// bare X server would not), waits for the dialog, measures every text in a hidden copy of the
// installer's own dialog template, and presses Cancel once the picture is taken. With --install
// it presses Install instead, answers the outcome message box, and reports the files below the
// installation folder, the registry value, the Start-menu shortcut and the exit code, read from
// the Wine prefix.
//
// With --screen NAME the dialog is shown as on a handheld of that screen (screens.h): Wine's
// desktop takes the screen's size and its DPI (the prefix's LogPixels, set for every run, 96
// without a screen), the driver gives the dialog the device's full-screen geometry between the
// shell's navigation bar and menu bar, and the picture is the whole screen. --all-screens runs
// the installer once per named screen and puts the pictures side by side on one contact sheet
// (ImageMagick's montage), each labelled with its screen.
//
// Standard output: the picture's size and file, one line per text (fits or clipped, with the
// pixels it needs and has), the installation's report, and last "exit code <n>" (the
// installer's). Exit status: 0 when the picture was written and the installer ended as asked
// (2 after Cancel; 1 after --install); 1 on any failure; 2 for a usage error; 3 when a program
// that preview needs (Wine, Xvfb, ImageMagick's import), the driver or, for a device installer,
// the desktop build is not there; 4 when the sandbox cannot be made; 5 for an installer whose
// program is not a stub pocketsfx knows.
//
// This file holds the command's options and its steps, each a function: the profile, the files,
// the installer's texts, its program, the programs preview needs, the sandbox's plan, the
// session, and one run of the installer per screen; the session (session.h), the child
// processes (child_process.h), the driver's protocol (driver_protocol.h) and the pictures
// (picture.h) are files of their own.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "installer/locator.h"
#include "installer/setup_strings.h"
#include "platform/platform.h"
#include "tools/commands.h"
#include "tools/device_profile.h"
#include "tools/preview/child_process.h"
#include "tools/preview/device_installer.h"
#include "tools/preview/driver_protocol.h"
#include "tools/preview/fonts.h"
#include "tools/preview/picture.h"
#include "tools/preview/sandbox.h"
#include "tools/preview/screens.h"
#include "tools/preview/session.h"
#include "tools/rules/stub_identity.h"
#include "tools/support/files.h"
#include "tools/support/text.h"

namespace pocketsfx {

namespace {

namespace fs = std::filesystem;

const char kDriverName[] = "pocketsfx-preview-driver.exe";
// The Wine virtual desktop of the desktop dialog; the dialog is cut out of it.
const char kScreenGeometry[] = "640x480";
const int kDesktopDpi = 96;
const int kDefaultTimeoutS = 60;
const int kMaxTimeoutS = 3600;
// Bounds of the session's own steps: a new Wine prefix, the end of Wine.
const int kPrefixCreateS = 300;
const int kWineEndS = 30;
const int kStatusMissingProgram = 3;
const int kStatusNoSandbox = 4;
const int kStatusUnknownProgram = 5;
// A step's answer that the command goes on to the next; any other answer is its exit status.
const int kGoOn = -1;
// Where the installer and the driver are mounted inside the sandbox (read-only), as a host path
// and as Wine sees it through its Z: drive.
const char kSandboxFolder[] = "/tmp/pocketsfx-preview";
const char kSandboxWindowsFolder[] = "Z:\\tmp\\pocketsfx-preview";

// The code page in which the stub runs under Wine: Wine takes it from the session's locale,
// which preview passes on from the caller (1252 for the C and English locales).
const unsigned kWineCodePage = 1252;

// The name a profile's screen goes by in the report and on the picture.
const char kProfileScreenName[] = "profile";

struct PreviewOptions {
  bool install = false;
  bool sandbox = true;        // false: --no-sandbox
  bool allowUnknown = false;  // --allow-unknown-stub
  std::string stub;           // --stub FILE, a stub known beside the shipped one
  std::string prefix;
  int timeoutS = kDefaultTimeoutS;
  std::string output;
  std::string installer;
  std::string profile;        // --profile FILE: the device the preview stands for
  // --screen NAME (one) or --all-screens (every named one); empty: the desktop dialog.
  std::vector<Screen> screens;
  bool allScreens = false;
};

// What a device profile gives the preview: its screen (size, DPI, orientation as the device was
// held when probed), unless --screen or --all-screens chose others. False, with `*why`, for a
// screen that preview cannot show (ScreenOf's limits).
bool UseProfileScreen(const device::Profile& profile, PreviewOptions* options, std::string* why) {
  if (!options->screens.empty()) return true;
  int narrow = (int)std::min(profile.width, profile.height);
  int tall = (int)std::max(profile.width, profile.height);
  Screen screen;
  if (!ScreenOf(kProfileScreenName, narrow, tall, (int)profile.dpi, profile.landscape, &screen,
                why)) {
    return false;
  }
  options->screens.push_back(screen);
  return true;
}

// The command's options and its INSTALLER. Throws UsageError.
PreviewOptions ParsePreviewOptions(const Args& args) {
  PreviewOptions options;
  bool outputGiven = false, prefixGiven = false, timeoutGiven = false, stubGiven = false;
  bool profileGiven = false;
  bool screenGiven = false, landscape = false;
  std::string screenName;
  Args rest = ParseOptions(args, [&](const std::string& a, size_t* i) {
    if (a == "--install") {
      options.install = true;
    } else if (a == "--no-sandbox") {
      options.sandbox = false;
    } else if (a == "--allow-unknown-stub") {
      options.allowUnknown = true;
    } else if (a == "--stub") {
      GivenOnce(a, &stubGiven);
      options.stub = OptionValue(args, i, "a file");
    } else if (a == "-o" || a == "--output") {
      GivenOnce("-o", &outputGiven);
      options.output = OptionValue(args, i, "a file name");
    } else if (a == "--profile") {
      GivenOnce(a, &profileGiven);
      options.profile = OptionValue(args, i, "a file");
    } else if (a == "--prefix") {
      GivenOnce(a, &prefixGiven);
      options.prefix = OptionValue(args, i, "a folder");
    } else if (a == "--screen") {
      GivenOnce(a, &screenGiven);
      screenName = OptionValue(args, i, "a screen name");
    } else if (a == "--landscape") {
      landscape = true;
    } else if (a == "--all-screens") {
      options.allScreens = true;
    } else if (a == "--timeout") {
      GivenOnce(a, &timeoutGiven);
      options.timeoutS = (int)ParseNumber(a, OptionValueMaybeEmpty(args, i), 1, kMaxTimeoutS,
                                          "a number of seconds");
    } else {
      return false;
    }
    return true;
  });
  if (rest.size() != 1) throw UsageError{"expected one INSTALLER"};
  if (options.output.empty()) throw UsageError{"-o PICTURE.png is required"};
  options.installer = rest[0];
  if (screenGiven && options.allScreens) {
    throw UsageError{"--screen and --all-screens exclude each other"};
  }
  if (landscape && !screenGiven && !options.allScreens) {
    throw UsageError{"--landscape needs --screen NAME or --all-screens"};
  }
  if (options.allScreens && options.install) {
    throw UsageError{"--install runs one installation: give it --screen NAME, not --all-screens"};
  }
  if (screenGiven) {
    Screen screen;
    if (!NamedScreen(screenName, landscape, &screen)) {
      throw UsageError{"unknown screen '" + screenName + "' (known: " + ScreenNames() + ")"};
    }
    options.screens.push_back(screen);
  }
  if (options.allScreens) options.screens = AllScreens(landscape);
  return options;
}

// --- before Wine: the profile, the files, the installer's texts and its program ---------------

// Reads --profile's device (a broken one stops the preview) and takes its screen when none was
// chosen; warns when its code page is not Wine's.
int ApplyProfile(PreviewOptions* options) {
  if (options->profile.empty()) return kGoOn;
  device::Profile profile;
  std::string profileError;
  if (!LoadDeviceProfile(options->profile, &profile, &profileError)) {
    fprintf(stderr, "error: %s\n", profileError.c_str());
    return 1;
  }
  if (profile.ansiCodePage != kWineCodePage) {
    fprintf(stderr,
            "warning: the profile's device reads names and texts in code page %u; Wine runs "
            "the installer in code page %u, so the picture shows what a device of code page "
            "%u shows\n",
            profile.ansiCodePage, kWineCodePage, kWineCodePage);
  }
  if (!UseProfileScreen(profile, options, &profileError)) {
    fprintf(stderr, "error: %s: the profile's screen cannot be previewed: %s\n",
            options->profile.c_str(), profileError.c_str());
    return 1;
  }
  return kGoOn;
}

// The installer must be a file, and the picture's folder a folder: found before the Wine
// session, not after it.
int CheckFiles(const PreviewOptions& options) {
  std::error_code error;
  if (!fs::is_regular_file(options.installer, error)) {
    fprintf(stderr, "error: %s is not a readable file\n", options.installer.c_str());
    return 1;
  }
  fs::path outputFolder = fs::absolute(options.output, error).parent_path();
  if (error || !fs::is_directory(outputFolder, error)) {
    fprintf(stderr, "error: cannot write %s: %s is not a folder\n", options.output.c_str(),
            outputFolder.string().c_str());
    return 1;
  }
  return kGoOn;
}

// What the installer's own start-up reading of its texts gives the preview.
struct InstallerTexts {
  DWORD offset = 0;        // the package's offset in the installer
  std::string shortName;   // names the registry key and the shortcut
  std::string statusText;  // CreatingUserProfile, measured in the status line
  std::string fontSetup;   // the fonts that the dialog's texts need (FontSetup)
};

// The installer's own start-up reading of its texts, on this machine; its temporary copy of
// setup.ini goes to the session's folder `root`. Texts that do not load stop the preview.
int ReadInstallerTexts(const std::string& installer, const std::string& root,
                       InstallerTexts* texts) {
  std::string scratch = root + "/strings";
  std::error_code error;
  fs::create_directories(scratch, error);
  bool loaded = false;
  {
    TemporaryFolderSetting setting(scratch);
    std::u16string wide = ToWide(installer);
    texts->offset = FindArchiveOffset((const WCHAR*)wide.c_str());
    SetupStrings::Reset();
    loaded = texts->offset != 0 && LoadSetupStrings((const WCHAR*)wide.c_str(), texts->offset);
  }
  if (!loaded) {
    fprintf(stderr,
            "error: the setup strings of %s do not load, so the installer would end with -1 "
            "without a window ('pocketsfx strings --sfx %s' says why)\n",
            installer.c_str(), installer.c_str());
    return 1;
  }
  texts->shortName = ToNarrow(SetupStrings::Get(SetupStringId::AppShortName));
  texts->statusText = ToNarrow(SetupStrings::Get(SetupStringId::CreatingUserProfile));
  // The short name shows in the location list.
  std::vector<std::u16string> shown;
  for (SetupStringId::Id id :
       {SetupStringId::AppShortName, SetupStringId::WindowCaption, SetupStringId::InstallTo,
        SetupStringId::Install, SetupStringId::Cancel, SetupStringId::CreatingUserProfile}) {
    shown.push_back((const char16_t*)SetupStrings::Get(id));
  }
  texts->fontSetup = FontSetup(FontsForTexts(shown));
  return kGoOn;
}

// The program in front of the package is what runs: only a stub pocketsfx knows, unless asked.
// For the device stub, whose ARM code Wine cannot run, options->installer becomes the desktop
// build with the same package bytes, written below `root`.
int CheckProgram(PreviewOptions* options, DWORD offset, const std::string& root) {
  ProgramPart program;
  std::string why;
  if (!IdentifyInstaller(options->installer, offset, options->stub, &program, &why)) {
    fprintf(stderr, "error: %s\n", why.c_str());
    return 1;
  }
  if (program.kind != ProgramPart::kKnown) {
    if (!options->allowUnknown) {
      fprintf(stderr,
              "error: the program in front of the package in %s is %s, not a stub pocketsfx "
              "knows; preview would run that program itself, so it refuses (--allow-unknown-stub "
              "runs it in the sandbox all the same; --stub FILE names the stub it was made "
              "with)\n",
              options->installer.c_str(), DescribeProgram(program).c_str());
      return kStatusUnknownProgram;
    }
    fprintf(stderr,
            "warning: the program in front of the package is %s, not a stub pocketsfx knows: "
            "the preview shows what that program does, not what pocketsfx's stub does\n",
            DescribeProgram(program).c_str());
  }
  if (!RunsDesktopBuildInstead(program)) return kGoOn;
  std::string desktopStub;
  if (!FindShippedStub(StubBuild::kDesktop, &desktopStub, &why)) {
    fprintf(stderr, "error: the installer's program is the device stub, whose ARM code Wine "
                    "cannot run, and %s\n", why.c_str());
    return kStatusMissingProgram;
  }
  std::string folder = root + "/device-installer", desktopInstaller;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) why = "cannot create " + folder + ": " + error.message();
  if (error || !WriteDesktopInstaller(desktopStub, options->installer, offset, folder,
                                      &desktopInstaller, &why)) {
    fprintf(stderr, "error: %s\n", why.c_str());
    return 1;
  }
  printf("%s\n", DesktopStandInLine(program).c_str());
  fflush(stdout);
  options->installer = desktopInstaller;
  return kGoOn;
}

// The programs of this PC that preview runs, and its driver.
struct Programs {
  std::string wine, wineserver;  // by their real paths
  std::string xvfb, import;
  std::string montage;  // --all-screens only
  std::string driver;
};

// The driver: beside an installed tool (<prefix>/bin/../share/pocketsfx/), else the one this
// tool was built with.
std::string FindDriver() {
  std::string found = FindShippedFile(kDriverName, POCKETSFX_PREVIEW_DRIVER_EXE);
  std::error_code error;
  return found.empty() ? found : fs::weakly_canonical(found, error).string();
}

// Finds Wine, Xvfb, ImageMagick and the driver; a missing one stops the preview (status 3).
int FindPrograms(const PreviewOptions& options, Programs* programs) {
  // Wine by its real path: a link to it may lie in a home folder, which the sandbox hides.
  programs->wine = RealPathOrEmpty(FindProgram("wine"));
  programs->wineserver = RealPathOrEmpty(FindProgram("wineserver"));
  programs->xvfb = FindProgram("Xvfb");
  programs->import = FindProgram("import");
  programs->montage = options.allScreens ? FindProgram("montage") : "";
  if (programs->wine.empty() || programs->wineserver.empty()) {
    fprintf(stderr,
            "error: preview runs the installer under Wine, and Wine is not installed here (no "
            "'wine' and 'wineserver' on PATH). On Debian: dpkg --add-architecture i386, then "
            "apt-get install wine wine32:i386\n");
    return kStatusMissingProgram;
  }
  if (programs->xvfb.empty() || programs->import.empty()) {
    fprintf(stderr, "error: preview needs %s (Debian packages xvfb and imagemagick)\n",
            programs->xvfb.empty() && programs->import.empty() ? "Xvfb and ImageMagick's import"
            : programs->xvfb.empty()                            ? "Xvfb"
                                                                : "ImageMagick's import");
    return kStatusMissingProgram;
  }
  if (options.allScreens && programs->montage.empty()) {
    fprintf(stderr, "error: the contact sheet of --all-screens needs ImageMagick's montage "
                    "(Debian package imagemagick)\n");
    return kStatusMissingProgram;
  }
  programs->driver = FindDriver();
  if (programs->driver.empty()) {
    fprintf(stderr,
            "error: %s, the Windows side of preview, is not installed beside this tool (in "
            "share/pocketsfx/) and was not built (the win32 preset builds it)\n",
            kDriverName);
    return kStatusMissingProgram;
  }
  return kGoOn;
}

// The sandbox to be: bwrap, and what of the host it shows.
struct SandboxPlan {
  std::string bwrap;  // "" with --no-sandbox
  SandboxView view;
};

// The first of `paths` that lies within `folder` ("" when none does, or `folder` is "").
std::string FirstWithin(const std::vector<std::string>& paths, const std::string& folder) {
  for (const std::string& path : paths) {
    if (!folder.empty() && IsWithin(path, folder)) return path;
  }
  return "";
}

// Finds bwrap and proves that it can make its namespaces here (else status 4), and refuses a
// --prefix that holds a folder the sandbox keeps from the installer's program. With
// --no-sandbox it only warns.
int PlanSandbox(const PreviewOptions& options, const std::string& root, SandboxPlan* plan) {
  if (!options.sandbox) {
    fprintf(stderr,
            "warning: --no-sandbox: the installer's program%s runs under Wine with your own "
            "rights, and can read and change whatever you can\n",
            options.install ? ", and the package's application," : "");
    return kGoOn;
  }
  std::string why;
  plan->bwrap = FindProgram("bwrap");
  std::vector<std::string> homes = UserHomes();
  plan->view.hidden = homes;
  if (!ParseSandboxExtra(getenv(kSandboxExtraSetting), &plan->view.extra, &why)) {
    fprintf(stderr, "error: %s\n", why.c_str());
    return 1;
  }
  std::string reason = "bwrap (Debian package bubblewrap) is not installed here";
  if (!plan->bwrap.empty() &&
      !ProbeSandbox(plan->view.Args(plan->bwrap), root + "/bwrap.log", &why)) {
    reason = "bwrap cannot make its sandbox here (" + why + ")";
  } else if (!plan->bwrap.empty()) {
    reason.clear();
  }
  if (!reason.empty()) {
    fprintf(stderr,
            "error: preview runs the installer's program inside a sandbox, and %s; install "
            "bubblewrap where it can make user namespaces, or give --no-sandbox to run the "
            "installer under Wine with your own rights\n",
            reason.c_str());
    return kStatusNoSandbox;
  }
  // The user's homes, which the sandbox never makes writable; the folders it replaces by empty
  // ones, and the session's own (the picture is taken there): a prefix holding one would bring
  // it back, writable.
  std::string prefix = options.prefix.empty() ? "" : RealPath(options.prefix);
  std::string held = FirstWithin(homes, prefix);
  if (!held.empty()) {
    fprintf(stderr,
            "error: --prefix %s holds the home folder %s, which the sandbox never makes "
            "writable; name a folder of its own\n",
            options.prefix.c_str(), held.c_str());
    return 1;
  }
  held = FirstWithin({"/tmp", "/run", RealPath(root)}, prefix);
  if (!held.empty()) {
    fprintf(stderr,
            "error: --prefix %s holds %s, which the sandbox keeps from the installer's "
            "program; name a folder of its own\n",
            options.prefix.c_str(), held.c_str());
    return 1;
  }
  return kGoOn;
}

// --- the session ------------------------------------------------------------------------------

// A file name that the copy inside the Wine prefix can keep: no path separator, control
// character or character that Windows refuses in names.
std::string WindowsFileName(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  if (name.empty() || name == "." || name == "..") return "Setup.exe";
  for (unsigned char c : name) {
    if (c < 0x20 || strchr("<>:\"/\\|?*", c) != nullptr) return "Setup.exe";
  }
  return name;
}

// Prepares the session below `root`, starts its X server and, unless --no-sandbox, confines it
// to `plan`'s sandbox with the installer and the driver mounted read-only into it.
int StartSession(const PreviewOptions& options, const std::string& root, const Programs& programs,
                 SandboxPlan* plan, Session* session) {
  std::error_code error;
  std::string prefix = options.prefix.empty() ? "" : fs::absolute(options.prefix, error).string();
  if (!session->Prepare(root, prefix)) {
    fprintf(stderr, "error: cannot prepare the preview session below %s\n", root.c_str());
    return 1;
  }
  if (!session->StartX(programs.xvfb)) {
    fprintf(stderr, "error: the X server (Xvfb) did not start\n%s",
            session->Log("xvfb.log").c_str());
    return 1;
  }
  if (!options.sandbox) return kGoOn;
  // Inside the sandbox the installer and the driver are read-only files of a folder of their own.
  plan->view.readOnly = {{RealPath(options.installer),
                          std::string(kSandboxFolder) + "/" + WindowsFileName(options.installer),
                          "the installer"},
                         {programs.driver, std::string(kSandboxFolder) + "/" + kDriverName,
                          "preview's driver (the Windows side)"}};
  if (!session->Confine(plan->bwrap, plan->view)) {
    session->StopX();
    fprintf(stderr, "error: the X server's socket is not in /tmp/.X11-unix, where the sandbox "
                    "can reach it, or the session's folder cannot be written\n");
    return 1;
  }
  return kGoOn;
}

// Creates the Wine prefix unless it exists: one step, so that the Wine server that writes the
// new registry ends inside it.
bool CreatePrefix(const PreviewOptions& options, const Programs& programs, Session* session) {
  if (session->PrefixExists()) return true;
  fprintf(stderr, "pocketsfx preview: creating a Wine prefix in %s (this takes 10 to 20 s%s)\n",
          session->prefix().c_str(),
          options.prefix.empty() ? "; --prefix DIR keeps one for later runs" : "");
  if (!session->Run({kShell, "-c", "\"$1\" wineboot -i && exec \"$2\" -w", "sh", programs.wine,
                     programs.wineserver},
                    kPrefixCreateS) ||
      !session->PrefixExists()) {
    fprintf(stderr, "error: Wine could not create its prefix in %s\n%s",
            session->prefix().c_str(), session->Log("wine.log").c_str());
    return false;
  }
  return true;
}

// The Windows folder that holds the installer and the driver, under names that no command line
// has to carry in the Unix locale's encoding: mounted into the sandbox (the tool writes nothing
// into a prefix that the sandboxed programs can change), else copied into the prefix, into
// `*copyFolder`, which the caller removes. False when the copy fails.
bool PlaceInstallerAndDriver(const PreviewOptions& options, const Programs& programs,
                             const Session& session, std::string* windowsFolder,
                             std::string* copyFolder) {
  *windowsFolder = kSandboxWindowsFolder;
  if (session.confined()) return true;
  const std::string installerName = WindowsFileName(options.installer);
  std::string folderName = "pocketsfx-preview-" + std::to_string(getpid());
  *copyFolder = session.prefix() + "/drive_c/" + folderName;
  std::error_code error;
  fs::create_directories(*copyFolder, error);
  if (!error) {
    fs::copy_file(options.installer, *copyFolder + "/" + installerName,
                  fs::copy_options::overwrite_existing, error);
  }
  if (!error) {
    fs::copy_file(programs.driver, *copyFolder + "/" + kDriverName,
                  fs::copy_options::overwrite_existing, error);
  }
  if (error) {
    fprintf(stderr, "error: cannot copy the installer into the Wine prefix: %s\n",
            error.message().c_str());
    return false;
  }
  *windowsFolder = "C:\\" + folderName;
  return true;
}

// --- one run of the installer per screen ------------------------------------------------------

// The step's shell command line: it sets the prefix's DPI (LogPixels, read by each Wine program
// at its start, so that a reused prefix never keeps another run's), starts the driver `driver`
// on a Wine desktop of `size` with its standard input and output, then waits for a line (or the
// end) on descriptor 3 and ends every program of the prefix, the installer's first run
// included, and the Wine server with them.
std::vector<std::string> DriverStep(const Programs& programs, int dpi, const std::string& size,
                                    const std::vector<std::string>& driver) {
  std::vector<std::string> argv = {
      kShell, "-c",
      "w=$1; dpi=$2; shift 2; \"$1\" reg add 'HKCU\\Control Panel\\Desktop' /v LogPixels "
      "/t REG_DWORD /d \"$dpi\" /f </dev/null >&2 3<&- || exit 1; "
      "exec 4<&0; \"$@\" <&4 3<&- 4<&- & exec 4<&- 1>&2; read -r _ <&3; "
      "\"$w\" -k; \"$w\" -w; wait",
      "sh", programs.wineserver, std::to_string(dpi), programs.wine, "explorer",
      "/desktop=pocketsfx-preview," + size};
  argv.insert(argv.end(), driver.begin(), driver.end());
  return argv;
}

// Warns of the texts that do not fit their control or cannot be drawn (on `screen`, if any).
void WarnOfTexts(const Report& report, const Screen* screen) {
  if (report.clipped > 0) {
    fprintf(stderr, "warning: %d text%s of the dialog do%s not fit %s control%s%s%s\n",
            report.clipped, report.clipped == 1 ? "" : "s", report.clipped == 1 ? "es" : "",
            report.clipped == 1 ? "its" : "their", report.clipped == 1 ? "" : "s",
            screen != nullptr ? " on " : "", screen != nullptr ? screen->Describe().c_str() : "");
  }
  if (report.missing > 0) {
    fprintf(stderr, "warning: %d text%s of the dialog cannot be drawn with the fonts preview "
                    "has%s%s\n",
            report.missing, report.missing == 1 ? "" : "s", screen != nullptr ? " on " : "",
            screen != nullptr ? screen->Describe().c_str() : "");
  }
}

// Runs the installer once on `screen` (null: the desktop dialog) with the driver, in a Wine
// desktop of its own of the screen's size and DPI; the picture goes to `output`. True when the
// dialog showed, its picture was written and the installer ended as asked.
bool RunScreen(const PreviewOptions& options, const Programs& programs, Session* session,
               const InstallerTexts& texts, const std::string& windowsFolder,
               const std::string& root, const Screen* screen, const std::string& output) {
  Pipe toDriver, fromDriver, control;
  int log = OpenLog(session->LogPath("wine.log"), true);
  if (!toDriver.ok() || !fromDriver.ok() || !control.ok() || log < 0) {
    if (log >= 0) close(log);
    fprintf(stderr, "error: cannot make the pipes to the driver\n");
    return false;
  }
  DriverRequest request;
  request.driver = windowsFolder + "\\" + kDriverName;
  request.installer = windowsFolder + "\\" + WindowsFileName(options.installer);
  request.shortName = texts.shortName;
  request.statusText = texts.statusText;
  request.fontSetup = texts.fontSetup;
  request.timeoutS = options.timeoutS;
  request.install = options.install;
  request.screen = screen;
  const std::string size = screen != nullptr ? std::to_string(screen->width) + "x" +
                                                   std::to_string(screen->height)
                                             : std::string(kScreenGeometry);
  std::vector<std::string> argv = DriverStep(
      programs, screen != nullptr ? screen->dpi : kDesktopDpi, size, DriverArguments(request));
  Child wineProcess;
  bool started = wineProcess.Start(session->Confined(argv), session->env(),
                                   {{0, toDriver.read}, {1, fromDriver.write}, {2, log},
                                    {3, control.read}});
  close(log);
  toDriver.CloseRead();
  fromDriver.CloseWrite();
  control.CloseRead();
  if (!started) {
    fprintf(stderr, "error: cannot start %s\n", programs.wine.c_str());
    return false;
  }

  PictureTaking picture;
  picture.import = programs.import;
  picture.env = session->env();
  picture.taken = root + "/dialog.png";
  picture.output = output;
  picture.screen = screen;
  picture.tile = options.allScreens;
  Report report;
  FollowDriver(fromDriver.read, toDriver.write, options.timeoutS, picture, &report);
  control.CloseWrite();  // the step ends Wine; a sandbox that outlasts the bound is killed
  int status = 0;
  if (!wineProcess.Wait(kWineEndS, &status)) wineProcess.Stop();

  if (!report.error.empty()) {
    fprintf(stderr, "error: %s\n%s", report.error.c_str(), session->Log("wine.log").c_str());
    return false;
  }
  printf("exit code %d\n", report.exitCode);
  fflush(stdout);
  if (!report.sawDialog) {
    fprintf(stderr, "error: the installer ended with %d without showing its dialog\n",
            report.exitCode);
    return false;
  }
  WarnOfTexts(report, screen);
  if (options.install && report.exitCode != 1) {
    fprintf(stderr, "error: the installation did not complete (exit code %d)\n",
            report.exitCode);
    return false;
  }
  if (!options.install && report.exitCode != 2) {
    fprintf(stderr, "error: the installer ended with %d after Cancel, not 2\n", report.exitCode);
    return false;
  }
  return true;
}

// In the started session: the prefix, the installer and the driver in place, one run per
// screen (once, for the desktop dialog, without one), and with --all-screens the contact sheet
// of their pictures. 0 when every run and the sheet succeeded, else 1. The copy of the
// installer and the driver, if any, goes into `*copyFolder`.
int RunInSession(const PreviewOptions& options, const Programs& programs, Session* session,
                 const InstallerTexts& texts, const std::string& root, std::string* copyFolder) {
  std::string windowsFolder;
  if (!CreatePrefix(options, programs, session) ||
      !PlaceInstallerAndDriver(options, programs, *session, &windowsFolder, copyFolder)) {
    return 1;
  }
  const size_t runs = options.screens.empty() ? 1 : options.screens.size();
  std::vector<std::string> tiles;
  for (size_t run = 0; run < runs; ++run) {
    const Screen* screen = options.screens.empty() ? nullptr : &options.screens[run];
    const std::string output = options.allScreens
                                   ? root + "/tile-" + std::to_string(run) + ".png"
                                   : options.output;
    if (!RunScreen(options, programs, session, texts, windowsFolder, root, screen, output)) {
      return 1;
    }
    if (options.allScreens) tiles.push_back(output);
  }
  if (options.allScreens && !MakeContactSheet(programs.montage, session->env(), options.screens,
                                              tiles, options.output)) {
    return 1;
  }
  return 0;
}

}  // namespace

int CmdPreview(const Args& args) {
  PreviewOptions options = ParsePreviewOptions(args);
  int status = ApplyProfile(&options);
  if (status == kGoOn) status = CheckFiles(options);
  if (status != kGoOn) return status;

  TemporaryFolder root("preview");
  if (root.path().empty()) {
    fprintf(stderr, "error: cannot create a temporary folder for the preview session\n");
    return 1;
  }
  InstallerTexts texts;
  Programs programs;
  SandboxPlan plan;
  status = ReadInstallerTexts(options.installer, root.path(), &texts);
  if (status == kGoOn) status = CheckProgram(&options, texts.offset, root.path());
  if (status == kGoOn) status = FindPrograms(options, &programs);
  if (status == kGoOn) status = PlanSandbox(options, root.path(), &plan);
  if (status != kGoOn) return status;

  CatchInterruptions catching;
  Session session;
  status = StartSession(options, root.path(), programs, &plan, &session);
  if (status != kGoOn) return status;
  std::string copyFolder;
  int result = RunInSession(options, programs, &session, texts, root.path(), &copyFolder);

  std::error_code error;
  if (!copyFolder.empty()) fs::remove_all(copyFolder, error);
  // Outside a sandbox a Wine server may outlive its step; inside, the step took it down.
  if (!session.confined()) session.Run({programs.wineserver, "-k"}, kWineEndS);
  session.StopX();
  if (Interrupted()) {
    fprintf(stderr, "pocketsfx preview: interrupted\n");
    return 1;
  }
  return result;
}

}  // namespace pocketsfx
