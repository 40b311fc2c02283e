/*
 * Splits a command's arguments into options and the rest, and checks the values of options.
 * ParseOptions owns the loop index and lends it to the command's callback, which moves it past a
 * value by passing it to OptionValue or OptionValueMaybeEmpty. Wrong usage leaves as a thrown
 * UsageError, so a value that is returned has passed its check.
 */
#include "tools/support/options.h"

#include <cerrno>
#include <cstdlib>

#include "platform/host/codepage.h"

namespace pocketsfx {

Args ParseOptions(const Args& args, const std::function<bool(const std::string&, size_t*)>& option) {
  Args rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      // The + 1 skips the "--" itself; what follows is kept even when it begins with '-'.
      rest.insert(rest.end(), args.begin() + (long)i + 1, args.end());
      break;
    }
    if (a.size() > 1 && a[0] == '-') {
      if (!option(a, &i)) throw UsageError{"unknown option '" + a + "'"};
    } else {
      rest.push_back(a);
    }
  }
  return rest;
}

const std::string& OptionValue(const Args& args, size_t* i, const char* whenEmpty) {
  const std::string& value = OptionValueMaybeEmpty(args, i);
  // The index already stands on the value, so the option's name is one place back.
  if (value.empty()) throw UsageError{args[*i - 1] + " needs " + whenEmpty};
  return value;
}

const std::string& OptionValueMaybeEmpty(const Args& args, size_t* i) {
  if (*i + 1 >= args.size()) throw UsageError{args[*i] + " needs a value"};
  return args[++*i];
}

void GivenOnce(const std::string& option, bool* given) {
  if (*given) throw UsageError{option + " may be given once"};
  *given = true;
}

unsigned ParseCodePage(const std::string& value) {
  char* end = nullptr;
  errno = 0;
  unsigned long page = std::strtoul(value.c_str(), &end, 10);
  // The range is tested before the cast to unsigned: where long has 64 bits, 4294968548 would
  // otherwise be cut to 1252. "1252x" fails because end stops at the 'x'.
  bool number = !value.empty() && *end == 0 && errno == 0 && page <= 0xFFFF;
  if (!number || !codepage::Known((unsigned)page)) {
    throw UsageError{"--codepage: '" + value + "' is not a code page the device knows (" +
                     codepage::KnownPagesText() + ")"};
  }
  return (unsigned)page;
}

long ParseNumber(const std::string& option, const std::string& value, long low, long high,
                 const char* what) {
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != 0 || errno != 0 || v < low || v > high) {
    throw UsageError{option + " needs " + what + " from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not '" + value + "'"};
  }
  return v;
}

}  // namespace pocketsfx
