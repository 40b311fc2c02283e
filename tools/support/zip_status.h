// The archive reader's results as the commands report them: ZipStatus names, the error line of a
// reader failure, and the entry names of an open archive.
#ifndef POCKETSFX_TOOLS_SUPPORT_ZIP_STATUS_H
#define POCKETSFX_TOOLS_SUPPORT_ZIP_STATUS_H

#include <cstddef>
#include <string>
#include <vector>

#include "ziparchive/ziparchive.h"

namespace pocketsfx {

// A buffer for an entry name from ZIP_FindNext: names are at most 1024 bytes (the reader's
// limit), so it never comes short.
const size_t kEntryNameBytes = 1040;
// The names of the entries of `archive` in the reader's enumeration order, up to the first
// ZIP_FindNext that does not give one; empty when the enumeration cannot start.
std::vector<std::string> EntryNames(ZipArchive* archive);

// "error: <StatusName> (<number>)", the line that reports a reader failure.
std::string ZipStatusLine(int status);
// Prints ZipStatusLine(status) as the last line on standard error and returns 1.
int ReportZipStatus(int status);
// The ZipStatus name of a value ("Ok", "Corrupt", ...), or "Unknown".
const char* ZipStatusName(int status);

}  // namespace pocketsfx

#endif
