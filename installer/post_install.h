// The post-install actions that follow a successful extraction: the Start-menu shortcut, the
// registry value, the move of setup.ini into the installation folder and the silent first run.
// Every step runs; each failed step appends one line to the dialog's ErrorLog.
#ifndef POCKETSFX_INSTALLER_POST_INSTALL_H
#define POCKETSFX_INSTALLER_POST_INSTALL_H

#include "installer/installer_dialog.h"

// TRUE when CreateShortcut, StoreInstallPath and SilentFirstRun all succeeded.
BOOL RunPostInstall(InstallerDialog& dialog);
BOOL CreateShortcut(InstallerDialog& dialog);
BOOL StoreInstallPath(InstallerDialog& dialog);
BOOL MoveSetupFile(InstallerDialog& dialog);
BOOL SilentFirstRun(InstallerDialog& dialog);
// Appends "<message>. LastError = <n>\n" to ErrorLog, keeping it within 2047 characters.
void LogFailure(InstallerDialog& dialog, const WCHAR* message);

#endif
