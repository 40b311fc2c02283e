// Loading of system libraries from the system folder only, and export lookup by name or ordinal.
#include "platform/win32/libraries.h"

namespace {

WCHAR g_testFolder[MAX_PATH];

// The folder that holds the system's libraries, without a trailing backslash.
bool SystemFolder(WCHAR* out, size_t capacity) {
  if (g_testFolder[0] != 0) return StrCopyW(out, capacity, g_testFolder);
#ifdef _WIN32_WCE
  return StrCopyW(out, capacity, L"\\Windows");
#else
  // GetSystemDirectoryW does not exist on Windows CE; look it up so that it stays out of the
  // import table.
  typedef UINT(WINAPI * GetSystemDirectoryFn)(LPWSTR, UINT);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return false;
  GetSystemDirectoryFn getSystemDirectory =
      Win32ExportAs<GetSystemDirectoryFn>(Win32FindExport(kernel, "GetSystemDirectoryW"));
  if (getSystemDirectory == nullptr) return false;
  if (capacity > 0xFFFF) capacity = 0xFFFF;
  UINT n = getSystemDirectory(out, (UINT)capacity);
  if (n == 0 || n >= capacity) {
    if (capacity > 0) out[0] = 0;
    return false;
  }
  if (out[n - 1] == L'\\') out[n - 1] = 0;
  return true;
#endif
}

}  // namespace

void Win32SetSystemLibraryFolderForTests(const WCHAR* folder) {
  if (folder == nullptr || !StrCopyW(g_testFolder, MAX_PATH, folder)) g_testFolder[0] = 0;
}

HMODULE Win32LoadSystemLibrary(const WCHAR* name) {
  WCHAR path[MAX_PATH];
  if (name == nullptr || name[0] == 0 || StrChrW(name, L'\\') != nullptr ||
      StrChrW(name, L'/') != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!SystemFolder(path, MAX_PATH)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  if (!StrCatW(path, MAX_PATH, L"\\") || !StrCatW(path, MAX_PATH, name)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  // A library that does not exist is the ordinary case on desktop Windows (no aygshell, no
  // note_prj): ask first, so that the loader has nothing to report.
  if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return LoadLibraryW(path);
}

FARPROC Win32FindExport(HMODULE module, const char* name) {
  if (module == nullptr || name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
#ifdef _WIN32_WCE
  WCHAR wide[64];
  size_t i = 0;
  for (; name[i] != 0; ++i) {
    if (i + 1 >= sizeof wide / sizeof wide[0]) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    wide[i] = (WCHAR)(unsigned char)name[i];
  }
  wide[i] = 0;
  return GetProcAddressW(module, wide);
#else
  return GetProcAddress(module, name);
#endif
}

FARPROC Win32FindExportOrdinal(HMODULE module, WORD ordinal) {
  if (module == nullptr || ordinal == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
#ifdef _WIN32_WCE
  return GetProcAddressW(module, (LPCWSTR)MAKEINTRESOURCEW(ordinal));
#else
  return GetProcAddress(module, (LPCSTR)MAKEINTRESOURCEA(ordinal));
#endif
}
