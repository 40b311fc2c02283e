// The rules of a package that only the PC side knows: what the installer's reader reports only
// as Corrupt (-4) or never looks at, named from the raw bytes. `check` and `pack` share them;
// every rule that the installer itself applies (entry-name safety, path lengths, the setup
// reader, the locator, the reader) is called from the installer's own code instead, in check.cpp
// and startup_diagnosis.cpp.
//
// This header declares the entry rules (encryption, compression methods, Zip64 fields, the code
// page of entry names), and brings in the rest, one kind to a file:
//   finding.h            the Finding type and its report line
//   file_bytes.h         reads of a host file of any size
//   central_directory.h  the end record and the one raw walk of the central directory
//   archive_rules.h      why the reader does not open an archive; the end record's counts
//   setup_text_rules.h   the encoding and the lines of setup.ini
//   dialog_widths.h      the dialog's texts and the room their controls give them
//   text.h               UTF-8 and ASCII text helpers
#ifndef POCKETSFX_TOOLS_PACKAGE_RULES_H
#define POCKETSFX_TOOLS_PACKAGE_RULES_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/rules/archive_rules.h"
#include "tools/rules/central_directory.h"
#include "tools/rules/dialog_widths.h"
#include "tools/rules/file_bytes.h"
#include "tools/rules/finding.h"
#include "tools/rules/setup_text_rules.h"
#include "tools/rules/text.h"

namespace pocketsfx {

// A stored name as reports show it: its NUL bytes written as "\x00", other bytes as they are.
std::string StoredNameShown(const std::string& stored);

// The entry rules the reader does not apply itself: encryption, compression methods, Zip64
// fields, and names that the device's code page reads otherwise than another tool does.
void CheckRawEntry(const RawEntry& entry, unsigned codePage, std::vector<Finding>* findings);

// The name of compression method `method` ("bzip2", "LZMA", ...), or "method <n>".
std::string MethodName(unsigned method);

// Entry-name bytes in code page `codePage` as UTF-8, for messages ('?' for bytes without
// meaning).
std::string NameAsDeviceReadsIt(const std::string& name, unsigned codePage);

}  // namespace pocketsfx

#endif
