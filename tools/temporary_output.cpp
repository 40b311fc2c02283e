// Registered temporary paths and the signal handler that removes them. The handler uses only
// async-signal-safe calls (kill, waitpid, unlink, rmdir, _exit) on fixed buffers.
#include "tools/temporary_output.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace pocketsfx {

namespace {

const size_t kPathBytes = 4096;
// A slot is free while its first byte is 0. The paths are copied into fixed arrays so that the
// handler can read them without touching a std::string that the interrupted code may be changing.
char g_paths[kMaxTemporaries][kPathBytes];
volatile sig_atomic_t g_isFolder[kMaxTemporaries];
volatile sig_atomic_t g_deferred = 0;
volatile sig_atomic_t g_stopSignal = 0;
volatile pid_t g_child = 0;

// Files go in a first pass and folders in a second, since rmdir fails on a folder that still holds
// something. The order of registration therefore doesn't matter.
void RemoveAll() {
  for (int i = 0; i < kMaxTemporaries; ++i) {
    if (g_paths[i][0] != 0 && !g_isFolder[i]) unlink(g_paths[i]);
  }
  for (int i = 0; i < kMaxTemporaries; ++i) {
    if (g_paths[i][0] != 0 && g_isFolder[i]) rmdir(g_paths[i]);
  }
}

void OnSignal(int signal) {
  g_stopSignal = signal;
  if (g_deferred) return;
  pid_t child = g_child;
  if (child > 0) {
    // SIGKILL cannot be caught, and the wait makes sure the child has ended before its files are
    // removed. The exit status for SIGINT (2) is 130.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  RemoveAll();
  _exit(128 + signal);
}

void RemovePath(const char* path, bool folder) {
  if (folder) {
    rmdir(path);
  } else {
    unlink(path);
  }
}

// Blocks every signal for the lifetime of the object.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old_);
  }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

}  // namespace

// Callers hold SignalsBlocked, so the handler never sees a half-filled slot. The longest path
// accepted is 4095 bytes, which leaves room for the closing NUL.
bool Temporary::Register(const std::string& path, bool folder) {
  if (path.size() >= kPathBytes) {
    errno = ENAMETOOLONG;
    return false;
  }
  for (int i = 0; i < kMaxTemporaries; ++i) {
    if (g_paths[i][0] != 0) continue;
    g_isFolder[i] = folder ? 1 : 0;
    memcpy(g_paths[i], path.c_str(), path.size() + 1);
    slot_ = i;
    folder_ = folder;
    path_ = path;
    return true;
  }
  errno = EMFILE;
  return false;
}

bool Temporary::Make(const std::string& base) { return Create(base, false); }

bool Temporary::MakeFolder(const std::string& base) { return Create(base, true); }

bool Temporary::Create(const std::string& base, bool folder) {
  std::vector<char> buffer(base.begin(), base.end());
  const char suffix[] = ".pocketsfx-XXXXXX";
  // sizeof counts the suffix's NUL, which mkstemp and mkdtemp need; they replace the X characters
  // in the buffer itself.
  buffer.insert(buffer.end(), suffix, suffix + sizeof suffix);
  // Blocking starts before the path is created, otherwise a signal between creation and
  // registration would leave it behind.
  SignalsBlocked blocked;
  if (folder) {
    if (mkdtemp(buffer.data()) == nullptr) return false;
  } else {
    int fd = mkstemp(buffer.data());
    if (fd < 0) return false;
    close(fd);
  }
  if (!Register(buffer.data(), folder)) {
    // Removing the path may change errno, and the caller reports the reason that Register gave.
    int error = errno;
    RemovePath(buffer.data(), folder);
    errno = error;
    return false;
  }
  return true;
}

bool Temporary::Adopt(const std::string& path) {
  SignalsBlocked blocked;
  return Register(path, false);
}

// The path stays registered until it has been removed, so a signal in between still cleans up. A
// second call, or the destructor after Forget, finds path_ empty and does nothing.
void Temporary::Remove() {
  if (path_.empty()) return;
  RemovePath(path_.c_str(), folder_);
  Forget();
}

void Temporary::Forget() {
  if (slot_ >= 0) {
    SignalsBlocked blocked;
    g_paths[slot_][0] = 0;
  }
  slot_ = -1;
  path_.clear();
}

void RemoveTemporariesOnSignals() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

// Ending the deferral does not act on a signal recorded meanwhile; the caller has to ask
// StopSignal.
void DeferSignalExit(bool deferred) { g_deferred = deferred ? 1 : 0; }

int StopSignal() { return g_stopSignal; }

// Must be set back to 0 once the child has been waited for, because the system may give its number
// to another process.
void SetChildToEnd(pid_t child) { g_child = child; }

}  // namespace pocketsfx
