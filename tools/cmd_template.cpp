// template: prints a setup.ini with all fifteen keys for the short name NAME, each with a comment
// that says where its text appears.
//
//   pocketsfx template [-o FILE] NAME
//
// Exit status 0; 1 when NAME is no usable AppShortName or FILE cannot be written; 2 for a usage
// error.
#include <cstdio>

#include "installer/setup_strings.h"
#include "tools/commands.h"
#include "tools/rules/package_rules.h"
#include "tools/setup_template.h"
#include "tools/support/text.h"

namespace pocketsfx {

int CmdTemplate(const Args& args) {
  std::string output;
  Args rest = ParseOptions(args, [&](const std::string& a, size_t* i) {
    if (a != "-o" && a != "--output") return false;
    if (!output.empty()) throw UsageError{"-o may be given once"};
    output = OptionValue(args, i);
    return true;
  });
  if (rest.size() != 1) throw UsageError{"expected one NAME"};
  std::u16string name;
  if (!FromUtf8(rest[0], &name) || !IsUsableShortName((const WCHAR*)name.c_str())) {
    fprintf(stderr,
            "error: '%s' cannot be an AppShortName: it names a folder, a program and a "
            "shortcut, so it must be a non-empty file name without \\ / : * ? \" < > | or "
            "control characters\n",
            rest[0].c_str());
    return 1;
  }
  std::string text = SetupTemplate(rest[0]);
  std::vector<Finding> findings;
  CheckSetupText(text, &findings);
  if (CountErrors(findings) > 0) {
    for (const Finding& f : findings) fprintf(stderr, "%s\n", FormatFinding(f).c_str());
    fprintf(stderr,
            "error: the texts made from '%s' break the rules above; choose a shorter name\n",
            rest[0].c_str());
    return 1;
  }
  if (output.empty()) {
    fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  FILE* f = fopen(output.c_str(), "wb");
  bool ok = f != nullptr && fwrite(text.data(), 1, text.size(), f) == text.size();
  if (f != nullptr && fclose(f) != 0) ok = false;
  if (!ok) {
    fprintf(stderr, "error: cannot write %s\n", output.c_str());
    remove(output.c_str());
    return 1;
  }
  return 0;
}

}  // namespace pocketsfx
