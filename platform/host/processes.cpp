// Programs started on the simulated device. A host executable (an ELF file, or a script that
// begins with "#!", with the execute permission) is really started, with its arguments split
// from the command line as the Windows C runtime splits them, through posix_spawn: never through
// a shell, so no path or command line can change what is run. A device whose settings say
// runHostPrograms = false (dry runs) refuses such a program with ERROR_BAD_EXE_FORMAT instead.
// A PE image ("MZ") cannot run on the host: it is recorded as started and as ended at once with
// exit code 0. Anything else fails with ERROR_BAD_EXE_FORMAT (193).
//
// As on Windows CE, the command line holds the arguments only: CreateProcessW(program, "-silent")
// starts `program` with the single argument "-silent". Without an application name the first
// token of the command line names the program and the rest are its arguments.
#include "platform/host/host_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <memory>

extern char** environ;

namespace hostdev {
namespace {

struct Child {
  pid_t pid = 0;  // 0 for a recorded (not run) image
  bool ended = false;
  DWORD exitCode = STILL_ACTIVE;
  std::string path;
  size_t record = 0;  // index into State().processes
  bool recorded = false;
};

struct ProcessObject : HostObject {
  std::shared_ptr<Child> child;
};

std::vector<std::shared_ptr<Child>>& Orphans() {
  static std::vector<std::shared_ptr<Child>> orphans;
  return orphans;
}

DWORD g_nextFakeId = 0x1000;

void Finish(Child& child, int status) {
  child.ended = true;
  if (WIFEXITED(status)) {
    child.exitCode = (DWORD)WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    child.exitCode = 128u + (DWORD)WTERMSIG(status);
  } else {
    child.exitCode = 1;
  }
  DeviceState& state = State();
  if (child.record < state.processes.size()) state.processes[child.record].exitCode = child.exitCode;
  Record("process exited " + child.path + " " + std::to_string(child.exitCode));
}

// Reaps the child if it has ended (or waits for it when `block`). True when it has ended.
bool Reap(Child& child, bool block) {
  if (child.ended) return true;
  int status = 0;
  pid_t rc;
  do {
    rc = waitpid(child.pid, &status, block ? 0 : WNOHANG);
  } while (rc < 0 && errno == EINTR);
  if (rc == child.pid) {
    Finish(child, status);
    return true;
  }
  if (rc < 0) {  // not our child any more (reaped elsewhere): treat as ended
    child.ended = true;
    child.exitCode = 1;
    return true;
  }
  return false;
}

// Splits `text` by the Windows C runtime's rules: white space separates arguments outside
// double quotes; 2n backslashes before a quote give n backslashes and toggle quoting, 2n+1 give
// n backslashes and a literal quote; inside quotes "" gives a literal quote; other backslashes
// are literal.
std::vector<std::string> SplitArguments(const std::string& text) {
  std::vector<std::string> args;
  size_t i = 0;
  size_t n = text.size();
  while (true) {
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      char c = text[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        size_t slashes = 0;
        while (i < n && text[i] == '\\') {
          ++slashes;
          ++i;
        }
        if (i < n && text[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < n && text[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    args.push_back(arg);
  }
  return args;
}

// The program token at the start of a command line (quoted up to the next quote, else up to
// white space) and the rest.
void SplitProgram(const std::string& text, std::string* program, std::string* rest) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && text[i] == '"') {
    size_t close = text.find('"', i + 1);
    if (close == std::string::npos) close = text.size();
    *program = text.substr(i + 1, close - i - 1);
    *rest = close < text.size() ? text.substr(close + 1) : std::string();
  } else {
    size_t end = text.find_first_of(" \t", i);
    if (end == std::string::npos) end = text.size();
    *program = text.substr(i, end - i);
    *rest = text.substr(end);
  }
}

HANDLE NewHandle(const std::shared_ptr<Child>& child) {
  ProcessObject* object = new ProcessObject();
  object->magic = kObjectMagic;
  object->kind = HostObject::kProcess;
  object->child = child;
  RegisterObject(object);
  return object;
}

ProcessObject* ProcessFromHandle(HANDLE handle) {
  return static_cast<ProcessObject*>(ObjectFromHandle(handle, HostObject::kProcess));
}

}  // namespace

bool CloseProcessObject(HostObject* object) {
  if (object == nullptr || object->kind != HostObject::kProcess) return false;
  ProcessObject* process = static_cast<ProcessObject*>(object);
  UnregisterObject(process);
  std::shared_ptr<Child> child = process->child;
  process->magic = 0;
  delete process;
  // The last handle of a program still running: keep it so that it can be reaped later.
  if (child.use_count() == 1 && !child->ended && child->pid > 0) Orphans().push_back(child);
  return true;
}

void ResetProcesses() {
  std::vector<std::shared_ptr<Child>> still;
  for (auto& child : Orphans()) {
    if (!Reap(*child, false)) still.push_back(child);
  }
  Orphans().swap(still);
}

std::vector<std::string> SplitCommandLine(const std::string& text) { return SplitArguments(text); }

}  // namespace hostdev

using namespace hostdev;

BOOL CreateProcessW(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES process,
                    LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags, LPVOID environment,
                    LPCWSTR currentDirectory, LPSTARTUPINFOW startup,
                    LPPROCESS_INFORMATION info) {
  if (info == nullptr || (application == nullptr && commandLine == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string command8 = commandLine != nullptr ? ToUtf8(commandLine) : std::string();
  std::string program8;
  std::string arguments8;
  if (application != nullptr) {
    program8 = ToUtf8(application);
    arguments8 = command8;
  } else {
    SplitProgram(command8, &program8, &arguments8);
  }
  DWORD injected = State().faults.processError;
  if (injected != 0) {
    Record("fault: process " + program8 + " not started (" + std::to_string(injected) + ")");
    SetLastError(injected);
    return FALSE;
  }
  std::string host;
  DWORD error = 0;
  if (!MapPath(program8, &host, &error)) {
    SetLastError(error);
    return FALSE;
  }
  struct stat st;
  if (StatOnHost(host, &st) != 0) {
    SetLastError(errno == ENOENT ? NotFoundError(host) : ErrorFromErrno(errno));
    return FALSE;
  }
  if (!S_ISREG(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  unsigned char magic[4] = {0, 0, 0, 0};
  int fd = OpenOnHost(host, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  ssize_t got = read(fd, magic, sizeof magic);
  close(fd);
  bool isPe = got >= 2 && magic[0] == 'M' && magic[1] == 'Z';
  bool isElf = got == 4 && memcmp(magic, "\x7f" "ELF", 4) == 0;
  bool isScript = got >= 2 && magic[0] == '#' && magic[1] == '!';
  DeviceState& state = State();
  std::shared_ptr<Child> child = std::make_shared<Child>();
  child->path = program8;
  device::ProcessRecord record;
  record.path = program8;
  record.commandLine = command8;

  if (isPe) {
    child->ended = true;
    child->exitCode = 0;
    record.ran = false;
    record.exitCode = 0;
    child->record = state.processes.size();
    state.processes.push_back(record);
    Record("process recorded " + program8 + " " + Quote(command8));
    info->dwProcessId = info->dwThreadId = g_nextFakeId++;
  } else if ((isElf || isScript) && !state.settings.runHostPrograms) {
    Record("process refused " + program8 + " " + Quote(command8) +
           ": a program of this PC (an ELF file or a \"#!\" script), which this device does not "
           "run (" + std::to_string(ERROR_BAD_EXE_FORMAT) + ")");
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return FALSE;
  } else if (isElf || isScript) {
    // A device file system has no execute bit: a program extracted there (mode 0666) runs as
    // it would on the device, so the owner's execute bit is added when it is missing.
    if (access(host.c_str(), X_OK) != 0 && chmod(host.c_str(), st.st_mode | S_IXUSR) != 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    std::vector<std::string> args = SplitArguments(arguments8);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(host.c_str()));
    for (std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string hostCwd;
    if (currentDirectory != nullptr && currentDirectory[0] != 0) {
      if (!MapPathW(currentDirectory, &hostCwd, &error)) {
        posix_spawn_file_actions_destroy(&actions);
        SetLastError(error);
        return FALSE;
      }
      struct stat cwdStat;
      if (stat(hostCwd.c_str(), &cwdStat) != 0 || !S_ISDIR(cwdStat.st_mode)) {
        posix_spawn_file_actions_destroy(&actions);
        SetLastError(kErrorDirectory);
        return FALSE;
      }
      posix_spawn_file_actions_addchdir_np(&actions, hostCwd.c_str());
    }
    pid_t pid = 0;
    int rc = posix_spawn(&pid, host.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      SetLastError(rc == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(rc, ERROR_BAD_EXE_FORMAT));
      return FALSE;
    }
    child->pid = pid;
    record.ran = true;
    record.exitCode = STILL_ACTIVE;
    child->record = state.processes.size();
    state.processes.push_back(record);
    Record("process started " + program8 + " " + Quote(command8));
    info->dwProcessId = info->dwThreadId = (DWORD)pid;
  } else {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return FALSE;
  }
  if (isPe) Record("process exited " + program8 + " 0");
  info->hProcess = NewHandle(child);
  info->hThread = NewHandle(child);
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  ProcessObject* process = ProcessFromHandle(handle);
  if (process == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  Child& child = *process->child;
  if (milliseconds == INFINITE) {
    Reap(child, true);
    return WAIT_OBJECT_0;
  }
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (!Reap(child, false)) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t elapsed = (int64_t)(now.tv_sec - start.tv_sec) * 1000 +
                      (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsed >= (int64_t)milliseconds) return WAIT_TIMEOUT;
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
  return WAIT_OBJECT_0;
}

BOOL GetExitCodeProcess(HANDLE handle, LPDWORD exitCode) {
  ProcessObject* process = ProcessFromHandle(handle);
  if (process == nullptr || exitCode == nullptr) {
    SetLastError(process == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Child& child = *process->child;
  *exitCode = Reap(child, false) ? child.exitCode : STILL_ACTIVE;
  return TRUE;
}
