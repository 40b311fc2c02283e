// Preview's private session on the host: an X server of its own (Xvfb, with an authorisation
// cookie that only this session holds), HOME, TMPDIR and the XDG folders below a temporary
// folder, the Wine prefix, and the environment its programs get: of the caller's only PATH, the
// locale, the system's XDG search lists and Wine's own WINE* settings, then the session's own
// (WINEDEBUG=-all, WINEDLLOVERRIDES with Mono, Gecko and Wine's menu builder off). Once confined,
// every command of the session runs inside the bubblewrap sandbox (sandbox.h).
//
// Beside it the host-side checks that the sandbox rests on: the user's home folders, whether a
// path lies within a folder, and whether bwrap can make its namespaces here at all.
#ifndef POCKETSFX_TOOLS_PREVIEW_SESSION_H
#define POCKETSFX_TOOLS_PREVIEW_SESSION_H

#include <string>
#include <vector>

#include "tools/preview/child_process.h"
#include "tools/preview/sandbox.h"
#include "tools/preview/screens.h"

namespace pocketsfx {

// The X screen, square, room for the Wine desktop and every device screen.
const int kXScreenSide = kMaxScreenSide;
// The shell that runs each step's few commands, inside the sandbox as outside.
extern const char kShell[];

class Session {
 public:
  // Makes the session's folders below `root` (which the caller removes afterwards), the X
  // authority file and the environment; the prefix is `prefix`, or root/wine for "". False when
  // a folder or the cookie cannot be made.
  bool Prepare(const std::string& root, const std::string& prefix);

  // From now on every Run, and every command passed through Confined, runs inside the bwrap
  // sandbox `view`, to which this adds the session's own folders and the prefix (writable), the X
  // server's socket and the user's entry for /etc/passwd; the session's log records what the
  // sandbox holds and its command line. Call after StartX. False when the X server's socket is
  // not there to mount or the session's folder cannot be written.
  bool Confine(const std::string& bwrap, SandboxView view);

  // `argv` as the session runs it: inside the sandbox once Confine has been called.
  std::vector<std::string> Confined(const std::vector<std::string>& argv) const;
  bool confined() const { return !sandbox_.empty(); }

  // Starts the X server `xvfb` on a free display of its choice (it reports the number on a pipe)
  // and adds DISPLAY to the environment. False when it does not start or names no display within
  // its time limit.
  bool StartX(const std::string& xvfb);
  void StopX() { x_.Stop(); }

  // Whether the prefix holds a Wine registry already.
  bool PrefixExists() const;

  // Runs a program of the session to its end, its output into the session's log; true when it
  // ended with status 0 within `seconds`.
  bool Run(const std::vector<std::string>& argv, int seconds);

  const std::vector<std::string>& env() const { return env_; }
  const std::string& prefix() const { return prefix_; }
  // The session's log file `name` (wine.log, xvfb.log), and its last lines for a message.
  std::string LogPath(const char* name) const { return root_ + "/" + name; }
  std::string Log(const char* name) const;

 private:
  std::string root_;
  std::string prefix_;
  std::string display_;
  std::vector<std::string> env_;
  std::vector<std::string> sandbox_;  // the bwrap arguments before each command; empty: none
  Child x_;
};

// `path` as an absolute path without symbolic links, "." or ".." ("" when it cannot be made).
std::string RealPath(const std::string& path);
// RealPath of `path`, "" for "".
std::string RealPathOrEmpty(const std::string& path);
// Whether the absolute path `path` is `folder` or lies below it.
bool IsWithin(const std::string& path, const std::string& folder);
// The user's home folders: $HOME and the one the password database names, without links; "/"
// and folders that do not exist are left out.
std::vector<std::string> UserHomes();
// Runs the bwrap command `args` (SandboxView::Args) with a trivial command once, its output into
// `log`; true when the sandbox could be made. `*why` receives bwrap's last line of complaint.
bool ProbeSandbox(const std::vector<std::string>& args, const std::string& log, std::string* why);

}  // namespace pocketsfx

#endif
