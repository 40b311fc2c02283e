// The steps of check that need the setup strings, in the order CheckPackageBytes takes them.
#ifndef POCKETSFX_TOOLS_RULES_CHECK_APPLICATION_H
#define POCKETSFX_TOOLS_RULES_CHECK_APPLICATION_H

#include <vector>

#include "tools/rules/check_steps.h"

namespace pocketsfx {

// Program: the entries outside the application folder, and the program the first run starts.
void CheckApplicationFolder(PackageCheck& c);
// Locations: the application folder on each place the dialog offers, and the post-install
// texts composed from it.
void CheckLocations(PackageCheck& c);
// Dialog: the texts the dialog shows and the room their controls give them, and the texts that
// travel with the application, into the summary.
void CheckDialogTexts(PackageCheck& c);

}  // namespace pocketsfx

#endif
