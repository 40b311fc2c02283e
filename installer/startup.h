// Start-up: what the program learns about its own file before any window exists.
#ifndef POCKETSFX_INSTALLER_STARTUP_H
#define POCKETSFX_INSTALLER_STARTUP_H

#include "platform/platform.h"

// Filled once by InitializeInstaller, read-only afterwards. SourceDirectory, a backslash and
// SourceFileName give ModulePath again.
struct InstallerState {
  WCHAR ModulePath[MAX_PATH];       // full path of the program's own file
  WCHAR SourceDirectory[MAX_PATH];  // ModulePath cut at its last backslash (empty for the root)
  DWORD ArchiveOffset;              // where the appended archive begins; 0 when not located
  HINSTANCE InstanceHandle;
  WCHAR SourceFileName[MAX_PATH];   // the part of ModulePath after its last backslash
};

// The process-wide record (zero at process start).
extern InstallerState g_InstallerState;

// Stores the instance handle, initialises the common controls, takes the program's own path and
// splits it, locates the appended archive and loads the setup strings from it. Returns TRUE when
// start-up succeeded: the path was available and the setup strings loaded.
BOOL InitializeInstaller(HINSTANCE instance);

#endif
