// Driving the installer's dialog from outside, through the window system only
// (dialog_driving.h).
#include "tools/preview/driver/dialog_driving.h"

#include <algorithm>

#include "installer/installer_dialog.h"  // the control ids of template 103

namespace dialogdriving {

// --- text ----------------------------------------------------------------------------------------

std::wstring Wide(const std::string& text, UINT codePage) {
  if (text.empty()) return std::wstring();
  // The first call only measures. With an explicit length no terminator is counted, so the string
  // gets exactly `n` units. Empty text returns earlier because the function treats a length of 0
  // as an error.
  int n = MultiByteToWideChar(codePage, 0, text.c_str(), (int)text.size(), nullptr, 0);
  std::wstring out((size_t)n, L'\0');
  MultiByteToWideChar(codePage, 0, text.c_str(), (int)text.size(), &out[0], n);
  return out;
}

std::string Narrow(const std::wstring& text, UINT codePage) {
  if (text.empty()) return std::string();
  // Measured first and then converted, as in Wide. The last two arguments have to be null for
  // UTF-8, where the function fails otherwise.
  int n = WideCharToMultiByte(codePage, 0, text.c_str(), (int)text.size(), nullptr, 0, nullptr,
                              nullptr);
  std::string out((size_t)n, '\0');
  WideCharToMultiByte(codePage, 0, text.c_str(), (int)text.size(), &out[0], n, nullptr, nullptr);
  return out;
}

// --- windows of another process ----------------------------------------------------------------

std::wstring ClassOf(HWND window) {
  WCHAR name[kMaxClassName] = {0};
  GetClassNameW(window, name, kMaxClassName);
  return name;
}

bool IsDialogClass(HWND window) { return ClassOf(window) == kDialogClass; }

std::wstring TextOf(HWND window) {
  std::vector<WCHAR> text(kMaxText + 1, 0);
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, kMaxText, (LPARAM)text.data(), SMTO_ABORTIFHUNG,
                           kSendTimeoutMs, &copied)) {
    return std::wstring();
  }
  // The count is the other window's answer, so it is capped to what the buffer holds.
  return std::wstring(text.data(), std::min<size_t>((size_t)copied, kMaxText));
}

LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  // A window that itself answers -1 cannot be told from one that did not answer in time.
  if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, kSendTimeoutMs,
                           &result)) {
    return CB_ERR;
  }
  return (LRESULT)result;
}

std::vector<std::wstring> ListItems(HWND combo) {
  std::vector<std::wstring> items;
  LRESULT count = Send(combo, CB_GETCOUNT, 0, 0);
  // A failed count is -1, so the loop does not run and the list stays empty.
  for (LRESULT i = 0; i < count; ++i) {
    LRESULT length = Send(combo, CB_GETLBTEXTLEN, (WPARAM)i, 0);
    // CB_ERR is negative and is skipped here too. After a skipped item, positions in the result no
    // longer match the combo box's own indices.
    if (length < 0 || length > kMaxText) continue;
    std::vector<WCHAR> text((size_t)length + 1, 0);
    Send(combo, CB_GETLBTEXT, (WPARAM)i, (LPARAM)text.data());
    items.push_back(text.data());
  }
  return items;
}

std::wstring MessageBoxText(HWND box) {
  struct Collect {
    static BOOL CALLBACK Child(HWND child, LPARAM param) {
      std::wstring name = ClassOf(child);
      // The class name is compared without regard to case and by invariant rules, so "Static"
      // matches under every user locale.
      if (CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, name.c_str(), -1, L"static", -1) ==
          CSTR_EQUAL) {
        *reinterpret_cast<std::wstring*>(param) += TextOf(child);
      }
      return TRUE;
    }
  };
  std::wstring text;
  EnumChildWindows(box, Collect::Child, (LPARAM)&text);
  return text;
}

bool IsInstallerDialog(HWND window) {
  // Only the control is looked for here, not the window class; VisibleDialog tests the class
  // before it calls its `match`.
  return GetDlgItem(window, IDC_LOCATIONS) != nullptr;
}
bool IsMessageBox(HWND window) {
  return IsDialogClass(window) && !IsInstallerDialog(window);
}

void Press(HWND dialog, int id) {
  // Posting returns at once. A sent command would hold the caller until the handler finished, for
  // instance while a message box that it opened waits for an answer.
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(dialog, id));
}

// --- the installer's process -------------------------------------------------------------------

InstallerProcess::~InstallerProcess() {
  if (process_ == nullptr) return;
  if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
    TerminateProcess(process_, kTerminatedExitCode);
    // TerminateProcess only starts the end of the process, so a bounded wait follows before the
    // handle is closed.
    WaitForSingleObject(process_, kSendTimeoutMs);
  }
  CloseHandle(process_);
}

bool InstallerProcess::Start(const std::wstring& path) {
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  ZeroMemory(&info, sizeof info);
  // CreateProcessW may write into its command line, so it needs a buffer of its own. The quotes
  // keep a path with spaces together as one argument.
  std::wstring commandLine = L"\"" + path + L"\"";
  if (!CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    return false;
  }
  // Closing the thread's handle does not stop the thread. The process handle stays open until the
  // destructor, which also keeps the system from giving `pid_` to another process.
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  pid_ = info.dwProcessId;
  return true;
}

bool InstallerProcess::Running() const {
  return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

std::vector<HWND> InstallerProcess::VisibleWindows() const {
  struct Search {
    DWORD pid;
    std::vector<HWND> found;
    // EnumWindows takes a plain function, so the search travels through `param`; returning TRUE
    // goes on to the next window.
    static BOOL CALLBACK Each(HWND window, LPARAM param) {
      Search* s = reinterpret_cast<Search*>(param);
      DWORD owner = 0;
      GetWindowThreadProcessId(window, &owner);
      if (owner == s->pid && IsWindowVisible(window)) s->found.push_back(window);
      return TRUE;
    }
  } search{pid_, {}};
  EnumWindows(Search::Each, (LPARAM)&search);
  return search.found;
}

HWND InstallerProcess::VisibleDialog(const std::function<bool(HWND)>& match) const {
  for (HWND window : VisibleWindows()) {
    if (IsDialogClass(window) && match(window)) return window;
  }
  return nullptr;
}

HWND InstallerProcess::WaitForWindow(const std::function<bool(HWND)>& match,
                                     DWORD timeoutMs) const {
  DWORD start = GetTickCount();
  for (;;) {
    // The look comes before the checks, so a timeout of 0 still looks once. An ended process stops
    // the wait early.
    HWND window = VisibleDialog(match);
    if (window != nullptr) return window;
    if (!Running() || GetTickCount() - start >= timeoutMs) return nullptr;
    Sleep(kPollMs);
  }
}

bool InstallerProcess::WaitForExit(DWORD timeoutMs, DWORD* code) const {
  // When the time runs out, `*code` is left untouched.
  if (WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return false;
  return GetExitCodeProcess(process_, code) != 0;
}

// --- what an installation left ------------------------------------------------------------------

void ListFiles(const std::wstring& folder, const std::wstring& below, int depth,
                      std::vector<std::pair<std::wstring, ULONGLONG>>* out) {
  // Depths 0 to 32 are searched. The bound also ends the recursion if a directory link leads back
  // to a folder above it.
  if (depth > kMaxListDepth) return;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &data);
  // A folder that cannot be opened adds nothing and reports nothing, so it looks the same as an
  // empty one.
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    // With `below` "a" and the name "b.txt" this gives "a\b.txt"; in the starting folder it is
    // just "b.txt".
    std::wstring relative = below.empty() ? name : below + L"\\" + name;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      ListFiles(folder + L"\\" + name, relative, depth + 1, out);
    } else {
      // The high half is widened before the shift, which would not fit in 32 bits. High 1 and low
      // 5 give 4294967301 bytes.
      out->push_back({relative, ((ULONGLONG)data.nFileSizeHigh << 32) | data.nFileSizeLow});
    }
  } while (FindNextFileW(search, &data));
  FindClose(search);
}

}  // namespace dialogdriving
