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
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "installer/installer_dialog.h"
#include "installer/locator.h"
#include "installer/setup_strings.h"
#include "platform/platform.h"
#include "tools/commands.h"
#include "tools/device_profile.h"
#include "tools/preview/device_installer.h"
#include "tools/preview/fonts.h"
#include "tools/preview/sandbox.h"
#include "tools/preview/screens.h"
#include "tools/rules/stub_identity.h"
#include "tools/support/files.h"
#include "tools/support/process.h"
#include "tools/support/text.h"

extern char** environ;

namespace pocketsfx {

namespace {

namespace fs = std::filesystem;

const char kDriverName[] = "pocketsfx-preview-driver.exe";
// The Wine virtual desktop of the desktop dialog; the dialog is cut out of it.
const char kScreenGeometry[] = "640x480";
const int kDesktopDpi = 96;
// The X screen, square, room for the desktop and every device screen.
const int kXScreenSide = kMaxScreenSide;
// The contact sheet: the gap around each picture, the colours and the labels' size.
const char kSheetSpacing[] = "+10+10";
const char kSheetBackground[] = "#404040";
const char kSheetLabelColour[] = "white";
const char kSheetPointSize[] = "14";
const char kSheetFont[] = "DejaVu-Sans";  // Debian's fonts-dejavu-core, known to ImageMagick
const int kDefaultTimeoutS = 60;
const int kMaxTimeoutS = 3600;
// Bounds of the session's own steps: the X server's start, a new Wine prefix, the end of Wine.
const int kXStartS = 15;
const int kPrefixCreateS = 300;
const int kWineEndS = 30;
// The driver's answers may lag behind its own time limit by this much before it counts as hung.
const int kDriverGraceS = 30;
const int kStatusMissingProgram = 3;
const int kStatusNoSandbox = 4;
const int kStatusUnknownProgram = 5;
// The shell that runs each step's few commands, inside the sandbox as outside.
const char kShell[] = "/bin/sh";
// Where the installer and the driver are mounted inside the sandbox (read-only), as a host path
// and as Wine sees it through its Z: drive.
const char kSandboxFolder[] = "/tmp/pocketsfx-preview";
const char kSandboxWindowsFolder[] = "Z:\\tmp\\pocketsfx-preview";
// Bound of the probe that bwrap can make its namespaces here.
const int kProbeS = 30;

volatile sig_atomic_t g_interrupted = 0;

void OnSignal(int) { g_interrupted = 1; }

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

// The code page in which the stub runs under Wine: Wine takes it from the session's locale,
// which preview passes on from the caller (1252 for the C and English locales).
const unsigned kWineCodePage = 1252;

// The name a profile's screen goes by in the report and on the picture.
const char kProfileScreenName[] = "profile";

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

// --- programs and processes ----------------------------------------------------------------------


// The driver: beside an installed tool (<prefix>/bin/../share/pocketsfx/), else the one this
// tool was built with.
std::string FindDriver() {
  std::string found = FindShippedFile(kDriverName, POCKETSFX_PREVIEW_DRIVER_EXE);
  std::error_code error;
  return found.empty() ? found : fs::weakly_canonical(found, error).string();
}

// A program of the preview (support/process.h): started with an environment of its own, no
// descriptor but /dev/null and the mapped ones (those the tool's own caller left open would
// otherwise reach the sandbox's programs past all of its mounts), and killed when the tool ends,
// however it ends (SIGKILL included): the X server would otherwise run on, and bwrap's
// --die-with-parent ends the sandbox on the same signal. An interruption (Ctrl-C) ends its waits.
class Child {
 public:
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::map<int, int>& fds) {
    ChildSetup setup;
    setup.environment = &env;
    setup.descriptors = fds;
    setup.closeOthers = true;
    setup.endsWithTool = true;
    return process_.Start(argv, setup);
  }
  bool Wait(int seconds, int* status) { return process_.Wait(seconds, status, &g_interrupted); }
  void Stop() { process_.Stop(&g_interrupted); }

 private:
  ChildProcess process_;
};

// Reads lines from `fd`, each at most `seconds` away from the previous one. False at the end,
// on a time-out or an interruption.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  bool Next(int seconds, std::string* line, bool* timedOut) {
    *timedOut = false;
    for (;;) {
      size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        *line = buffer_.substr(0, end);
        if (!line->empty() && line->back() == '\r') line->pop_back();
        buffer_.erase(0, end + 1);
        return true;
      }
      struct pollfd p = {fd_, POLLIN, 0};
      int ready = poll(&p, 1, seconds * 1000);
      if (ready < 0 && errno == EINTR && !g_interrupted) continue;
      if (ready <= 0) {
        *timedOut = ready == 0;
        return false;
      }
      char chunk[4096];
      ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR && !g_interrupted) continue;
      if (n <= 0) return false;
      buffer_.append(chunk, (size_t)n);
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

// The last `count` lines of a log file ("" when it cannot be read).
std::string LastLines(const std::string& file, size_t count) {
  FILE* f = fopen(file.c_str(), "rb");
  if (f == nullptr) return "";
  std::vector<std::string> lines;
  char buffer[1024];
  while (fgets(buffer, sizeof buffer, f) != nullptr) {
    lines.push_back(buffer);
    if (lines.size() > count) lines.erase(lines.begin());
  }
  fclose(f);
  std::string text;
  for (const std::string& line : lines) text += line;
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

// --- the private session -------------------------------------------------------------------------

std::string Hex(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Undoes the driver's escapes (\\, \t, \n, \r) in one field.
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    char c = field[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    out.push_back(Unescape(line.substr(start, tab == std::string::npos ? tab : tab - start)));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

// An X authority file with one cookie for every display of this host (family "wild", no
// display number), so that it can be written before the X server has chosen its display.
bool WriteXAuthority(const std::string& path) {
  unsigned char cookie[16];
  int random = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  bool ok = random >= 0 && read(random, cookie, sizeof cookie) == (ssize_t)sizeof cookie;
  if (random >= 0) close(random);
  if (!ok) return false;
  const char name[] = "MIT-MAGIC-COOKIE-1";
  std::string record;
  auto field = [&record](const void* data, size_t length) {
    record += (char)(length >> 8);
    record += (char)(length & 0xFF);
    record.append((const char*)data, length);
  };
  record += "\xFF\xFF";  // FamilyWild
  field("", 0);          // address
  field("", 0);          // display number
  field(name, sizeof name - 1);
  field(cookie, sizeof cookie);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ok = write(fd, record.data(), record.size()) == (ssize_t)record.size();
  return close(fd) == 0 && ok;
}

// Whether the caller's variable `name` passes into the session: what finds the programs (PATH),
// the locale, the system's XDG search lists and Wine's own settings, except those the session
// sets itself. Everything else (tokens, agent sockets, the desktop session's display and buses,
// library preloads) stays out.
bool IsPassedVariable(const std::string& name) {
  static const char* const kPassed[] = {"PATH", "LANG", "LANGUAGE", "TZ", "XDG_DATA_DIRS",
                                        "XDG_CONFIG_DIRS"};
  static const char* const kSessionOwn[] = {"WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES"};
  for (const char* p : kPassed) {
    if (name == p) return true;
  }
  for (const char* own : kSessionOwn) {
    if (name == own) return false;
  }
  return name.rfind("LC_", 0) == 0 || name.rfind("WINE", 0) == 0;
}

// `path` as an absolute path without symbolic links, "." or ".." ("" when it cannot be made).
std::string RealPath(const std::string& path) {
  std::error_code error;
  fs::path real = fs::weakly_canonical(fs::absolute(path, error), error);
  return error ? std::string() : real.string();
}

// RealPath of `path`, "" for "".
std::string RealPathOrEmpty(const std::string& path) {
  return path.empty() ? path : RealPath(path);
}

// Whether the absolute path `path` is `folder` or lies below it.
bool IsWithin(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path == folder || (path.size() > folder.size() && path[folder.size()] == '/' &&
                            path.compare(0, folder.size(), folder) == 0);
}

// The user's home folders: $HOME and the one the password database names, without links; "/"
// and folders that do not exist are left out.
std::vector<std::string> UserHomes() {
  std::vector<std::string> homes;
  const char* env = getenv("HOME");
  struct passwd* entry = getpwuid(getuid());
  const char* own = entry != nullptr ? entry->pw_dir : nullptr;
  for (const char* home : {env, own}) {
    if (home == nullptr || home[0] != '/') continue;
    std::string real = RealPath(home);
    std::error_code error;
    if (real.empty() || real == "/" || !fs::is_directory(real, error)) continue;
    if (std::find(homes.begin(), homes.end(), real) == homes.end()) homes.push_back(real);
  }
  return homes;
}

// Runs the bwrap command `args` (SandboxView::Args) with a trivial command once; true when the
// sandbox could be made. `*why` receives bwrap's last line of complaint.
bool ProbeSandbox(const std::vector<std::string>& args, const std::string& log, std::string* why) {
  std::vector<std::string> argv = args;
  argv.insert(argv.end(), {kShell, "-c", "exit 0"});
  int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<std::string> env;
  if (getenv("PATH") != nullptr) env.push_back(std::string("PATH=") + getenv("PATH"));
  Child child;
  bool started = child.Start(argv, env, fd >= 0 ? std::map<int, int>{{1, fd}, {2, fd}}
                                                : std::map<int, int>{});
  if (fd >= 0) close(fd);
  int status = -1;
  bool ok = started && child.Wait(kProbeS, &status) && status == 0;
  if (!ok) {
    std::string text = LastLines(log, 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    *why = !started ? "it does not start" : text.empty() ? "it failed" : text;
  }
  return ok;
}

class Session {
 public:
  // Everything below `root`, which the caller removes afterwards.
  bool Prepare(const std::string& root, const std::string& prefix) {
    root_ = root;
    prefix_ = prefix.empty() ? root + "/wine" : prefix;
    std::error_code error;
    for (const char* sub : {"/home", "/tmp", "/xdg/config", "/xdg/data", "/xdg/cache",
                            "/xdg/state", "/xdg/runtime"}) {
      fs::create_directories(root + sub, error);
      if (error) return false;
    }
    chmod((root + "/xdg/runtime").c_str(), 0700);
    fs::create_directories(prefix_, error);
    if (error || !WriteXAuthority(root + "/Xauthority")) return false;

    std::string overrides;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      std::string name = entry.substr(0, entry.find('='));
      if (name == "WINEDLLOVERRIDES") overrides = entry.substr(name.size() + 1);
      if (IsPassedVariable(name)) env_.push_back(entry);
    }
    // Ours come last: Wine takes the last entry for a library.
    if (!overrides.empty()) overrides += ";";
    overrides += "mscoree,mshtml=;winemenubuilder.exe=d";
    env_.push_back("HOME=" + root + "/home");
    env_.push_back("TMPDIR=" + root + "/tmp");
    env_.push_back("XDG_CONFIG_HOME=" + root + "/xdg/config");
    env_.push_back("XDG_DATA_HOME=" + root + "/xdg/data");
    env_.push_back("XDG_CACHE_HOME=" + root + "/xdg/cache");
    env_.push_back("XDG_STATE_HOME=" + root + "/xdg/state");
    env_.push_back("XDG_RUNTIME_DIR=" + root + "/xdg/runtime");
    env_.push_back("XAUTHORITY=" + root + "/Xauthority");
    env_.push_back("WINEPREFIX=" + prefix_);
    env_.push_back("WINEDEBUG=-all");
    env_.push_back("WINEDLLOVERRIDES=" + overrides);
    return true;
  }

  // From now on every Run, and every command passed through Confined, runs inside the bwrap
  // sandbox `view`, to which this adds the session's own folders and the prefix (writable), the X
  // server's socket and the user's entry for /etc/passwd. Call after StartX. False when the X
  // server's socket is not there to mount or the session's folder cannot be written.
  bool Confine(const std::string& bwrap, SandboxView view) {
    std::string socket = "/tmp/.X11-unix/X" + display_;
    struct stat st;
    if (lstat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    view.readOnly.push_back({socket, socket, "the X server's socket (the display)"});
    view.readOnly.push_back({root_ + "/Xauthority", root_ + "/Xauthority",
                             "the session's X authorisation cookie"});
    view.writable = {root_ + "/home", root_ + "/tmp", root_ + "/xdg", prefix_};
    view.identity = root_ + "/etc";
    std::error_code error;
    fs::create_directories(view.identity, error);
    if (error || !WriteSandboxIdentity(view.identity, root_ + "/home")) return false;
    sandbox_ = view.Args(bwrap);
    // What the sandbox holds, and its command line, head the session's log.
    FILE* log = fopen((root_ + "/wine.log").c_str(), "ae");
    if (log != nullptr) {
      for (const std::string& line : view.Describe()) fprintf(log, "sandbox: %s\n", line.c_str());
      fputs("sandbox:", log);
      for (const std::string& a : sandbox_) fprintf(log, " %s", a.c_str());
      fputs(" COMMAND...\n", log);
      fclose(log);
    }
    return true;
  }

  // `argv` as the session runs it: inside the sandbox once Confine has been called.
  std::vector<std::string> Confined(const std::vector<std::string>& argv) const {
    std::vector<std::string> out = sandbox_;
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
  }
  bool confined() const { return !sandbox_.empty(); }

  // Starts the X server on a free display of its choice (it reports the number on a pipe).
  bool StartX(const std::string& xvfb) {
    Pipe number;
    int log = open((root_ + "/xvfb.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (!number.ok() || log < 0) {
      if (log >= 0) close(log);
      return false;
    }
    bool started = x_.Start({xvfb, "-displayfd", "3", "-screen", "0",
                             std::to_string(kXScreenSide) + "x" +
                                 std::to_string(kXScreenSide) + "x24",
                             "-nolisten", "tcp", "-auth",
                             root_ + "/Xauthority"},
                            env_, {{1, log}, {2, log}, {3, number.write}});
    close(log);
    number.CloseWrite();
    if (!started) return false;
    LineReader reader(number.read);
    std::string line;
    bool timedOut = false;
    if (!reader.Next(kXStartS, &line, &timedOut) || line.empty() ||
        line.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    display_ = line;
    env_.push_back("DISPLAY=:" + line);
    return true;
  }

  bool PrefixExists() const {
    std::error_code error;
    return fs::is_regular_file(prefix_ + "/system.reg", error);
  }

  // Runs a program of the session to its end, its output into the session's log; true when it
  // ended with status 0 within `seconds`.
  bool Run(const std::vector<std::string>& argv, int seconds) {
    int log = open((root_ + "/wine.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    Child child;
    bool started = child.Start(Confined(argv), env_,
                               log >= 0 ? std::map<int, int>{{1, log}, {2, log}}
                                        : std::map<int, int>{});
    if (log >= 0) close(log);
    int status = -1;
    return started && child.Wait(seconds, &status) && status == 0;
  }

  const std::vector<std::string>& env() const { return env_; }
  const std::string& prefix() const { return prefix_; }
  std::string Log(const char* name) const { return LastLines(root_ + "/" + name, 15); }

  void StopX() { x_.Stop(); }

 private:
  std::string root_;
  std::string prefix_;
  std::string display_;
  std::vector<std::string> env_;
  std::vector<std::string> sandbox_;  // the bwrap arguments before each command; empty: none
  Child x_;
};

// --- the report ----------------------------------------------------------------------------------

const char* ControlName(int id) {
  switch (id) {
    case IDC_HEADING: return "heading (WindowCaption)";
    case IDC_INSTALL_TO: return "location label (InstallTo)";
    case IDC_INSTALL: return "Install button (Install)";
    case IDCANCEL: return "Cancel button (Cancel)";
    case IDC_LOCATIONS: return "location list";
    case IDC_STATUS: return "status line (CreatingUserProfile)";
    default: return "control";
  }
}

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

// Cuts the dialog's rectangle out of the X screen into `picture` (a PNG file).
bool TakePicture(const std::string& import, const std::vector<std::string>& env,
                 const std::vector<std::string>& rect, const std::string& picture) {
  if (rect.size() != 5) return false;
  long left = strtol(rect[1].c_str(), nullptr, 10), top = strtol(rect[2].c_str(), nullptr, 10);
  long width = strtol(rect[3].c_str(), nullptr, 10), height = strtol(rect[4].c_str(), nullptr, 10);
  if (left < 0) width += left, left = 0;
  if (top < 0) height += top, top = 0;
  if (left + width > kXScreenSide) width = kXScreenSide - left;
  if (top + height > kXScreenSide) height = kXScreenSide - top;
  if (width <= 0 || height <= 0) return false;
  std::string crop = std::to_string(width) + "x" + std::to_string(height) + "+" +
                     std::to_string(left) + "+" + std::to_string(top);
  Child child;
  int status = -1;
  // No time chunks: the same dialog gives the same file.
  return child.Start({import, "-window", "root", "-crop", crop, "+repage", "-define",
                      "png:exclude-chunks=date,time", "png:" + picture},
                     env, {}) &&
         child.Wait(kWineEndS, &status) && status == 0;
}

// Puts the finished picture at `output` in one step, so that no half-written file is left. The
// bytes go into a file of a fresh name that this call creates (O_EXCL) beside `output` and then
// takes its name, so that no link waiting there, nor a file that another process put in place,
// is written through.
bool PlacePicture(const std::string& picture, const std::string& output, std::string* why) {
  std::error_code error;
  fs::path target = fs::absolute(output, error);
  std::string bytes;
  struct stat taken;
  if (error || stat(picture.c_str(), &taken) != 0 || !ReadWholeFile(picture, &bytes)) {
    *why = error ? error.message() : "the picture taken cannot be read";
    return false;
  }
  std::string partial = target.string() + ".pocketsfx-XXXXXX";
  int fd = mkostemp(&partial[0], O_CLOEXEC);
  if (fd < 0) {
    *why = strerror(errno);
    return false;
  }
  // The mode import gave the picture (the umask applied), as a copy of it would have.
  bool ok = fchmod(fd, taken.st_mode & 0777) == 0 &&
            write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
  int saved = errno;
  if (close(fd) != 0 && ok) ok = false, saved = errno;
  if (ok && rename(partial.c_str(), target.c_str()) != 0) ok = false, saved = errno;
  if (!ok) {
    *why = strerror(saved);
    unlink(partial.c_str());
  }
  return ok;
}

// Puts the pictures `tiles` of `screens` side by side on one contact sheet at `output`, each at
// its own size in a cell of the largest one's, labelled below with its screen; the sheet is
// made beside `output` and then takes its name (PlacePicture). Says what failed.
bool MakeContactSheet(const std::string& montage, const std::vector<std::string>& env,
                      const std::vector<Screen>& screens, const std::vector<std::string>& tiles,
                      const std::string& output) {
  std::string folder = fs::path(tiles.front()).parent_path().string();
  std::string sheet = folder + "/sheet.png";
  std::vector<std::string> argv = {montage};
  for (size_t i = 0; i < tiles.size() && i < screens.size(); ++i) {
    argv.insert(argv.end(), {"-label", screens[i].Describe(), tiles[i]});
  }
  argv.insert(argv.end(), {"-tile", std::to_string(tiles.size()) + "x1", "-geometry",
                           kSheetSpacing, "-background", kSheetBackground, "-fill",
                           kSheetLabelColour, "-font", kSheetFont, "-pointsize", kSheetPointSize,
                           "-depth", "8", "-define",
                           "png:exclude-chunks=date,time", "png:" + sheet});
  int log = open((folder + "/montage.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                 0600);
  Child child;
  int status = -1;
  bool made = child.Start(argv, env, log >= 0 ? std::map<int, int>{{1, log}, {2, log}}
                                              : std::map<int, int>{}) &&
              child.Wait(kWineEndS, &status) && status == 0;
  if (log >= 0) close(log);
  std::string why;
  if (!made) {
    fprintf(stderr, "error: ImageMagick's montage could not make the contact sheet\n%s",
            LastLines(folder + "/montage.log", 5).c_str());
    return false;
  }
  if (!PlacePicture(sheet, output, &why)) {
    fprintf(stderr, "error: cannot write %s: %s\n", output.c_str(), why.c_str());
    return false;
  }
  printf("contact sheet: %zu screens, written to %s\n", tiles.size(), output.c_str());
  return true;
}

struct Report {
  bool sawDialog = false;
  bool pictureWritten = false;
  int clipped = 0;
  int missing = 0;  // texts with a character that no font of the session can draw
  bool ended = false;
  int exitCode = 0;
  std::string error;
};

// "U+XXXX 'c'" for the code point `hex` (hexadecimal digits), with the character itself when it
// is printable.
std::string DescribeCharacter(const std::string& hex) {
  unsigned long c = strtoul(hex.c_str(), nullptr, 16);
  char name[16];
  snprintf(name, sizeof name, "U+%04lX", c);
  std::u16string units;
  if (c >= 0x10000 && c <= 0x10FFFF) {
    units.push_back((char16_t)(0xD800 + ((c - 0x10000) >> 10)));
    units.push_back((char16_t)(0xDC00 + ((c - 0x10000) & 0x3FF)));
  } else if (c >= 0x20 && (c < 0xD800 || c > 0xDFFF) && c <= 0xFFFF) {
    units.push_back((char16_t)c);
  }
  return units.empty() ? name : std::string(name) + " '" + ToNarrow(units) + "'";
}

void PrintFit(const std::vector<std::string>& f, Report* report) {
  if (f.size() == 7 && f[2] == "missing") {
    int id = atoi(f[1].c_str());
    ++report->missing;
    const PreviewFont* font = FontForCharacter((char32_t)strtoul(f[6].c_str(), nullptr, 16));
    std::string why = font != nullptr ? std::string("preview draws ") + font->scripts +
                                            " with " + font->face + ", Debian package " +
                                            font->package + ": is it installed?"
                                      : "no font that preview has covers it";
    printf("  missing  %-34s \"%s\" cannot be drawn: no glyph for %s (%s)\n", ControlName(id),
           f[5].c_str(), DescribeCharacter(f[6]).c_str(), why.c_str());
    return;
  }
  if (f.size() != 6) return;
  int id = atoi(f[1].c_str());
  bool clipped = f[2] == "clipped";
  if (clipped) {
    ++report->clipped;
    printf("  clipped  %-34s \"%s\" needs %s px, has %s\n", ControlName(id), f[5].c_str(),
           f[3].c_str(), f[4].c_str());
  } else {
    printf("  fits     %-34s \"%s\" (%s of %s px)\n", ControlName(id), f[5].c_str(), f[3].c_str(),
           f[4].c_str());
  }
}

// Follows the driver's lines: takes the picture when the dialog is up, prints the report.
// With a `screen` the picture is the whole screen; `output` is where it goes, a tile of the
// contact sheet when `tile`.
void FollowDriver(int driverOut, int driverIn, int timeoutS, const std::string& import,
                  const Session& session, const std::string& picture, const Screen* screen,
                  const std::string& output, bool tile, Report* report) {
  LineReader reader(driverOut);
  std::string line;
  bool timedOut = false;
  bool texts = false;
  std::string location;  // until the first file line
  while (reader.Next(timeoutS + kDriverGraceS, &line, &timedOut)) {
    std::vector<std::string> f = Fields(line);
    const std::string& kind = f[0];
    if (kind == "dialog") {
      report->sawDialog = true;
      std::string why;
      const std::vector<std::string> whole = {"screen", "0", "0",
                                              std::to_string(screen ? screen->width : 0),
                                              std::to_string(screen ? screen->height : 0)};
      if (!TakePicture(import, session.env(), screen != nullptr ? whole : f, picture)) {
        report->error = "ImageMagick's import could not take the picture of the dialog";
      } else if (!PlacePicture(picture, output, &why)) {
        report->error = "cannot write " + output + ": " + why;
      } else if (screen != nullptr) {
        report->pictureWritten = true;
        printf("screen: %s: the dialog %sx%s pixels between %d-pixel bars%s%s\n",
               screen->Describe().c_str(), f.size() > 4 ? f[3].c_str() : "?",
               f.size() > 4 ? f[4].c_str() : "?", screen->BarHeight(),
               tile ? "" : ", written to ", tile ? "" : output.c_str());
      } else {
        report->pictureWritten = true;
        printf("dialog: %sx%s pixels, written to %s\n", f.size() > 4 ? f[3].c_str() : "?",
               f.size() > 4 ? f[4].c_str() : "?", output.c_str());
      }
    } else if (kind == "fit") {
      if (!texts) printf("texts:\n");
      texts = true;
      PrintFit(f, report);
    } else if (kind == "ready") {
      // The picture is taken (or failed); let the driver go on.
      if (write(driverIn, "go\n", 3) != 3) {
        report->error = "the driver stopped listening";
        return;
      }
      if (!report->error.empty()) return;
    } else if (kind == "location" && f.size() >= 3) {
      printf("install: Install pressed, location %s\n", f[1].c_str());
      if (f[2] == "existing") {
        printf("note: %s existed before (an earlier installation in the reused prefix); the "
               "files below include what it left\n",
               f[1].c_str());
      }
      location = f[1];
    } else if (kind == "message" && f.size() >= 3) {
      // A text of several lines (the collected failures) is indented below its first line.
      std::string text = f[2];
      while (!text.empty() && text.back() == '\n') text.pop_back();
      for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 3) {
        text.replace(at, 1, "\n  ");
      }
      printf("message box \"%s\": %s\n", f[1].c_str(), text.c_str());
    } else if (kind == "file" && f.size() >= 3) {
      if (!location.empty()) printf("files below %s:\n", location.c_str());
      location.clear();
      printf("  %10s  %s\n", f[1].c_str(), f[2].c_str());
    } else if (kind == "registry" && f.size() >= 3) {
      if (f[2] == "-") {
        printf("registry: %s is missing\n", f[1].c_str());
      } else {
        printf("registry: %s = \"%s\"\n", f[1].c_str(), f[2].c_str());
      }
    } else if (kind == "shortcut" && f.size() >= 3) {
      if (f[2] == "-") {
        printf("shortcut: %s is missing\n", f[1].c_str());
      } else {
        printf("shortcut: %s -> %s%s%s\n", f[1].c_str(), f[2].c_str(),
               f.size() > 3 && !f[3].empty() ? " " : "", f.size() > 3 ? f[3].c_str() : "");
      }
    } else if (kind == "exit" && f.size() >= 2) {
      report->ended = true;
      report->exitCode = atoi(f[1].c_str());
      return;
    } else if (kind == "error") {
      report->error = f.size() >= 2 ? f[1] : "the driver failed";
      return;
    }
    fflush(stdout);
  }
  if (g_interrupted) {
    report->error = "interrupted";
  } else if (timedOut) {
    report->error = "the driver gave no answer for " + std::to_string(timeoutS + kDriverGraceS) +
                    " s";
  } else {
    report->error = "the driver ended without a result";
  }
}

}  // namespace

int CmdPreview(const Args& args) {
  PreviewOptions options = ParsePreviewOptions(args);
  if (!options.profile.empty()) {
    device::Profile profile;
    std::string profileError;
    if (!LoadDeviceProfile(options.profile, &profile, &profileError)) {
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
    if (!UseProfileScreen(profile, &options, &profileError)) {
      fprintf(stderr, "error: %s: the profile's screen cannot be previewed: %s\n",
              options.profile.c_str(), profileError.c_str());
      return 1;
    }
  }
  std::error_code error;
  if (!fs::is_regular_file(options.installer, error)) {
    fprintf(stderr, "error: %s is not a readable file\n", options.installer.c_str());
    return 1;
  }
  // Found before the Wine session, not after it: the picture's folder must be a folder.
  fs::path outputFolder = fs::absolute(options.output, error).parent_path();
  if (error || !fs::is_directory(outputFolder, error)) {
    fprintf(stderr, "error: cannot write %s: %s is not a folder\n", options.output.c_str(),
            outputFolder.string().c_str());
    return 1;
  }

  TemporaryFolder root("preview");
  if (root.path().empty()) {
    fprintf(stderr, "error: cannot create a temporary folder for the preview session\n");
    return 1;
  }

  // The installer's own start-up reading of its texts, on this machine: the short name names
  // the registry key and the shortcut, CreatingUserProfile is measured in the status line. Its
  // temporary copy of setup.ini goes to the session's own folder.
  std::string scratch = root.path() + "/strings";
  fs::create_directories(scratch, error);
  bool loaded = false;
  DWORD offset = 0;
  {
    TemporaryFolderSetting setting(scratch);
    std::u16string wide = ToWide(options.installer);
    offset = FindArchiveOffset((const WCHAR*)wide.c_str());
    SetupStrings::Reset();
    loaded = offset != 0 && LoadSetupStrings((const WCHAR*)wide.c_str(), offset);
  }
  if (!loaded) {
    fprintf(stderr,
            "error: the setup strings of %s do not load, so the installer would end with -1 "
            "without a window ('pocketsfx strings --sfx %s' says why)\n",
            options.installer.c_str(), options.installer.c_str());
    return 1;
  }
  const std::string shortName = ToNarrow(SetupStrings::Get(SetupStringId::AppShortName));
  const std::string statusText = ToNarrow(SetupStrings::Get(SetupStringId::CreatingUserProfile));
  // The fonts that the dialog's texts need (the short name shows in the location list).
  std::vector<std::u16string> shown;
  for (SetupStringId::Id id :
       {SetupStringId::AppShortName, SetupStringId::WindowCaption, SetupStringId::InstallTo,
        SetupStringId::Install, SetupStringId::Cancel, SetupStringId::CreatingUserProfile}) {
    shown.push_back((const char16_t*)SetupStrings::Get(id));
  }
  const std::string fontSetup = FontSetup(FontsForTexts(shown));

  // The program in front of the package is what runs: only a stub pocketsfx knows, unless asked.
  ProgramPart program;
  std::string why;
  if (!IdentifyInstaller(options.installer, offset, options.stub, &program, &why)) {
    fprintf(stderr, "error: %s\n", why.c_str());
    return 1;
  }
  if (program.kind != ProgramPart::kKnown) {
    if (!options.allowUnknown) {
      fprintf(stderr,
              "error: the program in front of the package in %s is %s, not a stub pocketsfx "
              "knows; preview would run that program itself, so it refuses (--allow-unknown-stub "
              "runs it in the sandbox all the same; --stub FILE names the stub it was made "
              "with)\n",
              options.installer.c_str(), DescribeProgram(program).c_str());
      return kStatusUnknownProgram;
    }
    fprintf(stderr,
            "warning: the program in front of the package is %s, not a stub pocketsfx knows: "
            "the preview shows what that program does, not what pocketsfx's stub does\n",
            DescribeProgram(program).c_str());
  }
  // Wine runs no ARM program: the device stub's package runs behind the desktop build instead.
  if (RunsDesktopBuildInstead(program)) {
    std::string desktopStub;
    if (!FindShippedStub(StubBuild::kDesktop, &desktopStub, &why)) {
      fprintf(stderr, "error: the installer's program is the device stub, whose ARM code Wine "
                      "cannot run, and %s\n", why.c_str());
      return kStatusMissingProgram;
    }
    std::string folder = root.path() + "/device-installer", desktopInstaller;
    fs::create_directories(folder, error);
    if (error) why = "cannot create " + folder + ": " + error.message();
    if (error || !WriteDesktopInstaller(desktopStub, options.installer, offset, folder,
                                        &desktopInstaller, &why)) {
      fprintf(stderr, "error: %s\n", why.c_str());
      return 1;
    }
    printf("%s\n", DesktopStandInLine(program).c_str());
    fflush(stdout);
    options.installer = desktopInstaller;
  }

  // Wine by its real path: a link to it may lie in a home folder, which the sandbox hides.
  const std::string wine = RealPathOrEmpty(FindProgram("wine"));
  const std::string wineserver = RealPathOrEmpty(FindProgram("wineserver"));
  const std::string xvfb = FindProgram("Xvfb");
  const std::string import = FindProgram("import");
  const std::string montage = options.allScreens ? FindProgram("montage") : "";
  if (wine.empty() || wineserver.empty()) {
    fprintf(stderr,
            "error: preview runs the installer under Wine, and Wine is not installed here (no "
            "'wine' and 'wineserver' on PATH). On Debian: dpkg --add-architecture i386, then "
            "apt-get install wine wine32:i386\n");
    return kStatusMissingProgram;
  }
  if (xvfb.empty() || import.empty()) {
    fprintf(stderr, "error: preview needs %s (Debian packages xvfb and imagemagick)\n",
            xvfb.empty() && import.empty() ? "Xvfb and ImageMagick's import"
            : xvfb.empty()                 ? "Xvfb"
                                           : "ImageMagick's import");
    return kStatusMissingProgram;
  }
  if (options.allScreens && montage.empty()) {
    fprintf(stderr, "error: the contact sheet of --all-screens needs ImageMagick's montage "
                    "(Debian package imagemagick)\n");
    return kStatusMissingProgram;
  }
  const std::string driver = FindDriver();
  if (driver.empty()) {
    fprintf(stderr,
            "error: %s, the Windows side of preview, is not installed beside this tool (in "
            "share/pocketsfx/) and was not built (the win32 preset builds it)\n",
            kDriverName);
    return kStatusMissingProgram;
  }

  std::string bwrap;
  std::vector<std::string> homes;
  SandboxView view;
  if (options.sandbox) {
    bwrap = FindProgram("bwrap");
    homes = UserHomes();
    view.hidden = homes;
    if (!ParseSandboxExtra(getenv(kSandboxExtraSetting), &view.extra, &why)) {
      fprintf(stderr, "error: %s\n", why.c_str());
      return 1;
    }
    std::string reason = "bwrap (Debian package bubblewrap) is not installed here";
    if (!bwrap.empty() &&
        !ProbeSandbox(view.Args(bwrap), root.path() + "/bwrap.log", &why)) {
      reason = "bwrap cannot make its sandbox here (" + why + ")";
    } else if (!bwrap.empty()) {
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
    std::string prefix = options.prefix.empty() ? "" : RealPath(options.prefix);
    for (const std::string& home : homes) {
      if (!prefix.empty() && IsWithin(home, prefix)) {
        fprintf(stderr,
                "error: --prefix %s holds the home folder %s, which the sandbox never makes "
                "writable; name a folder of its own\n",
                options.prefix.c_str(), home.c_str());
        return 1;
      }
    }
    // The folders the sandbox replaces by empty ones, and the session's own (the picture is
    // taken there): a prefix holding one would bring it back, writable.
    for (const std::string& hidden : {std::string("/tmp"), std::string("/run"),
                                      RealPath(root.path())}) {
      if (!prefix.empty() && IsWithin(hidden, prefix)) {
        fprintf(stderr,
                "error: --prefix %s holds %s, which the sandbox keeps from the installer's "
                "program; name a folder of its own\n",
                options.prefix.c_str(), hidden.c_str());
        return 1;
      }
    }
  } else {
    fprintf(stderr,
            "warning: --no-sandbox: the installer's program%s runs under Wine with your own "
            "rights, and can read and change whatever you can\n",
            options.install ? ", and the package's application," : "");
  }

  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // A closed terminal (SIGHUP) ends the session as Ctrl-C does: else the X server outlives it.
  struct sigaction oldInt, oldTerm, oldHup;
  sigaction(SIGINT, &action, &oldInt);
  sigaction(SIGTERM, &action, &oldTerm);
  sigaction(SIGHUP, &action, &oldHup);
  signal(SIGPIPE, SIG_IGN);
  struct RestoreSignals {
    struct sigaction *i, *t, *h;
    ~RestoreSignals() {
      sigaction(SIGINT, i, nullptr);
      sigaction(SIGTERM, t, nullptr);
      sigaction(SIGHUP, h, nullptr);
    }
  } restore{&oldInt, &oldTerm, &oldHup};

  Session session;
  std::string prefix = options.prefix.empty() ? "" : fs::absolute(options.prefix, error).string();
  if (!session.Prepare(root.path(), prefix)) {
    fprintf(stderr, "error: cannot prepare the preview session below %s\n", root.path().c_str());
    return 1;
  }
  if (!session.StartX(xvfb)) {
    fprintf(stderr, "error: the X server (Xvfb) did not start\n%s", session.Log("xvfb.log").c_str());
    return 1;
  }
  // Inside the sandbox the installer and the driver are read-only files of a folder of their own.
  const std::string installerName = WindowsFileName(options.installer);
  if (options.sandbox) {
    view.readOnly = {{RealPath(options.installer),
                      std::string(kSandboxFolder) + "/" + installerName, "the installer"},
                     {driver, std::string(kSandboxFolder) + "/" + kDriverName,
                      "preview's driver (the Windows side)"}};
  }
  if (options.sandbox && !session.Confine(bwrap, view)) {
    session.StopX();
    fprintf(stderr, "error: the X server's socket is not in /tmp/.X11-unix, where the sandbox "
                    "can reach it, or the session's folder cannot be written\n");
    return 1;
  }

  int result = 1;
  std::string copyFolder;
  do {
    if (!session.PrefixExists()) {
      fprintf(stderr, "pocketsfx preview: creating a Wine prefix in %s (this takes 10 to 20 s%s)\n",
              session.prefix().c_str(),
              options.prefix.empty() ? "; --prefix DIR keeps one for later runs" : "");
      // One step, so that the Wine server that writes the new registry ends inside it.
      if (!session.Run({kShell, "-c", "\"$1\" wineboot -i && exec \"$2\" -w", "sh", wine,
                        wineserver},
                       kPrefixCreateS) ||
          !session.PrefixExists()) {
        fprintf(stderr, "error: Wine could not create its prefix in %s\n%s",
                session.prefix().c_str(), session.Log("wine.log").c_str());
        break;
      }
    }

    // The installer and the driver under names that no command line has to carry in the Unix
    // locale's encoding: mounted into the sandbox (the tool writes nothing into a prefix that
    // the sandboxed programs can change), else copied into the prefix.
    std::string windowsFolder = kSandboxWindowsFolder;
    if (!session.confined()) {
      std::string folderName = "pocketsfx-preview-" + std::to_string(getpid());
      copyFolder = session.prefix() + "/drive_c/" + folderName;
      fs::create_directories(copyFolder, error);
      if (!error) {
        fs::copy_file(options.installer, copyFolder + "/" + installerName,
                      fs::copy_options::overwrite_existing, error);
      }
      if (!error) {
        fs::copy_file(driver, copyFolder + "/" + kDriverName, fs::copy_options::overwrite_existing,
                      error);
      }
      if (error) {
        fprintf(stderr, "error: cannot copy the installer into the Wine prefix: %s\n",
                error.message().c_str());
        break;
      }
      windowsFolder = "C:\\" + folderName;
    }

    // One run of the installer per screen (once, for the desktop dialog, without one); each
    // run has a Wine desktop of its own, of the screen's size and DPI.
    const size_t runs = options.screens.empty() ? 1 : options.screens.size();
    std::vector<std::string> tiles;
    size_t done = 0;
    for (size_t run = 0; run < runs; ++run) {
      const Screen* screen = options.screens.empty() ? nullptr : &options.screens[run];
      const bool tile = options.allScreens;
      const std::string output =
          tile ? root.path() + "/tile-" + std::to_string(run) + ".png" : options.output;
      Pipe toDriver, fromDriver, control;
      int log = open((root.path() + "/wine.log").c_str(),
                     O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (!toDriver.ok() || !fromDriver.ok() || !control.ok() || log < 0) {
        if (log >= 0) close(log);
        fprintf(stderr, "error: cannot make the pipes to the driver\n");
        break;
      }
      // The step's shell starts Wine with the driver on the pipes, then waits for a line (or the
      // end) on descriptor 3 and ends every program of the prefix, the installer's first run
      // included, and the Wine server with them.
      // Before that it sets the prefix's DPI (LogPixels, read by each Wine program at its
      // start), so that a reused prefix never keeps another run's.
      const std::string size = screen != nullptr ? std::to_string(screen->width) + "x" +
                                                       std::to_string(screen->height)
                                                 : std::string(kScreenGeometry);
      std::vector<std::string> argv = {
          kShell, "-c",
          "w=$1; dpi=$2; shift 2; \"$1\" reg add 'HKCU\\Control Panel\\Desktop' /v LogPixels "
          "/t REG_DWORD /d \"$dpi\" /f </dev/null >&2 3<&- || exit 1; "
          "exec 4<&0; \"$@\" <&4 3<&- 4<&- & exec 4<&- 1>&2; read -r _ <&3; "
          "\"$w\" -k; \"$w\" -w; wait",
          "sh", wineserver, std::to_string(screen != nullptr ? screen->dpi : kDesktopDpi),
          wine, "explorer", "/desktop=pocketsfx-preview," + size,
          windowsFolder + "\\" + kDriverName, "--timeout", std::to_string(options.timeoutS),
          "--installer", Hex(windowsFolder + "\\" + installerName), "--short-name", Hex(shortName),
          "--status-text", Hex(statusText)};
      if (options.install) argv.push_back("--install");
      if (screen != nullptr) {
        argv.insert(argv.end(), {"--screen", size, "--bar", std::to_string(screen->BarHeight())});
      }
      argv.insert(argv.end(), {"--fonts", Hex(fontSetup)});
      Child wineProcess;
      bool started = wineProcess.Start(session.Confined(argv), session.env(),
                                       {{0, toDriver.read}, {1, fromDriver.write}, {2, log},
                                        {3, control.read}});
      close(log);
      toDriver.CloseRead();
      fromDriver.CloseWrite();
      control.CloseRead();
      if (!started) {
        fprintf(stderr, "error: cannot start %s\n", wine.c_str());
        break;
      }

      Report report;
      FollowDriver(fromDriver.read, toDriver.write, options.timeoutS, import, session,
                   root.path() + "/dialog.png", screen, output, tile, &report);
      control.CloseWrite();  // the step ends Wine; a sandbox that outlasts the bound is killed
      int status = 0;
      if (!wineProcess.Wait(kWineEndS, &status)) wineProcess.Stop();

      if (!report.error.empty()) {
        fprintf(stderr, "error: %s\n%s", report.error.c_str(), session.Log("wine.log").c_str());
        break;
      }
      printf("exit code %d\n", report.exitCode);
      fflush(stdout);
      if (!report.sawDialog) {
        fprintf(stderr, "error: the installer ended with %d without showing its dialog\n",
                report.exitCode);
        break;
      }
      if (report.clipped > 0) {
        fprintf(stderr, "warning: %d text%s of the dialog do%s not fit %s control%s%s%s\n",
                report.clipped, report.clipped == 1 ? "" : "s", report.clipped == 1 ? "es" : "",
                report.clipped == 1 ? "its" : "their", report.clipped == 1 ? "" : "s",
                screen != nullptr ? " on " : "",
                screen != nullptr ? screen->Describe().c_str() : "");
      }
      if (report.missing > 0) {
        fprintf(stderr, "warning: %d text%s of the dialog cannot be drawn with the fonts preview "
                        "has%s%s\n",
                report.missing, report.missing == 1 ? "" : "s", screen != nullptr ? " on " : "",
                screen != nullptr ? screen->Describe().c_str() : "");
      }
      if (options.install && report.exitCode != 1) {
        fprintf(stderr, "error: the installation did not complete (exit code %d)\n",
                report.exitCode);
        break;
      }
      if (!options.install && report.exitCode != 2) {
        fprintf(stderr, "error: the installer ended with %d after Cancel, not 2\n",
                report.exitCode);
        break;
      }
      if (tile) tiles.push_back(output);
      ++done;
    }
    if (done != runs) break;
    if (options.allScreens && !MakeContactSheet(montage, session.env(), options.screens, tiles,
                                                options.output)) {
      break;
    }
    result = 0;
  } while (false);

  if (!copyFolder.empty()) fs::remove_all(copyFolder, error);
  // Outside a sandbox a Wine server may outlive its step; inside, the step took it down.
  if (!session.confined()) session.Run({wineserver, "-k"}, kWineEndS);
  session.StopX();
  if (g_interrupted) {
    fprintf(stderr, "pocketsfx preview: interrupted\n");
    return 1;
  }
  return result;
}

}  // namespace pocketsfx
