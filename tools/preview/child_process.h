// Preview's child processes: the programs of its session (the X server, each sandboxed Wine step,
// ImageMagick) started through support/process.h as preview asks for them (an environment of its
// own, no descriptor but /dev/null and the mapped ones, killed when the tool ends) and waited for
// within a time limit; the lines read back from them; their log files; and the interruption
// (Ctrl-C, SIGTERM, SIGHUP) that ends every wait early. The pipes are support/process.h's.
#ifndef POCKETSFX_TOOLS_PREVIEW_CHILD_PROCESS_H
#define POCKETSFX_TOOLS_PREVIEW_CHILD_PROCESS_H

#include <signal.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "tools/support/process.h"

namespace pocketsfx {

// While an object of this class lives, SIGINT, SIGTERM and SIGHUP (a closed terminal ends the
// session as Ctrl-C does) only set the interruption flag; its end restores the handlers there
// were. SIGPIPE is ignored from then on (a driver that stops listening is a failed write).
class CatchInterruptions {
 public:
  CatchInterruptions();
  ~CatchInterruptions();
  CatchInterruptions(const CatchInterruptions&) = delete;
  CatchInterruptions& operator=(const CatchInterruptions&) = delete;

 private:
  struct sigaction oldInt_, oldTerm_, oldHup_;
};

// Whether one of those signals came since the tool started.
bool Interrupted();

// A program of the preview; killed (SIGKILL) and reaped when the object goes and it still runs.
class Child {
 public:
  // Starts `argv` (argv[0] an absolute path) with the environment `env`. `fds` maps the child's
  // descriptors to ours and must cover 0 to its highest target with no gap above 2; the child's
  // standard input is /dev/null unless mapped, and so are its output and error. The child gets no
  // other descriptor: those the tool's own caller left open would otherwise reach the sandbox's
  // programs past all of its mounts. The child is killed when the tool ends, however it ends
  // (SIGKILL included): the X server would otherwise run on, and bwrap's --die-with-parent ends
  // the sandbox on the same signal. False when the program could not be made to run (no child is
  // left).
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::map<int, int>& fds);
  // Waits at most `seconds` for the end; true (with the exit status, or 128 + the signal) when
  // it ended. An interruption ends the wait early, with false.
  bool Wait(int seconds, int* status);
  // Asks the child to end (SIGTERM), gives it 5 seconds (less after an interruption) and then
  // kills it (SIGKILL); reaped.
  void Stop();

 private:
  ChildProcess process_;
};

// Reads lines (without their "\n" or "\r\n") from `fd`, each at most `seconds` away from the
// previous one.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line; false at the end, on a time-out (`*timedOut`) or an interruption.
  bool Next(int seconds, std::string* line, bool* timedOut);

 private:
  int fd_;
  std::string buffer_;
};

// Opens the log file `path` for a child's output (mode 0600, closed on exec): appended to, or
// emptied first when `append` is false. -1 when it cannot be opened.
int OpenLog(const std::string& path, bool append);

// The descriptor map that sends a child's output and error into `log` (none when `log` < 0).
std::map<int, int> OutputTo(int log);

// The last `count` lines of a log file, ending in "\n" ("" when it cannot be read).
std::string LastLines(const std::string& file, size_t count);

}  // namespace pocketsfx

#endif
