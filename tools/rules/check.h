// The check of an installer or a plain package ZIP, read exactly as the device reads it: the
// locator, ZIP_OpenArchiveSfx at the located offset, the reader's enumeration and test, the
// setup reader; then every rule of the installer (entry-name safety, path lengths, AppShortName)
// through the installer's own functions, and the PC-only rules of package_rules.h. `check`
// prints the report; `pack` refuses a package whose report holds an error.
#ifndef POCKETSFX_TOOLS_CHECK_H
#define POCKETSFX_TOOLS_CHECK_H

#include <string>
#include <vector>

#include "tools/rules/check_report.h"

namespace pocketsfx {

// The summary as the text report prints it, one line each.
std::vector<std::string> SummaryLines(const CheckSummary& summary);

CheckReport CheckPackageFile(const std::string& path, const CheckOptions& options);

}  // namespace pocketsfx

#endif
