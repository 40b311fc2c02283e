// The tool's text conversions. Host paths and arguments are 8-bit text in the ANSI code page of
// the platform layer (UTF-8 while no simulated device is open, the device's page while one is);
// setup.ini, entry names with the UTF-8 flag and every report are UTF-8. The UTF-8 forms go
// through the simulated device's own converter (platform/host/unicode.h), so the tool and the
// device agree on what is valid.
#ifndef POCKETSFX_TOOLS_SUPPORT_TEXT_H
#define POCKETSFX_TOOLS_SUPPORT_TEXT_H

#include <string>

namespace pocketsfx {

// An 8-bit path (CP_ACP) to the UTF-16 form the platform takes, and back; "" when the
// conversion fails.
std::u16string ToWide(const std::string& s);
std::string ToNarrow(const std::u16string& s);

// UTF-16 to UTF-8 (an unpaired surrogate becomes U+FFFD).
std::string Utf8(const std::u16string& text);
// UTF-8 to UTF-16 (`*out` replaced; each invalid sequence becomes U+FFFD); false when `text` is
// not valid UTF-8.
bool FromUtf8(const std::string& text, std::u16string* out);
// Whether `bytes` are valid UTF-8, as FromUtf8 decides, without keeping the text.
bool IsUtf8(const std::string& bytes);

}  // namespace pocketsfx

#endif
