// Programs started on the simulated device. A host executable (an ELF file, or a script that
// begins with "#!", with the execute permission) is really started, with its arguments split
// from the command line as the Windows C runtime splits them, through posix_spawn: never through
// a shell, so no path or command line can change what is run. A device whose settings say
// runHostPrograms = false (dry runs) refuses such a program with ERROR_BAD_EXE_FORMAT instead.
// A PE image ("MZ") cannot run on the host: it is recorded as started and as ended at once with
// exit code 0, when the device's processor could start it (ProgramStartError: the machine and
// subsystem its PE headers name). Anything else fails with ERROR_BAD_EXE_FORMAT (193).
//
// As on Windows CE, the command line holds the arguments only: CreateProcessW(program, "-silent")
// starts `program` with the single argument "-silent". Without an application name the first
// token of the command line names the program and the rest are its arguments.
#include "platform/host/host_internal.h"

#include "platform/common/byte_order.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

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


// How much of a program file CreateProcessW reads to decide whether it starts: the headers lie
// in the first few hundred bytes of every linker's output; e_lfanew further in than this is
// read all the same (the headers are read from the file at that offset).
const size_t kHeaderProbe = 4096;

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

namespace device {

std::string Hex4(unsigned value) {
  char text[16];
  snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

bool IsArmMachine(uint16_t machine) { return machine == kMachineArm || machine == kMachineThumb; }

ProgramHeaders ReadProgramHeaders(const uint8_t* b, size_t size) {
  // Offsets of the PE/COFF format's fields.
  const size_t kLfanew = 60, kCoffSize = 20, kOptionalMagic = 0, kSubsystemMajor = 48,
               kSubsystemMinor = 50, kSubsystem = 68, kOptionalNeeded = 70;
  ProgramHeaders h;
  if (size < 2 || b[0] != 'M' || b[1] != 'Z') {
    h.notPe = "it does not begin with \"MZ\"";
    return h;
  }
  if (size < kLfanew + 4) {
    h.notPe = "its DOS header is cut short";
    return h;
  }
  uint32_t pe = Le32(b + kLfanew);
  if ((uint64_t)pe + 4 + kCoffSize > size || memcmp(b + pe, "PE\0\0", 4) != 0) {
    h.notPe = "no \"PE\" header stands where its DOS header points (byte " +
              std::to_string(pe) + ")";
    return h;
  }
  const uint8_t* coff = b + pe + 4;
  uint16_t optionalSize = Le16(coff + 16);
  const uint8_t* optional = coff + kCoffSize;
  if (optionalSize < kOptionalNeeded ||
      (uint64_t)pe + 4 + kCoffSize + kOptionalNeeded > size) {
    h.notPe = "its optional header is missing or cut short";
    return h;
  }
  uint16_t magic = Le16(optional + kOptionalMagic);
  if (magic != 0x10B && magic != 0x20B) {
    h.notPe = "its optional header has the magic " + Hex4(magic) + ", neither PE32 nor PE32+";
    return h;
  }
  h.pe = true;
  h.machine = Le16(coff);
  h.pe32Plus = magic == 0x20B;
  h.subsystemMajor = Le16(optional + kSubsystemMajor);
  h.subsystemMinor = Le16(optional + kSubsystemMinor);
  h.subsystem = Le16(optional + kSubsystem);
  return h;
}

std::string MachineName(uint16_t machine) {
  switch (machine) {
    case kMachineI386: return "x86";
    case kMachineArm: return "ARM";
    case kMachineThumb: return "Thumb";
    case kMachineArmNt: return "ARM Thumb-2 (Windows on ARM)";
    case kMachineAmd64: return "x64";
    case kMachineArm64: return "ARM64";
    case 0x0166: return "MIPS";
    case 0x0169: return "MIPS (WCE v2)";
    case 0x01A2: return "SH3";
    case 0x01A6: return "SH4";
    case 0x0200: return "Itanium";
    default: return "machine " + Hex4(machine);
  }
}

std::string SubsystemName(uint16_t subsystem) {
  switch (subsystem) {
    case 1: return "native";
    case kSubsystemWindowsGui: return "Windows GUI";
    case kSubsystemWindowsCui: return "Windows console";
    case 7: return "POSIX console";
    case kSubsystemWindowsCeGui: return "Windows CE GUI";
    case 10: return "EFI application";
    default: return "subsystem " + std::to_string(subsystem);
  }
}

std::string DescribeProgramHeaders(const ProgramHeaders& h) {
  if (!h.pe) return "not a PE image (" + h.notPe + ")";
  return std::string("a PE") + (h.pe32Plus ? "32+" : "") + " for " + MachineName(h.machine) +
         " (machine " + Hex4(h.machine) + "), " + SubsystemName(h.subsystem);
}

std::string ProcessorDescription(uint16_t processor) {
  if (processor == kProcessorAny) return "any (not set)";
  std::string name = IsArmMachine(processor) ? "ARM" : MachineName(processor);
  return name + " (the installer's machine " + Hex4(processor) + ")";
}

DWORD ProgramStartError(const ProgramHeaders& h, uint16_t processor, std::string* why) {
  if (processor == kProcessorAny) {
    if (h.pe || h.notPe.find("MZ") == std::string::npos) return 0;
    *why = "it is no program (" + h.notPe + ")";
    return ERROR_BAD_EXE_FORMAT;
  }
  if (!h.pe) {
    *why = "it is no program (" + h.notPe + ")";
    return ERROR_BAD_EXE_FORMAT;
  }
  if (IsArmMachine(processor)) {
    if (!IsArmMachine(h.machine)) {
      *why = "a Windows CE device on ARM starts programs for ARM or Thumb (machine 0x01C0 or "
             "0x01C2) only";
      return ERROR_BAD_EXE_FORMAT;
    }
    if (h.subsystem != kSubsystemWindowsCeGui) {
      *why = "a Windows CE device starts programs of the Windows CE subsystem (9) only";
      return ERROR_BAD_EXE_FORMAT;
    }
    return 0;
  }
  if (h.machine != processor) {
    *why = "it starts programs for " + MachineName(processor) + " (machine " + Hex4(processor) +
           ") only";
    return ERROR_BAD_EXE_FORMAT;
  }
  return 0;
}

}  // namespace device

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
  std::vector<unsigned char> head(kHeaderProbe);
  int fd = OpenOnHost(host, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  ssize_t got = pread(fd, head.data(), head.size(), 0);
  if (got >= 64) {
    // The PE header lies where e_lfanew points, which may be past the first probe.
    uint32_t pe = Le32(head.data() + 60);
    if (pe + 128u > head.size() && pe < (1u << 24)) {
      head.resize(pe + 128u);
      ssize_t more = pread(fd, head.data() + got, head.size() - (size_t)got, got);
      if (more > 0) got += more;
    }
  }
  close(fd);
  if (got < 0) got = 0;
  const unsigned char* magic = head.data();
  bool isPe = got >= 2 && magic[0] == 'M' && magic[1] == 'Z';
  bool isElf = got >= 4 && memcmp(magic, "\x7f" "ELF", 4) == 0;
  bool isScript = got >= 2 && magic[0] == '#' && magic[1] == '!';
  DeviceState& state = State();
  std::shared_ptr<Child> child = std::make_shared<Child>();
  child->path = program8;
  device::ProcessRecord record;
  record.path = program8;
  record.commandLine = command8;

  std::string refusal;
  if (isPe && device::ProgramStartError(device::ReadProgramHeaders(magic, (size_t)got),
                                        state.settings.processor, &refusal) != 0) {
    Record("process refused " + program8 + " " + Quote(command8) + ": " +
           device::DescribeProgramHeaders(device::ReadProgramHeaders(magic, (size_t)got)) +
           "; this device simulates the processor " +
           device::ProcessorDescription(state.settings.processor) + ": " + refusal + " (" +
           std::to_string(ERROR_BAD_EXE_FORMAT) + ")");
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return FALSE;
  }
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
