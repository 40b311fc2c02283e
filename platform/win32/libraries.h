// Run-time access to system libraries that a Windows CE device has and desktop Windows may lack
// (aygshell, note_prj, commctrl, coredll), and to desktop-only functions that must not appear in
// the program's import table. Private to platform/win32, its tests and the device probe (probe/),
// which asks whether aygshell and note_prj load exactly as the platform layer loads them.
//
// Libraries are loaded only from the system folder ("\Windows" on Windows CE, the folder that
// GetSystemDirectoryW reports on desktop Windows), never through the default search order, which
// would look in the program's own folder first: a stub started from a download folder must not
// pick up a library that someone placed beside it. A library once loaded stays loaded for the
// life of the process, because it may own window classes, hooks or search state that outlive the
// call that loaded it.
#ifndef POCKETSFX_PLATFORM_WIN32_LIBRARIES_H
#define POCKETSFX_PLATFORM_WIN32_LIBRARIES_H

#include "platform/platform.h"

// Loads `name` (a bare file name such as L"aygshell.dll") from the system folder. Returns null,
// with the thread's last error set, when it is not there or cannot be loaded.
HMODULE Win32LoadSystemLibrary(const WCHAR* name);

// The address of an exported function by its (ASCII) name or by its ordinal; null with the last
// error set (127, procedure not found) when the library has no such export.
FARPROC Win32FindExport(HMODULE module, const char* name);
FARPROC Win32FindExportOrdinal(HMODULE module, WORD ordinal);

// Converts an export's address to the function type that the caller declares.
template <typename Function>
inline Function Win32ExportAs(FARPROC address) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)(void)>(address));
}

// Tests only: loads system libraries from `folder` instead of the system folder (null restores
// the system folder). Not for production code.
void Win32SetSystemLibraryFolderForTests(const WCHAR* folder);

#endif
