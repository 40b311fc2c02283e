// The bubblewrap sandbox of preview: see sandbox.h for what it shows and why.
#include "tools/preview/sandbox.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/support/files.h"

namespace pocketsfx {

const char kSandboxExtraSetting[] = "POCKETSFX_PREVIEW_BIND";
const char kSandboxHostName[] = "pocketsfx-preview";

namespace {

// The top-level names that a merged-/usr system links into /usr, and an older one has as folders.
const char* const kUsrLinks[] = {"/bin", "/lib", "/lib32", "/lib64", "/sbin"};

// What of /etc the sandbox shows, each with the reader that needs it.
struct EtcEntry {
  const char* path;
  const char* reason;
};
const EtcEntry kEtc[] = {
    {"/etc/ld.so.cache", "the dynamic loader's library index"},
    {"/etc/fonts", "fontconfig's configuration (Wine finds the fonts through it)"},
    {"/etc/localtime", "the time zone (the C library, Wine's time zone)"},
    {"/etc/alternatives", "Debian's links behind /usr/bin/wine, wineserver and other programs"},
};
const char kFontCache[] = "/var/cache/fontconfig";

struct Mount {
  std::string option;  // bwrap's option
  std::string source;  // "" for --dev, --proc, --tmpfs
  std::string target;
  std::string reason;
};

bool Exists(const std::string& path, struct stat* st) { return lstat(path.c_str(), st) == 0; }

// The target of the link `path`, "" when it is none.
std::string LinkTarget(const std::string& path) {
  char buffer[4096];
  ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
  return n <= 0 ? std::string() : std::string(buffer, (size_t)n);
}

// Whether the link target `target` of a link in the folder `folder` lies in /usr.
bool PointsIntoUsr(const std::string& folder, const std::string& target) {
  std::filesystem::path full = target[0] == '/' ? std::filesystem::path(target)
                                                : std::filesystem::path(folder) / target;
  std::string normal = full.lexically_normal().string();
  return normal == "/usr" || normal.rfind("/usr/", 0) == 0;
}

// A host path shown at its own place: a link stays a link when it points into /usr (which the
// sandbox shows), anything else is bound read-only.
void AddHostPath(const std::string& path, const std::string& reason, std::vector<Mount>* out) {
  struct stat st;
  if (!Exists(path, &st)) return;
  if (S_ISLNK(st.st_mode)) {
    std::string target = LinkTarget(path);
    std::string folder = path.substr(0, path.rfind('/'));
    if (!target.empty() && PointsIntoUsr(folder.empty() ? "/" : folder, target)) {
      out->push_back({"--symlink", target, path, reason + " (a link to " + target + ")"});
      return;
    }
  }
  out->push_back({"--ro-bind", path, path, reason});
}

std::vector<Mount> Mounts(const SandboxView& view) {
  std::vector<Mount> m;
  m.push_back({"--ro-bind", "/usr", "/usr", "Wine's programs and libraries, the shell, the fonts"});
  for (const char* link : kUsrLinks) {
    AddHostPath(link, "the system's programs and libraries", &m);
  }
  for (const EtcEntry& e : kEtc) AddHostPath(e.path, e.reason, &m);
  struct stat st;
  if (Exists(kFontCache, &st) && S_ISDIR(st.st_mode)) {
    m.push_back({"--ro-bind", kFontCache, kFontCache,
                 "fontconfig's cache of the system's fonts (else each session scans them)"});
  }
  for (const std::string& path : view.extra) {
    m.push_back({"--ro-bind", path, path, std::string("named by ") + kSandboxExtraSetting});
  }
  m.push_back({"--dev", "", "/dev", "a new /dev with the standard devices only"});
  m.push_back({"--proc", "", "/proc", "the sandbox's own processes"});
  m.push_back({"--tmpfs", "", "/tmp", "an empty /tmp (Wine's server socket goes here)"});
  for (const std::string& folder : view.hidden) {
    m.push_back({"--tmpfs", "", folder, "a home folder of the user, kept out"});
  }
  if (!view.identity.empty()) {
    m.push_back({"--ro-bind", view.identity + "/passwd", "/etc/passwd",
                 "the user's entry alone (Wine names C:\\users\\<name> after it)"});
    m.push_back({"--ro-bind", view.identity + "/group", "/etc/group", "the user's group alone"});
  }
  for (const std::string& folder : view.writable) {
    m.push_back({"--bind", folder, folder, "the session's own folder, writable"});
  }
  for (const SandboxView::File& file : view.readOnly) {
    m.push_back({"--ro-bind", file.host, file.inside, file.reason});
  }
  return m;
}

}  // namespace

std::vector<std::string> SandboxView::Args(const std::string& bwrap) const {
  std::vector<std::string> args = {bwrap};
  for (const Mount& m : Mounts(*this)) {
    args.push_back(m.option);
    if (!m.source.empty()) args.push_back(m.source);
    args.push_back(m.target);
  }
  args.insert(args.end(), {"--unshare-all", "--hostname", kSandboxHostName, "--die-with-parent",
                           "--new-session", "--"});
  return args;
}

std::vector<std::string> SandboxView::Describe() const {
  std::vector<std::string> lines;
  for (const Mount& m : Mounts(*this)) {
    std::string what = m.target;
    if (m.option == "--ro-bind") {
      what += m.source == m.target ? " read-only" : " read-only, from " + m.source;
    } else if (m.option == "--bind") {
      what += " writable";
    } else if (m.option == "--symlink") {
      what += " link";
    } else {
      what += " " + m.option.substr(2);
    }
    lines.push_back(what + ": " + m.reason);
  }
  lines.push_back(std::string("no network, own processes, host name ") + kSandboxHostName +
                  ": every namespace unshared");
  return lines;
}

bool ParseSandboxExtra(const char* value, std::vector<std::string>* extra, std::string* why) {
  extra->clear();
  if (value == nullptr) return true;
  for (const std::string& path : SplitPathList(value)) {
    struct stat st;
    if (path[0] != '/' || stat(path.c_str(), &st) != 0) {
      *why = std::string(kSandboxExtraSetting) + " names " + path +
             ", which is not an absolute path of a file or folder here";
      return false;
    }
    extra->push_back(path);
  }
  return true;
}

bool WriteSandboxIdentity(const std::string& folder, const std::string& home) {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  struct passwd* user = getpwuid(uid);
  struct group* group = getgrgid(gid);
  // A user without an entry gets a name of its own: Wine needs some name for C:\users\.
  std::string name = user != nullptr && user->pw_name[0] != 0 ? user->pw_name : "pocketsfx";
  std::string groupName = group != nullptr && group->gr_name[0] != 0 ? group->gr_name : name;
  for (char c : name + groupName) {
    if (c == ':' || c == '\n') return false;
  }
  const std::string passwd = name + ":x:" + std::to_string(uid) + ":" + std::to_string(gid) +
                             "::" + home + ":/bin/sh\n";
  const std::string groups = groupName + ":x:" + std::to_string(gid) + ":\n";
  for (const auto& file : {std::make_pair(folder + "/passwd", passwd),
                           std::make_pair(folder + "/group", groups)}) {
    int fd = open(file.first.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = write(fd, file.second.data(), file.second.size()) == (ssize_t)file.second.size();
    if (close(fd) != 0 || !ok) return false;
  }
  return true;
}

}  // namespace pocketsfx
