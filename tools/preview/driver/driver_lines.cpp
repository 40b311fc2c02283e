// The driver's lines, its wait for the caller and its HEX arguments (driver_lines.h).
#include "tools/preview/driver/driver_lines.h"

#include <windows.h>

#include "tools/preview/driver/dialog_driving.h"

namespace previewdriver {

using dialogdriving::Narrow;
using dialogdriving::Wide;

// Converts to UTF-8 first and then escapes byte by byte. This cannot damage a longer character,
// because every byte of a multi-byte UTF-8 sequence is 0x80 or above and so never equals one of
// the four escaped characters.
std::string Field(const std::wstring& text) {
  std::string out;
  for (char c : Narrow(text)) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

void Say(const std::string& line) {
  std::string text = line + "\n";
  DWORD written = 0;
  // Line and line feed go out in one call, past the C runtime's buffers.
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), (DWORD)text.size(), &written, nullptr);
}

int Fail(const std::string& what) {
  Say("error\t" + what);
  return 1;
}

void WaitForLine() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char c = 0;
  DWORD read = 0;
  // Reading one byte at a time leaves whatever follows the line feed unread; a closed pipe or the
  // end of input ends the loop too.
  while (ReadFile(in, &c, 1, &read, nullptr) && read == 1 && c != '\n') {
  }
}

bool DecodeHex(const std::wstring& hex, std::wstring* out) {
  // An empty argument passes and decodes to an empty text.
  if (hex.size() % 2 != 0) return false;
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int value = 0;
    for (size_t k = i; k < i + 2; ++k) {
      wchar_t c = hex[k];
      int digit = c >= L'0' && c <= L'9'   ? c - L'0'
                  : c >= L'a' && c <= L'f' ? c - L'a' + 10
                  : c >= L'A' && c <= L'F' ? c - L'A' + 10
                                           : -1;
      if (digit < 0) return false;
      // For "4a" this gives 4, then 4 * 16 + 10 = 74, the byte of "J".
      value = value * 16 + digit;
    }
    bytes += (char)value;
  }
  *out = Wide(bytes);
  return true;
}

}  // namespace previewdriver
