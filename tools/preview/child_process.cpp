// Preview's child processes, pipes, log files and interruption (child_process.h).
#include "tools/preview/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pocketsfx {

namespace {

// The exit status of a child that could not be started (the shell's for a program not run).
const int kChildFailed = 127;
// How often a wait looks whether the child ended: 50 times a second.
const long kWaitStepNs = 20 * 1000 * 1000;
const long kWaitStepsPerSecond = 50;
// How long Stop gives a child between SIGTERM and SIGKILL.
const int kStopGraceS = 5;

volatile sig_atomic_t g_interrupted = 0;

void OnSignal(int) { g_interrupted = 1; }

}  // namespace

CatchInterruptions::CatchInterruptions() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &oldInt_);
  sigaction(SIGTERM, &action, &oldTerm_);
  sigaction(SIGHUP, &action, &oldHup_);
  signal(SIGPIPE, SIG_IGN);
}

CatchInterruptions::~CatchInterruptions() {
  sigaction(SIGINT, &oldInt_, nullptr);
  sigaction(SIGTERM, &oldTerm_, nullptr);
  sigaction(SIGHUP, &oldHup_, nullptr);
}

bool Interrupted() { return g_interrupted != 0; }

Child::~Child() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool Child::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::map<int, int>& fds) {
  // Everything the child needs is made before fork: between fork and exec it only calls
  // async-signal-safe functions.
  std::vector<char*> args, envs;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envs.push_back(const_cast<char*>(e.c_str()));
  envs.push_back(nullptr);
  std::vector<std::pair<int, int>> mapped(fds.begin(), fds.end());
  int highest = 2;
  for (const auto& fd : mapped) highest = std::max(highest, fd.first);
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
      _exit(kChildFailed);
    };
    if (report == failed[1]) fail();
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != tool) fail();
    for (int target = 0; target <= 2; ++target) {
      if (fds.count(target) != 0) continue;
      int null = open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
      if (null < 0 || (null != target && (dup2(null, target) < 0 || close(null) != 0))) {
        fail();
      }
    }
    for (const auto& fd : mapped) {
      // dup2 onto itself keeps close-on-exec: the descriptor is cleared of it instead.
      if (fd.second == fd.first ? fcntl(fd.first, F_SETFD, 0) != 0
                                : dup2(fd.second, fd.first) < 0) {
        fail();
      }
    }
    // The mapped targets are 0 to `highest` with no gap (the driver's step maps 0 to 3); the
    // failure pipe closes on exec.
    const unsigned first = (unsigned)highest + 1, pipe = (unsigned)report;
    if ((pipe > first && close_range(first, pipe - 1, 0) != 0) ||
        close_range(pipe + 1, ~0u, 0) != 0) {
      fail();
    }
    execve(argv[0].c_str(), args.data(), envs.data());
    fail();
  }
  close(failed[1]);
  char byte;
  ssize_t n;
  while ((n = read(failed[0], &byte, 1)) < 0 && errno == EINTR) {
  }
  close(failed[0]);
  if (n != 0) {  // it did not get to run the program
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return false;
  }
  return true;
}

bool Child::Wait(int seconds, int* status) {
  if (pid_ <= 0) return false;
  struct timespec step = {0, kWaitStepNs};
  for (long waited = 0; waited <= (long)seconds * kWaitStepsPerSecond; ++waited) {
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

void Child::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  if (!Wait(kStopGraceS, &status) && pid_ > 0) {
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

void Pipe::CloseRead() {
  if (read >= 0) close(read);
  read = -1;
}

void Pipe::CloseWrite() {
  if (write >= 0) close(write);
  write = -1;
}

bool LineReader::Next(int seconds, std::string* line, bool* timedOut) {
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

int OpenLog(const std::string& path, bool append) {
  return open(path.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC) | O_CLOEXEC, 0600);
}

std::map<int, int> OutputTo(int log) {
  return log >= 0 ? std::map<int, int>{{1, log}, {2, log}} : std::map<int, int>{};
}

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

}  // namespace pocketsfx
