// UTF-16 string helpers and bounded formatting, the same on both builds. The Windows runtime's
// _snwprintf does not terminate on truncation and mingw-w64 may give %s either meaning, so the
// project formats with its own small formatter everywhere.
#include "platform/platform.h"

#include <stdarg.h>
#include <string.h>

// Counts UTF-16 units, not characters: a surrogate pair counts as two. `s` is read at once, so it
// must not be null.
size_t StrLenW(const WCHAR* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Orders by unit value, without case folding or locale. Both units go through uint16_t, so the
// difference stays within -65535 to 65535 and cannot overflow int.
int StrCmpW(const WCHAR* a, const WCHAR* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return (int)(uint16_t)*a - (int)(uint16_t)*b;
}

const WCHAR* StrRChrW(const WCHAR* s, WCHAR c) {
  const WCHAR* found = NULL;
  for (; *s != 0; ++s) {
    if (*s == c) found = s;
  }
  // The loop leaves `s` on the terminator, which is the answer when NUL itself is searched for.
  return c == 0 ? s : found;
}

// The cast to const selects the const overload; without it this function would call itself for
// ever.
WCHAR* StrRChrW(WCHAR* s, WCHAR c) { return const_cast<WCHAR*>(StrRChrW((const WCHAR*)s, c)); }

const WCHAR* StrChrW(const WCHAR* s, WCHAR c) {
  for (;; ++s) {
    // The match is tested before the end, so searching for NUL returns the terminator instead of
    // NULL.
    if (*s == c) return s;
    if (*s == 0) return NULL;
  }
}

WCHAR* StrChrW(WCHAR* s, WCHAR c) { return const_cast<WCHAR*>(StrChrW((const WCHAR*)s, c)); }

// Returns false when the text was cut. The output is terminated in both cases, except with
// capacity 0, where nothing is written.
bool StrCopyW(WCHAR* out, size_t capacity, const WCHAR* s) {
  if (capacity == 0) return false;
  size_t i = 0;
  for (; s[i] != 0; ++i) {
    // Keeps one unit for the NUL. With capacity 4, "abc" fits, while "abcd" stops at i = 3, leaves
    // "abc" and returns false. The cut may split a surrogate pair.
    if (i + 1 >= capacity) {
      out[i] = 0;
      return false;
    }
    out[i] = s[i];
  }
  out[i] = 0;
  return true;
}

bool StrCatW(WCHAR* out, size_t capacity, const WCHAR* s) {
  if (capacity == 0) return false;
  size_t used = 0;
  while (used < capacity && out[used] != 0) ++used;
  if (used == capacity) {  // not terminated within capacity: terminate and report a cut
    out[capacity - 1] = 0;
    return false;
  }
  return StrCopyW(out + used, capacity - used, s);
}

// Requires *pos < end. Success moves *pos past the whole sequence; failure moves it by one byte
// and leaves *cp unset, so a caller's loop always advances and can pick up again at the next byte.
bool DecodeUtf8(const unsigned char* text, size_t end, size_t* pos, uint32_t* cp) {
  uint32_t c = text[*pos];
  if (c < 0x80) {
    *cp = c;
    ++*pos;
    return true;
  }
  int extra;
  uint32_t min;
  if ((c & 0xE0) == 0xC0) {
    extra = 1;
    c &= 0x1F;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2;
    c &= 0x0F;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3;
    c &= 0x07;
    min = 0x10000;
  } else {
    // A continuation byte (0x80 to 0xBF) or 0xF8 and above cannot start a sequence.
    ++*pos;
    return false;
  }
  if (end - *pos - 1 < (size_t)extra) {  // truncated sequence
    ++*pos;
    return false;
  }
  for (int i = 1; i <= extra; ++i) {
    unsigned char b = text[*pos + i];
    if ((b & 0xC0) != 0x80) {
      ++*pos;
      return false;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // `min` rejects overlong forms: C0 AF yields 0x2F, below 0x80. The other tests reject values
  // past the Unicode range, such as F4 90 80 80 (0x110000), and encoded surrogates.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++*pos;
    return false;
  }
  *pos += extra + 1;
  *cp = c;
  return true;
}

namespace {

// Appends units to a bounded output while counting the full length.
template <typename Unit>
struct Sink {
  Sink(Unit* buffer, size_t size) : out(buffer), capacity(size), length(0) {}

  Unit* out;
  size_t capacity;
  // Units the full text needs without the NUL; it goes on growing after the buffer is full.
  size_t length;

  void Put(uint32_t unit) {
    if (length + 1 < capacity) out[length] = (Unit)unit;
    ++length;
  }
  void Finish() {
    if (capacity == 0) return;
    // With capacity 4 and six units put, out[0] to out[2] hold text and the NUL goes to out[3].
    out[length < capacity ? length : capacity - 1] = 0;
  }
};

void PutCodePoint(Sink<WCHAR>& sink, uint32_t c) {
  if (c >= 0x10000) {
    // U+1F600 becomes 0xF600 here, which gives the pair D83D DE00.
    c -= 0x10000;
    sink.Put(0xD800 + (c >> 10));
    sink.Put(0xDC00 + (c & 0x3FF));
  } else {
    sink.Put(c);
  }
}

void PutCodePoint(Sink<char>& sink, uint32_t c) {
  if (c < 0x80) {
    sink.Put(c);
  } else if (c < 0x800) {
    sink.Put(0xC0 | (c >> 6));
    sink.Put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    sink.Put(0xE0 | (c >> 12));
    sink.Put(0x80 | ((c >> 6) & 0x3F));
    sink.Put(0x80 | (c & 0x3F));
  } else {
    sink.Put(0xF0 | (c >> 18));
    sink.Put(0x80 | ((c >> 12) & 0x3F));
    sink.Put(0x80 | ((c >> 6) & 0x3F));
    sink.Put(0x80 | (c & 0x3F));
  }
}

void PutNarrow(Sink<char>& sink, const char* s) {
  for (; *s != 0; ++s) sink.Put((unsigned char)*s);
}

void PutNarrow(Sink<WCHAR>& sink, const char* s) {
  const unsigned char* p = (const unsigned char*)s;
  size_t end = strlen(s);
  size_t pos = 0;
  while (pos < end) {
    uint32_t c;
    // Each undecodable byte gives one U+FFFD, so a text ending in the cut sequence E2 82 gives
    // two.
    PutCodePoint(sink, DecodeUtf8(p, end, &pos, &c) ? c : 0xFFFDu);
  }
}

void PutWide(Sink<WCHAR>& sink, const WCHAR* s) {
  for (; *s != 0; ++s) sink.Put((uint16_t)*s);
}

void PutWide(Sink<char>& sink, const WCHAR* s) {
  for (; *s != 0; ++s) {
    uint32_t c = (uint16_t)*s;
    // Reading s[1] stays in bounds because *s is not the terminator; a NUL there fails the
    // low-surrogate test.
    if (c >= 0xD800 && c <= 0xDBFF && (uint16_t)s[1] >= 0xDC00 && (uint16_t)s[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + ((uint16_t)s[1] - 0xDC00);
      ++s;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    PutCodePoint(sink, c);
  }
}

template <typename Unit>
void PutNumber(Sink<Unit>& sink, unsigned long long v, unsigned base, bool negative) {
  // Enough for 64 bits in the bases used: at most 20 decimal or 16 hexadecimal digits. A base
  // below 8 could need more.
  char digits[24];
  int n = 0;
  // Digits come out lowest first and are put in reverse. The body runs at least once, so 0 prints
  // as "0".
  do {
    digits[n++] = "0123456789abcdef"[v % base];
    v /= base;
  } while (v != 0);
  if (negative) sink.Put('-');
  while (n > 0) sink.Put((unsigned char)digits[--n]);
}

// The value of a format unit: a byte, or a UTF-16 code unit.
uint32_t UnitValue(char unit) { return (unsigned char)unit; }
uint32_t UnitValue(WCHAR unit) { return (uint16_t)unit; }

// Understands %%, %c, %d, %u, %x, %s and %S, with an optional `l`, but no width, flags or
// precision. Returns the full length even when the output was cut.
template <typename Unit>
int FormatV(Unit* out, size_t capacity, const Unit* format, va_list args) {
  // A wide format takes %s as UTF-16 and %S as UTF-8; a narrow one the other way round.
  const bool isWide = sizeof(Unit) == sizeof(WCHAR);
  Sink<Unit> sink(out, capacity);
  for (const Unit* f = format; *f != 0; ++f) {
    if (*f != '%') {
      sink.Put(UnitValue(*f));
      continue;
    }
    ++f;
    bool isLong = false;
    if (*f == 'l') {
      isLong = true;
      ++f;
    }
    switch (*f) {
      case '%':
        sink.Put('%');
        break;
      case 'c':
        sink.Put((uint32_t)va_arg(args, int) & (isWide ? 0xFFFFu : 0xFFu));
        break;
      case 'd': {
        long long v = isLong ? va_arg(args, long) : va_arg(args, int);
        // Negating in unsigned arithmetic keeps the smallest value defined: -2147483648 gives the
        // magnitude 2147483648.
        PutNumber(sink, v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v, 10, v < 0);
        break;
      }
      case 'u':
        PutNumber(sink, isLong ? va_arg(args, unsigned long) : va_arg(args, unsigned), 10, false);
        break;
      case 'x':
        PutNumber(sink, isLong ? va_arg(args, unsigned long) : va_arg(args, unsigned), 16, false);
        break;
      case 's':
        if (isWide) {
          const WCHAR* s = va_arg(args, const WCHAR*);
          PutWide(sink, s != NULL ? s : WTEXT("(null)"));
        } else {
          const char* s = va_arg(args, const char*);
          PutNarrow(sink, s != NULL ? s : "(null)");
        }
        break;
      case 'S':
        if (isWide) {
          const char* s = va_arg(args, const char*);
          PutNarrow(sink, s != NULL ? s : "(null)");
        } else {
          const WCHAR* s = va_arg(args, const WCHAR*);
          PutWide(sink, s != NULL ? s : WTEXT("(null)"));
        }
        break;
      default:
        // A lone '%' at the end also lands here, on the NUL, and returning keeps the loop from
        // stepping past it. The text formatted so far stays, terminated.
        sink.Finish();
        return -1;
    }
  }
  sink.Finish();
  return (int)sink.length;
}

}  // namespace

// A result of `capacity` or more means the text was cut; -1 means an unknown conversion. Arguments
// must match the format's types exactly, since nothing checks them.
int FormatW(WCHAR* out, size_t capacity, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatV(out, capacity, format, args);
  va_end(args);
  return n;
}

int FormatA(char* out, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatV(out, capacity, format, args);
  va_end(args);
  return n;
}
