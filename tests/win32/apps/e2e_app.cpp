// A stand-in for an installed application in the Wine end-to-end tests. Every start appends one
// line to "runs.log" beside the program's own file: the command line exactly as the process
// received it (GetCommandLineW), in UTF-8, followed by a line feed. Shows no window, exits with 0
// (3 when the log cannot be written).
#include <windows.h>

namespace {

bool AppendUtf8Line(const WCHAR* path, const WCHAR* text) {
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char buffer[4096];
  int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer - 1, nullptr, nullptr);
  if (length <= 0) length = 1;  // the terminator only: an empty line
  buffer[length - 1] = '\n';
  DWORD written = 0;
  BOOL ok = WriteFile(file, buffer, (DWORD)length, &written, nullptr) && written == (DWORD)length;
  CloseHandle(file);
  return ok != FALSE;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  WCHAR path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 3;
  WCHAR* slash = path + length;
  while (slash > path && *slash != L'\\') --slash;
  static const WCHAR kLog[] = L"\\runs.log";
  if ((size_t)(slash - path) + sizeof kLog / sizeof kLog[0] > MAX_PATH) return 3;
  for (size_t i = 0; i < sizeof kLog / sizeof kLog[0]; ++i) slash[i] = kLog[i];
  return AppendUtf8Line(path, GetCommandLineW()) ? 0 : 3;
}
