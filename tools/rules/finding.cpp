// Findings: their construction, the report line, the count of errors.
#include "tools/rules/finding.h"

#include <algorithm>

namespace pocketsfx {

// Takes the four texts in the order of the report line; all are strings, so the compiler does not
// notice two that are swapped.
Finding ErrorFinding(const std::string& rule, const std::string& subject,
                     const std::string& problem, const std::string& advice) {
  Finding f;
  f.severity = Finding::kError;
  f.rule = rule;
  f.subject = subject;
  f.problem = problem;
  f.advice = advice;
  return f;
}

Finding WarningFinding(const std::string& rule, const std::string& subject,
                       const std::string& problem, const std::string& advice) {
  Finding f = ErrorFinding(rule, subject, problem, advice);
  f.severity = Finding::kWarning;
  return f;
}

// Leaves out the "; " when there is no advice, so the line does not end in a bare separator.
std::string FormatFinding(const Finding& f) {
  std::string line = f.severity == Finding::kError ? "error" : "warning";
  line += " [" + f.rule + "] " + f.subject + ": " + f.problem;
  if (!f.advice.empty()) line += "; " + f.advice;
  return line;
}

int CountErrors(const std::vector<Finding>& findings) {
  int n = 0;
  for (const Finding& f : findings) {
    if (f.severity == Finding::kError) ++n;
  }
  return n;
}

// remove_if moves the kept findings forward and erase cuts off the tail. Positions in the list
// that a caller has stored are stale once a finding before them is dropped.
void DropFindings(const std::string& rule, std::vector<Finding>* findings) {
  findings->erase(std::remove_if(findings->begin(), findings->end(),
                                 [&](const Finding& f) { return f.rule == rule; }),
                  findings->end());
}

}  // namespace pocketsfx
