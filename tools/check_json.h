// The JSON form of check's report: the summary and every finding as one document, for scripts.
// Its members are listed in docs/check-json.md; kCheckJsonVersion changes whenever a member is
// renamed, removed or changes its type (members may be added without a change).
#ifndef POCKETSFX_TOOLS_CHECK_JSON_H
#define POCKETSFX_TOOLS_CHECK_JSON_H

#include <string>

#include "tools/rules/check.h"

namespace pocketsfx {

const char kCheckJsonSchema[] = "pocketsfx-check";
const int kCheckJsonVersion = 1;

// The report as one JSON document (two-space indentation, a final newline). Valid JSON for any
// bytes in the report: a string that is not UTF-8 has each invalid byte replaced by U+FFFD.
std::string CheckReportJson(const CheckReport& report);

}  // namespace pocketsfx

#endif
