// The system headers for a Windows CE build, and the few declarations of Windows CE functions that
// the mingw-w64 headers (written for desktop Windows) lack. Included by platform/platform.h in
// place of <windows.h> when _WIN32_WCE is defined; nothing else includes it.
//
// A Windows CE SDK declares all of this itself, so the additions apply only to the mingw-w64
// headers, with which the device build's compile-and-link check runs (the wince-check preset);
// only the entry, WinMain, is declared for cegcc as well (see below).
// The functions declared here are exports of coredll.dll; wince/coredll.def lists them.
#ifndef POCKETSFX_PLATFORM_WIN32_WINCE_H
#define POCKETSFX_PLATFORM_WIN32_WINCE_H

#ifdef __MINGW32__
// mingw-w64 declares the desktop entry, WinMain with an 8-bit command line. Windows CE's WinMain
// takes the command line in UTF-16: the desktop declaration is moved out of the way, and the
// entry (installer/entry_win32.cpp) is defined with C linkage itself.
#define WinMain PocketsfxDesktopWinMain
#endif

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#ifdef __MINGW32__
#undef WinMain
// The process entry of a Windows CE program: the command line is UTF-16. Declared here for every
// GNU toolchain, cegcc's too (it defines __MINGW32__ as well), because the renaming above hides
// whatever entry the toolchain's headers declare, and the start-up (wince/crt_startup.cpp)
// calls it.
#ifdef __cplusplus
extern "C" {
#endif
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show);
#ifdef __cplusplus
}
#endif
#endif

#ifdef __MINGW64_VERSION_MAJOR
// The shell's special-folder call keeps its name without a W suffix on Windows CE.
#undef SHGetSpecialFolderPath

#ifdef __cplusplus
extern "C" {
#endif
// Export lookup by a UTF-16 name or an ordinal (MAKEINTRESOURCEW); there is no 8-bit form.
FARPROC WINAPI GetProcAddressW(HMODULE module, LPCWSTR name);
// A special folder by CSIDL into `path` (MAX_PATH units).
BOOL WINAPI SHGetSpecialFolderPath(HWND owner, LPWSTR path, int csidl, BOOL create);
#ifdef __cplusplus
}
#endif
#endif  // __MINGW64_VERSION_MAJOR

#endif
