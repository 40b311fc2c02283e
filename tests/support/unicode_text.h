// Text conversions for tests of both builds: UTF-8 and ANSI-code-page strings to the platform's
// UTF-16 WCHAR strings and back, through the platform layer's own MultiByteToWideChar and
// WideCharToMultiByte (the simulated device's on the host, Windows' on the win32 build). Every
// function converts the whole string, embedded NUL units included.
#ifndef POCKETSFX_TESTS_UNICODE_TEXT_H
#define POCKETSFX_TESTS_UNICODE_TEXT_H

#include <string>

#include "platform/platform.h"

namespace testsupport {

using WString = std::basic_string<WCHAR>;

// `text` in code page `page` as UTF-16 units; empty for an empty or unconvertible text.
inline WString ToUtf16(const std::string& text, UINT page) {
  if (text.empty()) return WString();
  int n = MultiByteToWideChar(page, 0, text.data(), (int)text.size(), NULL, 0);
  if (n <= 0) return WString();
  WString out((size_t)n, (WCHAR)0);
  MultiByteToWideChar(page, 0, text.data(), (int)text.size(), &out[0], n);
  return out;
}

// UTF-8 text as UTF-16 units.
inline WString W(const std::string& utf8) { return ToUtf16(utf8, CP_UTF8); }

// A narrow text in the ANSI code page (as paths are handed to the archive reader) as UTF-16.
inline WString Wide(const std::string& ansi) { return ToUtf16(ansi, CP_ACP); }

// UTF-16 units as UTF-8.
inline std::string U8(const WString& text) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), NULL, 0, NULL, NULL);
  if (n <= 0) return std::string();
  std::string out((size_t)n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), &out[0], n, NULL, NULL);
  return out;
}

// A NUL-terminated UTF-16 text as UTF-8.
inline std::string U8(const WCHAR* text) { return U8(WString(text)); }

}  // namespace testsupport

#endif  // POCKETSFX_TESTS_UNICODE_TEXT_H
