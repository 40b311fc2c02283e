// The stub's process entry. Only the instance handle is used: the command line and the show
// command are ignored.
#include "installer/entry.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show) {
  (void)previous;
  (void)commandLine;
  (void)show;
  return InstallerMain(instance);
}
