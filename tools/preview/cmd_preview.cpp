// preview: runs the real installer under Wine and writes a picture of its dialog, showing the
// package's own texts, with a report of every text that does not fit its control.
//
//   pocketsfx preview [--install] [--prefix DIR] [--timeout SECONDS] -o PICTURE.png INSTALLER
//
// Everything runs in a private session below a temporary folder that is removed afterwards: an
// X server of its own (Xvfb, with an authorisation cookie that only this session holds), HOME and
// the XDG folders, the Wine prefix (unless --prefix DIR names one to create or reuse: creating a
// prefix takes 10 to 20 s), WINEDEBUG=-all, and WINEDLLOVERRIDES with Mono, Gecko and Wine's menu
// builder off (the caller's own entries are kept). Nothing is written into the user's home.
//
// The Windows side is pocketsfx-preview-driver.exe (tools/preview/driver), shipped beside the
// stub. It starts the installer inside a Wine virtual desktop (which draws the caption bar that a
// bare X server would not), waits for the dialog, measures every text in a hidden copy of the
// installer's own dialog template, and presses Cancel once the picture is taken. With --install
// it presses Install instead, answers the outcome message box, and reports the files below the
// installation folder, the registry value, the Start-menu shortcut and the exit code, read from
// the Wine prefix.
//
// Standard output: the picture's size and file, one line per text (fits or clipped, with the
// pixels it needs and has), the installation's report, and last "exit code <n>" (the
// installer's). Exit status: 0 when the picture was written and the installer ended as asked
// (2 after Cancel; 1 after --install); 1 on any failure; 2 for a usage error; 3 when a program
// that preview needs (Wine, Xvfb, ImageMagick's import) or the driver is not there.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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

extern char** environ;

namespace pocketsfx {

namespace {

namespace fs = std::filesystem;

const char kDriverName[] = "pocketsfx-preview-driver.exe";
// The X screen and the Wine virtual desktop on it; the dialog is cut out of it.
const int kScreenWidth = 640;
const int kScreenHeight = 480;
const char kScreenGeometry[] = "640x480";
const int kDefaultTimeoutS = 60;
const int kMaxTimeoutS = 3600;
// Bounds of the session's own steps: the X server's start, a new Wine prefix, the end of Wine.
const int kXStartS = 15;
const int kPrefixCreateS = 300;
const int kWineEndS = 30;
// The driver's answers may lag behind its own time limit by this much before it counts as hung.
const int kDriverGraceS = 30;
const int kStatusMissingProgram = 3;

volatile sig_atomic_t g_interrupted = 0;

void OnSignal(int) { g_interrupted = 1; }

struct PreviewOptions {
  bool install = false;
  std::string prefix;
  int timeoutS = kDefaultTimeoutS;
  std::string output;
  std::string installer;
};

// The command's options and its INSTALLER. Throws UsageError.
PreviewOptions ParsePreviewOptions(const Args& args) {
  PreviewOptions options;
  bool outputGiven = false, prefixGiven = false, timeoutGiven = false;
  Args rest = ParseOptions(args, [&](const std::string& a, size_t* i) {
    if (a == "--install") {
      options.install = true;
    } else if (a == "-o" || a == "--output") {
      GivenOnce("-o", &outputGiven);
      options.output = OptionValue(args, i, "a file name");
    } else if (a == "--prefix") {
      GivenOnce(a, &prefixGiven);
      options.prefix = OptionValue(args, i, "a folder");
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

// A started child process; killed (SIGKILL) and reaped when the object goes and it still runs.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Starts `argv` (argv[0] an absolute path) with the environment `env`. `fds` maps the
  // child's descriptors to ours; the child's standard input is /dev/null unless mapped, and so
  // are its output and error.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::map<int, int>& fds) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int target = 0; target <= 2; ++target) {
      if (fds.count(target) == 0) {
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                         target == 0 ? O_RDONLY : O_WRONLY, 0);
      }
    }
    for (const auto& fd : fds) posix_spawn_file_actions_adddup2(&actions, fd.second, fd.first);
    std::vector<char*> args, envs;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envs.push_back(const_cast<char*>(e.c_str()));
    envs.push_back(nullptr);
    int result = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envs.data());
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) pid_ = -1;
    return result == 0;
  }

  // Waits at most `seconds` for the end; true (with the exit status, or 128 + the signal) when
  // it ended. An interruption (Ctrl-C) ends the wait early.
  bool Wait(int seconds, int* status) {
    if (pid_ <= 0) return false;
    struct timespec step = {0, 20 * 1000 * 1000};
    for (long waited = 0; waited <= (long)seconds * 50; ++waited) {
      int raw = 0;
      pid_t done = waitpid(pid_, &raw, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return true;
      }
      if (done < 0 || g_interrupted) return false;
      nanosleep(&step, nullptr);
    }
    return false;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    if (!Wait(5, &status) && pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
};

// Both ends close on exec; a child gets one only through a mapping of Child::Start.
struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  bool ok() const { return read >= 0; }
  void CloseRead() {
    if (read >= 0) close(read);
    read = -1;
  }
  void CloseWrite() {
    if (write >= 0) close(write);
    write = -1;
  }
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

std::string Narrow(const WCHAR* text) {
  std::u16string units;
  for (; *text != 0; ++text) units.push_back((char16_t)*text);
  return ToNarrow(units);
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

bool IsPrivateVariable(const std::string& name) {
  static const char* const kReplaced[] = {
      "HOME", "TMPDIR", "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
      "WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES"};
  for (const char* r : kReplaced) {
    if (name == r) return true;
  }
  // The user's own XDG folders (XDG_*_HOME, XDG_RUNTIME_DIR, session variables); the system's
  // search lists (XDG_*_DIRS) are kept.
  return name.rfind("XDG_", 0) == 0 && name.size() > 5 &&
         name.compare(name.size() - 5, 5, "_DIRS") != 0;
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
      if (!IsPrivateVariable(name)) env_.push_back(entry);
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

  // Starts the X server on a free display of its choice (it reports the number on a pipe).
  bool StartX(const std::string& xvfb) {
    Pipe number;
    int log = open((root_ + "/xvfb.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (!number.ok() || log < 0) {
      if (log >= 0) close(log);
      return false;
    }
    bool started = x_.Start({xvfb, "-displayfd", "3", "-screen", "0",
                             std::string(kScreenGeometry) + "x24", "-nolisten", "tcp", "-auth",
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
    bool started = child.Start(argv, env_, log >= 0 ? std::map<int, int>{{1, log}, {2, log}}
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
  std::vector<std::string> env_;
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
  if (left + width > kScreenWidth) width = kScreenWidth - left;
  if (top + height > kScreenHeight) height = kScreenHeight - top;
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

// Puts the finished picture at `output` in one step, so that no half-written file is left.
bool PlacePicture(const std::string& picture, const std::string& output, std::string* why) {
  std::error_code error;
  fs::path target = fs::absolute(output, error);
  std::string partial = target.string() + ".partial";
  fs::copy_file(picture, partial, fs::copy_options::overwrite_existing, error);
  if (!error) fs::rename(partial, target, error);
  if (error) {
    *why = error.message();
    fs::remove(partial, error);
    return false;
  }
  return true;
}

struct Report {
  bool sawDialog = false;
  bool pictureWritten = false;
  int clipped = 0;
  bool ended = false;
  int exitCode = 0;
  std::string error;
};

void PrintFit(const std::vector<std::string>& f, Report* report) {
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
void FollowDriver(int driverOut, int driverIn, int timeoutS, const std::string& import,
                  const Session& session, const std::string& picture,
                  const PreviewOptions& options, Report* report) {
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
      if (!TakePicture(import, session.env(), f, picture)) {
        report->error = "ImageMagick's import could not take the picture of the dialog";
      } else if (!PlacePicture(picture, options.output, &why)) {
        report->error = "cannot write " + options.output + ": " + why;
      } else {
        report->pictureWritten = true;
        printf("dialog: %sx%s pixels, written to %s\n", f.size() > 4 ? f[3].c_str() : "?",
               f.size() > 4 ? f[4].c_str() : "?", options.output.c_str());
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
  {
    TemporaryFolderSetting setting(scratch);
    std::u16string wide = ToWide(options.installer);
    DWORD offset = FindArchiveOffset((const WCHAR*)wide.c_str());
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
  const std::string shortName = Narrow(SetupStrings::Get(AppShortName));
  const std::string statusText = Narrow(SetupStrings::Get(CreatingUserProfile));

  const std::string wine = FindProgram("wine");
  const std::string wineserver = FindProgram("wineserver");
  const std::string xvfb = FindProgram("Xvfb");
  const std::string import = FindProgram("import");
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
  const std::string driver = FindDriver();
  if (driver.empty()) {
    fprintf(stderr,
            "error: %s, the Windows side of preview, is not installed beside this tool (in "
            "share/pocketsfx/) and was not built (the win32 preset builds it)\n",
            kDriverName);
    return kStatusMissingProgram;
  }

  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  struct sigaction oldInt, oldTerm;
  sigaction(SIGINT, &action, &oldInt);
  sigaction(SIGTERM, &action, &oldTerm);
  signal(SIGPIPE, SIG_IGN);
  struct RestoreSignals {
    struct sigaction *i, *t;
    ~RestoreSignals() {
      sigaction(SIGINT, i, nullptr);
      sigaction(SIGTERM, t, nullptr);
    }
  } restore{&oldInt, &oldTerm};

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

  int result = 1;
  std::string copyFolder;
  do {
    if (!session.PrefixExists()) {
      fprintf(stderr, "pocketsfx preview: creating a Wine prefix in %s (this takes 10 to 20 s%s)\n",
              session.prefix().c_str(),
              options.prefix.empty() ? "; --prefix DIR keeps one for later runs" : "");
      if (!session.Run({wine, "wineboot", "-i"}, kPrefixCreateS) ||
          !session.Run({wineserver, "-w"}, kPrefixCreateS) || !session.PrefixExists()) {
        fprintf(stderr, "error: Wine could not create its prefix in %s\n%s",
                session.prefix().c_str(), session.Log("wine.log").c_str());
        break;
      }
    }

    // The installer and the driver inside the prefix, under names that no command line has to
    // carry in the Unix locale's encoding.
    std::string folderName = "pocketsfx-preview-" + std::to_string(getpid());
    copyFolder = session.prefix() + "/drive_c/" + folderName;
    std::string installerName = WindowsFileName(options.installer);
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
    std::string windowsFolder = "C:\\" + folderName;

    Pipe toDriver, fromDriver;
    int log = open((root.path() + "/wine.log").c_str(),
                   O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (!toDriver.ok() || !fromDriver.ok() || log < 0) {
      if (log >= 0) close(log);
      fprintf(stderr, "error: cannot make the pipes to the driver\n");
      break;
    }
    std::vector<std::string> argv = {
        wine, "explorer", std::string("/desktop=pocketsfx-preview,") + kScreenGeometry,
        windowsFolder + "\\" + kDriverName, "--timeout", std::to_string(options.timeoutS),
        "--installer", Hex(windowsFolder + "\\" + installerName), "--short-name", Hex(shortName),
        "--status-text", Hex(statusText)};
    if (options.install) argv.push_back("--install");
    Child wineProcess;
    bool started = wineProcess.Start(
        argv, session.env(), {{0, toDriver.read}, {1, fromDriver.write}, {2, log}});
    close(log);
    toDriver.CloseRead();
    fromDriver.CloseWrite();
    if (!started) {
      fprintf(stderr, "error: cannot start %s\n", wine.c_str());
      break;
    }

    Report report;
    FollowDriver(fromDriver.read, toDriver.write, options.timeoutS, import, session,
                 root.path() + "/dialog.png", options, &report);
    // Ends every program of the prefix, the installer's first run included.
    session.Run({wineserver, "-k"}, kWineEndS);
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
      fprintf(stderr, "warning: %d text%s of the dialog do%s not fit %s control%s\n",
              report.clipped, report.clipped == 1 ? "" : "s", report.clipped == 1 ? "es" : "",
              report.clipped == 1 ? "its" : "their", report.clipped == 1 ? "" : "s");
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
    result = 0;
  } while (false);

  if (!copyFolder.empty()) fs::remove_all(copyFolder, error);
  session.Run({wineserver, "-k"}, kWineEndS);
  session.StopX();
  if (g_interrupted) {
    fprintf(stderr, "pocketsfx preview: interrupted\n");
    return 1;
  }
  return result;
}

}  // namespace pocketsfx
