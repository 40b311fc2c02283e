// Preview's child processes, lines read back, log files and interruption (child_process.h).
#include "tools/preview/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pocketsfx {

namespace {

// Of a type that a signal handler may write. The destructor below does not clear it, so waits
// begun after an interruption end early too.
volatile sig_atomic_t g_interrupted = 0;

void OnSignal(int) { g_interrupted = 1; }

}  // namespace

CatchInterruptions::CatchInterruptions() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  // sa_flags stays 0: without SA_RESTART a blocked read fails with EINTR, and LineReader::Next
  // gets to look at the flag.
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

bool Child::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::map<int, int>& fds) {
  ChildSetup setup;
  setup.environment = &env;
  setup.descriptors = fds;
  setup.closeOthers = true;
  setup.endsWithTool = true;
  return process_.Start(argv, setup);
}

bool Child::Wait(int seconds, int* status) { return process_.Wait(seconds, status, &g_interrupted); }

void Child::Stop() { process_.Stop(&g_interrupted); }

// Bytes after a newline stay in buffer_ for later calls: one read of "a\nb\n" serves two calls,
// the second without polling. An unfinished last line is not delivered at the end of input.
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
    // Other signals only repeat the poll. After an interruption `ready` is -1, so the call fails
    // with *timedOut still false.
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
  // The mode counts only when the file is created; an existing log keeps its own.
  return open(path.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC) | O_CLOEXEC, 0600);
}

std::map<int, int> OutputTo(int log) {
  // Both streams go to one descriptor, so they share a file offset and do not overwrite each
  // other.
  return log >= 0 ? std::map<int, int>{{1, log}, {2, log}} : std::map<int, int>{};
}

std::string LastLines(const std::string& file, size_t count) {
  FILE* f = fopen(file.c_str(), "rb");
  if (f == nullptr) return "";
  std::vector<std::string> lines;
  char buffer[1024];
  while (fgets(buffer, sizeof buffer, f) != nullptr) {
    lines.push_back(buffer);
    // Keeps a sliding window: with count 3, the fourth line pushes out the first. A line longer
    // than 1023 bytes arrives in pieces, each counted as a line.
    if (lines.size() > count) lines.erase(lines.begin());
  }
  fclose(f);
  std::string text;
  for (const std::string& line : lines) text += line;
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

}  // namespace pocketsfx
