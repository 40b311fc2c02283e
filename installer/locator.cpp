// The appended-archive locator. The stub file is the PE32 image exactly as built followed by a
// ZIP archive; the archive begins where the sections' raw data ends. Only the headers and the
// section table are read: 64 + 4 + 20 + 224 bytes, then 40 bytes per section, with one seek.
#include "installer/locator.h"

#include <string.h>

#include "platform/common/byte_order.h"

namespace {

const DWORD kDosHeaderSize = 64;
const DWORD kFileHeaderSize = 20;
const DWORD kOptionalHeaderSize = 224;  // PE32 with sixteen data directories, always
const DWORD kSectionHeaderSize = 40;

void ShowLocatorMessage(const WCHAR* text) {
  MessageBoxW(GetForegroundWindow(), text, WTEXT("Setup"), MB_ICONERROR);
}

}  // namespace

bool ReadExact(HANDLE file, void* buffer, DWORD count) {
  // A failed or short read leaves zeros where nothing arrived, so the walk never sees stale
  // bytes: a zeroed DOS header fails the signature test, a zeroed section header adds nothing.
  memset(buffer, 0, count);
  DWORD read = 0;
  if (!ReadFile(file, buffer, count, &read, NULL)) {
    ShowLocatorMessage(WTEXT("ReadFile failed"));
    return false;
  }
  if (read != count) {
    ShowLocatorMessage(WTEXT("Read the wrong number of bytes"));
    if (read < count) memset((BYTE*)buffer + read, 0, count - read);
    return false;
  }
  return true;
}

DWORD SeekFromStart(HANDLE file, LONG offset) {
  DWORD result = SetFilePointer(file, offset, NULL, FILE_BEGIN);
  if (result == INVALID_SET_FILE_POINTER) ShowLocatorMessage(WTEXT("SetFilePointer failed"));
  return result;
}

DWORD FindArchiveOffset(const WCHAR* path) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    ShowLocatorMessage(WTEXT("Could not open the EXE"));
    return 0;
  }

  BYTE dosHeader[kDosHeaderSize];
  ReadExact(file, dosHeader, kDosHeaderSize);
  if (Le16(dosHeader) != 0x5A4D) {
    ShowLocatorMessage(WTEXT("Unknown file format."));
    CloseHandle(file);
    return 0;
  }

  SeekFromStart(file, (LONG)Le32(dosHeader + 60));

  BYTE signature[4];
  ReadExact(file, signature, sizeof signature);
  if (Le32(signature) != 0x00004550) {
    ShowLocatorMessage(WTEXT("Missing NT signature. Unknown file type."));
    CloseHandle(file);
    return 0;
  }

  BYTE fileHeader[kFileHeaderSize];
  ReadExact(file, fileHeader, kFileHeaderSize);
  uint16_t sectionCount = Le16(fileHeader + 2);

  BYTE optionalHeader[kOptionalHeaderSize];
  ReadExact(file, optionalHeader, kOptionalHeaderSize);

  DWORD end = 0;
  for (uint16_t i = 0; i < sectionCount; ++i) {
    BYTE section[kSectionHeaderSize];
    // The file ends inside the table: every further header would fail to read too.
    bool whole = ReadExact(file, section, kSectionHeaderSize);
    DWORD sizeOfRawData = Le32(section + 16);
    DWORD pointerToRawData = Le32(section + 20);
    DWORD sectionEnd = pointerToRawData + sizeOfRawData;  // wraps modulo 2^32
    if (sectionEnd > end) end = sectionEnd;
    if (!whole) break;
  }

  CloseHandle(file);
  return end;
}
