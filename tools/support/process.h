// Child processes of the tool: a program started from an argument vector (argv[0] an absolute
// path; no shell reads the arguments, so nothing in them is interpreted), its descriptors mapped
// from the tool's, waited for with or without a time limit, and ended and reaped when the object
// goes. Used for osslsigncode (sign) and for the programs of preview's sandbox.
//
// Trade-offs: a child is started with posix_spawn, which reports a program that cannot be run as
// a failure of Start. A child that must end with the tool (ChildSetup::endsWithTool) is started
// with fork and execve instead, because only the child itself can ask for the signal that
// follows its parent's end (PR_SET_PDEATHSIG); a failure between the two is reported the same
// way, through a pipe that the exec closes.
#ifndef POCKETSFX_TOOLS_SUPPORT_PROCESS_H
#define POCKETSFX_TOOLS_SUPPORT_PROCESS_H

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

namespace pocketsfx {

// How a child starts.
struct ChildSetup {
  // The child's environment ("NAME=value" entries); the tool's own when null.
  const std::vector<std::string>* environment = nullptr;
  // Child descriptor -> the tool's descriptor it is a copy of. A mapping onto the same number
  // hands the tool's descriptor on as it is. Standard input, output and error that are not
  // mapped are /dev/null.
  std::map<int, int> descriptors;
  // The child gets no descriptor beyond those 0 to 2 and the mapped ones (which must then be 0
  // to the highest mapped one with no gap): those the tool's own caller left open reach no
  // child.
  bool closeOthers = false;
  // The child is killed (SIGKILL) when the tool ends, however it ends (SIGKILL included).
  bool endsWithTool = false;
};

// A started child process; killed (SIGKILL) and reaped when the object goes and it still runs.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Starts `argv` (argv[0] an absolute path to the program) as `setup` says. False when the
  // program could not be made to run (then no child is left).
  bool Start(const std::vector<std::string>& argv, const ChildSetup& setup);
  // The child's process id while it runs (started and not yet reaped), else 0.
  pid_t pid() const { return pid_ > 0 ? pid_ : 0; }

  // Waits for the end, however long it takes. True with the exit status when the child exited;
  // false when a signal ended it or there is no child.
  bool WaitForExit(int* status);
  // Waits at most `seconds` for the end; true (with the exit status, or 128 + the signal) when
  // it ended. False on the time limit, and early when `*interrupted` (if given) becomes nonzero.
  bool Wait(int seconds, int* status, const volatile sig_atomic_t* interrupted = nullptr);
  // Asks the child to end (SIGTERM), gives it 5 seconds (less when `*interrupted`, if given,
  // becomes nonzero) and then kills it (SIGKILL); reaped.
  void Stop(const volatile sig_atomic_t* interrupted = nullptr);

 private:
  bool Spawn(const std::vector<std::string>& argv, const ChildSetup& setup);
  bool ForkExec(const std::vector<std::string>& argv, const ChildSetup& setup);
  pid_t pid_ = -1;
};

// A pipe whose ends both close on exec: a child gets one only through ChildSetup::descriptors.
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

}  // namespace pocketsfx

#endif
