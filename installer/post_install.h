// The post-install actions that follow a successful extraction: the Start-menu shortcut, the
// registry value, the move of setup.ini into the installation folder and the silent first run.
// Every step runs; each failed step appends one line to the target's error log.
#ifndef POCKETSFX_INSTALLER_POST_INSTALL_H
#define POCKETSFX_INSTALLER_POST_INSTALL_H

#include "platform/platform.h"

// The error log's capacity in units, its terminator included.
const int kErrorLogUnits = 2048;

// What the steps work on, handed to them by the Install command: the installation folder, the
// folder above it (the installation folder itself when it has no backslash), the dialog whose
// status line shows the first run (and which owns the special-folder call), and the error log of
// kErrorLogUnits units that failed steps append to. The paths are NUL-terminated, at most 259
// characters.
struct PostInstallTarget {
  const WCHAR* InstallPath;
  const WCHAR* InstallParent;
  HWND Window;
  WCHAR* ErrorLog;
};

// TRUE when every step succeeded.
BOOL RunPostInstall(const PostInstallTarget& target);
BOOL CreateShortcut(const PostInstallTarget& target);
BOOL StoreInstallPath(const PostInstallTarget& target);
// Moves the newly extracted InstallParent\setup.ini into InstallPath, replacing the one an
// earlier installation left there (the platform's move never replaces, so the old one is deleted
// first, and only once the new one is known to exist). TRUE when the new setup.ini is in the
// installation folder.
BOOL MoveSetupFile(const PostInstallTarget& target);
BOOL SilentFirstRun(const PostInstallTarget& target);
// Appends "<message>. LastError = <n>\n" to ErrorLog, keeping it within 2047 characters.
void LogFailure(const PostInstallTarget& target, const WCHAR* message);

// Composes every text of the steps above for an installation into `installPath` (its parent
// being `installParent`) with the short name `shortName` and the Start menu's programs folder
// `programsFolder`, into the same 260-unit buffers with the same formats. Returns null when all
// fit, else the name of the first that does not ("shortcut target", "shortcut file", "registry
// key", "move source", "move destination", "program"): that step would fail on the device.
const char* FirstPostInstallTextTooLong(const WCHAR* installPath, const WCHAR* installParent,
                                        const WCHAR* shortName, const WCHAR* programsFolder);

#endif
