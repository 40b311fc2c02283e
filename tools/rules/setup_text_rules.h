// The text rules of setup.ini: what its reader ignores or reads otherwise than an author expects.
// The reader's own verdict on missing and repeated keys comes from the installer's code
// (CountSetupKeys); these rules only name the causes it does not report.
#ifndef POCKETSFX_TOOLS_RULES_SETUP_TEXT_RULES_H
#define POCKETSFX_TOOLS_RULES_SETUP_TEXT_RULES_H

#include <string>
#include <vector>

#include "tools/rules/finding.h"

namespace pocketsfx {

// The encoding (UTF-8 only; a Latin-1 or UTF-16 file is named), a NUL that ends the text, a
// byte-order mark, blanks around '=', values over 199 bytes, keys that are none of the fifteen,
// headers that almost open [Strings]; `bytes` is the file as the package holds it.
void CheckSetupText(const std::string& bytes, std::vector<Finding>* findings);

}  // namespace pocketsfx

#endif
