// Shared internals of the simulated device (host build only). Not for use outside platform/host.
#ifndef POCKETSFX_PLATFORM_HOST_INTERNAL_H
#define POCKETSFX_PLATFORM_HOST_INTERNAL_H

#include "platform/host/device.h"
#include "platform/host/unicode.h"
#include "platform/platform.h"

#include <string>
#include <vector>

struct stat;

namespace hostdev {

// Extra Windows codes the layer reports that platform.h does not name.
enum : DWORD {
  kErrorNoMoreFiles = 18,
  kErrorNegativeSeek = 131,
  kErrorDiskFull = 112,
  kErrorDirectory = 267,  // "the directory name is invalid"
  kErrorCallNotImplemented = 120,
  kErrorInvalidFlags = 1004,
  kErrorBadPathname = 161,
  kErrorNotReady = 21,  // "the device is not ready": a storage card taken out
};

// Names as Windows compares them (names.cpp): a UTF-16 unit upper-cased by Unicode's simple
// upper-case mapping of the unit alone (the same for every locale; surrogates unchanged), and
// two names equal unit by unit after that.
char16_t UpcaseUnit(char16_t c);
bool SameNameNoCase(const std::u16string& a, const std::u16string& b);
// The file-name rules of the open device (device::Settings::names; the default rules while none
// is open), set when a device opens and closes.
void SetNameRules(const device::NameRules& rules);
const device::NameRules& CurrentNameRules();
device::NameRules DefaultNameRulesImpl();
// A UTF-16 unit as the device's file names compare it: upper-cased when its script folds under
// the rules, else itself; two file names the same name for the device.
char16_t FileNameUnit(char16_t c);
bool SameFileName(const std::u16string& a, const std::u16string& b);
// The error the device refuses a name holding code point `c` with; 0 when it takes it.
DWORD RefusedCharacterError(char32_t c);
// Whether the rules refuse a character beyond ASCII (so that a UTF-8 name must be decoded).
bool RefusesBeyondAscii();
// Applies the rules' trailing dots and blanks to one name (UTF-8) of a path: `last` for the
// path's last name, `folder` when that name is a folder's. Removes what they remove; returns
// ERROR_INVALID_NAME when they refuse it or nothing is left, else 0.
DWORD ApplyTrailingRules(std::string* name, bool last, bool folder);
// device::NameKey and device::FindRefusedNameUnit for given rules.
std::u16string NameKeyFor(const std::u16string& path, const device::NameRules& rules);
bool FindRefusedUnitFor(const std::u16string& path, const device::NameRules& rules, size_t* at,
                        DWORD* error);
// When no entry of host folder `folder` is spelt exactly `name` (UTF-8): the spelling of the
// entry whose name equals `name` as Windows compares names, the first in byte order when several
// do (host folders may hold names that differ in case only). False when there is none, or when
// the folder cannot be read.
bool FindNameInOtherCase(const std::string& folder, const std::string& name, std::string* found);
// Forgets what is known of folders (when a device opens or closes).
void ResetNames();

// The type of a folder entry as far as the kept folders know it.
enum class EntryType { kUnknown, kFolder, kLink, kOther };
// Brings the kept folders up to date with every change made on the host so far; called once at
// the start of every path resolution, before LookUpName.
void RefreshNames();
// Looks `name` up among the entries of host folder `folder`, kept (watched and read on first
// use) as FindNameInOtherCase keeps them: true with `*spelling` the entry's name (`name` itself
// when an entry is spelt so, else the one FindNameInOtherCase gives) and `*type`, or with
// `*spelling` empty when the folder holds no such entry. False when the folder cannot be kept
// (see names.cpp) or `name` is longer than a host name may be: the caller looks on the host.
bool LookUpName(const std::string& folder, const std::string& name, std::string* spelling,
                EntryType* type);
// Records the type of an entry that LookUpName gave as kUnknown, once the caller has looked at
// it on the host. (An entry's type changes only with an event that replaces the entry.)
void NoteEntryType(const std::string& folder, const std::string& spelling, EntryType type);

// Windows code for an errno value; `fallback` when there is no closer match.
DWORD ErrorFromErrno(int error, DWORD fallback = ERROR_ACCESS_DENIED);

// Windows code for a failed open/stat of `hostPath` with ENOENT: 3 when the parent folder is
// missing, otherwise 2.
DWORD NotFoundError(const std::string& hostPath);

// Maps a device path (with a device root) or a host path (without one), given as UTF-8 or
// UTF-16, to the host path it names. With a root the result is fully resolved: every existing
// component is followed to its real location and must lie inside the root, so that no `..` and
// no symbolic link lets an operation reach outside it. Returns false with the Windows code in
// `*error` (ERROR_ACCESS_DENIED for a path that leaves the root, ERROR_INVALID_NAME for a name
// Windows would refuse, ERROR_PATH_NOT_FOUND for an empty path).
//
// `facts` (when given) receives what the resolution found at the path's end, so that the
// operation need not stat the path again; kUnknown when it did not find out (no device root,
// the device root itself, a symbolic link at the end, or a host error other than "no such
// entry"), and the operation then looks on the host itself.
struct PathFacts {
  enum Kind { kUnknown, kMissing, kFolder, kFile };
  Kind kind = kUnknown;
  // For kMissing: a folder on the way is missing, or is a file (ERROR_PATH_NOT_FOUND, 3),
  // rather than the last name alone (ERROR_FILE_NOT_FOUND, 2).
  bool folderMissing = false;
  // Given by the caller (MapPath keeps it): the path's last name is a folder's
  // (CreateDirectoryW, RemoveDirectoryW), for the rules on trailing dots.
  bool lastIsFolder = false;
  // The Windows code for "nothing there", for kMissing.
  DWORD NotFound() const { return folderMissing ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND; }
};
bool MapPath(const std::string& path, std::string* hostPath, DWORD* error,
             PathFacts* facts = nullptr);
bool MapPathW(const WCHAR* path, std::string* hostPath, DWORD* error, PathFacts* facts = nullptr);
// MapPathW for a path argument of a platform call: a null path sets ERROR_INVALID_PARAMETER, a
// path that does not map sets the mapping's error; both return false.
bool MapPathArgument(const WCHAR* path, std::string* hostPath, PathFacts* facts = nullptr);
// Whether `hostPath` (a MapPath result) is the device root itself.
bool IsDeviceRoot(const std::string& hostPath);
// The device path (`\a\b`) of a MapPath result below the root; the host path itself otherwise.
std::string DevicePathOf(const std::string& hostPath);

// open(2) / stat(2) of a MapPath result. With a root, open never follows a symbolic link in the
// last component (MapPath has already resolved the ones that stay inside).
int OpenOnHost(const std::string& hostPath, int oflags, int mode);
int StatOnHost(const std::string& hostPath, struct stat* st);
// A stream on an open descriptor, which fclose closes (a stream that writes as the device's
// runtime closes it, device.cpp): with a large buffer of its own, every write it hands on to
// `hostPath` checked when `shortWrite` (a short-write fault applies to it, or its writes are
// counted); unbuffered while the fault at the n-th write is armed or writes are counted.
FILE* OpenStreamOnFd(int fd, const char* mode, bool shortWrite, const std::string& hostPath);
// The number of bytes (at most `count`) a write of `count` bytes to `hostPath` may put down under
// the short-write faults, which apply when `applies`; `count` when none is armed. Counts the write.
size_t AllowWrite(size_t count, bool applies, const std::string& hostPath);
// Counts a CreateDirectoryW call for the folder `devicePath` (while a device is open); true, with
// the fault line and the fault's code as the last error, when it is the call that fails.
bool CreateDirectoryFails(const std::string& devicePath);
// Whether `hostPath` lies below one of the faults' read-only folders, in a folder that exists. If
// so, records the fault line and sets ERROR_ACCESS_DENIED: the caller then fails without changing
// anything.
bool RefusedAsReadOnly(const std::string& hostPath);

// Transcript lines for changes to the device. RecordFileCreated also counts the file for the
// scripted driver's "after the n-th file" actions.
void RecordChange(const char* what, const std::string& hostPath);
void RecordFileCreated(const std::string& hostPath);
void RecordMove(const std::string& fromHost, const std::string& toHost);

// Kernel objects behind HANDLE values: files and processes. Every handle the layer gives out
// points at one of these; `magic` is checked before use.
struct HostObject {
  enum Kind { kFile = 1, kProcess = 2, kCardSearch = 3 };
  uint32_t magic;
  int kind;
};
const uint32_t kObjectMagic = 0x48444556u;  // "HDEV"

// Returns the object behind `handle` when it is one of ours of the given kind (0: any), else
// null. Objects are registered while they live.
HostObject* ObjectFromHandle(HANDLE handle, int kind);
void RegisterObject(HostObject* object);
void UnregisterObject(HostObject* object);
// Closes every handle still open (when the device closes).
void ReleaseAllObjects();
// Closes a process object (processes.cpp) / card search (shell.cpp); false when not one.
bool CloseProcessObject(HostObject* object);
bool CloseCardSearch(HostObject* object);

// The device state (device.cpp). One device per process; the program runs on one thread.
struct DeviceState {
  bool open = false;
  device::Settings settings;
  std::string root;      // resolved absolute host path, no trailing slash
  std::string modulePath;
  device::Faults faults;
  int64_t writeBudget = -1;  // bytes left under the short-write fault, -1 none
  std::vector<device::ProcessRecord> processes;
  std::vector<device::MessageBoxRecord> messageBoxes;
  std::vector<std::u16string> removedCards;  // storage cards taken out (see RemoveCard)
  device::Counts counted;                    // calls counted since the faults were set
};
DeviceState& State();

bool DeviceActive();  // a device root is set
// The page CP_ACP stands for: the device's (Settings::codePage) while one is open, else UTF-8.
UINT AnsiCodePage();
// Appends one transcript line (while a device is open; otherwise nothing is kept).
void Record(const std::string& line);
// A quoted text for transcript lines: "..." with \ \" and control characters escaped.
std::string Quote(const std::string& text);
std::string Hex32(uint32_t value);
// Whether a write to `hostPath` is subject to the short-write faults (or counted).
bool ShortWriteApplies(const std::string& hostPath);

// Window bookkeeping (windows.cpp): whether `hwnd` names a live window, and delivery of one
// message to its procedure.
bool IsLiveWindow(HWND hwnd);
// Whether `window` is `parent` or one of its controls.
bool IsSelfOrChild(HWND parent, HWND window);
// The open dialog, or null.
HWND ActiveDialog();
// How transcript lines name a live window: "dialog", or "control <id>" for one of a dialog's
// controls; "" when `hwnd` names no live window.
std::string WindowName(HWND hwnd);
LRESULT Deliver(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Called by PeekMessageW on every call, before it looks at the queue (the scripted driver's
// "after the n-th pump" actions are queued here), and for every file created on the device
// ("after the n-th file").
void OnPump();
void OnFileCreated();
// The settings' storage card that `name` names (in any case); false when there is none.
bool FindCard(const std::string& name, std::string* card);
// Takes out the storage card `card` (as FindCard gives it): every path on it then fails with
// ERROR_NOT_READY and the card search skips it.
void RemoveCard(const std::string& card);
// Whether `name` (one component) names a storage card that was taken out.
bool IsRemovedCard(const std::string& name);

// Per-subsystem state, loaded when a device opens and dropped when it closes.
bool LoadRegistry(std::string* error);  // registry.cpp
void ResetRegistry();
void ResetDialogs();    // windows.cpp
void ResetProcesses();  // processes.cpp

// When `data` points into one of the embedded resources, the number of bytes from there to the
// resource's end (resources.cpp).
bool ResourceBytesLeft(const void* data, size_t* size);

// Splits a command line into arguments as the Windows C runtime does (processes.cpp).
std::vector<std::string> SplitCommandLine(const std::string& text);

// Posts into the thread's queue (messages.cpp).
void QueueMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Takes the first queued message for the modal loop of `dialog` (any window when null).
bool TakeMessage(MSG* msg);

}  // namespace hostdev

#endif  // POCKETSFX_PLATFORM_HOST_INTERNAL_H
