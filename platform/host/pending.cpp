// Services of the simulated device that are not built yet: each fails with
// ERROR_CALL_NOT_IMPLEMENTED (120) so that callers take their failure paths.
#include "platform/host/host_internal.h"

namespace hostdev {
// Gives fixed answers to registry, process, resource, dialog and shell calls, and keeps no state,
// so the order of calls does not matter. Calls that would create or open something report failure,
// and calls that take a window or process handle mostly refuse it, because no function here hands
// out a valid one. The hostdev hooks answer as an empty device would: nothing to load or reset, no
// live window, nothing to close.
bool LoadRegistry(std::string*) { return true; }
void ResetRegistry() {}
void ResetDialogs() {}
void ResetProcesses() {}
bool IsLiveWindow(HWND) { return false; }
// With no window tree to search, only the equality half of the question can be true; two null
// handles also compare equal.
bool IsSelfOrChild(HWND parent, HWND window) { return parent == window; }
HWND ActiveDialog() { return nullptr; }
LRESULT Deliver(HWND, UINT, WPARAM, LPARAM) { return 0; }
void OnPump() {}
bool CloseProcessObject(HostObject*) { return false; }
bool CloseCardSearch(HostObject*) { return false; }
}  // namespace hostdev

namespace {
const DWORD kNotImplemented = 120;
}

// The registry group returns the code itself and does not touch the last error. The result handle
// is not written, so a caller must check the code before using it.
LONG RegCreateKeyExW(HKEY, LPCWSTR, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY,
                     LPDWORD) {
  return (LONG)kNotImplemented;
}
LONG RegOpenKeyExW(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY) { return (LONG)kNotImplemented; }
LONG RegSetValueExW(HKEY, LPCWSTR, DWORD, DWORD, const BYTE*, DWORD) {
  return (LONG)kNotImplemented;
}
LONG RegQueryValueExW(HKEY, LPCWSTR, LPDWORD, LPDWORD, BYTE*, LPDWORD) {
  return (LONG)kNotImplemented;
}
LONG RegCloseKey(HKEY) { return (LONG)ERROR_INVALID_HANDLE; }

BOOL CreateProcessW(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                    LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION) {
  SetLastError(kNotImplemented);
  return FALSE;
}
// Returns at once whatever the timeout; WAIT_FAILED keeps a caller from taking the answer for a
// finished process.
DWORD WaitForSingleObject(HANDLE, DWORD) {
  SetLastError(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}
BOOL GetExitCodeProcess(HANDLE, LPDWORD) {
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

HRSRC FindResourceW(HMODULE, LPCWSTR, LPCWSTR) {
  SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
  return nullptr;
}
HGLOBAL LoadResource(HMODULE, HRSRC) {
  SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
  return nullptr;
}
DWORD SizeofResource(HMODULE, HRSRC) { return 0; }
// Passes the pointer through, so the null from LoadResource stays null.
LPVOID LockResource(HGLOBAL data) { return data; }

INT_PTR DialogBoxIndirectParamW(HINSTANCE, LPCDLGTEMPLATEW, HWND, DLGPROC, LPARAM) {
  SetLastError(kNotImplemented);
  // -1 marks a dialog that could not be created.
  return -1;
}
BOOL EndDialog(HWND, INT_PTR) {
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}
HWND GetDlgItem(HWND, int) {
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return nullptr;
}
BOOL SetWindowTextW(HWND, LPCWSTR) {
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}
int GetWindowTextW(HWND, LPWSTR text, int capacity) {
  // A caller that ignores the zero length still reads a terminated, empty text.
  if (text != nullptr && capacity > 0) text[0] = 0;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return 0;
}
LRESULT SendMessageW(HWND, UINT, WPARAM, LPARAM) {
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return 0;
}
BOOL UpdateWindow(HWND) { return FALSE; }

void InitCommonControls(void) {}
BOOL SHInitDialog(PSHINITDLGINFO) { return TRUE; }
BOOL SHGetSpecialFolderPath(HWND, LPWSTR path, int, BOOL) {
  if (path != nullptr) path[0] = 0;
  SetLastError(kNotImplemented);
  return FALSE;
}
BOOL SHCreateShortcut(LPWSTR, LPWSTR) {
  SetLastError(kNotImplemented);
  return FALSE;
}
HANDLE FindFirstFlashCard(LPWIN32_FIND_DATAW) {
  // Failure is INVALID_HANDLE_VALUE and not null, so callers must compare with that.
  SetLastError(18);
  return INVALID_HANDLE_VALUE;
}
BOOL FindNextFlashCard(HANDLE, LPWIN32_FIND_DATAW) {
  SetLastError(18);
  return FALSE;
}
