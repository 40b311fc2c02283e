// Preview's private session on the host and the sandbox's host-side checks (session.h).
#include "tools/preview/session.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

extern char** environ;

namespace pocketsfx {

const char kShell[] = "/bin/sh";

namespace {

namespace fs = std::filesystem;

// Bound of the X server's start, and of the probe that bwrap can make its namespaces here.
const int kXStartS = 15;
const int kProbeS = 30;
// How many lines of a log a failure message shows.
const size_t kLogLinesShown = 15;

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

}  // namespace

bool Session::Prepare(const std::string& root, const std::string& prefix) {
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

bool Session::Confine(const std::string& bwrap, SandboxView view) {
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
  FILE* log = fopen(LogPath("wine.log").c_str(), "ae");
  if (log != nullptr) {
    for (const std::string& line : view.Describe()) fprintf(log, "sandbox: %s\n", line.c_str());
    fputs("sandbox:", log);
    for (const std::string& a : sandbox_) fprintf(log, " %s", a.c_str());
    fputs(" COMMAND...\n", log);
    fclose(log);
  }
  return true;
}

std::vector<std::string> Session::Confined(const std::vector<std::string>& argv) const {
  std::vector<std::string> out = sandbox_;
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

bool Session::StartX(const std::string& xvfb) {
  Pipe number;
  int log = OpenLog(LogPath("xvfb.log"), false);
  if (!number.ok() || log < 0) {
    if (log >= 0) close(log);
    return false;
  }
  bool started = x_.Start({xvfb, "-displayfd", "3", "-screen", "0",
                           std::to_string(kXScreenSide) + "x" + std::to_string(kXScreenSide) +
                               "x24",
                           "-nolisten", "tcp", "-auth", root_ + "/Xauthority"},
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

bool Session::PrefixExists() const {
  std::error_code error;
  return fs::is_regular_file(prefix_ + "/system.reg", error);
}

bool Session::Run(const std::vector<std::string>& argv, int seconds) {
  int log = OpenLog(LogPath("wine.log"), true);
  Child child;
  bool started = child.Start(Confined(argv), env_, OutputTo(log));
  if (log >= 0) close(log);
  int status = -1;
  return started && child.Wait(seconds, &status) && status == 0;
}

std::string Session::Log(const char* name) const { return LastLines(LogPath(name), kLogLinesShown); }

std::string RealPath(const std::string& path) {
  std::error_code error;
  fs::path real = fs::weakly_canonical(fs::absolute(path, error), error);
  return error ? std::string() : real.string();
}

std::string RealPathOrEmpty(const std::string& path) {
  return path.empty() ? path : RealPath(path);
}

bool IsWithin(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path == folder || (path.size() > folder.size() && path[folder.size()] == '/' &&
                            path.compare(0, folder.size(), folder) == 0);
}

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

bool ProbeSandbox(const std::vector<std::string>& args, const std::string& log, std::string* why) {
  std::vector<std::string> argv = args;
  argv.insert(argv.end(), {kShell, "-c", "exit 0"});
  int fd = OpenLog(log, false);
  std::vector<std::string> env;
  if (getenv("PATH") != nullptr) env.push_back(std::string("PATH=") + getenv("PATH"));
  Child child;
  bool started = child.Start(argv, env, OutputTo(fd));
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

}  // namespace pocketsfx
