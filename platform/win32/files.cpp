// File streams and the temporary folder on Windows.
#include "platform/platform.h"

namespace {

// Accepts the C modes that both builds understand: r, w or a, then any of '+', 'b', 't' once
// each ('b' and 't' not together). Streams are binary unless 't' is asked for, so that a file
// reads the same bytes on every build. Returns false for anything else.
template <typename Char>
bool StreamMode(const Char* mode, wchar_t* out) {
  if (mode == NULL) return false;
  if (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a') return false;
  bool plus = false, binary = false, text = false;
  size_t n = 0;
  out[n++] = (wchar_t)mode[0];
  for (const Char* p = mode + 1; *p != 0; ++p) {
    bool* seen = *p == '+' ? &plus : *p == 'b' ? &binary : *p == 't' ? &text : NULL;
    if (seen == NULL || *seen) return false;
    *seen = true;
    out[n++] = (wchar_t)*p;
  }
  if (binary && text) return false;
  if (!binary && !text) out[n++] = L'b';
  out[n] = 0;
  return true;
}

#ifndef _WIN32_WCE
// Buffer of a stream opened for writing. Extraction writes entry data in pieces of 4095 bytes;
// with the runtime's own 4096-byte buffer nearly every piece would be a WriteFile call of its own,
// with this one eight pieces make one. Streams opened only for reading keep the runtime's
// buffer: the archive reader seeks to every entry's local header and then to its data, and each
// seek refills the buffer, so a larger one would read more of the archive than it uses.
const size_t kWriteBufferSize = 32768;

// Whether a stream opened with `mode` (as StreamMode wrote it) can write.
bool Writes(const wchar_t* mode) {
  if (mode[0] != L'r') return true;
  for (const wchar_t* p = mode; *p != 0; ++p) {
    if (*p == L'+') return true;
  }
  return false;
}
#endif

// Failures leave the system's own error (file or path not found, access denied, ...) as the
// thread's last error; the Windows CE runtime has no errno to consult.
FILE* OpenStream(const wchar_t* path, const wchar_t* mode) {
  SetLastError(0);
  FILE* stream = _wfopen(path, mode);
  if (stream == NULL && GetLastError() == 0) SetLastError(ERROR_OPEN_FAILED);
  // The runtime allocates the buffer itself (and releases it at fclose) when given none; a
  // stream whose buffer cannot be had keeps the default one. The device build keeps its
  // runtime's own buffering: setvbuf is not among the coredll exports it may use.
#ifndef _WIN32_WCE
  if (stream != NULL && Writes(mode)) setvbuf(stream, NULL, _IOFBF, kWriteBufferSize);
#endif
  return stream;
}

}  // namespace

BOOL PlatformCreateDirectory(const WCHAR* path, int mode) {
  (void)mode;  // no permission modes on Windows
  return CreateDirectoryW(path, NULL);
}

FILE* PlatformFopen(const char* path, const char* mode) {
  wchar_t wideMode[8];
  if (path == NULL || path[0] == 0 || !StreamMode(mode, wideMode)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return NULL;
  }
  // The narrow path is in the ANSI code page; the stream is opened by its UTF-16 form, which is
  // what the runtime of Windows CE offers and names the same file as CreateFileW does.
  wchar_t widePath[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, widePath, MAX_PATH) == 0) {
    DWORD error = GetLastError();
    SetLastError(error == ERROR_INSUFFICIENT_BUFFER ? ERROR_FILENAME_EXCED_RANGE
                                                    : ERROR_INVALID_NAME);
    return NULL;
  }
  return OpenStream(widePath, wideMode);
}

FILE* PlatformWfopen(const WCHAR* path, const WCHAR* mode) {
  wchar_t wideMode[8];
  if (path == NULL || path[0] == 0 || !StreamMode(mode, wideMode)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return NULL;
  }
  return OpenStream(path, wideMode);
}

BOOL PlatformGetTempFolder(WCHAR* out, size_t capacity) {
  if (out == NULL || capacity == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  out[0] = 0;
  WCHAR folder[MAX_PATH + 1];
#ifdef _WIN32_WCE
  // A device keeps its temporary files in \Temp.
  DWORD attributes = GetFileAttributesW(L"\\Temp");
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return StrCopyW(out, capacity, L"\\Temp") ? TRUE : (out[0] = 0, FALSE);
  }
#endif
  // Desktop Windows: the user's own temporary folder. (A \Temp at the root of the current drive
  // is not used there: it depends on the current drive and is often shared by every user.)
  DWORD n = GetTempPathW(MAX_PATH + 1, folder);
  if (n == 0 || n > MAX_PATH) {
    if (n > MAX_PATH) SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  if (folder[n - 1] == L'\\' || folder[n - 1] == L'/') folder[n - 1] = 0;
  if (!StrCopyW(out, capacity, folder)) {
    out[0] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  return TRUE;
}
