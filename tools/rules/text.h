// The text helpers of the rules and their reports: UTF-8 <-> UTF-16, ASCII case.
#ifndef POCKETSFX_TOOLS_RULES_TEXT_H
#define POCKETSFX_TOOLS_RULES_TEXT_H

#include <string>

namespace pocketsfx {

// `s` with its ASCII letters in lower case (other bytes as they are).
std::string LowerAscii(std::string s);

// UTF-8 <-> UTF-16 for messages and names on the PC.
std::string Utf8(const std::u16string& text);
// False when `text` is not valid UTF-8 (invalid bytes become U+FFFD).
bool FromUtf8(const std::string& text, std::u16string* out);

}  // namespace pocketsfx

#endif
