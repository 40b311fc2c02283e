// pocketsfx-preview-driver.exe: the Windows side of `pocketsfx preview`. It runs inside the same
// Wine session as the installer it drives, and drives it from outside as a user would, through
// the window system only:
//
//   pocketsfx-preview-driver.exe [--install] [--timeout SECONDS] --installer HEX
//                                [--short-name HEX] [--status-text HEX]
//                                [--screen WIDTHxHEIGHT --bar PIXELS] [--fonts HEX]
//
// --fonts sets up the fonts of the dialog: a first line naming the face that draws the
// template's face (empty: Wine's own, Tahoma), then lines of "file,face" entries naming fonts
// that the dialog's font is to fall back on for characters it lacks. The driver writes them into
// the prefix's registry (the face as the substitute of MS Shell Dlg and MS Shell Dlg 2, the
// entries as the font links of the dialog's font), then runs a second driver without the option,
// in which they hold (font_links.h).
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
//   fit <id> missing <needed> <available> <text> <code point>
//                                                 neither the control's font nor a font linked
//                                                 to it has a glyph for the character <code
//                                                 point> (hexadecimal), the first such of <text>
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
#include <cstdio>
#include <string>
#include <vector>

//
// This file holds the options and the run; the lines it writes (driver_lines.h), the measuring
// (text_fit.h), the report of an installation (installation_report.h), the font set-up
// (font_setup.h, font_links.h), the device's screen (device_screen.h) and the driving of another
// process's windows (dialog_driving.h) are files of their own.
#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "installer/installer_dialog.h"  // the control ids of template 103
#include "tools/preview/driver/device_screen.h"
#include "tools/preview/driver/dialog_driving.h"
#include "tools/preview/driver/driver_lines.h"
#include "tools/preview/driver/font_setup.h"
#include "tools/preview/driver/installation_report.h"
#include "tools/preview/driver/text_fit.h"

namespace {

using namespace dialogdriving;
using namespace previewdriver;
using devicescreen::DeviceScreen;

// Bounds of the waits (beside those of dialog_driving.h): the pause that lets a shown dialog
// finish painting, and the wait after the outcome message box.
const DWORD kSettleMs = 700;
const DWORD kAfterMessageMs = 3000;
const DWORD kDefaultTimeoutS = 60;

// Lets the installer's thread handle what is queued (painting included).
void Settle(HWND window) {
  Send(window, WM_NULL, 0, 0);
  Sleep(kSettleMs);
  Send(window, WM_NULL, 0, 0);
}

struct Options {
  bool install = false;
  DWORD timeoutMs = kDefaultTimeoutS * 1000;
  std::wstring installer;
  std::wstring shortName;
  std::wstring statusText;
  DeviceScreen screen;  // --screen: the device's; else none
  std::wstring fonts;  // --fonts: the dialog's face, then "file,face" lines; empty: none given
};


// The command line into `*options`; false for a usage error.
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
    } else if (a == L"--fonts") {
      if (!DecodeHex(value, &options->fonts) || options->fonts.empty()) return false;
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
        "[--screen WIDTHxHEIGHT --bar PIXELS] [--fonts HEX]");
    return 2;
  }
  INITCOMMONCONTROLSEX classes;
  classes.dwSize = sizeof classes;
  classes.dwICC = ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES;
  InitCommonControlsEx(&classes);
  if (!options.fonts.empty()) return SetUpFontsAndRun(options.fonts, options.installer, argc, argv);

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
