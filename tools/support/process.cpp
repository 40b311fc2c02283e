/*
 * Starts, waits for and ends one child process per ChildProcess object. Start picks posix_spawn or
 * fork with execve, and both lay out the descriptors in the same order: /dev/null on the unmapped
 * ones of 0 to 2, then the mappings, then the closing of the others. A positive pid_ means a child
 * that is not yet reaped; the functions that reap it set pid_ back to -1, so that a process id the
 * kernel may have given away again is not signalled.
 */
#include "tools/support/process.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pocketsfx {

namespace {

// The exit status of a child that did not get to run its program.
const int kChildFailed = 127;
// What Stop gives a child between SIGTERM and SIGKILL.
const int kStopSeconds = 5;
// The step of a timed wait.
const long kWaitStepNs = 20 * 1000 * 1000;

// The pointers borrow the strings' own storage, so `texts` must outlive the result unchanged. The
// null at the end is what exec takes as the end of the array.
std::vector<char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (const std::string& t : texts) pointers.push_back(const_cast<char*>(t.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Starts at 2 because 0 to 2 are filled in every child: no mappings give 2, a mapping to 4 gives
// 4. The numbers after the result are free for closing or for the failure pipe.
int HighestTarget(const ChildSetup& setup) {
  int highest = 2;
  for (const auto& fd : setup.descriptors) highest = std::max(highest, fd.first);
  return highest;
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const ChildSetup& setup) {
  // A second Start is refused while a child is unreaped, since its id would be overwritten and
  // nothing could reap it.
  if (argv.empty() || pid_ > 0) return false;
  return setup.endsWithTool ? ForkExec(argv, setup) : Spawn(argv, setup);
}

bool ChildProcess::Spawn(const std::vector<std::string>& argv, const ChildSetup& setup) {
  std::vector<char*> args = Pointers(argv);
  std::vector<char*> envs;
  if (setup.environment != nullptr) envs = Pointers(*setup.environment);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  // After the first step that fails the later ones are skipped and nothing is spawned, but the
  // actions are still destroyed.
  bool ok = true;
  for (int target = 0; target <= 2; ++target) {
    if (setup.descriptors.count(target) != 0) continue;
    ok = ok && posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                                target == 0 ? O_RDONLY : O_WRONLY, 0) == 0;
  }
  // A dup2 onto the same number clears close-on-exec (posix_spawn_file_actions_adddup2).
  for (const auto& fd : setup.descriptors) {
    ok = ok && posix_spawn_file_actions_adddup2(&actions, fd.second, fd.first) == 0;
  }
  if (setup.closeOthers) {
    ok = ok && posix_spawn_file_actions_addclosefrom_np(&actions, HighestTarget(setup) + 1) == 0;
  }
  pid_t child = 0;
  int spawned = ok ? posix_spawn(&child, argv[0].c_str(), &actions, nullptr, args.data(),
                                 setup.environment != nullptr ? envs.data() : environ)
                   : -1;
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  pid_ = child;
  return true;
}

bool ChildProcess::ForkExec(const std::vector<std::string>& argv, const ChildSetup& setup) {
  // Everything the child needs is made before fork: between fork and exec it only calls
  // async-signal-safe functions.
  std::vector<char*> args = Pointers(argv);
  std::vector<char*> envs;
  if (setup.environment != nullptr) envs = Pointers(*setup.environment);
  char** childEnvironment = setup.environment != nullptr ? envs.data() : environ;
  std::vector<std::pair<int, int>> mapped(setup.descriptors.begin(), setup.descriptors.end());
  const int highest = HighestTarget(setup);
  const bool closeOthers = setup.closeOthers;
  const pid_t tool = getpid();
  // Closed by a successful exec; a child that fails writes a byte into it first.
  int failed[2];
  if (pipe2(failed, O_CLOEXEC) != 0) return false;
  pid_ = fork();
  if (pid_ < 0) {
    pid_ = -1;
    close(failed[0]);
    close(failed[1]);
    return false;
  }
  if (pid_ == 0) {
    close(failed[0]);
    // The failure pipe above every target, so that no mapping replaces it.
    int report = fcntl(failed[1], F_DUPFD_CLOEXEC, highest + 1);
    if (report < 0) report = failed[1];
    auto fail = [report]() {
      ssize_t ignored = write(report, "x", 1);
      (void)ignored;
      // _exit, not exit: the child must not run the tool's atexit functions or flush its copy of
      // the tool's stdio buffers.
      _exit(kChildFailed);
    };
    if (report == failed[1]) fail();
    // The tool may have ended before prctl took effect, and then the signal would never come. A
    // parent other than the tool shows that case.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != tool) fail();
    for (int target = 0; target <= 2; ++target) {
      bool isMapped = false;
      for (const auto& fd : mapped) isMapped = isMapped || fd.first == target;
      if (isMapped) continue;
      int null = open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
      // If the target was closed in the tool, open may return that very number; it is then already
      // in place and must not be closed.
      if (null < 0 || (null != target && (dup2(null, target) < 0 || close(null) != 0))) fail();
    }
    for (const auto& fd : mapped) {
      // dup2 onto itself keeps close-on-exec: the descriptor is cleared of it instead.
      if (fd.second == fd.first ? fcntl(fd.first, F_SETFD, 0) != 0
                                : dup2(fd.second, fd.first) < 0) {
        fail();
      }
    }
    if (closeOthers) {
      // The failure pipe stays until the exec closes it.
      const unsigned first = (unsigned)highest + 1, pipe = (unsigned)report;
      // Closes around the failure pipe: with highest 2 and the pipe at 5, first 3 to 4, then 6 and
      // up. With the pipe at 3 the lower range is empty and is skipped, as close_range rejects a
      // range that ends before it starts.
      if ((pipe > first && close_range(first, pipe - 1, 0) != 0) ||
          close_range(pipe + 1, ~0u, 0) != 0) {
        fail();
      }
    }
    execve(argv[0].c_str(), args.data(), childEnvironment);
    fail();
  }
  // The parent's copy of the write end must go before the read, which would otherwise never see
  // the end of the pipe.
  close(failed[1]);
  char byte;
  ssize_t n;
  while ((n = read(failed[0], &byte, 1)) < 0 && errno == EINTR) {
  }
  close(failed[0]);
  // Zero bytes read means that the exec closed the pipe. A child that wrote its byte is about to
  // exit, so the wait that reaps it is short.
  if (n != 0) {  // it did not get to run the program
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return false;
  }
  return true;
}

bool ChildProcess::WaitForExit(int* status) {
  if (pid_ <= 0) return false;
  int raw = 0;
  pid_t done;
  while ((done = waitpid(pid_, &raw, 0)) < 0 && errno == EINTR) {
  }
  // The id is dropped even when waitpid failed, so the destructor does not signal it later.
  pid_ = -1;
  if (done < 0 || !WIFEXITED(raw)) return false;
  *status = WEXITSTATUS(raw);
  return true;
}

bool ChildProcess::Wait(int seconds, int* status, const volatile sig_atomic_t* interrupted) {
  if (pid_ <= 0) return false;
  struct timespec step = {0, kWaitStepNs};
  // 50 steps a second: 5 seconds make 250 steps. The loop's <= adds one poll, so a limit of 0
  // still checks the child once.
  const long steps = (long)seconds * (1000L * 1000 * 1000 / kWaitStepNs);
  for (long waited = 0; waited <= steps; ++waited) {
    int raw = 0;
    pid_t done = waitpid(pid_, &raw, WNOHANG);
    // A child ended by SIGKILL (9) is reported as 137, which an exit status of 137 would look like
    // too.
    if (done == pid_) {
      pid_ = -1;
      *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return true;
    }
    // pid_ is kept on this path, so the caller can wait again or call Stop.
    if (done < 0 || (interrupted != nullptr && *interrupted != 0)) return false;
    nanosleep(&step, nullptr);
  }
  return false;
}

void ChildProcess::Stop(const volatile sig_atomic_t* interrupted) {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // Wait leaves pid_ positive when the child has not been reaped. SIGKILL cannot be caught or
  // ignored, so the wait after it needs no limit.
  if (!Wait(kStopSeconds, &status, interrupted) && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

Pipe::Pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) == 0) {
    read = fds[0];
    write = fds[1];
  }
}

Pipe::~Pipe() {
  CloseRead();
  CloseWrite();
}

// The -1 makes a repeated close do nothing; closing the old number again could hit a descriptor
// opened since.
void Pipe::CloseRead() {
  if (read >= 0) close(read);
  read = -1;
}

void Pipe::CloseWrite() {
  if (write >= 0) close(write);
  write = -1;
}

}  // namespace pocketsfx
