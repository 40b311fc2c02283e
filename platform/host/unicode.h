// UTF-8 <-> UTF-16, host-only: the conversion the simulated device makes for CP_UTF8 (and for
// CP_ACP while no device is open), and the one the package author's tool uses for the texts it
// reads and reports, so that the two never disagree. Independent of any device's code page (for
// those see codepage.h).
#ifndef POCKETSFX_PLATFORM_HOST_UNICODE_H
#define POCKETSFX_PLATFORM_HOST_UNICODE_H

#include <stddef.h>

#include <string>

namespace hostdev {

// UTF-16 <-> UTF-8. Invalid input (an unpaired surrogate; a byte sequence that is not UTF-8) is
// replaced by U+FFFD; `ok` (when given) tells whether the input was valid. The forms without a
// length take a terminated text; a null pointer is the empty text.
std::string ToUtf8(const char16_t* s, size_t length, bool* ok = nullptr);
std::string ToUtf8(const char16_t* s);
std::u16string ToUtf16(const char* s, size_t length, bool* ok = nullptr);
std::u16string ToUtf16(const char* s);

}  // namespace hostdev

#endif  // POCKETSFX_PLATFORM_HOST_UNICODE_H
