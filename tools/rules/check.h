// The check of an installer or a plain package ZIP, read exactly as the device reads it: the
// locator, ZIP_OpenArchiveSfx at the located offset, the reader's enumeration and test, the
// setup reader; then every rule of the installer (entry-name safety, path lengths, AppShortName)
// through the installer's own functions, and the PC-only rules of package_rules.h. `check`
// prints the report; `pack` refuses a package whose report holds an error.
#ifndef POCKETSFX_TOOLS_CHECK_H
#define POCKETSFX_TOOLS_CHECK_H

#include <string>
#include <vector>

#include "tools/rules/package_rules.h"
#include "tools/rules/stub_identity.h"

namespace pocketsfx {

struct CheckOptions {
  unsigned codePage = 1252;                        // the device's ANSI code page
  std::vector<std::string> cards{"Storage Card"};  // storage-card folder names to fit paths below
  std::string stub;  // a stub the author names as known (--stub), beside the shipped one
};

struct CheckReport {
  std::vector<std::string> summary;  // the short summary, one line each
  std::vector<Finding> findings;     // every problem, in the order met
  std::string readerErrorLine;       // "error: <Status> (<n>)" when the archive does not open
  ProgramPart program;               // the program in front of the package (kNone for a plain
                                     // ZIP, and for an installer whose PE image is not found)
};

CheckReport CheckPackageFile(const std::string& path, const CheckOptions& options);

}  // namespace pocketsfx

#endif
