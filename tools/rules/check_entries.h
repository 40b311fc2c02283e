// The steps of check that read the entries, in the order CheckPackageBytes takes them.
#ifndef POCKETSFX_TOOLS_RULES_CHECK_ENTRIES_H
#define POCKETSFX_TOOLS_RULES_CHECK_ENTRIES_H

#include <vector>

#include "tools/rules/check_steps.h"

namespace pocketsfx {

// Names: opens the archive, reads its names and its directory, and applies the rules of the
// stored entries (NUL bytes in names, the raw entry rules, duplicate names, names that differ
// only in case); drops a "data" line for an entry already refused for its method.
void CheckStoredEntries(PackageCheck& c);
// The placement folders of the options, as the installer composes paths below them.
void ComposePlacementFolders(PackageCheck& c);
// Lengths: each file entry's name as the installer takes it (its length, its safety, its
// characters, its path below each placement folder); collects the entries to test.
void CheckEntryNames(PackageCheck& c);
// Data: tests the collected entries and closes the archive; the end record's counts, which
// need to know whether any entry's data does not read.
void CheckEntryData(PackageCheck& c);
// Layout: a file that is also a folder, and the place where the installer moves setup.ini.
void CheckEntryLayout(PackageCheck& c);

}  // namespace pocketsfx

#endif
