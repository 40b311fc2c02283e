/*
 * Converts between the ANSI code page and UTF-16 with the platform's Windows calls, and between
 * UTF-8 and UTF-16 with the hostdev converter.
 */
#include "tools/support/text.h"

#include "platform/host/unicode.h"
#include "platform/platform.h"

namespace pocketsfx {

std::u16string ToWide(const std::string& s) {
  // This call only measures. The length -1 makes the count include the final NUL: "abc" gives 4,
  // and the resize cuts the result to 3.
  int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
  if (n <= 0) return std::u16string();
  std::u16string out((size_t)n, u'\0');
  MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, (WCHAR*)&out[0], n);
  out.resize((size_t)n - 1);
  return out;
}

std::string ToNarrow(const std::u16string& s) {
  int n = WideCharToMultiByte(CP_ACP, 0, (const WCHAR*)s.c_str(), -1, nullptr, 0, nullptr, nullptr);
  // Even empty text counts 1 for its NUL, so 0 means failure and n - 1 below cannot wrap.
  if (n <= 0) return std::string();
  std::string out((size_t)n, '\0');
  WideCharToMultiByte(CP_ACP, 0, (const WCHAR*)s.c_str(), -1, &out[0], n, nullptr, nullptr);
  out.resize((size_t)n - 1);
  return out;
}

std::string Utf8(const std::u16string& text) { return hostdev::ToUtf8(text.data(), text.size()); }

bool FromUtf8(const std::string& text, std::u16string* out) {
  bool ok = true;
  *out = hostdev::ToUtf16(text.data(), text.size(), &ok);
  return ok;
}

bool IsUtf8(const std::string& bytes) {
  std::u16string ignored;
  return FromUtf8(bytes, &ignored);
}

}  // namespace pocketsfx
