// The stub's process entry. Only the instance handle is used: the command line and the show
// command are ignored. Windows CE calls WinMain with a UTF-16 command line (it has no wWinMain);
// desktop Windows calls wWinMain (the program is linked with -municode).
#include "installer/entry.h"

#ifdef _WIN32_WCE
extern "C" int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine,
                              int show) {
#else
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show) {
#endif
  (void)previous;
  (void)commandLine;
  (void)show;
  return InstallerMain(instance);
}
