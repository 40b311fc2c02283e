// The thread's last error and text conversion. While a device is open its ANSI code page
// (CP_ACP) is the one of its settings (1252 unless set otherwise) and converts through
// codepage.h, as explicit Windows code pages (1252, 437, 932, ...) do. Without a device CP_ACP is
// UTF-8, the host's own: CP_ACP and CP_UTF8 then both convert UTF-8 <-> UTF-16 and differ only
// in that CP_ACP accepts a default character for WideCharToMultiByte.
#include "platform/host/codepage.h"
#include "platform/host/host_internal.h"

#include <errno.h>
#include <sys/stat.h>

namespace {

thread_local DWORD g_lastError = 0;

const uint32_t kReplacement = 0xFFFD;
const DWORD kWcErrInvalidChars = 0x80;
const DWORD kWcNoBestFitChars = 0x400;

void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += (char)c;
  } else if (c < 0x800) {
    out += (char)(0xC0 | (c >> 6));
    out += (char)(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += (char)(0xE0 | (c >> 12));
    out += (char)(0x80 | ((c >> 6) & 0x3F));
    out += (char)(0x80 | (c & 0x3F));
  } else {
    out += (char)(0xF0 | (c >> 18));
    out += (char)(0x80 | ((c >> 12) & 0x3F));
    out += (char)(0x80 | ((c >> 6) & 0x3F));
    out += (char)(0x80 | (c & 0x3F));
  }
}

// UTF-16 -> UTF-8 with `lone` replacing each unpaired surrogate (empty: U+FFFD).
std::string EncodeUtf8(const WCHAR* s, size_t length, const std::string& lone, bool* ok) {
  std::string out;
  out.reserve(length);
  bool valid = true;
  for (size_t i = 0; i < length; ++i) {
    uint32_t c = (uint16_t)s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && (uint16_t)s[i + 1] >= 0xDC00 &&
        (uint16_t)s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + ((uint16_t)s[i + 1] - 0xDC00);
      ++i;
      AppendUtf8(out, c);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      valid = false;
      if (lone.empty()) {
        AppendUtf8(out, kReplacement);
      } else {
        out += lone;
      }
    } else {
      AppendUtf8(out, c);
    }
  }
  if (ok != nullptr) *ok = valid;
  return out;
}

// Hands a converted text to the caller as both conversion functions do: with capacity 0 the
// size it needs, else the text itself (ERROR_INSUFFICIENT_BUFFER when it does not fit). Counts are
// in units and include a terminator when the input had one.
template <typename Text, typename Unit>
int Deliver(const Text& converted, Unit* out, int capacity) {
  if (converted.size() > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (capacity == 0) return (int)converted.size();
  if (converted.size() > (size_t)capacity) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  for (size_t i = 0; i < converted.size(); ++i) out[i] = (Unit)converted[i];
  return (int)converted.size();
}

}  // namespace

DWORD GetLastError(void) { return g_lastError; }
void SetLastError(DWORD error) { g_lastError = error; }

namespace hostdev {

UINT AnsiCodePage() { return DeviceActive() ? State().settings.codePage : (UINT)CP_UTF8; }

std::string ToUtf8(const WCHAR* s, size_t length, bool* ok) {
  return EncodeUtf8(s, length, std::string(), ok);
}

std::string ToUtf8(const WCHAR* s) {
  if (s == nullptr) return std::string();
  return ToUtf8(s, StrLenW(s));
}

std::u16string ToUtf16(const char* s, size_t length, bool* ok) {
  std::u16string out;
  out.reserve(length);
  bool valid = true;
  const unsigned char* text = (const unsigned char*)s;
  size_t pos = 0;
  while (pos < length) {
    uint32_t c;
    if (!DecodeUtf8(text, length, &pos, &c)) {
      valid = false;
      c = kReplacement;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out += (char16_t)(0xD800 + (c >> 10));
      out += (char16_t)(0xDC00 + (c & 0x3FF));
    } else {
      out += (char16_t)c;
    }
  }
  if (ok != nullptr) *ok = valid;
  return out;
}

std::u16string ToUtf16(const char* s) {
  if (s == nullptr) return std::u16string();
  size_t n = 0;
  while (s[n] != 0) ++n;
  return ToUtf16(s, n);
}

DWORD ErrorFromErrno(int error, DWORD fallback) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ELOOP:
    case ETXTBSY:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EIO:
      return ERROR_WRITE_FAULT;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    default:
      return fallback;
  }
}

DWORD NotFoundError(const std::string& hostPath) {
  size_t slash = hostPath.find_last_of('/');
  if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
  std::string parent = slash == 0 ? std::string("/") : hostPath.substr(0, slash);
  struct stat st;
  if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  return ERROR_FILE_NOT_FOUND;
}

}  // namespace hostdev

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR out,
                        int capacity) {
  // The page the bytes are in; the caller's `codePage` decides what the call accepts.
  UINT page = codePage == CP_ACP ? hostdev::AnsiCodePage() : codePage;
  bool explicitPage = page != CP_UTF8;
  if (explicitPage && !codepage::Known(page)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if ((flags & ~MB_ERR_INVALID_CHARS) != 0) {
    SetLastError(hostdev::kErrorInvalidFlags);
    return 0;
  }
  if (text == nullptr || length == 0 || length < -1 || capacity < 0 ||
      (out == nullptr && capacity > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n;
  if (length == -1) {
    n = 0;
    while (text[n] != 0) ++n;
    ++n;  // the terminator is converted and counted
  } else {
    n = (size_t)length;
  }
  bool valid = true;
  std::u16string wide;
  if (explicitPage) {
    valid = codepage::Decode(page, text, n, &wide);
  } else {
    wide = hostdev::ToUtf16(text, n, &valid);
  }
  if (!valid && (flags & MB_ERR_INVALID_CHARS) != 0) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return Deliver(wide, out, capacity);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR out,
                        int capacity, LPCSTR defaultChar, BOOL* usedDefault) {
  // The page the bytes are in; the caller's `codePage` decides what the call accepts.
  UINT page = codePage == CP_ACP ? hostdev::AnsiCodePage() : codePage;
  bool explicitPage = page != CP_UTF8;
  if (explicitPage && !codepage::Known(page)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // WC_ERR_INVALID_CHARS is for UTF-8 only; WC_NO_BEST_FIT_CHARS for the Windows code pages,
  // where it changes nothing here (no best-fit mapping is made, see codepage.h).
  if ((flags & ~(kWcErrInvalidChars | kWcNoBestFitChars)) != 0 ||
      (codePage != CP_UTF8 && (flags & kWcErrInvalidChars) != 0) ||
      (codePage == CP_UTF8 && (flags & kWcNoBestFitChars) != 0)) {
    SetLastError(hostdev::kErrorInvalidFlags);
    return 0;
  }
  // As on Windows, UTF-8 has no default character.
  if (codePage == CP_UTF8 && (defaultChar != nullptr || usedDefault != nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (text == nullptr || length == 0 || length < -1 || capacity < 0 ||
      (out == nullptr && capacity > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n;
  if (length == -1) {
    n = StrLenW(text) + 1;
  } else {
    n = (size_t)length;
  }
  std::string lone;
  if (codePage != CP_UTF8) lone = defaultChar != nullptr ? std::string(1, *defaultChar) : "?";
  bool valid = true;
  std::string narrow;
  if (explicitPage) {
    valid = codepage::Encode(page, text, n, &narrow, lone[0]);
  } else {
    narrow = EncodeUtf8(text, n, lone, &valid);
  }
  if (!valid && (flags & kWcErrInvalidChars) != 0) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (usedDefault != nullptr) *usedDefault = valid ? FALSE : TRUE;
  return Deliver(narrow, out, capacity);
}
