// Windows ANSI and OEM code pages on the host: the 8-bit text of a Windows device (file names in
// a ZIP archive without the UTF-8 flag, narrow paths handed to the archive reader) converted to
// and from UTF-16 as the device's MultiByteToWideChar and WideCharToMultiByte convert it.
//
// Host-only. The one place where the simulated device (CP_ACP and explicit code pages in the
// platform layer's conversions) and the package author's tool (names that `pack` writes, names
// that `check` reads) learn what a code page holds, so that the two never disagree.
//
// The tables come from the C library's iconv converters (glibc's CP1252, CP437, CP932, ...),
// built once per code page on first use: a 256-entry table for a single-byte page, a lead-byte
// table and a 64 Ki pair table for a double-byte page, and the reverse map from both.
//
// Trade-offs, where a real device may differ:
//   - Windows' "best fit" (WideCharToMultiByte without WC_NO_BEST_FIT_CHARS writes "A" for "Ā"
//     in 1252) is not reproduced: a character without its own form in the page is reported as
//     not representable and becomes the default character. This is the strict reading: a name
//     that round-trips here round-trips on any device of that code page.
//   - Bytes that a single-byte page leaves undefined decode as Windows decodes 1252's five
//     (0x81, 0x8D, 0x8F, 0x90, 0x9D): to the C1 control of the same number for 0x80 to 0x9F.
//     Other undefined bytes, and invalid double-byte sequences, count as invalid and decode to
//     U+003F ('?').
#ifndef POCKETSFX_PLATFORM_HOST_CODEPAGE_H
#define POCKETSFX_PLATFORM_HOST_CODEPAGE_H

#include <stddef.h>

#include <string>
#include <vector>

namespace codepage {

// The code pages this module knows: the Windows ANSI pages 874, 1250 to 1258, the double-byte
// pages 932, 936, 949 and 950, and the OEM pages 437, 850, 852 and 866 (those that ZIP tools
// write without the UTF-8 flag). UTF-8 (65001) is not one of them: callers handle it apart.
bool Known(unsigned codePage);
// The pages Known() accepts, in increasing order, and the same as a text ("437, 850, ...") for
// messages that name them.
std::vector<unsigned> KnownPages();
std::string KnownPagesText();

// Decodes `length` bytes of code page `codePage` into UTF-16 (`*out` replaced). Returns false
// when some byte or byte pair has no meaning in the page (it is decoded as '?'), or when the
// page is not known (`*out` then empty).
bool Decode(unsigned codePage, const char* bytes, size_t length, std::u16string* out);

// Encodes `length` UTF-16 units into code page `codePage` (`*out` replaced). Every character
// without a form of its own in the page, and every unpaired surrogate, becomes `defaultChar`;
// the result is then false. False too, with `*out` empty, when the page is not known.
bool Encode(unsigned codePage, const char16_t* text, size_t length, std::string* out,
            char defaultChar = '?');

// Whether the page has lead bytes (932, 936, 949, 950): there a byte of 0x40 or more, '\\' (0x5C)
// among them, may be the second half of a character, so that 8-bit names must be decoded
// before they are searched for separators.
bool IsDoubleByte(unsigned codePage);

}  // namespace codepage

#endif  // POCKETSFX_PLATFORM_HOST_CODEPAGE_H
