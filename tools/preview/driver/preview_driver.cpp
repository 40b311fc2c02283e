// pocketsfx-preview-driver.exe: the Windows side of `pocketsfx preview`. It runs inside the same
// Wine session as the installer it drives, and drives it from outside as a user would, through
// the window system only:
//
//   pocketsfx-preview-driver.exe [--install] [--timeout SECONDS] --installer HEX
//                                [--short-name HEX] [--status-text HEX]
//                                [--screen WIDTHxHEIGHT --bar PIXELS]
//
// HEX arguments are UTF-8 texts written as hexadecimal digits, so that no text depends on how
// Wine converts a command line. The driver starts the installer, waits for its dialog to show,
// reports where it is and whether each text fits its control, then waits for one line on
// standard input (the caller takes the picture meanwhile). Then it presses Cancel, or with
// --install presses Install, answers the outcome message box (and presses Cancel when the dialog
// stayed open after a failure), and reports what the installation left: the files below the
// installation folder, the registry value and the Start-menu shortcut. Last it reports the
// installer's exit code. With --screen the dialog is shown as on a device of that screen
// (device_screen.h): full-screen between the shell's navigation bar and menu bar, each PIXELS
// high, on a Wine desktop that must have that size; the texts are measured there.
//
// Standard output, one UTF-8 line per fact, fields separated by tabs, backslashes, tabs and line
// breaks in texts escaped as \\, \t, \n and \r:
//   dialog <left> <top> <width> <height>          the dialog's rectangle on the screen
//   fit <id> <fits|clipped> <needed> <available> <text>
//                                                 a text in control <id> (1002: an item of the
//                                                 location list); sizes in pixels, "WxH"
//   ready                                         waiting for a line on standard input
//   location <text> <new|existing>                the selected installation folder, and whether
//                                                 it existed before (--install)
//   message <caption> <text>                      a message box, answered with OK
//   file <size> <path below the folder>           one per file, sorted (--install)
//   registry <key> <value>|-                      HKLM\Software\<short name> "Path" (- missing)
//   shortcut <path> <target> <arguments>|-        the Start-menu shortcut (- missing)
//   exit <code>                                   the installer's exit code
//   error <text>                                  the driver could not go on (exit status 1)
// Exit status: 0 when the installer ended, 1 on an error, 2 for a usage error.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "installer/installer_dialog.h"  // the control ids of template 103
#include "tools/preview/driver/device_screen.h"
#include "tools/preview/driver/dialog_driving.h"

namespace {

using namespace dialogdriving;
using devicescreen::DeviceScreen;

// A push button's text is drawn inside its 3-D edge and the focus rectangle's gap.
const int kButtonTextMargin = 3;
// Bounds of the waits (beside those of dialog_driving.h): the pause that lets a shown dialog
// finish painting, and the wait after the outcome message box.
const DWORD kSettleMs = 700;
const DWORD kAfterMessageMs = 3000;
const DWORD kDefaultTimeoutS = 60;

// --- output ------------------------------------------------------------------------------------

// `text` in UTF-8 with backslashes, tabs and line breaks escaped, as one field of a line.
std::string Field(const std::wstring& text) {
  std::string out;
  for (char c : Narrow(text)) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Writes one line to standard output at once (no buffering: the caller reacts to each line).
void Say(const std::string& line) {
  std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), (DWORD)text.size(), &written, nullptr);
}

// Reports that the driver cannot go on; returns the exit status for it.
int Fail(const std::string& what) {
  Say("error\t" + what);
  return 1;
}

// Waits for one line (or the end) on standard input.
void WaitForLine() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char c = 0;
  DWORD read = 0;
  while (ReadFile(in, &c, 1, &read, nullptr) && read == 1 && c != '\n') {
  }
}

// A HEX argument: UTF-8 bytes as hexadecimal digits; false when it is not one.
bool DecodeHex(const std::wstring& hex, std::wstring* out) {
  if (hex.size() % 2 != 0) return false;
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int value = 0;
    for (size_t k = i; k < i + 2; ++k) {
      wchar_t c = hex[k];
      int digit = c >= L'0' && c <= L'9'   ? c - L'0'
                  : c >= L'a' && c <= L'f' ? c - L'a' + 10
                  : c >= L'A' && c <= L'F' ? c - L'A' + 10
                                           : -1;
      if (digit < 0) return false;
      value = value * 16 + digit;
    }
    bytes += (char)value;
  }
  *out = Wide(bytes);
  return true;
}

// --- windows of the installer ------------------------------------------------------------------

// Lets the installer's thread handle what is queued (painting included).
void Settle(HWND window) {
  Send(window, WM_NULL, 0, 0);
  Sleep(kSettleMs);
  Send(window, WM_NULL, 0, 0);
}

// --- whether the texts fit -----------------------------------------------------------------------
//
// The installer's dialog template is loaded from the installer file itself and created a second
// time, hidden, in this process, so that every control has the same size and font as in the
// installer's dialog; each text is measured there with the control's own font, the way the
// control draws it: a static control wraps at word breaks within its width and is clipped at its
// height; a push button draws one line inside its edge; the location list shows one line in its
// selection field.

struct Fit {
  SIZE needed;
  SIZE available;
  bool clipped;
};

INT_PTR CALLBACK HiddenDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

class TemplateCopy {
 public:
  explicit TemplateCopy(const std::wstring& installer) {
    HMODULE file = LoadLibraryExW(installer.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (file == nullptr) return;
    HRSRC found = FindResourceW(file, MAKEINTRESOURCEW(IDD_INSTALLER), (LPCWSTR)RT_DIALOG);
    HGLOBAL loaded = found == nullptr ? nullptr : LoadResource(file, found);
    const BYTE* data = loaded == nullptr ? nullptr : (const BYTE*)LockResource(loaded);
    DWORD size = found == nullptr ? 0 : SizeofResource(file, found);
    if (data != nullptr && size >= sizeof(DLGTEMPLATE)) {
      // DWORD-aligned copy with WS_VISIBLE taken off the style (DLGTEMPLATEEX: signature 0xFFFF
      // in its second word, style at byte 12; DLGTEMPLATE: style first).
      bytes_.assign((size + 3) / 4, 0);
      memcpy(bytes_.data(), data, size);
      BYTE* copy = (BYTE*)bytes_.data();
      bool extended = size >= 16 && copy[2] == 0xFF && copy[3] == 0xFF;
      DWORD* style = (DWORD*)(copy + (extended ? 12 : 0));
      *style &= ~(DWORD)WS_VISIBLE;
      window_ = CreateDialogIndirectParamW(GetModuleHandleW(nullptr),
                                           (LPCDLGTEMPLATEW)bytes_.data(), nullptr,
                                           HiddenDialogProc, 0);
    }
    FreeLibrary(file);
  }
  ~TemplateCopy() {
    if (window_ != nullptr) DestroyWindow(window_);
  }
  HWND window() const { return window_; }

 private:
  std::vector<DWORD> bytes_;
  HWND window_ = nullptr;
};

class Measure {
 public:
  explicit Measure(HWND control) : control_(control), dc_(GetDC(control)) {
    HFONT font = (HFONT)SendMessageW(control, WM_GETFONT, 0, 0);
    if (font != nullptr) old_ = SelectObject(dc_, font);
  }
  ~Measure() {
    if (old_ != nullptr) SelectObject(dc_, old_);
    ReleaseDC(control_, dc_);
  }
  SIZE Wrapped(const std::wstring& text, int width, UINT flags) const {
    RECT r = {0, 0, width, 0};
    DrawTextW(dc_, text.c_str(), (int)text.size(), &r, flags | DT_CALCRECT | DT_WORDBREAK);
    return SIZE{r.right - r.left, r.bottom - r.top};
  }
  SIZE Line(const std::wstring& text, UINT flags) const {
    RECT r = {0, 0, 0, 0};
    DrawTextW(dc_, text.c_str(), (int)text.size(), &r, flags | DT_CALCRECT | DT_SINGLELINE);
    return SIZE{r.right - r.left, r.bottom - r.top};
  }

 private:
  HWND control_;
  HDC dc_;
  HGDIOBJ old_ = nullptr;
};

Fit Fits(SIZE needed, SIZE available) {
  return Fit{needed, available, needed.cx > available.cx || needed.cy > available.cy};
}

Fit MeasureText(HWND copy, int id, const std::wstring& text) {
  HWND control = GetDlgItem(copy, id);
  RECT client = {0, 0, 0, 0};
  GetClientRect(control, &client);
  Measure measure(control);
  if (id == IDC_LOCATIONS) {
    COMBOBOXINFO info;
    ZeroMemory(&info, sizeof info);
    info.cbSize = sizeof info;
    RECT field = client;
    if (GetComboBoxInfo(control, &info)) field = info.rcItem;
    SIZE available = devicescreen::ShownFromCorner(control, field);
    SIZE needed = measure.Line(text, DT_NOPREFIX);
    needed.cy = std::min(needed.cy, available.cy);  // the field's height is the font's own
    return Fits(needed, available);
  }
  if (ClassOf(control) == L"Button") {
    RECT inside = {kButtonTextMargin, kButtonTextMargin, client.right - kButtonTextMargin,
                   client.bottom - kButtonTextMargin};
    SIZE available = devicescreen::ShownAroundCentre(control, inside);
    return Fits(measure.Line(text, 0), available);
  }
  LONG style = GetWindowLongW(control, GWL_STYLE);
  UINT flags = DT_EXPANDTABS | ((style & SS_NOPREFIX) != 0 ? DT_NOPREFIX : 0);
  SIZE available = devicescreen::ShownFromCorner(control, client);
  return Fits(measure.Wrapped(text, client.right, flags), available);
}

void ReportFit(HWND copy, int id, const std::wstring& text) {
  if (copy == nullptr || GetDlgItem(copy, id) == nullptr) return;
  Fit fit = MeasureText(copy, id, text);
  Say("fit\t" + std::to_string(id) + "\t" + (fit.clipped ? "clipped" : "fits") + "\t" +
      std::to_string(fit.needed.cx) + "x" + std::to_string(fit.needed.cy) + "\t" +
      std::to_string(fit.available.cx) + "x" + std::to_string(fit.available.cy) + "\t" +
      Field(text));
}

// --- what an installation left ------------------------------------------------------------------

void ReportFiles(const std::wstring& folder) {
  std::vector<std::pair<std::wstring, ULONGLONG>> files;
  ListFiles(folder, L"", 0, &files);
  std::sort(files.begin(), files.end());
  for (const auto& f : files) Say("file\t" + std::to_string(f.second) + "\t" + Field(f.first));
}

void ReportRegistry(const std::wstring& shortName) {
  std::wstring key = L"Software\\" + shortName;
  std::wstring shown = L"HKEY_LOCAL_MACHINE\\" + key + L"\\Path";
  HKEY handle = nullptr;
  std::wstring value;
  bool found = false;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) == ERROR_SUCCESS) {
    std::vector<WCHAR> data(kMaxText + 1, 0);
    DWORD type = 0;
    DWORD size = kMaxText * sizeof(WCHAR);
    if (RegQueryValueExW(handle, L"Path", nullptr, &type, (BYTE*)data.data(), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ) {
      value = data.data();
      found = true;
    }
    RegCloseKey(handle);
  }
  Say("registry\t" + Field(shown) + "\t" + (found ? Field(value) : "-"));
}

void ReportShortcut(const std::wstring& shortName) {
  WCHAR programs[MAX_PATH] = {0};
  if (!SHGetSpecialFolderPathW(nullptr, programs, CSIDL_PROGRAMS, FALSE)) return;
  std::wstring path = std::wstring(programs) + L"\\" + shortName + L".lnk";
  std::wstring target, arguments;
  bool found = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  if (found) {
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW* link = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IShellLinkW, reinterpret_cast<void**>(&link)))) {
      IPersistFile* file = nullptr;
      if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        if (SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
          WCHAR text[MAX_PATH] = {0};
          if (SUCCEEDED(link->GetPath(text, MAX_PATH, nullptr, 0))) target = text;
          WCHAR args[MAX_PATH] = {0};
          if (SUCCEEDED(link->GetArguments(args, MAX_PATH))) arguments = args;
        }
        file->Release();
      }
      link->Release();
    }
    if (SUCCEEDED(init)) CoUninitialize();
  }
  Say("shortcut\t" + Field(path) + "\t" + (found ? Field(target) + "\t" + Field(arguments) : "-"));
}

// --- the run -------------------------------------------------------------------------------------

struct Options {
  bool install = false;
  DWORD timeoutMs = kDefaultTimeoutS * 1000;
  std::wstring installer;
  std::wstring shortName;
  std::wstring statusText;
  DeviceScreen screen;  // --screen: the device's; else none
};

bool ParseOptions(int argc, wchar_t** argv, Options* options) {
  std::wstring screenSize, bar;
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a == L"--install") {
      options->install = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    std::wstring value = argv[++i];
    if (a == L"--timeout") {
      wchar_t* end = nullptr;
      unsigned long seconds = wcstoul(value.c_str(), &end, 10);
      if (value.empty() || *end != 0 || seconds == 0 || seconds > 3600) return false;
      options->timeoutMs = (DWORD)seconds * 1000;
    } else if (a == L"--installer") {
      if (!DecodeHex(value, &options->installer)) return false;
    } else if (a == L"--short-name") {
      if (!DecodeHex(value, &options->shortName)) return false;
    } else if (a == L"--status-text") {
      if (!DecodeHex(value, &options->statusText)) return false;
    } else if (a == L"--screen") {
      screenSize = value;
    } else if (a == L"--bar") {
      bar = value;
    } else {
      return false;
    }
  }
  if ((!screenSize.empty() || !bar.empty()) &&
      !devicescreen::ParseDeviceScreen(screenSize, bar, &options->screen)) {
    return false;
  }
  return !options->installer.empty();
}

// False when the copy cannot be given the device screen's geometry (nothing is reported then).
bool ReportFits(const Options& options, HWND dialog) {
  TemplateCopy copy(options.installer);
  if (copy.window() == nullptr) return true;
  if (options.screen.active() && !devicescreen::MakeFullScreen(copy.window(), options.screen)) {
    return false;
  }
  const int shown[] = {IDC_HEADING, IDC_INSTALL_TO, IDC_INSTALL, IDCANCEL};
  for (int id : shown) {
    HWND control = GetDlgItem(dialog, id);
    if (control != nullptr) ReportFit(copy.window(), id, TextOf(control));
  }
  for (const std::wstring& item : ListItems(GetDlgItem(dialog, IDC_LOCATIONS))) {
    ReportFit(copy.window(), IDC_LOCATIONS, item);
  }
  // The status line is empty until the installed program's first run; its text is given.
  if (!options.statusText.empty()) ReportFit(copy.window(), IDC_STATUS, options.statusText);
  return true;
}

// Presses Install, answers the outcome message box, and presses Cancel when the dialog stayed
// open (a failed installation).
int RunInstall(const Options& options, const InstallerProcess& installer, HWND dialog) {
  HWND combo = GetDlgItem(dialog, IDC_LOCATIONS);
  LRESULT selected = Send(combo, CB_GETCURSEL, 0, 0);
  std::vector<std::wstring> items = ListItems(combo);
  std::wstring folder =
      selected >= 0 && (size_t)selected < items.size() ? items[(size_t)selected] : L"";
  bool existed = !folder.empty() && GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES;
  Say("location\t" + Field(folder) + "\t" + (existed ? "existing" : "new"));
  Press(dialog, IDC_INSTALL);

  HWND box = installer.WaitForWindow(IsMessageBox, options.timeoutMs);
  if (box != nullptr) {
    Say("message\t" + Field(TextOf(box)) + "\t" + Field(MessageBoxText(box)));
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    DWORD code = 0;
    if (!installer.WaitForExit(kAfterMessageMs, &code) && installer.Running()) {
      Press(dialog, IDCANCEL);
    }
  } else if (installer.Running()) {
    return Fail("no message box appeared within the time limit after Install was pressed");
  }
  if (!folder.empty()) ReportFiles(folder);
  if (!options.shortName.empty()) {
    ReportRegistry(options.shortName);
    ReportShortcut(options.shortName);
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    Say("error\tusage: pocketsfx-preview-driver.exe [--install] [--timeout SECONDS] "
        "--installer HEX [--short-name HEX] [--status-text HEX] "
        "[--screen WIDTHxHEIGHT --bar PIXELS]");
    return 2;
  }
  INITCOMMONCONTROLSEX classes;
  classes.dwSize = sizeof classes;
  classes.dwICC = ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES;
  InitCommonControlsEx(&classes);

  InstallerProcess installer;
  if (!installer.Start(options.installer)) {
    return Fail("the installer could not be started (error " + std::to_string(GetLastError()) +
                ")");
  }
  HWND dialog = installer.WaitForWindow(IsInstallerDialog, options.timeoutMs);
  DWORD code = 0;
  if (dialog == nullptr) {
    if (installer.Running()) return Fail("the installer showed no dialog within the time limit");
    installer.WaitForExit(0, &code);
    Say("exit\t" + std::to_string((int)code));
    return 0;
  }
  devicescreen::ShellBars bars;
  if (options.screen.active()) {
    std::string desktop;
    if (!devicescreen::DesktopMatches(options.screen, &desktop)) {
      return Fail("Wine's desktop is " + desktop + ", not the screen's size");
    }
    if (!devicescreen::MakeFullScreen(dialog, options.screen)) {
      return Fail("the dialog did not take the screen's full-screen geometry");
    }
    if (!bars.Show(options.screen, TextOf(dialog))) return Fail("the shell's bars cannot be shown");
    devicescreen::PumpFor(kSettleMs / 2);
  }
  Settle(dialog);
  RECT r = {0, 0, 0, 0};
  GetWindowRect(dialog, &r);
  Say("dialog\t" + std::to_string(r.left) + "\t" + std::to_string(r.top) + "\t" +
      std::to_string(r.right - r.left) + "\t" + std::to_string(r.bottom - r.top));
  if (!ReportFits(options, dialog)) {
    return Fail("the dialog's copy did not take the screen's full-screen geometry");
  }
  Say("ready");
  WaitForLine();

  if (options.install) {
    int status = RunInstall(options, installer, dialog);
    if (status != 0) return status;
  } else {
    Press(dialog, IDCANCEL);
  }
  if (!installer.WaitForExit(options.timeoutMs, &code)) {
    return Fail("the installer did not end within the time limit");
  }
  Say("exit\t" + std::to_string((int)code));
  return 0;
}
