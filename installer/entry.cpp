/*
 * Runs the dialog only after start-up succeeds, and returns its result as the exit code.
 */
#include "installer/entry.h"

#include "installer/installer_dialog.h"
#include "installer/startup.h"

int InstallerMain(HINSTANCE instance) {
  if (!InitializeInstaller(instance)) return -1;
  // Run looks up the dialog template through this handle, so it is set first.
  InstallerDialog::Instance().SetInstanceHandle(g_InstallerState.InstanceHandle);
  return static_cast<int>(InstallerDialog::Instance().Run());
}
