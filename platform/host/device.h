// The simulated device: the host-only C++ interface through which tests, the pocketsfx tool and
// dry runs set up the device that the platform layer (platform.h) stands for on Linux, script
// its user, inject faults and read back what happened. One device per process; everything runs
// on the program's one thread.
//
// Without an open device the layer works on host paths (backslashes read as slashes), the
// temporary folder is the host's ($TMPDIR or /tmp), there is no storage card, the registry lives
// in memory only, message boxes print "caption: text" on stderr and are answered IDOK, and no
// transcript is kept.
//
// With a device open (device::Open):
//   - Every path given to the layer is a device path below the device root, a host folder:
//     `\Program Files\App`, `/Program Files/App` and mixed separators all name
//     <root>/Program Files/App; `\` is the root itself. There is no current folder: a relative
//     path counts from the root too. A path that would leave the root fails with
//     ERROR_ACCESS_DENIED (5) and touches nothing: `..` above the root after normalisation, or a
//     symbolic link inside the root that resolves to somewhere outside it (a dangling link is
//     refused too; links that stay inside are followed, and the last component is opened with
//     O_NOFOLLOW). Names are taken by the rules of Settings::names (a device profile's): a name
//     holding a character they refuse (by default the control characters and < > : " | ? *)
//     fails with that character's error (123 by default); a trailing dot or blank is kept,
//     removed or refused (123) as they say; a name or path longer than they allow fails with
//     ERROR_FILENAME_EXCED_RANGE (206).
//   - Names are case-insensitive (for the scripts the rules fold) and case-preserving, as on
//     Windows CE's file systems: a path
//     component names the existing file or folder that it matches in any case, and a new file
//     or folder gets the spelling it is created with (a file replaced keeps its spelling; one
//     deleted and made again takes the new one). Names compare as Windows compares them: each
//     UTF-16 unit upper-cased by Unicode's simple mapping, whatever the locale, with no
//     normalisation and no folding beyond the Basic Multilingual Plane. A folder of the host
//     may hold names that differ in case only (made beside the device): a device path then names
//     the one of its own spelling, else the first of them in byte order of their UTF-8 names.
//     MoveFileW onto the same file in another case gives it that spelling.
//   - The device has an ANSI code page (Settings::codePage, 1252 unless set otherwise): CP_ACP
//     in MultiByteToWideChar and WideCharToMultiByte converts in it, and so do the narrow paths
//     of PlatformFopen (decoded before they are split, so the trail byte of a double-byte
//     character is never a separator). Host file names below the root are the UTF-8 form of the
//     UTF-16 names, whatever the code page. Without a device CP_ACP is UTF-8, the host's own.
//   - A fresh device has `\Temp`, `\Program Files`, `\Windows\Start Menu\Programs` and the
//     storage-card folders of the settings (each created when missing).
//   - The registry lives in `<root>/registry.reg`, a REGEDIT4-style text file (see below), read
//     when the device opens and rewritten (whole, through a temporary file) by every call that
//     changes it (RegCreateKeyExW making a key, RegSetValueExW), before that call returns; a
//     second process opening the same root sees it. A change that cannot be saved is undone and
//     its call fails with ERROR_REGISTRY_IO_FAILED (1016), with a "registry not saved" line.
//   - Everything the user would see and everything the device changed is appended to the
//     transcript (see Transcript()).
//   - A storage card taken out by the scripted driver (Action::kRemoveCard) stops answering:
//     every path on it fails with ERROR_NOT_READY (21) and the card search skips it; its host
//     folder stays as it was. (A real device's card folder disappears, and a program that then
//     makes that folder makes an ordinary one in main memory; the simulated device refuses.)
//
// Windows conventions kept by the layer: every failure sets the thread's last error with the
// Windows code; success leaves it alone (so a caller that logs GetLastError() after clean-up
// calls still sees the failure's code), except where Windows itself sets it on success:
// CreateFileW (0, or ERROR_ALREADY_EXISTS for CREATE_ALWAYS/OPEN_ALWAYS on an existing file),
// SetFilePointer and GetFileSize (0). Registry functions return their code and leave the last
// error alone, as on Windows. MoveFileW never replaces an existing target (183).
//
// Processes: a host executable (ELF, or a script with "#!", with the execute permission) is
// really started through posix_spawn, never through a shell, with the arguments split from the
// command line by the Windows C runtime's rules; as on Windows CE the command line holds the
// arguments only (CreateProcessW(program, "-silent") hands the program the single argument
// "-silent"); without an application name its first token names the program. A PE image ("MZ")
// is recorded as started and as ended at once with exit code 0 (the device's program cannot run
// on the PC; "process recorded" says so) when ProgramStartError allows it on the device's
// processor (Settings::processor; any PE image when none is set); otherwise it fails with
// ERROR_BAD_EXE_FORMAT (193) and a "process refused" line naming the program and the processor
// simulated. With
// Settings::runHostPrograms false a host executable is refused instead, with
// ERROR_BAD_EXE_FORMAT (193) and a "process refused" line. Anything else fails with
// ERROR_BAD_EXE_FORMAT (193); a missing file with 2 (3 when its folder is missing); a file
// without the execute permission with 5. A program ended by a signal reports 128 + the signal.
//
// Shell services: SHGetSpecialFolderPath reports the settings' folders without creating them (an
// empty setting: the device has no such folder, the call fails with ERROR_FILE_NOT_FOUND and
// the transcript says so); SHCreateShortcut writes "<length of the target in UTF-16
// units>#<target>" (UTF-8), replacing an existing shortcut, and fails with ERROR_PATH_NOT_FOUND
// (3) when the folder is missing, or with ERROR_DISK_FULL (112) under the short-write fault; the
// storage-card search returns the settings' cards whose folders exist, in the settings' order,
// cFileName without a leading backslash, and releases its handle itself when FindNextFlashCard
// reports the end (ERROR_NO_MORE_FILES, 18).
//
// Dialogs: DialogBoxIndirectParamW parses a standard dialog template (bounded by the resource's
// size when the template is one of the program's resources), creates its controls (classes
// button, edit, static, listbox, scrollbar, combobox by atom or name, and msctls_progress32,
// which exists only after InitCommonControls since the device was opened), sends WM_INITDIALOG,
// records the dialog as the user first sees it (its "dialog" and "control" lines come after
// WM_INITDIALOG, with the texts it set; the template's own texts are never shown as if a user
// saw them, and a dialog that WM_INITDIALOG ended has no such lines) and runs the modal loop:
// queued messages first; when the queue is empty the scripted driver's next action; when the
// script is used up the dialog ends with -1. It returns -1 (and writes a
// "dialog failed" line) for a null or unparsable template or an unknown class. A WM_CLOSE the
// procedure leaves alone becomes a posted WM_COMMAND IDCANCEL, as the default dialog procedure
// does. Combo boxes keep items in call order unless CBS_SORT; CB_SETCURSEL out of range clears
// the selection and returns CB_ERR. Progress positions are clamped to the range. EnableWindow
// sets or clears WS_DISABLED in the window's style (a control whose template style holds it
// starts disabled); the scripted driver cannot press a disabled button. MessageBoxW records its
// owner and fails (0, ERROR_INVALID_WINDOW_HANDLE) for an owner that names no window.
//
// Registry file: the first line is "REGEDIT4", then for every key a blank line, the key in
// brackets ("[HKEY_LOCAL_MACHINE\Software\Quenlo]") and one line per value:
// "\"Path\"=\"\\\\Program Files\\\\Quenlo\"" for a REG_SZ value (backslash and quote escaped
// with a backslash), "\"N\"=dword:0000002a" for REG_DWORD, "\"B\"=hex:01,02" for REG_BINARY and
// "hex(<type in hex>):..." for any other type, also for a REG_SZ whose bytes are not a
// terminated UTF-16 text without control characters, so that the bytes stored are the bytes
// given. "@" names the default value. Key and value names compare as file names do (see above)
// and keep the case they were created with. The text is UTF-8. A file that cannot be read makes
// Open fail with the line number.
//
// Transcript: one UTF-8 line per event, in order, kept while a device is open. Texts are quoted
// with \\, \" and control characters escaped; device paths appear unquoted with backslashes.
//   dialog "<caption>" style 0x........ (<n> controls)     a dialog as the user first sees it,
//                                                           once WM_INITDIALOG has returned (the
//                                                           lines WM_INITDIALOG made come before)
//   control <id> <class> "<text>"|#<ordinal> style 0x........ at <x>,<y> <cx>x<cy>
//                                                           one per control, in template order,
//                                                           with its text at that moment
//   dialog failed: <reason>                                 DialogBoxIndirectParamW returned -1
//   enddialog <result>                                      EndDialog was called
//   dialog closed <result>                                  the modal loop ended
//   text <id> "<text>"                                      SetWindowTextW/WM_SETTEXT on a control
//   caption "<text>"                                        ... on the dialog itself
//   list <id> add "<text>"                                  CB_ADDSTRING
//   list <id> select <index> "<text>"                       CB_SETCURSEL or a driver selection
//                                                           (select -1 "" when cleared)
//   list <id> reset                                         CB_RESETCONTENT
//   progress <id> range <min>..<max>                        PBM_SETRANGE
//   progress <id> pos <n> [(given <m>)]                     PBM_SETPOS; the position shown, and
//                                                           the one asked for when it was clamped
//   repaint <id>                                            UpdateWindow (0 = the dialog)
//   messagebox <icon> owner <owner> "<caption>" "<text>" -> IDOK
//                                                           icon: none|error|question|warning|info;
//                                                           owner: none (no owner window),
//                                                           dialog, or control <id>
//   messagebox <icon> owner invalid "<caption>" "<text>" -> failed
//                                                           the owner named no window: MessageBoxW
//                                                           returned 0 (ERROR_INVALID_WINDOW_HANDLE)
//   enable <id> 0|1                                         EnableWindow (0 = the dialog): disabled
//                                                           (0) or enabled (1)
//   shinitdialog flags 0x..                                 SHInitDialog
//   initcommoncontrols                                      InitCommonControls
//   driver: select <id> <index> | press <id> | close | remove card <name> [(<note>)]
//                                                           a scripted action was posted (or,
//                                                           for a card, done); its note, if any
//   driver: <action>: no such button|combo box|item|card    an action that could not be done
//                                                           (skipped)
//   driver: press <id>: disabled                            a press of a disabled button: refused,
//                                                           as a disabled button cannot be clicked
//   driver: script exhausted                                the dialog ended with -1 (see SetScript)
//   file created <path> | file deleted <path> | folder created <path> | folder removed <path>
//   file moved <from> -> <to>
//   registry key created <key>
//   registry set <key>\<name> = "<text>"  (or = dword:..., = hex:..., = hex(n):...)
//   registry not saved (1016): <why>; key <key> not created | value <key>\<name> not set
//                                                           registry.reg could not be written
//   shortcut <path> -> <contents>
//   process started <path> "<command line>"                 a host program really started
//   process recorded <path> "<command line>"                a PE image: recorded, not run
//   process refused <path> "<command line>": a program of this PC (an ELF file or a "#!"
//     script), which this device does not run (193)         Settings::runHostPrograms is false
//   process refused <path> "<command line>": <what it is> (a PE for x86 (machine 0x014C),
//     Windows GUI); this device simulates the processor <processor>: <why> (193)
//                                                           ProgramStartError refuses it
//   process exited <path> <code>
//   fault: <what>                                           an injected fault took effect:
//     short write after <n> bytes |
//     the close of <path> lost its last <n> bytes (112)[ and reports success] | registry value <key>\<name> not written (<code>) |
//     process <path> not started (<code>) | special folder <csidl> not reported (<code>) |
//     storage-card search failed (<code>) | storage card \<name> removed (21) |
//     write <n> to <path> falls short: <k> of <m> bytes (112) |
//     folder <path> not created (<code>) | file <from> not moved (<code>) |
//     <path> not changed: read-only folder <folder> (5)
#ifndef POCKETSFX_PLATFORM_HOST_DEVICE_H
#define POCKETSFX_PLATFORM_HOST_DEVICE_H

#include "platform/host/unicode.h"
#include "platform/platform.h"

#include <stdint.h>

#include <string>
#include <vector>

namespace device {

// The rules by which the device's file system takes file and folder names: a device profile's
// [names] section (platform/host/profile.h). The defaults are the device of docs/
// simulated-device.md, which profiles/default.txt writes out.
struct NameRules {
  // What a name ending in a dot or a blank becomes: kept as given, removed (the name is made,
  // found and compared without it, as desktop Windows does), or refused (the call fails with
  // ERROR_INVALID_NAME, 123).
  enum Trailing { kKept, kRemoved, kRefused };
  struct RefusedChar {
    char32_t c;   // a code point, U+0001 up
    DWORD error;  // what the call fails with
  };
  // The characters no name may hold; every other character is taken (a UTF-16 unit that is half
  // of a surrogate pair is refused with 123 whatever the rules say: the host cannot hold it).
  std::vector<RefusedChar> refused;
  Trailing trailingDot = kKept;        // the last name of a path (a file "a.")
  Trailing trailingBlank = kKept;      // the last name of a path, file or folder ("a ")
  Trailing folderTrailingDot = kKept;  // a folder's name: made ("d."), or on the way ("d.\f")
  // Whether names that differ in case only name one file: for ASCII letters, for the other
  // letters of Latin script and every other script but Greek (measured with E-acute), and for
  // Greek (measured with sigma). Folded letters compare by Unicode's simple upper-case mapping.
  bool foldAscii = true, foldLatin1 = true, foldGreek = true;
  // The longest name (one component) and the longest full device path ("\\a\\b": a backslash
  // before every name), in UTF-16 units; a longer one fails with ERROR_FILENAME_EXCED_RANGE (206)
  // and touches nothing. By default no path is too long (32767, Windows' own bound): the
  // installer builds its paths in fields of 260 units and never hands the device a longer one.
  size_t maxName = 255;
  size_t maxPath = 32767;
};
// The default rules: U+0001 to U+001F and < > : " | ? * refused with 123, trailing dots and
// blanks kept, every case pair folded, names of 255 and paths of 32767 units.
NameRules DefaultNameRules();

// The special folders of a fresh Windows Mobile device, as SHGetSpecialFolderPath reports them
// for CSIDL_PROGRAM_FILES and CSIDL_PROGRAMS: the defaults of Settings below, and the folders the
// package author's tool places a package's entries below.
inline constexpr char16_t kProgramFilesFolder[] = u"\\Program Files";
inline constexpr char16_t kProgramsFolder[] = u"\\Windows\\Start Menu\\Programs";

struct Settings {
  // Host folder standing for the device's file system; created when missing. Required.
  std::string root;
  // Storage cards: names of folders of the root, in the order FindFirstFlashCard /
  // FindNextFlashCard return them (e.g. "Storage Card"). Each is created when missing.
  std::vector<std::string> storageCards;
  // What SHGetSpecialFolderPath reports (device paths, UTF-8) for CSIDL_PROGRAM_FILES (38) and
  // CSIDL_PROGRAMS (2). An empty text makes that identifier fail (0, ERROR_FILE_NOT_FOUND).
  std::string programFiles = hostdev::ToUtf8(kProgramFilesFolder);
  std::string programs = hostdev::ToUtf8(kProgramsFolder);
  // The temporary folder (PlatformGetTempFolder, where the installer takes setup.ini at
  // start-up), created on a fresh device.
  std::string temp = "\\Temp";
  // Create the two special folders above on a fresh device (\Temp is always created).
  bool createSpecialFolders = true;
  // Device path (UTF-8) that GetModuleFileNameW reports for the running program; empty: the
  // call fails with 0 (ERROR_FILE_NOT_FOUND). Also settable later with SetModulePath.
  std::string modulePath;
  // The device's ANSI code page: what CP_ACP means in MultiByteToWideChar and
  // WideCharToMultiByte and for the narrow paths of PlatformFopen. 1252 as on Western devices;
  // one of codepage::KnownPages() (Open fails for any other).
  unsigned codePage = 1252;
  // Whether CreateProcessW really starts a program of this PC (an ELF file or a "#!" script)
  // found on the device. false (dry runs): such a start fails with ERROR_BAD_EXE_FORMAT (193)
  // and the transcript says why, so that nothing from a package ever runs on the PC.
  bool runHostPrograms = true;
  // How the device's file system takes names (a profile's measured rules).
  NameRules names = DefaultNameRules();
  // The device's processor, as the machine field of a PE header names it: a PE image starts
  // only when ProgramStartError allows it on this processor (kProcessorAny: every PE image is
  // recorded as started, whatever it is built for). Dry runs set the installer's own machine.
  uint16_t processor = 0;
};

// Opens the simulated device described by `settings`, replacing any open one (whose transcript,
// script, faults, handles and common-controls initialisation are forgotten). Returns false with
// a message in `*error` when the root or its folders cannot be made, a storage-card name is not
// one folder name, or registry.reg cannot be read.
bool Open(const Settings& settings, std::string* error = nullptr);
// Closes the device: back to host paths; the transcript, script and faults are forgotten.
void Close();
bool IsOpen();
// The device root as an absolute, resolved host path ("" when no device is open).
std::string Root();
// Host path of a device path (UTF-8), as the layer maps it; false when it leaves the root.
bool HostPath(const std::string& devicePath, std::string* hostPath);
// The form by which a device of `rules` compares file and folder paths (names separated by a
// backslash or '/'): every UTF-16 unit of a folded script upper-cased by Unicode's simple
// mapping, and the trailing dots and blanks that the rules remove taken away (from the last name
// by trailingDot and trailingBlank, from the others by folderTrailingDot). Two paths name the
// same file on the device when their keys are equal. Works with or without a device.
std::u16string NameKey(const std::u16string& name, const NameRules& rules = DefaultNameRules());
// The names the device refuses: every path call given a file or folder name that holds one of
// these fails with ERROR_INVALID_NAME (123) and touches nothing. Refused are the control
// characters U+0000 to U+001F, the characters < > : " | ? *, and a UTF-16 unit that is half of a
// surrogate pair without its other half; a device of other `rules` refuses the characters
// they list, and a trailing dot or blank they refuse. True when `path` (UTF-16, its names
// separated by a backslash or '/') holds such a unit, with the first one's index in `*at`
// (and, when given, the error the device fails with in `*error`). Works with or without a
// device.
bool FindRefusedNameUnit(const std::u16string& path, size_t* at,
                         const NameRules& rules = DefaultNameRules(), DWORD* error = nullptr);
// The longest file or folder name the simulated device holds: its folders are host folders,
// whose names take at most 255 bytes of UTF-8 (NAME_MAX). A path call given a longer name fails
// with ERROR_FILENAME_EXCED_RANGE (206) and touches nothing, where a device's own file system
// takes names of up to 255 UTF-16 units.
const size_t kMaxHostNameBytes = 255;
// The first name of `path` (names separated by a backslash or '/') longer than
// kMaxHostNameBytes in UTF-8, in `*name`; false when there is none.
bool FindNameTooLongForHost(const std::u16string& path, std::u16string* name);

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
    kSelect,      // select item `index` of combo box `id` (CB_SETCURSEL, then WM_COMMAND
                  // MAKEWPARAM(id, CBN_SELCHANGE) to the dialog)
    kPress,       // press button `id`: posts WM_COMMAND MAKEWPARAM(id, BN_CLICKED) to the
                  // dialog; IDOK is the caption's OK button when the template's extended style
                  // (WS_EX_CAPTIONOKBTN) or SHInitDialog (SHIDIF_DONEBUTTON) gave it one
    kClose,       // close the window: posts WM_CLOSE to the dialog
    kRemoveCard,  // take out the storage card `card` (a name of Settings::storageCards): from
                  // now on every path on it fails with ERROR_NOT_READY (21) and the card
                  // search no longer lists it; its folder and files stay on the host
  };
  Kind kind;
  int id = 0;
  int index = 0;
  std::string card;
  // When the action comes (at most one of the two counts is set):
  //  - both 0: "at once" — carried out by the modal loop when its queue is empty, after every
  //    earlier action;
  //  - afterPumps n > 0: "after the n-th pump" — when PeekMessageW has been called n times
  //    since the dialog was created (so it arrives in the middle of work that pumps messages);
  //  - afterFiles n > 0: "after the n-th file" — as soon as the n-th file has been created on
  //    the device since the dialog was created (a "file created" line; an extraction deletes
  //    each target first, so every file it writes counts). The press is then queued while
  //    that file is being written, and the program's next pump (inside that file's
  //    extraction, or before the next one) delivers it.
  // If the dialog is idle before the moment comes, the modal loop carries the action out then
  // (the moment has passed from the program's point of view only when it pumps or writes, so
  // idle time does not wait).
  int afterPumps = 0;
  int afterFiles = 0;
  // Said in the action's driver line: "driver: press 2 (<note>)".
  std::string note;
};
Action Select(int comboId, int index, int afterPumps = 0);
Action Press(int buttonId, int afterPumps = 0);
Action CloseWindow(int afterPumps = 0);
Action RemoveCard(const std::string& name);
// `action` "after the n-th file" (see Action::afterFiles).
Action AfterFiles(Action action, int files);
// `action` with a note for its driver line.
Action Noted(Action action, const std::string& note);
// Sets the actions for the next dialog(s). Actions are used in order and consumed; a dialog that
// is still open when none is left ends with -1 (the transcript line "driver: script exhausted"),
// so a script that forgets to finish never hangs a test.
void SetScript(const std::vector<Action>& actions);
// Actions not used yet.
size_t PendingActions();
// Number of PeekMessageW calls since the current (or last) dialog was created (calls made while
// no dialog is open are not counted and trigger nothing).
uint64_t PumpCount();

// --- fault injection ---
// Every fault gives the Windows error code a caller would see; 0 / -1 means "no fault".
struct Faults {
  // Writes fall short once this many more bytes have been written (WriteFile, file streams
  // opened after the fault was set and shortcut files, for files whose device path contains
  // `shortWritePath`, or all files when it is empty): a full device. The short WriteFile fails
  // with ERROR_DISK_FULL (112) after writing what fit; SHCreateShortcut fails with 112 and leaves
  // no file. A file stream keeps its buffer, as the device's runtime does: fwrite returns the
  // full count while its bytes fit the buffer, and they are lost when the buffer is flushed onto
  // the full storage (what fit is written). A flush by a full buffer makes fwrite return a short
  // count; fflush returns EOF; both set the stream's error flag, errno ENOSPC and the last error
  // 112. fclose, like Windows' C runtime, does not report a failure of its own flush: it returns
  // 0 unless the error flag was set before it ("fault: the close of ..." says what it lost).
  // Later writes write nothing. (registry.reg is not counted: the registry has faults of its
  // own.)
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
  // The storage-card search reports these names, in order and as they stand (empty names
  // included, no folder needed), instead of the settings' cards; each one reported is a
  // "fault: storage-card search reports "<name>"" line. Empty list: no fault.
  std::vector<std::string> cardNames;

  // Faults at the n-th call, so that a sweep can put one at each call in turn: a first run with
  // countWrites learns the calls (Counted()), then one run per position. Counting starts when the
  // faults are set.
  //
  // The write that falls short: the `shortWriteAt`-th write from now (1 is the next one) puts
  // down half of its bytes (rounded down) and fails as under shortWriteAfter (ERROR_DISK_FULL,
  // 112; a stream's fwrite returns the short count with errno ENOSPC; SHCreateShortcut leaves no
  // file); the writes before and after it are whole. A write is one WriteFile call, one write
  // that a file stream hands to the device, or one shortcut file, of at least one byte, to a file
  // opened after the faults were set whose device path contains `shortWritePath` (every file when
  // it is empty). While shortWriteAt or countWrites is set, the file streams opened are
  // unbuffered, so that each fwrite is one write.
  int64_t shortWriteAt = 0;
  // Counts writes without a fault (for the first run of a sweep).
  bool countWrites = false;
  // The `createDirectoryFailsAt`-th CreateDirectoryW call from now (1 is the next one; calls of
  // PlatformCreateDirectory, which is CreateDirectoryW on a device, count too) fails with
  // `createDirectoryError` and creates nothing; the other calls are not affected. Every call on a
  // device counts, also one that would fail anyway.
  int64_t createDirectoryFailsAt = 0;
  DWORD createDirectoryError = 112;  // ERROR_DISK_FULL
  // MoveFileW fails with this code and moves nothing.
  DWORD moveError = 0;
  // Folders (device paths) whose contents cannot be changed, as on a read-only medium: creating,
  // opening for writing, deleting or moving a file, creating or removing a folder, or writing a
  // shortcut anywhere below one of them fails with ERROR_ACCESS_DENIED (5); reading is not
  // affected, and neither is the folder itself or anything beside it. A call that fails anyway
  // fails as it would without the fault: a file that does not exist cannot be deleted (2), nothing
  // can be made in a folder that does not exist (3), a folder that exists cannot be created (183).
  // Handles opened for writing before the fault was set write on. (registry.reg, at the root, is
  // never read-only: the registry has faults of its own.)
  std::vector<std::string> readOnlyFolders;
};
void SetFaults(const Faults& faults);
Faults CurrentFaults();

// The calls counted since the faults were last set, in order.
struct Counts {
  // The device path of each write (see Faults::shortWriteAt), counted while shortWriteAt or
  // countWrites is set.
  std::vector<std::string> writes;
  // The device path of each CreateDirectoryW call while a device is open (as given when it names
  // no place on the device).
  std::vector<std::string> folders;
};
Counts Counted();

// --- processes ---
// The machine values of PE headers that the device's rule knows.
const uint16_t kProcessorAny = 0;
const uint16_t kMachineI386 = 0x014C;
const uint16_t kMachineArm = 0x01C0;
const uint16_t kMachineThumb = 0x01C2;
const uint16_t kMachineArmNt = 0x01C4;  // Thumb-2 for desktop Windows on ARM; no CE loads it
const uint16_t kMachineAmd64 = 0x8664;
const uint16_t kMachineArm64 = 0xAA64;
// PE subsystems.
const uint16_t kSubsystemWindowsGui = 2;
const uint16_t kSubsystemWindowsCui = 3;
const uint16_t kSubsystemWindowsCeGui = 9;

// What the loader reads of a program file's headers before it starts it: the DOS header's
// "MZ" and e_lfanew (offset 60), "PE\0\0" there, the COFF header's machine (+4) and optional
// header size (+20), and from the optional header (+24) its magic (0x10B PE32, 0x20B PE32+), the
// subsystem version (+48, +50) and the subsystem (+68).
struct ProgramHeaders {
  bool pe = false;        // all of the above are present
  std::string notPe;      // when !pe: why not ("it does not begin with MZ", ...)
  uint16_t machine = 0;
  bool pe32Plus = false;  // a 64-bit image (magic 0x20B)
  uint16_t subsystem = 0;
  uint16_t subsystemMajor = 0, subsystemMinor = 0;
};
// True for the machines of a Windows CE handheld's processor: ARM (0x01C0) or Thumb (0x01C2).
bool IsArmMachine(uint16_t machine);
// A 16-bit header value as the messages show it: "0x01C0".
std::string Hex4(unsigned value);
// Reads the headers from the first `size` bytes of a program file.
ProgramHeaders ReadProgramHeaders(const uint8_t* bytes, size_t size);
// "ARM", "Thumb", "x86", "x64", ... or "machine 0x1234" for one without a name here.
std::string MachineName(uint16_t machine);
// "Windows CE GUI", "Windows GUI", "Windows console", ... or "subsystem <n>".
std::string SubsystemName(uint16_t subsystem);
// "a PE for x86 (machine 0x014C), Windows GUI"; for a file that is no PE image, "not a PE
// image (<why>)".
std::string DescribeProgramHeaders(const ProgramHeaders& headers);
// The device's rule for starting a program: 0 when a device whose processor is `processor`
// starts it, else ERROR_BAD_EXE_FORMAT (193) with the reason in `*why`:
//   - a file that is no PE image fails on every device (kProcessorAny: one that does not begin
//     with "MZ"; the host tests' images are "MZ" and a few bytes);
//   - on an ARM device (processor ARM or Thumb, as a Windows CE handheld) a PE image starts
//     only when it is built for ARM or Thumb (machine 0x01C0 or 0x01C2) with the Windows CE
//     subsystem (9);
//   - on an x86 device (processor 0x014C, the desktop build's Windows) only when it is built for
//     x86 (machine 0x014C);
//   - on a device of another processor only when its machine is that processor.
DWORD ProgramStartError(const ProgramHeaders& headers, uint16_t processor, std::string* why);
// The processor a device of `processor` is called in messages: "ARM (the installer's machine
// 0x01C0)".
std::string ProcessorDescription(uint16_t processor);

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
  std::string owner;  // as in the transcript line: "none", "dialog" or "control <id>"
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
// The instance handle of the program on the simulated device (0x00400000, the image base of a
// Windows program). FindResourceW finds the program's resources with it or with null; in any
// other module it finds nothing and fails with ERROR_RESOURCE_DATA_NOT_FOUND (1812), as Windows
// does for an address without an image. LoadResource and SizeofResource go by the resource
// handle alone.
HINSTANCE ProgramInstance();
// The language of the program's resource `name` of `type` (MAKEINTRESOURCEW values or names, as
// for FindResourceW); false when there is none.
bool ResourceLanguage(LPCWSTR name, LPCWSTR type, WORD* language);

}  // namespace device

#endif  // POCKETSFX_PLATFORM_HOST_DEVICE_H
