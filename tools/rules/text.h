// The text helpers of the rules and their reports: ASCII case, and the UTF-8 <-> UTF-16
// conversions of tools/support/text.h.
#ifndef POCKETSFX_TOOLS_RULES_TEXT_H
#define POCKETSFX_TOOLS_RULES_TEXT_H

#include <string>

#include "tools/support/text.h"  // UTF-8 <-> UTF-16

namespace pocketsfx {

// `s` with its ASCII letters in lower case (other bytes as they are).
std::string LowerAscii(std::string s);

}  // namespace pocketsfx

#endif
