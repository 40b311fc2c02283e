// The stub's process entry.
//
// This build performs the start-up (own path, archive location, setup strings). The installer
// dialog that follows it is not in this build yet, so the program ends after start-up: -1 when
// start-up failed, as always, and otherwise 0, an exit code the finished installer never uses.
#include "installer/startup.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show) {
  (void)previous;
  (void)commandLine;
  (void)show;
  if (!InitializeInstaller(instance)) return -1;
  return 0;
}
