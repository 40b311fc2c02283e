// The step of check that reads the installer's Authenticode signature.
#ifndef POCKETSFX_TOOLS_RULES_CHECK_SIGNATURE_H
#define POCKETSFX_TOOLS_RULES_CHECK_SIGNATURE_H

#include <vector>

#include "tools/rules/check_steps.h"

namespace pocketsfx {

// Signature: the installer's Authenticode signature, into `summary`, and the findings on where
// its certificate table lies against the PE image and the package (which bytes the reader then
// takes for the package) and on whether it matches the file. `start.findings` are already in
// `findings`; a finding this one replaces is dropped.
void CheckSignature(const FileBytes& bytes, const StartupResult& start, SignatureSummary* summary,
                    std::vector<Finding>* findings);

}  // namespace pocketsfx

#endif
