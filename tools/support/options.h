// Command-line parsing shared by the pocketsfx commands: the options loop, option values, the
// usage error that main turns into exit status 2, and the parsers of numeric values.
#ifndef POCKETSFX_TOOLS_SUPPORT_OPTIONS_H
#define POCKETSFX_TOOLS_SUPPORT_OPTIONS_H

#include <functional>
#include <string>
#include <vector>

namespace pocketsfx {

using Args = std::vector<std::string>;

// Thrown by argument parsing; main prints the message and a pointer to --help, and exits with 2.
struct UsageError {
  std::string message;
};

// Parses `args`: each argument that begins with '-' (other than "-") goes to `option` with its
// index; `option` reads the option's value with OptionValue and returns false for an option it
// does not know (then a UsageError). "--" ends the options. Returns the other arguments in order.
Args ParseOptions(const Args& args, const std::function<bool(const std::string&, size_t*)>& option);
// The value that follows args[*i], advancing *i. Throws UsageError when there is none
// ("<option> needs a value"), or it is empty ("<option> needs <whenEmpty>").
const std::string& OptionValue(const Args& args, size_t* i, const char* whenEmpty = "a value");
// The same, but an empty value is returned: for an option whose own check of the value says what
// an empty one lacks. Throws UsageError only when there is none.
const std::string& OptionValueMaybeEmpty(const Args& args, size_t* i);
// Marks `option` as given. Throws UsageError "<option> may be given once" when it was already.
void GivenOnce(const std::string& option, bool* given);

// A --codepage value: one of the code pages the simulated device knows (codepage::KnownPages).
// Throws UsageError "--codepage: '<value>' is not a code page the device knows (<the pages>)".
unsigned ParseCodePage(const std::string& value);
// A decimal number from `low` to `high` for option `option`. Throws UsageError "<option> needs
// <what> from <low> to <high>, not '<value>'".
long ParseNumber(const std::string& option, const std::string& value, long low, long high,
                 const char* what = "a number");

}  // namespace pocketsfx

#endif
