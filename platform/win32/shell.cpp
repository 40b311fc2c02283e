// The Windows CE / Windows Mobile shell and device services, reached at run time so that the
// same program runs where they are missing (desktop Windows, Wine) and falls back there.
#include <string.h>

#include "platform/platform.h"
#include "platform/win32/libraries.h"

#ifndef _WIN32_WCE
#include <objbase.h>
#include <shobjidl.h>
#endif

// The system's own special-folder call: a UTF-16 function on both systems, exported by
// Windows CE's coredll without the W suffix.
#ifdef _WIN32_WCE
#undef SHGetSpecialFolderPath
#define SYSTEM_SPECIAL_FOLDER_PATH SHGetSpecialFolderPath
#else
#define SYSTEM_SPECIAL_FOLDER_PATH SHGetSpecialFolderPathW
#endif

namespace {

#ifdef _WIN32_WCE
// On Windows CE the caller's find record is the one the storage-card search fills.
typedef WIN32_FIND_DATAW CeFindData;
#else
// The find record as the Windows CE storage-card search fills it. Desktop Windows declares
// WIN32_FIND_DATAW with two reserved words and an alternate name where Windows CE has the
// object identifier, so the card search gets this record and the caller's record is filled from
// it.
struct CeFindData {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwOID;
  WCHAR cFileName[MAX_PATH];
};
// The Windows CE find record's layout.
PSFX_STATIC_ASSERT(offsetof(CeFindData, dwOID) == 36, ce_find_data_object_id_at_36);
PSFX_STATIC_ASSERT(offsetof(CeFindData, cFileName) == 40, ce_find_data_name_at_40);
PSFX_STATIC_ASSERT(sizeof(CeFindData) == 560, ce_find_data_is_560_bytes);
// The fields before the object identifier lie where the desktop record has them.
PSFX_STATIC_ASSERT(offsetof(WIN32_FIND_DATAW, dwReserved0) == offsetof(CeFindData, dwOID),
                   desktop_find_data_agrees_up_to_the_object_identifier);
#endif

typedef BOOL(WINAPI* SHInitDialogFn)(PSHINITDLGINFO);
typedef HANDLE(WINAPI* FindFirstFlashCardFn)(CeFindData*);
typedef BOOL(WINAPI* FindNextFlashCardFn)(HANDLE, CeFindData*);
typedef void(WINAPI* InitCommonControlsFn)(void);
typedef BOOL(WINAPI* InitCommonControlsExFn)(const INITCOMMONCONTROLSEX*);
typedef BOOL(WINAPI* SHCreateShortcutFn)(LPWSTR, LPWSTR);

const WORD kSHInitDialogOrdinal = 56;
const WORD kFindFirstFlashCardOrdinal = 7;
const WORD kFindNextFlashCardOrdinal = 8;
const WORD kInitCommonControlsOrdinal = 1;

// The library that answered the last storage-card search start; its continuation must come from
// the same library.
HMODULE g_CardLibrary;

// The records agree up to the object identifier (desktop Windows has its first reserved word
// there): those bytes are copied as they are, the name as a terminated text, and every other
// field of the receiving record is zero.
void CopyFromCe(const CeFindData& from, WIN32_FIND_DATAW* to) {
#ifdef _WIN32_WCE
  *to = from;
#else
  *to = WIN32_FIND_DATAW();
  memcpy(to, &from, offsetof(CeFindData, dwOID));
  StrCopyW(to->cFileName, MAX_PATH, from.cFileName);
#endif
}

void CopyToCe(const WIN32_FIND_DATAW& from, CeFindData* to) {
#ifdef _WIN32_WCE
  *to = from;
#else
  *to = CeFindData();
  memcpy(to, &from, offsetof(CeFindData, dwOID));
  StrCopyW(to->cFileName, MAX_PATH, from.cFileName);
#endif
}

#ifndef _WIN32_WCE
typedef HRESULT(WINAPI* CoInitializeExFn)(LPVOID, DWORD);
typedef HRESULT(WINAPI* CoCreateInstanceFn)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
typedef void(WINAPI* CoUninitializeFn)(void);

// The three identifiers the shell link needs, defined here: taking them from the toolchain's
// libuuid links in every identifier of the object that holds them (about 40 KB).
const GUID kClsidShellLink = {0x00021401, 0x0000, 0x0000,
                              {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID kIidShellLinkW = {0x000214F9, 0x0000, 0x0000,
                             {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID kIidPersistFile = {0x0000010B, 0x0000, 0x0000,
                              {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

DWORD ErrorFromHresult(HRESULT hr) {
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return HRESULT_CODE(hr);
  if (hr == E_OUTOFMEMORY) return ERROR_NOT_ENOUGH_MEMORY;
  if (hr == E_INVALIDARG) return ERROR_INVALID_PARAMETER;
  if (hr == E_ACCESSDENIED) return ERROR_ACCESS_DENIED;
  return ERROR_GEN_FAILURE;
}

// A desktop shell link (.lnk) at `shortcutPath` that starts `program` with `arguments` (may be
// empty). Returns 0 on success or the Windows error code.
DWORD WriteShellLink(const WCHAR* shortcutPath, const WCHAR* program, const WCHAR* arguments) {
  HMODULE ole = Win32LoadSystemLibrary(L"ole32.dll");
  if (ole == NULL) return ERROR_NOT_SUPPORTED;
  CoInitializeExFn coInitializeEx =
      Win32ExportAs<CoInitializeExFn>(Win32FindExport(ole, "CoInitializeEx"));
  CoCreateInstanceFn coCreateInstance =
      Win32ExportAs<CoCreateInstanceFn>(Win32FindExport(ole, "CoCreateInstance"));
  CoUninitializeFn coUninitialize =
      Win32ExportAs<CoUninitializeFn>(Win32FindExport(ole, "CoUninitialize"));
  if (coInitializeEx == NULL || coCreateInstance == NULL || coUninitialize == NULL) {
    return ERROR_NOT_SUPPORTED;
  }

  HRESULT init = coInitializeEx(NULL, COINIT_APARTMENTTHREADED);
  // S_FALSE: already initialised on this thread (still to be balanced); RPC_E_CHANGED_MODE:
  // initialised otherwise by someone else, usable but not ours to end.
  if (FAILED(init) && init != RPC_E_CHANGED_MODE) return ErrorFromHresult(init);

  IShellLinkW* link = NULL;
  IPersistFile* file = NULL;
  HRESULT hr = coCreateInstance(kClsidShellLink, NULL, CLSCTX_INPROC_SERVER, kIidShellLinkW,
                                reinterpret_cast<void**>(&link));
  if (SUCCEEDED(hr)) hr = link->SetPath(program);
  if (SUCCEEDED(hr) && arguments[0] != 0) hr = link->SetArguments(arguments);
  if (SUCCEEDED(hr)) hr = link->QueryInterface(kIidPersistFile, reinterpret_cast<void**>(&file));
  if (SUCCEEDED(hr)) hr = file->Save(shortcutPath, TRUE);
  DWORD error = SUCCEEDED(hr) ? 0 : ErrorFromHresult(hr);
  if (file != NULL) file->Release();
  if (link != NULL) link->Release();
  if (SUCCEEDED(init)) coUninitialize();
  // The shell link reports a missing folder in its own way on some systems; the file is what
  // counts.
  if (error == 0 && GetFileAttributesW(shortcutPath) == INVALID_FILE_ATTRIBUTES) {
    error = ERROR_PATH_NOT_FOUND;
  }
  return error;
}
#else
// Windows CE writes its shortcuts with SHCreateShortcut; there is no second way.
DWORD WriteShellLink(const WCHAR*, const WCHAR*, const WCHAR*) { return ERROR_NOT_SUPPORTED; }
#endif

}  // namespace

extern "C" {

BOOL PlatformSHInitDialog(PSHINITDLGINFO info) {
  if (info == NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HMODULE shell = Win32LoadSystemLibrary(L"aygshell.dll");
  if (shell == NULL) return FALSE;
  SHInitDialogFn initDialog =
      Win32ExportAs<SHInitDialogFn>(Win32FindExportOrdinal(shell, kSHInitDialogOrdinal));
  if (initDialog == NULL) return FALSE;
  return initDialog(info) ? TRUE : FALSE;
}

HANDLE PlatformFindFirstFlashCard(LPWIN32_FIND_DATAW findData) {
  if (findData == NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  *findData = WIN32_FIND_DATAW();
  g_CardLibrary = NULL;
  HMODULE cards = Win32LoadSystemLibrary(L"note_prj.dll");
  FindFirstFlashCardFn findFirst =
      cards == NULL ? NULL
                       : Win32ExportAs<FindFirstFlashCardFn>(
                             Win32FindExportOrdinal(cards, kFindFirstFlashCardOrdinal));
  if (findFirst == NULL) {
    // No card search on this system: no card.
    SetLastError(ERROR_NO_MORE_FILES);
    return INVALID_HANDLE_VALUE;
  }
  CeFindData record = CeFindData();
  HANDLE search = findFirst(&record);
  if (search == INVALID_HANDLE_VALUE || search == NULL) return INVALID_HANDLE_VALUE;
  g_CardLibrary = cards;
  CopyFromCe(record, findData);
  return search;
}

BOOL PlatformFindNextFlashCard(HANDLE search, LPWIN32_FIND_DATAW findData) {
  if (findData == NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (search == INVALID_HANDLE_VALUE || search == NULL) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  FindNextFlashCardFn findNext = g_CardLibrary == NULL
                                     ? NULL
                                     : Win32ExportAs<FindNextFlashCardFn>(Win32FindExportOrdinal(
                                           g_CardLibrary, kFindNextFlashCardOrdinal));
  if (findNext == NULL) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  // The record goes in as the caller holds it (the search may read the last card from it) and
  // comes back only when the search found another card.
  CeFindData record;
  CopyToCe(*findData, &record);
  if (!findNext(search, &record)) return FALSE;
  CopyFromCe(record, findData);
  return TRUE;
}

void PlatformInitCommonControls(void) {
  // Windows CE: commctrl.dll, ordinal 1.
  HMODULE controls = Win32LoadSystemLibrary(L"commctrl.dll");
  if (controls != NULL) {
    InitCommonControlsFn init = Win32ExportAs<InitCommonControlsFn>(
        Win32FindExportOrdinal(controls, kInitCommonControlsOrdinal));
    if (init != NULL) {
      init();
      return;
    }
  }
  // Desktop Windows: comctl32.dll, the progress bar class at least.
  controls = Win32LoadSystemLibrary(L"comctl32.dll");
  if (controls == NULL) return;
  InitCommonControlsExFn initEx =
      Win32ExportAs<InitCommonControlsExFn>(Win32FindExport(controls, "InitCommonControlsEx"));
  if (initEx != NULL) {
    INITCOMMONCONTROLSEX classes;
    classes.dwSize = sizeof classes;
    classes.dwICC = ICC_PROGRESS_CLASS;
    if (initEx(&classes)) return;
  }
  InitCommonControlsFn init =
      Win32ExportAs<InitCommonControlsFn>(Win32FindExport(controls, "InitCommonControls"));
  if (init != NULL) init();
}

BOOL PlatformSHCreateShortcut(LPWSTR shortcutPath, LPWSTR target) {
  if (shortcutPath == NULL || shortcutPath[0] == 0 || target == NULL || target[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Windows CE: the shell's own call, which writes the target as given (quotes and all).
  HMODULE core = Win32LoadSystemLibrary(L"coredll.dll");
  if (core != NULL) {
    SHCreateShortcutFn create =
        Win32ExportAs<SHCreateShortcutFn>(Win32FindExport(core, "SHCreateShortcut"));
    if (create != NULL) return create(shortcutPath, target) ? TRUE : FALSE;
  }

  // Desktop Windows: a shell link. The target is a program path, quoted or bare, optionally
  // followed by arguments after the closing quote.
  WCHAR program[MAX_PATH];
  const WCHAR* arguments = L"";
  if (target[0] == L'"') {
    const WCHAR* close = StrChrW(target + 1, L'"');
    size_t length = close == NULL ? 0 : (size_t)(close - (target + 1));
    if (close == NULL || length == 0 || length >= MAX_PATH) {
      SetLastError(close == NULL || length == 0 ? ERROR_INVALID_PARAMETER
                                                   : ERROR_FILENAME_EXCED_RANGE);
      return FALSE;
    }
    for (size_t i = 0; i < length; ++i) program[i] = target[1 + i];
    program[length] = 0;
    arguments = close + 1;
    while (*arguments == L' ') ++arguments;
  } else if (!StrCopyW(program, MAX_PATH, target)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  DWORD error = WriteShellLink(shortcutPath, program, arguments);
  if (error != 0) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL PlatformSHGetSpecialFolderPath(HWND owner, LPWSTR path, int csidl, BOOL create) {
  (void)create;  // never creates the folder
  if (path == NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  path[0] = 0;
  SetLastError(0);
  if (!SYSTEM_SPECIAL_FOLDER_PATH(owner, path, csidl, FALSE) || path[0] == 0) {
    path[0] = 0;
    if (GetLastError() == 0) SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
