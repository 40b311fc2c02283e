// The text helpers of the rules and their reports.
#include "tools/rules/text.h"

#include "platform/platform.h"

namespace pocketsfx {

std::string LowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  }
  return s;
}

std::string Utf8(const std::u16string& text) {
  if (text.empty()) return std::string();
  const WCHAR* units = (const WCHAR*)text.data();
  int n = WideCharToMultiByte(CP_UTF8, 0, units, (int)text.size(), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? (size_t)n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, units, (int)text.size(), &out[0], n, nullptr, nullptr);
  return out;
}

bool FromUtf8(const std::string& text, std::u16string* out) {
  out->clear();
  if (text.empty()) return true;
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
  if (n <= 0) return false;
  out->resize((size_t)n);
  MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), (WCHAR*)&(*out)[0], n);
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), (int)text.size(), nullptr,
                             0) > 0;
}

}  // namespace pocketsfx
