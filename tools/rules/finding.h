// The findings of check and pack: one problem an author can act on, and the one line a report
// prints for it. Every rule of tools/rules/ reports through this type.
#ifndef POCKETSFX_TOOLS_RULES_FINDING_H
#define POCKETSFX_TOOLS_RULES_FINDING_H

#include <string>
#include <vector>

namespace pocketsfx {

// One problem an author can act on: the entry or key it concerns, what is wrong, what to do.
struct Finding {
  enum Severity { kError, kWarning };
  Severity severity = kError;
  std::string rule;     // short name of the rule, as the docs list it ("zip64", "method", ...)
  std::string subject;  // the entry name, "setup.ini", "setup.ini: <Key>", "archive", ...
  std::string problem;  // what is wrong
  std::string advice;   // what to do about it
};
Finding ErrorFinding(const std::string& rule, const std::string& subject,
                     const std::string& problem, const std::string& advice);
Finding WarningFinding(const std::string& rule, const std::string& subject,
                       const std::string& problem, const std::string& advice);
// "error [rule] subject: problem; advice" (or "warning ...").
std::string FormatFinding(const Finding& finding);
int CountErrors(const std::vector<Finding>& findings);
// Removes every finding of rule `rule` from `findings`, keeping the others in order.
void DropFindings(const std::string& rule, std::vector<Finding>* findings);

}  // namespace pocketsfx

#endif
