// The only header through which installer/, ziparchive/ and tools/ reach the system.
//
// On Windows it brings in the system headers and declares the few Windows CE / Windows Mobile
// services that desktop headers lack; platform/win32 implements those with a runtime lookup and
// a fallback. On the host (Linux) it declares the project's own types, constants and functions
// under the Win32 names, implemented by the simulated device in platform/host.
//
// Text: WCHAR is one UTF-16 code unit on both builds (wchar_t on Windows, char16_t on the host).
// WTEXT("...") gives a UTF-16 literal on both. Narrow paths are in the ANSI code page (CP_ACP):
// the Windows code page on Windows; on the host the simulated device's code page (UTF-8 while no
// device is open).
//
// Every operation sets the thread's last error with the Windows code a caller would see.
#ifndef POCKETSFX_PLATFORM_H
#define POCKETSFX_PLATFORM_H

#include <stddef.h>
#include <stdio.h>

#include "platform/common/portable.h"

#ifdef _WIN32
// ---------------------------------------------------------------------------------------------
// Windows
// ---------------------------------------------------------------------------------------------
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifdef _WIN32_WCE
#include "platform/win32/wince.h"
#else
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>
#endif

#define WTEXT(s) L##s

// Windows Mobile shell: full-screen dialog set-up (aygshell ordinal 56).
#ifndef SHIDIM_FLAGS
#define SHIDIM_FLAGS 0x0001
#endif
#ifndef SHIDIF_DONEBUTTON
#define SHIDIF_DONEBUTTON 0x0001
#define SHIDIF_SIZEDLG 0x0002
#define SHIDIF_SIZEDLGFULLSCREEN 0x0004
#define SHIDIF_SIPDOWN 0x0008
#define SHIDIF_FULLSCREENNOMENUBAR 0x0010
#define SHIDIF_EMPTYMENU 0x0020
#endif
#ifndef WS_EX_CAPTIONOKBTN
#define WS_EX_CAPTIONOKBTN 0x80000000L
#endif

typedef struct tagSHINITDLGINFO {
  DWORD dwMask;
  HWND hDlg;
  DWORD dwFlags;
} SHINITDLGINFO, *PSHINITDLGINFO;

#ifdef __cplusplus
extern "C" {
#endif
// Makes the dialog full-screen where the Windows Mobile shell exists; returns FALSE (and does
// nothing) where it does not.
BOOL PlatformSHInitDialog(PSHINITDLGINFO info);
// Creates a shortcut file at `shortcutPath` that starts `target` (a quoted or bare program path).
// On Windows CE this is the shell's own call; on desktop Windows a shell link is written.
BOOL PlatformSHCreateShortcut(LPWSTR shortcutPath, LPWSTR target);
// Storage-card search (note_prj ordinals 7 and 8). Where the library does not exist the start
// returns INVALID_HANDLE_VALUE: no card.
HANDLE PlatformFindFirstFlashCard(LPWIN32_FIND_DATAW findData);
BOOL PlatformFindNextFlashCard(HANDLE search, LPWIN32_FIND_DATAW findData);
// Special folders by CSIDL (38 program files, 2 Start-menu programs), never created.
BOOL PlatformSHGetSpecialFolderPath(HWND owner, LPWSTR path, int csidl, BOOL create);
// Common-controls initialisation (commctrl ordinal 1 / InitCommonControls).
void PlatformInitCommonControls(void);
#ifdef __cplusplus
}
#endif

#define SHInitDialog PlatformSHInitDialog
#define SHCreateShortcut PlatformSHCreateShortcut
#define FindFirstFlashCard PlatformFindFirstFlashCard
#define FindNextFlashCard PlatformFindNextFlashCard
#ifdef SHGetSpecialFolderPath
#undef SHGetSpecialFolderPath
#endif
#define SHGetSpecialFolderPath PlatformSHGetSpecialFolderPath

#else  // !_WIN32
// ---------------------------------------------------------------------------------------------
// Host: the simulated device
// ---------------------------------------------------------------------------------------------

#define WTEXT(s) u##s

typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef char CHAR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef unsigned int UINT;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef const BYTE* LPCBYTE;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef LONG LSTATUS;
typedef DWORD REGSAM;

typedef void* HANDLE;
typedef struct HWND__* HWND;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HRSRC__* HRSRC;
typedef void* HGLOBAL;
typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef struct HICON__* HICON;

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INVALID_FILE_ATTRIBUTES ((DWORD)0xFFFFFFFF)
#define INVALID_SET_FILE_POINTER ((DWORD)0xFFFFFFFF)

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

#define ERROR_SUCCESS 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_HANDLE_EOF 38L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_BAD_EXE_FORMAT 193L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_CONTROL_ID_NOT_FOUND 1421L
#define ERROR_REGISTRY_IO_FAILED 1016L
#define ERROR_CANTWRITE 1013L

#define CP_ACP 0
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008u

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
#define STILL_ACTIVE 259u

#define HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)
#define HKEY_USERS ((HKEY)(uintptr_t)0x80000003u)
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_DWORD 4u
#define REG_OPTION_NON_VOLATILE 0u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_READ 0x20019u
#define KEY_ALL_ACCESS 0xF003Fu

#define MAKEINTRESOURCEW(i) ((LPWSTR)(uintptr_t)((WORD)(i)))
#define IS_INTRESOURCE(p) ((((uintptr_t)(p)) >> 16) == 0)
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)

#define LOWORD(l) ((WORD)(((uintptr_t)(l)) & 0xFFFF))
#define HIWORD(l) ((WORD)((((uintptr_t)(l)) >> 16) & 0xFFFF))
#define MAKELONG(lo, hi) ((LONG)(((WORD)(lo)) | (((DWORD)((WORD)(hi))) << 16)))
#define MAKELPARAM(lo, hi) ((LPARAM)(DWORD)MAKELONG(lo, hi))
#define MAKEWPARAM(lo, hi) ((WPARAM)(DWORD)MAKELONG(lo, hi))

// Window styles and messages used by the installer and its dialog template.
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u
#define WS_CAPTION 0x00C00000u
#define WS_BORDER 0x00800000u
#define WS_VSCROLL 0x00200000u
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u
#define WS_DISABLED 0x08000000u
#define WS_EX_CAPTIONOKBTN 0x80000000u
#define DS_FIXEDSYS 0x0008u
#define DS_SETFONT 0x0040u
#define DS_SETFOREGROUND 0x0200u
#define SS_LEFT 0x0000u
#define SS_ICON 0x0003u
#define SS_NOPREFIX 0x0080u
#define SS_REALSIZEIMAGE 0x0800u
#define BS_PUSHBUTTON 0x0000u
#define BS_DEFPUSHBUTTON 0x0001u
#define CBS_DROPDOWNLIST 0x0003u
#define CBS_SORT 0x0100u

#define WM_NULL 0x0000u
#define WM_DESTROY 0x0002u
#define WM_PAINT 0x000Fu
#define WM_CLOSE 0x0010u
#define WM_QUIT 0x0012u
#define WM_SETTEXT 0x000Cu
#define WM_GETTEXT 0x000Du
#define WM_INITDIALOG 0x0110u
#define WM_COMMAND 0x0111u
#define WM_USER 0x0400u

#define IDOK 1
#define IDCANCEL 2

#define MB_OK 0x00000000u
#define MB_ICONERROR 0x00000010u
#define MB_ICONHAND MB_ICONERROR
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONWARNING 0x00000030u
#define MB_ICONINFORMATION 0x00000040u

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u

#define PBM_SETRANGE (WM_USER + 1)
#define PBM_SETPOS (WM_USER + 2)
#define PBM_GETPOS (WM_USER + 8)

#define CB_ERR (-1)
#define CB_GETCOUNT 0x0146u
#define CB_ADDSTRING 0x0143u
#define CB_GETCURSEL 0x0147u
#define CB_GETLBTEXT 0x0148u
#define CB_GETLBTEXTLEN 0x0149u
#define CB_SETCURSEL 0x014Eu
#define CBN_SELCHANGE 1
#define BN_CLICKED 0

#define CSIDL_PROGRAMS 0x0002
#define CSIDL_PROGRAM_FILES 0x0026

#define SHIDIM_FLAGS 0x0001u
#define SHIDIF_DONEBUTTON 0x0001u
#define SHIDIF_SIZEDLG 0x0002u
#define SHIDIF_SIZEDLGFULLSCREEN 0x0004u
#define SHIDIF_SIPDOWN 0x0008u
#define SHIDIF_FULLSCREENNOMENUBAR 0x0010u
#define SHIDIF_EMPTYMENU 0x0020u

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT;

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *LPMSG;

typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME;

// The Windows CE layout of the find record.
typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwOID;
  WCHAR cFileName[MAX_PATH];
} WIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;
typedef struct _STARTUPINFOW STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

typedef struct tagSHINITDLGINFO {
  DWORD dwMask;
  HWND hDlg;
  DWORD dwFlags;
} SHINITDLGINFO, *PSHINITDLGINFO;

// The host has one calling convention: a procedure the system calls back needs no mark.
#ifndef CALLBACK
#define CALLBACK
#endif
typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);

// Dialog template records, as stored in a RT_DIALOG resource (packed, 2-byte aligned items).
#pragma pack(push, 2)
typedef struct {
  DWORD style;
  DWORD dwExtendedStyle;
  WORD cdit;
  short x;
  short y;
  short cx;
  short cy;
} DLGTEMPLATE;
#pragma pack(pop)
typedef const DLGTEMPLATE* LPCDLGTEMPLATEW;

// --- process and module ---
DWORD GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size);
DWORD GetLastError(void);
void SetLastError(DWORD error);

// --- files and folders ---
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written,
               LPOVERLAPPED overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method);
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL CloseHandle(HANDLE handle);
DWORD GetFileAttributesW(LPCWSTR path);
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
BOOL RemoveDirectoryW(LPCWSTR path);
BOOL DeleteFileW(LPCWSTR path);
BOOL MoveFileW(LPCWSTR from, LPCWSTR to);

// --- text conversion (CP_ACP: the device's code page; UTF-8 while no device is open) ---
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR out,
                        int capacity);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR out,
                        int capacity, LPCSTR defaultChar, BOOL* usedDefault);

// --- registry ---
LONG RegCreateKeyExW(HKEY parent, LPCWSTR subKey, DWORD reserved, LPWSTR className,
                     DWORD options, REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                     LPDWORD disposition);
LONG RegOpenKeyExW(HKEY parent, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size);
LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, BYTE* data,
                      LPDWORD size);
LONG RegCloseKey(HKEY key);

// --- processes ---
BOOL CreateProcessW(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES process,
                    LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags, LPVOID environment,
                    LPCWSTR currentDirectory, LPSTARTUPINFOW startup,
                    LPPROCESS_INFORMATION info);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);

// --- resources ---
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
DWORD SizeofResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);

// --- dialogs, controls, message boxes, the message queue ---
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND owner,
                                DLGPROC procedure, LPARAM initParam);
BOOL EndDialog(HWND dialog, INT_PTR result);
HWND GetDlgItem(HWND dialog, int id);
BOOL SetWindowTextW(HWND window, LPCWSTR text);
int GetWindowTextW(HWND window, LPWSTR text, int capacity);
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL UpdateWindow(HWND window);
// Enables or disables input to a window (a disabled button cannot be pressed); returns nonzero
// when the window was disabled before.
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
HWND GetForegroundWindow(void);
BOOL PeekMessageW(LPMSG msg, HWND window, UINT first, UINT last, UINT remove);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);

// --- shell and device services ---
void InitCommonControls(void);
BOOL SHInitDialog(PSHINITDLGINFO info);
BOOL SHGetSpecialFolderPath(HWND owner, LPWSTR path, int csidl, BOOL create);
BOOL SHCreateShortcut(LPWSTR shortcutPath, LPWSTR target);
HANDLE FindFirstFlashCard(LPWIN32_FIND_DATAW findData);
BOOL FindNextFlashCard(HANDLE search, LPWIN32_FIND_DATAW findData);

#define PlatformInitCommonControls InitCommonControls

#endif  // _WIN32

// ---------------------------------------------------------------------------------------------
// Both builds
// ---------------------------------------------------------------------------------------------

// File streams through the layer, so that on the host a device path names the same file as it
// does for CreateFileW and DeleteFileW. `path` of PlatformFopen is a narrow (CP_ACP) path; the
// mode is a C mode string ("rb", "wb").
FILE* PlatformFopen(const char* path, const char* mode);
FILE* PlatformWfopen(const WCHAR* path, const WCHAR* mode);
// Closes a stream that was written: flushes what its buffer still holds, looks at its error
// flag, then closes it. Returns 0 when every byte written through the stream reached the file,
// EOF when a flush, an earlier write or the close failed (the last error then says why, for
// example 112 for a full storage). The stream is closed in every case. Every stream the stub
// writes ends here, never in a bare fclose: a runtime may let the close's own flush fail
// without reporting it.
int PlatformCloseWritten(FILE* stream);

// Creates the folder `path` (nonzero when it was made). `mode` is its permission mode where the
// platform has them: on the host as mkdir(2) takes it, with the process's umask. Windows has
// none: there this is CreateDirectoryW without security attributes.
BOOL PlatformCreateDirectory(const WCHAR* path, int mode);

// The device's temporary folder without a trailing separator: "\Temp" on a device (and on the
// simulated device), the user's temporary folder on desktop Windows. Returns FALSE when it does
// not fit `capacity` units (the output is then empty).
BOOL PlatformGetTempFolder(WCHAR* out, size_t capacity);

// UTF-16 string helpers. Bounded operations always terminate their output within `capacity`
// units (capacity must be at least 1) and return whether the whole text fitted.
size_t StrLenW(const WCHAR* s);
int StrCmpW(const WCHAR* a, const WCHAR* b);
const WCHAR* StrRChrW(const WCHAR* s, WCHAR c);
WCHAR* StrRChrW(WCHAR* s, WCHAR c);
const WCHAR* StrChrW(const WCHAR* s, WCHAR c);
WCHAR* StrChrW(WCHAR* s, WCHAR c);
bool StrCopyW(WCHAR* out, size_t capacity, const WCHAR* s);
bool StrCatW(WCHAR* out, size_t capacity, const WCHAR* s);

// Decodes the UTF-8 sequence at text[*pos], reading no byte at or after `end`. On success stores
// the code point and moves *pos past the sequence; an invalid, overlong, surrogate or truncated
// sequence returns false and moves *pos by one byte.
bool DecodeUtf8(const unsigned char* text, size_t end, size_t* pos, uint32_t* cp);

// Formatting into fixed buffers. Supported conversions: %s (a UTF-16 text for FormatW, a narrow
// text for FormatA), %S (the other kind: narrow for FormatW, UTF-16 for FormatA; converted as
// UTF-8 <-> UTF-16), %c (one unit/byte), %d, %u, %x, %ld, %lu, %%. The output is always terminated,
// cut at capacity - 1 units. Returns the length the whole text would have had (without the
// terminator), so a result >= capacity means it was cut; -1 for a bad format.
int FormatW(WCHAR* out, size_t capacity, const WCHAR* format, ...);
int FormatA(char* out, size_t capacity, const char* format, ...);

#endif  // POCKETSFX_PLATFORM_H
