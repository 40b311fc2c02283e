// The profile's text: lines of the device profile format, version 1, built in one fixed buffer.
// Values are written as the format reads them back: no quoting, UTF-8, blanks at the ends of a
// line ignored by the reader, so a value keeps no blank at either end and no control character.
#include "probe/probe.h"

namespace {

// The UTF-8 form of one value, at most this many bytes: a folder path of MAX_PATH units, each
// up to three bytes.
const size_t kValueBytes = 3 * MAX_PATH + 1;

}  // namespace

void FormatUnsigned(char* out, uint64_t value) {
  char digits[21];
  int n = 0;
  do {
    digits[n++] = (char)('0' + (int)(value % 10));
    value /= 10;
  } while (value != 0);
  int i = 0;
  while (n > 0) out[i++] = digits[--n];
  out[i] = 0;
}

ProfileText::ProfileText() : size_(0), overflow_(false) { text_[0] = 0; }

void ProfileText::Append(const char* text) {
  for (; *text != 0; ++text) {
    if (size_ + 1 >= kCapacity) {
      overflow_ = true;
      return;
    }
    text_[size_++] = *text;
  }
  text_[size_] = 0;
}

void ProfileText::Line(const char* text) {
  Append(text);
  Append("\r\n");
}

void ProfileText::Section(const char* name) {
  Append("[");
  Append(name);
  Line("]");
}

void ProfileText::Comment(const char* text) {
  Append("# ");
  Line(text);
}

void ProfileText::Value(const char* key, const char* value) {
  Append(key);
  Append(value[0] != 0 ? " = " : " =");
  Line(value);
}

void ProfileText::Value(const char* key, const WCHAR* value) {
  WCHAR clean[MAX_PATH + 1];
  size_t n = 0;
  const WCHAR* p = value;
  while (*p == L' ' || (*p > 0 && *p < 0x20)) ++p;
  for (; *p != 0; ++p) {
    if (n + 1 >= sizeof clean / sizeof clean[0]) {
      overflow_ = true;
      return;
    }
    clean[n++] = (*p < 0x20 || *p == 0x7F) ? (WCHAR)L' ' : *p;
  }
  while (n > 0 && clean[n - 1] == L' ') --n;
  clean[n] = 0;
  char utf8[kValueBytes];
  // FormatA's %S writes UTF-16 as UTF-8 (a lone surrogate as U+FFFD).
  if (FormatA(utf8, sizeof utf8, "%S", clean) >= (int)sizeof utf8) {
    overflow_ = true;
    return;
  }
  Value(key, utf8);
}

void ProfileText::Number(const char* key, uint64_t value) {
  char digits[21];
  FormatUnsigned(digits, value);
  Value(key, digits);
}
