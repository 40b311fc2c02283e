// The installer's entry, the same on every build: start-up, then the dialog's modal run.
#ifndef POCKETSFX_INSTALLER_ENTRY_H
#define POCKETSFX_INSTALLER_ENTRY_H

#include "platform/platform.h"

// Runs the whole installer with the module's instance handle and returns the process exit code:
// -1 when start-up failed (no window shown) or the dialog could not be shown, otherwise the
// dialog's result: 1 installed or OK, 2 Cancel, 16 closed.
int InstallerMain(HINSTANCE instance);

#endif
