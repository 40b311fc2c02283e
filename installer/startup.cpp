#include "installer/startup.h"

#include "installer/locator.h"
#include "installer/setup_strings.h"

InstallerState g_InstallerState;

BOOL InitializeInstaller(HINSTANCE instance) {
  InstallerState& state = g_InstallerState;
  state.InstanceHandle = instance;
  PlatformInitCommonControls();

  DWORD length = GetModuleFileNameW(NULL, state.ModulePath, MAX_PATH);
  if (length == 0) return FALSE;
  // A path that filled the whole buffer was cut: it names some other file, so start-up fails
  // as it does when the path is unavailable.
  if (length >= MAX_PATH) {
    state.ModulePath[0] = 0;
    return FALSE;
  }

  StrCopyW(state.SourceDirectory, MAX_PATH, state.ModulePath);
  WCHAR* lastBackslash = StrRChrW(state.SourceDirectory, WCHAR('\\'));
  if (lastBackslash != NULL) {
    StrCopyW(state.SourceFileName, MAX_PATH, lastBackslash + 1);
    *lastBackslash = 0;
  } else {
    // Not a full path: the file name is the whole text and there is no folder.
    StrCopyW(state.SourceFileName, MAX_PATH, state.ModulePath);
    state.SourceDirectory[0] = 0;
  }

  state.ArchiveOffset = FindArchiveOffset(state.ModulePath);
  return LoadSetupStrings(state.ModulePath, state.ArchiveOffset);
}
