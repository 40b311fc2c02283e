// The text helpers that the steps of check share.
#include "tools/rules/check_steps.h"

#include "platform/host/codepage.h"
#include "platform/platform.h"
#include "tools/support/text.h"

namespace pocketsfx {

std::u16string Decoded(const std::string& bytes, unsigned codePage) {
  std::u16string out;
  codepage::Decode(codePage, bytes.data(), bytes.size(), &out);
  return out;
}

std::string Narrow(const std::u16string& text, unsigned codePage, bool* ok) {
  std::string out;
  *ok = codepage::Encode(codePage, text.data(), text.size(), &out);
  return out;
}

// An entry name (or another subject read from the package) as the report shows it, in UTF-8:
// as it stands when it is UTF-8 already (as the author's own tools show it; the code-page rules
// say how the device reads such a name), else read in the device's code page.
std::string Shown(const std::string& bytes, unsigned codePage) {
  return IsUtf8(bytes) ? bytes : NameAsDeviceReadsIt(bytes, codePage);
}

std::string Range(uint64_t from, uint64_t size) {
  return "bytes " + std::to_string(from) + " to " + std::to_string(from + size);
}

}  // namespace pocketsfx
