// The process start-up of the device build's compile-and-link check: what a Windows CE
// toolchain's C runtime links into every program and the check links without a runtime of its
// own (-nostdlib). It is never run; it exists so that the image links exactly as a CE program
// would, with every other function taken from the Windows CE export lists.
//
// Windows CE's loader calls the entry with WinMain's own arguments. The entry runs the static
// constructors (g++ collects them in .ctors; the linker brackets that list with __CTOR_LIST__,
// -1 first and 0 last), then WinMain, then the functions registered with atexit in reverse
// order, and returns WinMain's result, which ends the process with it.
//
// Of the C++ runtime (libsupc++, which the link leaves out), the stub needs only the handler
// that a call of a pure virtual function reaches; an abstract class's virtual table names it.
// The stub uses no operator new or delete: libsupc++'s throwing operator new would bring in the
// exception unwinder (tens of kilobytes), and without libsupc++ any use of them fails the link.
#include "platform/platform.h"

namespace {

typedef void (*StartupFunction)(void);

// Windows CE's handle of the current process, which its GetCurrentProcess (an inline function of
// the CE headers, not an export of coredll) returns: SYS_HANDLE_BASE 64 + SH_CURPROC 2.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(0x42);
// Exit code of a process ended by a program fault, as abort() gives it.
const UINT kFaultExitCode = 3;

// Functions registered with atexit: the static destructors of the program.
const int kMaxExitFunctions = 32;
StartupFunction g_ExitFunctions[kMaxExitFunctions];
int g_ExitFunctionCount;

}  // namespace

extern "C" {

extern StartupFunction __CTOR_LIST__[];

// A pure virtual function was called (an object used while it was being made or destroyed): a
// program fault, which ends the process at once.
void __cxa_pure_virtual(void) {
  TerminateProcess(kCurrentProcess, kFaultExitCode);
  for (;;) {
  }
}

int atexit(StartupFunction function) {
  if (g_ExitFunctionCount >= kMaxExitFunctions) return -1;
  g_ExitFunctions[g_ExitFunctionCount++] = function;
  return 0;
}

int WINAPI WinMainCRTStartup(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine,
                             int show) {
  // The list is run from its end, as GCC's own start-up code runs it.
  int count = 0;
  while (__CTOR_LIST__[count + 1] != NULL) ++count;
  for (int i = count; i >= 1; --i) __CTOR_LIST__[i]();

  int result = WinMain(instance, previous, commandLine, show);

  while (g_ExitFunctionCount > 0) g_ExitFunctions[--g_ExitFunctionCount]();
  return result;
}

}  // extern "C"
