// Driving the installer's dialog from outside, as a user does, through the window system only:
// the installer started as a process of its own, its dialog and message boxes found among its
// visible top-level windows, their texts read with bounded sends, their buttons pressed with
// posted commands; and afterwards the files the installation left listed. pocketsfx-preview-
// driver.exe drives the real stub under Wine with it, and the Wine tests of the stub include it
// for the same; it includes nothing of the tests. Header only, Windows only.
//
// Another process's window is read with SendMessageTimeout, never SendMessage: the installer's
// thread does not answer while it waits for the program it starts, and a hung installer must not
// hang its driver.
#ifndef POCKETSFX_TOOLS_PREVIEW_DRIVER_DIALOG_DRIVING_H
#define POCKETSFX_TOOLS_PREVIEW_DRIVER_DIALOG_DRIVING_H

#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "installer/installer_dialog.h"  // the control ids of template 103

namespace dialogdriving {

// Bounds of the waits: one message sent to another process, and the polling step.
const DWORD kSendTimeoutMs = 5000;
const DWORD kPollMs = 20;
// Longest text read from a window, in UTF-16 units, and the longest window class name.
const int kMaxText = 4096;
const int kMaxClassName = 256;
// The deepest folder listed below the folder that ListFiles is given.
const int kMaxListDepth = 32;
// The exit code of an installer that still ran when its InstallerProcess went.
const UINT kTerminatedExitCode = 99;
// The class of dialog boxes, the installer's dialog and its message boxes alike.
const WCHAR kDialogClass[] = L"#32770";

// --- text ----------------------------------------------------------------------------------------

// `text` in code page `codePage` (UTF-8 unless another is given) as UTF-16.
inline std::wstring Wide(const std::string& text, UINT codePage = CP_UTF8) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(codePage, 0, text.c_str(), (int)text.size(), nullptr, 0);
  std::wstring out((size_t)n, L'\0');
  MultiByteToWideChar(codePage, 0, text.c_str(), (int)text.size(), &out[0], n);
  return out;
}

// UTF-16 `text` in code page `codePage` (UTF-8 unless another is given).
inline std::string Narrow(const std::wstring& text, UINT codePage = CP_UTF8) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(codePage, 0, text.c_str(), (int)text.size(), nullptr, 0, nullptr,
                              nullptr);
  std::string out((size_t)n, '\0');
  WideCharToMultiByte(codePage, 0, text.c_str(), (int)text.size(), &out[0], n, nullptr, nullptr);
  return out;
}

// --- windows of another process ----------------------------------------------------------------

// The window's class name ("#32770", "Button", "Static", ...).
inline std::wstring ClassOf(HWND window) {
  WCHAR name[kMaxClassName] = {0};
  GetClassNameW(window, name, kMaxClassName);
  return name;
}

inline bool IsDialogClass(HWND window) { return ClassOf(window) == kDialogClass; }

// The window's text, at most kMaxText units; empty when the window did not answer in time.
inline std::wstring TextOf(HWND window) {
  std::vector<WCHAR> text(kMaxText + 1, 0);
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, kMaxText, (LPARAM)text.data(), SMTO_ABORTIFHUNG,
                           kSendTimeoutMs, &copied)) {
    return std::wstring();
  }
  return std::wstring(text.data(), std::min<size_t>((size_t)copied, kMaxText));
}

// Sends `message` with a time limit; what the window returned, or CB_ERR (-1) when it did not
// answer in time.
inline LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, kSendTimeoutMs,
                           &result)) {
    return CB_ERR;
  }
  return (LRESULT)result;
}

// The items of a combo box, in order; an item whose length cannot be read or exceeds kMaxText is
// left out.
inline std::vector<std::wstring> ListItems(HWND combo) {
  std::vector<std::wstring> items;
  LRESULT count = Send(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    LRESULT length = Send(combo, CB_GETLBTEXTLEN, (WPARAM)i, 0);
    if (length < 0 || length > kMaxText) continue;
    std::vector<WCHAR> text((size_t)length + 1, 0);
    Send(combo, CB_GETLBTEXT, (WPARAM)i, (LPARAM)text.data());
    items.push_back(text.data());
  }
  return items;
}

// A message box's text: the texts of its static controls, joined by nothing (the icon's has
// none).
inline std::wstring MessageBoxText(HWND box) {
  struct Collect {
    static BOOL CALLBACK Child(HWND child, LPARAM param) {
      std::wstring name = ClassOf(child);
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

// The installer's dialog is the dialog-class window with the location list; its message boxes
// are the others.
inline bool IsInstallerDialog(HWND window) {
  return GetDlgItem(window, IDC_LOCATIONS) != nullptr;
}
inline bool IsMessageBox(HWND window) {
  return IsDialogClass(window) && !IsInstallerDialog(window);
}

// Presses button `id` of `dialog` as a click does: WM_COMMAND with BN_CLICKED, posted.
inline void Press(HWND dialog, int id) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(dialog, id));
}

// --- the installer's process -------------------------------------------------------------------

// A started installer: its process, its visible top-level windows, and bounded waits for a
// window and for its end. When the object goes and the process still runs, it is terminated
// (with kTerminatedExitCode), which also closes any window it left open.
class InstallerProcess {
 public:
  InstallerProcess() = default;
  InstallerProcess(const InstallerProcess&) = delete;
  InstallerProcess& operator=(const InstallerProcess&) = delete;
  ~InstallerProcess() {
    if (process_ == nullptr) return;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_, kTerminatedExitCode);
      WaitForSingleObject(process_, kSendTimeoutMs);
    }
    CloseHandle(process_);
  }

  // Starts the program at `path` with its quoted path as the whole command line. False (with
  // GetLastError as CreateProcess left it) when it cannot be started.
  bool Start(const std::wstring& path) {
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    ZeroMemory(&info, sizeof info);
    std::wstring commandLine = L"\"" + path + L"\"";
    if (!CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
      return false;
    }
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    pid_ = info.dwProcessId;
    return true;
  }

  bool Running() const {
    return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
  }

  // The process handle (null before Start).
  HANDLE process() const { return process_; }

  // The process's visible top-level windows, in the window system's order.
  std::vector<HWND> VisibleWindows() const {
    struct Search {
      DWORD pid;
      std::vector<HWND> found;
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

  // The first visible dialog-class window of the process that `match` accepts, or null.
  HWND VisibleDialog(const std::function<bool(HWND)>& match) const {
    for (HWND window : VisibleWindows()) {
      if (IsDialogClass(window) && match(window)) return window;
    }
    return nullptr;
  }

  // Waits for a visible dialog-class window of the process that `match` accepts, looking every
  // kPollMs; null when the process ended or `timeoutMs` passed.
  HWND WaitForWindow(const std::function<bool(HWND)>& match, DWORD timeoutMs) const {
    DWORD start = GetTickCount();
    for (;;) {
      HWND window = VisibleDialog(match);
      if (window != nullptr) return window;
      if (!Running() || GetTickCount() - start >= timeoutMs) return nullptr;
      Sleep(kPollMs);
    }
  }

  // Waits at most `timeoutMs` for the process's end; true with its exit code when it ended.
  bool WaitForExit(DWORD timeoutMs, DWORD* code) const {
    if (WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return false;
    return GetExitCodeProcess(process_, code) != 0;
  }

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

// --- what an installation left ------------------------------------------------------------------

// Appends every file below `folder` to `out`: its path below the starting folder, `below` being
// that of `folder` ("" for the starting folder itself, whose `depth` is 0; '\' separators), and
// its size, in the order the file system lists them. Folders more than kMaxListDepth below the
// starting folder are not looked into.
inline void ListFiles(const std::wstring& folder, const std::wstring& below, int depth,
                      std::vector<std::pair<std::wstring, ULONGLONG>>* out) {
  if (depth > kMaxListDepth) return;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    std::wstring relative = below.empty() ? name : below + L"\\" + name;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      ListFiles(folder + L"\\" + name, relative, depth + 1, out);
    } else {
      out->push_back({relative, ((ULONGLONG)data.nFileSizeHigh << 32) | data.nFileSizeLow});
    }
  } while (FindNextFileW(search, &data));
  FindClose(search);
}

}  // namespace dialogdriving

#endif
