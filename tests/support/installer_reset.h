// The installer's process-wide state, put back between runs: a host test or a fuzz target runs
// the installer's start-up and dialog many times in one process, where the device runs them once.
// Header only, so that a fuzz target can use it without the test support library.
#ifndef POCKETSFX_TESTS_INSTALLER_RESET_H
#define POCKETSFX_TESTS_INSTALLER_RESET_H

#include "installer/installer_dialog.h"
#include "installer/setup_strings.h"
#include "installer/startup.h"

namespace testsupport {

// Puts back what one run of the installer leaves for the next: the setup strings, the start-up
// record (as at process start), and the fields of the one InstallerDialog that a run may read
// before it writes them (the error log, the installation path and its parent, the flag of a
// running installation). A field of InstallerDialog that a run carries over belongs here.
inline void ResetInstaller() {
  SetupStrings::Reset();
  g_InstallerState = InstallerState();
  InstallerDialog& dialog = InstallerDialog::Instance();
  dialog.ErrorLog[0] = 0;
  dialog.InstallPath[0] = 0;
  dialog.InstallParent[0] = 0;
  dialog.Installing = false;
}

}  // namespace testsupport

#endif
