// The simulated device: the host-only C++ interface through which tests, the pocketsfx tool and
// dry runs set up the device that the platform layer (platform.h) stands for on Linux, script
// its user, inject faults and read back what happened.
//
// Without an open device the layer works on host paths (backslashes read as slashes), message
// boxes print their caption and text on stderr and are answered IDOK, and nothing is recorded.
//
// With a device open (Device::Open):
//   - Every path given to the layer is a device path below the device root, a host folder:
//     `\Program Files\App`, `/Program Files/App` and mixed separators all name
//     <root>/Program Files/App. There is no current folder: a relative path counts from the root
//     too. A path that would leave the root fails with ERROR_ACCESS_DENIED (5) and touches
//     nothing: `..` above the root after normalisation, or a symbolic link inside the root that
//     resolves to somewhere outside it (also a dangling one). Names holding a character Windows
//     refuses in file names (control characters and < > : " | ? *) fail with
//     ERROR_INVALID_NAME (123). Narrow paths (PlatformFopen, CP_ACP) are UTF-8 and map the same.
//     Names are case-sensitive, as the host's file system is.
//   - A fresh device has `\Temp`, `\Program Files`, `\Windows\Start Menu\Programs` and the
//     storage-card folders of the settings (each created when missing).
//   - The registry lives in `<root>/registry.reg`, a REGEDIT4-style text file (see below), read
//     when the device opens and rewritten whenever a key handle is closed.
//   - Everything the user would see and everything the device changed is appended to the
//     transcript (see Transcript()).
//
// Registry file: the first line is "REGEDIT4", then for every key a blank line, the key in
// brackets ("[HKEY_LOCAL_MACHINE\Software\Quenlo]") and one line per value:
// "\"Path\"=\"\\\\Program Files\\\\Quenlo\"" for a REG_SZ value (backslash and quote escaped
// with a backslash), "\"N\"=dword:0000002a" for REG_DWORD and "\"B\"=hex(3):01,02" for any
// other type (hex(1) for a REG_SZ whose bytes are not a terminated UTF-16 text; "@" names the
// default value). Key names compare case-insensitively and keep the case they were created with.
// The text is UTF-8.
//
// Transcript: one UTF-8 line per event, in order. Lines the layer writes:
//   dialog "<caption>" style 0x........ (<n> controls)     a dialog was created
//   control <id> <class> "<text>"|#<ordinal> style 0x........ at <x>,<y> <cx>x<cy>
//                                                           one per control, in template order
//   dialog failed: <reason>                                 DialogBoxIndirectParamW returned -1
//   enddialog <result>                                      EndDialog was called
//   dialog closed <result>                                  the modal loop ended
//   text <id> "<text>"                                      SetWindowTextW/WM_SETTEXT on a control
//   caption "<text>"                                        ... on the dialog itself
//   list <id> add "<text>"                                  CB_ADDSTRING
//   list <id> select <index> "<text>"                       CB_SETCURSEL (-1: "")
//   progress <id> range <min>..<max>                        PBM_SETRANGE
//   progress <id> pos <n>                                   PBM_SETPOS
//   repaint <id>                                            UpdateWindow (0 = the dialog)
//   messagebox <icon> "<caption>" "<text>" -> IDOK          icon: none|error|question|warning|info
//   shinitdialog flags 0x..                                 SHInitDialog
//   initcommoncontrols                                      InitCommonControls
//   driver: select <id> <index> | press <id> | close        a scripted action was delivered
//   driver: script exhausted                                the dialog ended with -1 (see Script)
//   file created <path> | file deleted <path> | folder created <path> | folder removed <path>
//   file moved <from> -> <to>
//   registry set <key>\<name> = "<text>"  (or = dword:..., = hex(n):...)
//   registry key created <key>
//   shortcut <path> -> <contents>
//   process started <path> "<command line>"                 a host program really started
//   process exited <path> <code>
//   process recorded <path> "<command line>"                a PE image: recorded, not run
//   fault: <what>                                           an injected fault took effect
// Device paths appear with backslashes (`\Program Files\App\a.txt`).
#ifndef POCKETSFX_PLATFORM_HOST_DEVICE_H
#define POCKETSFX_PLATFORM_HOST_DEVICE_H

#include "platform/platform.h"

#include <stdint.h>

#include <string>
#include <vector>

namespace device {

struct Settings {
  // Host folder standing for the device's file system; created when missing. Required.
  std::string root;
  // Storage cards: names of folders of the root, in the order FindFirstFlashCard /
  // FindNextFlashCard return them (e.g. "Storage Card"). Each is created when missing.
  std::vector<std::string> storageCards;
  // What SHGetSpecialFolderPath reports (device paths, UTF-8) for CSIDL_PROGRAM_FILES (38) and
  // CSIDL_PROGRAMS (2). An empty text makes that identifier fail (0, ERROR_FILE_NOT_FOUND).
  std::string programFiles = "\\Program Files";
  std::string programs = "\\Windows\\Start Menu\\Programs";
  // Create the two special folders above on a fresh device (\Temp is always created).
  bool createSpecialFolders = true;
  // Device path (UTF-8) that GetModuleFileNameW reports for the running program; empty: the
  // call fails with 0 (ERROR_FILE_NOT_FOUND). Also settable later with SetModulePath.
  std::string modulePath;
};

// Opens the simulated device described by `settings`, replacing any open one (whose transcript,
// script and faults are forgotten). Returns false with a message in `*error` when the root
// cannot be made or read.
bool Open(const Settings& settings, std::string* error = nullptr);
// Closes the device: back to host paths; the transcript, script and faults are forgotten.
void Close();
bool IsOpen();
// The device root as an absolute, resolved host path ("" when no device is open).
std::string Root();
// Host path of a device path (UTF-8), as the layer maps it; false when it leaves the root.
bool HostPath(const std::string& devicePath, std::string* hostPath);

// The stub's own path for GetModuleFileNameW (device path with a device, host path without).
// Empty: unset, GetModuleFileNameW then fails with 0. Works with or without a device.
void SetModulePath(const std::string& path);

// --- transcript ---
// All lines so far, each ending in '\n'.
std::string Transcript();
std::vector<std::string> TranscriptLines();
// Writes the transcript to a host file; false when it cannot be written.
bool WriteTranscript(const std::string& hostPath);
void ClearTranscript();

// --- the scripted driver of dialogs ---
// A scripted action for the modal loop of DialogBoxIndirectParamW.
struct Action {
  enum Kind {
    kSelect,  // select item `index` of combo box `id` (CB_SETCURSEL, then WM_COMMAND
              // MAKEWPARAM(id, CBN_SELCHANGE) to the dialog)
    kPress,   // press button `id`: posts WM_COMMAND MAKEWPARAM(id, BN_CLICKED) to the dialog
    kClose,   // close the window: posts WM_CLOSE to the dialog
  };
  Kind kind;
  int id = 0;
  int index = 0;
  // 0: "at once" — delivered by the modal loop when its queue is empty, after every earlier
  // action. n > 0: "after the n-th pump" — posted when PeekMessageW has been called n times
  // since the dialog was created (so it arrives in the middle of work that pumps messages);
  // if the dialog is idle before that, the modal loop delivers it then (the moment has passed
  // from the program's point of view only when it pumps, so idle time does not wait).
  int afterPumps = 0;
};
Action Select(int comboId, int index, int afterPumps = 0);
Action Press(int buttonId, int afterPumps = 0);
Action CloseWindow(int afterPumps = 0);
// Sets the actions for the next dialog(s). Actions are used in order and consumed; a dialog that
// is still open when none is left ends with -1 (the transcript line "driver: script exhausted"),
// so a script that forgets to finish never hangs a test.
void SetScript(const std::vector<Action>& actions);
// Actions not used yet.
size_t PendingActions();
// Number of PeekMessageW calls since the current (or last) dialog was created.
uint64_t PumpCount();

// --- fault injection ---
// Every fault gives the Windows error code a caller would see; 0 / -1 means "no fault".
struct Faults {
  // Writes fall short once this many more bytes have been written (WriteFile and file streams
  // opened after the fault was set, for files whose device path contains `shortWritePath`, or
  // all files when it is empty). The short WriteFile fails with ERROR_DISK_FULL (112) after
  // writing what fit; a stream's fwrite returns a short count with errno ENOSPC. Later writes
  // write nothing.
  int64_t shortWriteAfter = -1;
  std::string shortWritePath;
  // RegSetValueExW returns this code and stores nothing (for the value named
  // `registryValueName` only, or every value when it is empty).
  LONG registryError = 0;
  std::string registryValueName;
  // CreateProcessW fails (returns 0) with this last error.
  DWORD processError = 0;
  // SHGetSpecialFolderPath returns 0 with this last error.
  DWORD specialFolderError = 0;
  // FindFirstFlashCard returns INVALID_HANDLE_VALUE with this last error.
  DWORD cardSearchError = 0;
};
void SetFaults(const Faults& faults);
Faults CurrentFaults();

// --- processes ---
struct ProcessRecord {
  std::string path;         // as given to CreateProcessW (device path, UTF-8)
  std::string commandLine;  // UTF-8
  bool ran = false;         // a host program really ran; false for a recorded PE image
  DWORD exitCode = 0;
};
std::vector<ProcessRecord> Processes();

// --- message boxes ---
struct MessageBoxRecord {
  std::string caption;
  std::string text;
  UINT type = 0;
};
std::vector<MessageBoxRecord> MessageBoxes();

// --- dialogs as created (for tests and dry runs) ---
struct ControlInfo {
  int id = 0;             // the template's 16-bit id, sign-extended (0xFFFF reads -1)
  // "button", "edit", "static", "listbox", "scrollbar", "combobox" (atoms 0x80 to 0x85) or
  // "msctls_progress32", whatever case the template spells it in.
  std::string className;
  std::string text;       // current text; empty when the title is an ordinal
  int titleOrdinal = -1;  // the template's title ordinal (a resource id, e.g. icon 101), or -1
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::vector<std::string> items;  // combo box items
  int selection = -1;              // combo box selection (CB_ERR = -1)
  int rangeMin = 0, rangeMax = 100, position = 0;  // progress bar
};
struct DialogInfo {
  std::string caption;
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  WORD pointSize = 0;
  std::string face;
  std::string className;  // the template's dialog class ("" for the default one)
  std::vector<ControlInfo> controls;
  bool open = false;
  INT_PTR result = 0;         // the value the dialog ended with (once it has ended)
  bool shInitDialog = false;  // SHInitDialog was called on it ...
  DWORD shInitFlags = 0;      // ... with these flags
};
// The dialog currently open, or the last one that was (controls as they were at its end).
// false when no dialog has been created since the device opened.
bool LastDialog(DialogInfo* info);
// Parses a dialog template without creating anything; `size` bounds the read (0: unknown).
// false for a template that cannot be parsed.
bool ParseTemplate(const void* dialogTemplate, size_t size, DialogInfo* info);

// --- resources ---
// The language of the program's resource `name` of `type` (MAKEINTRESOURCEW values or names, as
// for FindResourceW); false when there is none.
bool ResourceLanguage(LPCWSTR name, LPCWSTR type, WORD* language);

}  // namespace device

#endif  // POCKETSFX_PLATFORM_HOST_DEVICE_H
