// The bubblewrap sandbox in which preview runs Wine, the installer's program and the package's
// application: what of the host they see, and nothing more.
//
// The sandbox's root is an empty file system of its own. Into it go, each by name and each for a
// reason the session log records (SandboxView::Describe):
//   - /usr read-only (Wine's programs and libraries, the shell, the fonts below /usr/share and
//     /usr/local/share), with /bin, /lib, /lib32, /lib64 and /sbin as the host has them (links into
//     /usr on a merged-/usr system, else read-only folders);
//   - of /etc only what the C library, fontconfig and Wine read: ld.so.cache, fonts/, localtime
//     (kept a link where the host's is one), alternatives/ (Debian's links to wine and
//     wineserver), and a passwd and a group file that this module writes with the user's one
//     entry (Wine names C:\users\<name> after it), not the host's lists;
//   - /var/cache/fontconfig read-only, the system's font cache (else every session scans the
//     fonts again);
//   - a new /dev and /proc, an empty /tmp;
//   - the folders named by the setting kSandboxExtraSetting (POCKETSFX_PREVIEW_BIND), read-only,
//     for a system on which Wine needs more (fonts in another folder, Wine installed in /opt);
//   - the session's own folders and the Wine prefix writable, the installer, the driver and the X
//     server's socket read-only (given by the caller).
// No other folder of / and no other file of /etc is there: no /home, /root, /srv, /opt, /var,
// /mnt, /media, no mounted disk. Every namespace is unshared (no network), the host name is
// kSandboxHostName, and the sandbox dies with the tool. The caller's home folders are covered by
// empty folders in case a bind above holds one.
#ifndef POCKETSFX_TOOLS_PREVIEW_SANDBOX_H
#define POCKETSFX_TOOLS_PREVIEW_SANDBOX_H

#include <string>
#include <utility>
#include <vector>

namespace pocketsfx {

// The environment variable that names further host folders (or files) for the sandbox to show
// read-only at their own paths, separated by ':'.
extern const char kSandboxExtraSetting[];
// The host name inside the sandbox: the host's own name is not shown.
extern const char kSandboxHostName[];

struct SandboxView {
  std::vector<std::string> hidden;    // folders covered by empty ones (the user's homes)
  std::vector<std::string> writable;  // bound read-write at their own paths
  // Read-only files of the session: host path, path inside the sandbox, reason.
  struct File {
    std::string host, inside, reason;
  };
  std::vector<File> readOnly;
  std::vector<std::string> extra;  // absolute paths from kSandboxExtraSetting
  // A folder holding the passwd and group files that stand in for /etc/passwd and /etc/group
  // (WriteIdentity); "" for none.
  std::string identity;

  // The bwrap command line up to and including "--": the program follows. Order matters: each
  // mount covers what an earlier one put at that place.
  std::vector<std::string> Args(const std::string& bwrap) const;
  // One line per mount: where, how, and why.
  std::vector<std::string> Describe() const;
};

// Reads the folders of kSandboxExtraSetting from `value` (null: none). False, with `*why`, for an
// entry that is not an absolute path of something that exists.
bool ParseSandboxExtra(const char* value, std::vector<std::string>* extra, std::string* why);

// Writes `folder`/passwd and `folder`/group with one entry each: the calling user's name, ids and
// group, with `home` as the home folder and /bin/sh as the shell.
bool WriteSandboxIdentity(const std::string& folder, const std::string& home);

}  // namespace pocketsfx

#endif
