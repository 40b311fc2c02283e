// Driving the installer's dialog from outside, as a user does, through the window system only:
// the installer started as a process of its own, its dialog and message boxes found among its
// visible top-level windows, their texts read with bounded sends, their buttons pressed with
// posted commands; and afterwards the files the installation left listed. pocketsfx-preview-
// driver.exe drives the real stub under Wine with it, and the Wine tests of the stub link it
// (the library pocketsfx_dialog_driving) for the same; it includes nothing of the tests.
// Windows only.
//
// Another process's window is read with SendMessageTimeout, never SendMessage: the installer's
// thread does not answer while it waits for the program it starts, and a hung installer must not
// hang its driver.
#ifndef POCKETSFX_TOOLS_PREVIEW_DRIVER_DIALOG_DRIVING_H
#define POCKETSFX_TOOLS_PREVIEW_DRIVER_DIALOG_DRIVING_H

#include <windows.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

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
std::wstring Wide(const std::string& text, UINT codePage = CP_UTF8);

// UTF-16 `text` in code page `codePage` (UTF-8 unless another is given).
std::string Narrow(const std::wstring& text, UINT codePage = CP_UTF8);

// --- windows of another process ----------------------------------------------------------------

// The window's class name ("#32770", "Button", "Static", ...).
std::wstring ClassOf(HWND window);

bool IsDialogClass(HWND window);

// The window's text, at most kMaxText units; empty when the window did not answer in time.
std::wstring TextOf(HWND window);

// Sends `message` with a time limit; what the window returned, or CB_ERR (-1) when it did not
// answer in time.
LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The items of a combo box, in order; an item whose length cannot be read or exceeds kMaxText is
// left out.
std::vector<std::wstring> ListItems(HWND combo);

// A message box's text: the texts of its static controls, joined by nothing (the icon's has
// none).
std::wstring MessageBoxText(HWND box);

// The installer's dialog is the dialog-class window with the location list; its message boxes
// are the others.
bool IsInstallerDialog(HWND window);
bool IsMessageBox(HWND window);

// Presses button `id` of `dialog` as a click does: WM_COMMAND with BN_CLICKED, posted.
void Press(HWND dialog, int id);

// --- the installer's process -------------------------------------------------------------------

// A started installer: its process, its visible top-level windows, and bounded waits for a
// window and for its end. When the object goes and the process still runs, it is terminated
// (with kTerminatedExitCode), which also closes any window it left open.
class InstallerProcess {
 public:
  InstallerProcess() = default;
  InstallerProcess(const InstallerProcess&) = delete;
  InstallerProcess& operator=(const InstallerProcess&) = delete;
  ~InstallerProcess();

  // Starts the program at `path` with its quoted path as the whole command line. False (with
  // GetLastError as CreateProcess left it) when it cannot be started.
  bool Start(const std::wstring& path);

  bool Running() const;

  // The process handle (null before Start).
  HANDLE process() const { return process_; }

  // The process's visible top-level windows, in the window system's order.
  std::vector<HWND> VisibleWindows() const;

  // The first visible dialog-class window of the process that `match` accepts, or null.
  HWND VisibleDialog(const std::function<bool(HWND)>& match) const;

  // Waits for a visible dialog-class window of the process that `match` accepts, looking every
  // kPollMs; null when the process ended or `timeoutMs` passed.
  HWND WaitForWindow(const std::function<bool(HWND)>& match, DWORD timeoutMs) const;

  // Waits at most `timeoutMs` for the process's end; true with its exit code when it ended.
  bool WaitForExit(DWORD timeoutMs, DWORD* code) const;

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

// --- what an installation left ------------------------------------------------------------------

// Appends every file below `folder` to `out`: its path below the starting folder, `below` being
// that of `folder` ("" for the starting folder itself, whose `depth` is 0; '\' separators), and
// its size, in the order the file system lists them. Folders more than kMaxListDepth below the
// starting folder are not looked into.
void ListFiles(const std::wstring& folder, const std::wstring& below, int depth,
               std::vector<std::pair<std::wstring, ULONGLONG>>* out);

}  // namespace dialogdriving

#endif
