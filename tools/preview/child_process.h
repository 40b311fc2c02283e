// Preview's child processes: the programs of its session (the X server, each sandboxed Wine step,
// ImageMagick) started from an argument vector with only the descriptors the caller maps, tied to
// the tool's life and waited for within a time limit; the pipes to them and the lines read back;
// their log files; and the interruption (Ctrl-C, SIGTERM, SIGHUP) that ends every wait early.
//
// Trade-offs: a child is started with fork and execve, because only the child itself can ask for
// the signal that follows its parent's end (PR_SET_PDEATHSIG): the X server would otherwise run on
// after a killed tool, and bwrap's --die-with-parent ends the sandbox on the same signal. A
// failure between fork and exec reaches Start through a pipe that the exec closes. Waits poll
// every 20 ms so that an interruption ends them without a signal-safe wake-up of their own.
#ifndef POCKETSFX_TOOLS_PREVIEW_CHILD_PROCESS_H
#define POCKETSFX_TOOLS_PREVIEW_CHILD_PROCESS_H

#include <signal.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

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

// A started child process; killed (SIGKILL) and reaped when the object goes and it still runs.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Starts `argv` (argv[0] an absolute path) with the environment `env`. `fds` maps the child's
  // descriptors to ours and must cover 0 to its highest target with no gap above 2; the child's
  // standard input is /dev/null unless mapped, and so are its output and error. The child gets no
  // other descriptor: those the tool's own caller left open would otherwise reach the sandbox's
  // programs past all of its mounts. The child is killed when the tool ends, however it ends
  // (SIGKILL included). False when the program could not be made to run (no child is left).
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::map<int, int>& fds);
  // Waits at most `seconds` for the end; true (with the exit status, or 128 + the signal) when
  // it ended. An interruption ends the wait early, with false.
  bool Wait(int seconds, int* status);
  // Asks the child to end (SIGTERM), gives it 5 seconds and then kills it (SIGKILL); reaped.
  void Stop();

 private:
  pid_t pid_ = -1;
};

// A pipe whose ends both close on exec: a child gets one only through a mapping of Child::Start.
// ok() is false when it could not be made. Each end is closed when the object goes.
struct Pipe {
  int read = -1, write = -1;
  Pipe();
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return read >= 0; }
  void CloseRead();
  void CloseWrite();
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
