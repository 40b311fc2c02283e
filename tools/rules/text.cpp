// The text helpers of the rules and their reports.
#include "tools/rules/text.h"

namespace pocketsfx {

std::string LowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  }
  return s;
}

}  // namespace pocketsfx
