// Loading of system libraries from the system folder only, and export lookup by name or ordinal.
#include "platform/win32/libraries.h"

namespace {

WCHAR g_TestFolder[MAX_PATH];

// The folder that holds the system's libraries, without a trailing backslash.
bool SystemFolder(WCHAR* out, size_t capacity) {
  if (g_TestFolder[0] != 0) return StrCopyW(out, capacity, g_TestFolder);
#ifdef _WIN32_WCE
  return StrCopyW(out, capacity, L"\\Windows");
#else
  // GetSystemDirectoryW does not exist on Windows CE; look it up so that it stays out of the
  // import table.
  typedef UINT(WINAPI * GetSystemDirectoryFn)(LPWSTR, UINT);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == NULL) return false;
  GetSystemDirectoryFn getSystemDirectory =
      Win32ExportAs<GetSystemDirectoryFn>(Win32FindExport(kernel, "GetSystemDirectoryW"));
  if (getSystemDirectory == NULL) return false;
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
  if (folder == NULL || !StrCopyW(g_TestFolder, MAX_PATH, folder)) g_TestFolder[0] = 0;
}

HMODULE Win32LoadSystemLibrary(const WCHAR* name) {
  WCHAR path[MAX_PATH];
  if (name == NULL || name[0] == 0 || StrChrW(name, L'\\') != NULL ||
      StrChrW(name, L'/') != NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return NULL;
  }
  if (!SystemFolder(path, MAX_PATH)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return NULL;
  }
  if (!StrCatW(path, MAX_PATH, L"\\") || !StrCatW(path, MAX_PATH, name)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return NULL;
  }
  // A library that does not exist is the ordinary case on desktop Windows (no aygshell, no
  // note_prj): ask first, so that the loader has nothing to report.
  if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return NULL;
  }
  return LoadLibraryW(path);
}

FARPROC Win32FindExport(HMODULE module, const char* name) {
  if (module == NULL || name == NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return NULL;
  }
#ifdef _WIN32_WCE
  WCHAR wide[64];
  size_t i = 0;
  for (; name[i] != 0; ++i) {
    if (i + 1 >= sizeof wide / sizeof wide[0]) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return NULL;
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
  if (module == NULL || ordinal == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return NULL;
  }
#ifdef _WIN32_WCE
  return GetProcAddressW(module, (LPCWSTR)MAKEINTRESOURCEW(ordinal));
#else
  return GetProcAddress(module, (LPCSTR)MAKEINTRESOURCEA(ordinal));
#endif
}
