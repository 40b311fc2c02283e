// The post-install actions. Every text is composed with FormatW into a fixed buffer; a path or
// key name that does not fit its 260 units is never used cut short: that step fails with
// ERROR_FILENAME_EXCED_RANGE as its last error.
#include "installer/post_install.h"

#include "installer/setup_strings.h"
#include "resources/resource.h"

namespace {

const size_t kTextUnits = MAX_PATH;

// The texts the steps compose, each in one place for the steps and for
// FirstPostInstallTextTooLong.
const WCHAR kShortcutTargetFormat[] = WTEXT("\"%s\\%s.exe\"");  // installation folder, short name
const WCHAR kShortcutFileFormat[] = WTEXT("%s\\%s.lnk");        // programs folder, short name
const WCHAR kRegistryKeyFormat[] = WTEXT("Software\\%s");       // short name
const WCHAR kSetupFileFormat[] = WTEXT("%s\\setup.ini");        // folder
const WCHAR kProgramFormat[] = WTEXT("%s\\%s.exe");             // installation folder, short name

// Whether the text that FormatW gave `length` for fitted `out`; when it did not, `out` is
// emptied and the last error set.
bool Fits(WCHAR (&out)[kTextUnits], int length) {
  if (length < 0 || length >= (int)kTextUnits) {
    out[0] = 0;
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return true;
}

// Formats one or two texts into a 260-unit buffer (`second` is passed only to formats that take
// two); false (with the last error set) when the result does not fit.
bool Compose(WCHAR (&out)[kTextUnits], const WCHAR* format, const WCHAR* first,
             const WCHAR* second = NULL) {
  return Fits(out, FormatW(out, kTextUnits, format, first, second));
}

// Sets the text of the target's status line.
void SetStatus(const PostInstallTarget& target, const WCHAR* text) {
  SetWindowTextW(GetDlgItem(target.Window, IDC_STATUS), text);
}

}  // namespace

BOOL RunPostInstall(const PostInstallTarget& target) {
  BOOL result = TRUE;
  if (!CreateShortcut(target)) {
    LogFailure(target, WTEXT("CreateShortcut failed"));
    result = FALSE;
  }
  if (!StoreInstallPath(target)) {
    LogFailure(target, WTEXT("StoreInstallPath failed"));
    result = FALSE;
  }
  if (!MoveSetupFile(target)) {
    LogFailure(target, WTEXT("MoveSetupFile failed"));
    result = FALSE;
  }
  if (!SilentFirstRun(target)) {
    LogFailure(target, WTEXT("SilentFirstRun failed"));
    return FALSE;
  }
  return result;
}

BOOL CreateShortcut(const PostInstallTarget& target) {
  const WCHAR* name = SetupStrings::Get(SetupStringId::AppShortName);
  WCHAR linkTarget[kTextUnits];
  if (!Compose(linkTarget, kShortcutTargetFormat, target.InstallPath, name)) return FALSE;

  WCHAR folder[kTextUnits];
  folder[0] = 0;
  if (!SHGetSpecialFolderPath(target.Window, folder, CSIDL_PROGRAMS, FALSE)) {
    StrCopyW(folder, kTextUnits, WTEXT("\\Windows\\Start Menu\\Programs"));
  }
  folder[kTextUnits - 1] = 0;

  WCHAR shortcut[kTextUnits];
  if (!Compose(shortcut, kShortcutFileFormat, folder, name)) return FALSE;
  return SHCreateShortcut(shortcut, linkTarget) != 0;
}

BOOL StoreInstallPath(const PostInstallTarget& target) {
  WCHAR keyName[kTextUnits];
  if (!Compose(keyName, kRegistryKeyFormat, SetupStrings::Get(SetupStringId::AppShortName)))
    return FALSE;
  HKEY key = NULL;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, NULL, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, NULL, &key, NULL) != ERROR_SUCCESS) {
    return FALSE;
  }
  // REG_SZ data counts its terminator: (characters + 1) * 2 bytes.
  DWORD size = (DWORD)((StrLenW(target.InstallPath) + 1) * sizeof(WCHAR));
  LONG written =
      RegSetValueExW(key, WTEXT("Path"), 0, REG_SZ, (const BYTE*)target.InstallPath, size);
  RegCloseKey(key);
  return written == ERROR_SUCCESS;
}

BOOL MoveSetupFile(const PostInstallTarget& target) {
  WCHAR source[kTextUnits];
  WCHAR destination[kTextUnits];
  if (!Compose(source, kSetupFileFormat, target.InstallParent)) return FALSE;
  if (!Compose(destination, kSetupFileFormat, target.InstallPath)) return FALSE;
  // An installation folder without a backslash is its own parent: setup.ini is in place already.
  if (StrCmpW(target.InstallParent, target.InstallPath) == 0) return TRUE;
  // Without a new copy the old one is kept rather than leaving none.
  if (GetFileAttributesW(source) == INVALID_FILE_ATTRIBUTES) return FALSE;
  // MoveFileW never replaces an existing file: a re-install would keep the old texts.
  DeleteFileW(destination);
  return MoveFileW(source, destination);
}

BOOL SilentFirstRun(const PostInstallTarget& target) {
  SetStatus(target, SetupStrings::Get(SetupStringId::CreatingUserProfile));
  UpdateWindow(target.Window);

  BOOL started = FALSE;
  WCHAR program[kTextUnits];
  if (Compose(program, kProgramFormat, target.InstallPath,
              SetupStrings::Get(SetupStringId::AppShortName))) {
    PROCESS_INFORMATION process;
    process.hProcess = NULL;
    process.hThread = NULL;
    process.dwProcessId = 0;
    process.dwThreadId = 0;
#if defined(_WIN32) && !defined(_WIN32_WCE)
    // Desktop Windows hands the program its whole command line, the program's own name first,
    // and needs a start-up record; Windows CE passes the arguments alone and takes none.
    WCHAR commandLine[kTextUnits];
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    if (Compose(commandLine, WTEXT("\"%s\" -silent"), program)) {
      started = CreateProcessW(program, commandLine, NULL, NULL, FALSE, 0, NULL, NULL,
                               &startup, &process);
    }
#else
    // CreateProcessW may write to the command line: it gets a buffer of its own.
    WCHAR commandLine[8];
    StrCopyW(commandLine, 8, WTEXT("-silent"));
    started = CreateProcessW(program, commandLine, NULL, NULL, FALSE, 0, NULL, NULL,
                             NULL, &process);
#endif
    if (started) {
      // The first run ends before the installer goes on; how it ended is not examined.
      WaitForSingleObject(process.hProcess, INFINITE);
      CloseHandle(process.hProcess);
      CloseHandle(process.hThread);
    }
  }

  SetStatus(target, WTEXT(""));
  return started;
}

void LogFailure(const PostInstallTarget& target, const WCHAR* message) {
  // The value at the moment of logging, after the failed step's own clean-up.
  DWORD error = GetLastError();
  WCHAR entry[kErrorLogUnits];
  FormatW(entry, kErrorLogUnits, WTEXT("%s. LastError = %d\n"),
          message != NULL ? message : WTEXT(""), (int)error);
  // Appends what fits: the log keeps at most kErrorLogUnits - 1 characters, and stays
  // terminated.
  StrCatW(target.ErrorLog, kErrorLogUnits, entry);
}

const char* FirstPostInstallTextTooLong(const WCHAR* installPath, const WCHAR* installParent,
                                        const WCHAR* shortName, const WCHAR* programsFolder) {
  WCHAR text[kTextUnits];
  if (!Compose(text, kShortcutTargetFormat, installPath, shortName)) return "shortcut target";
  if (!Compose(text, kShortcutFileFormat, programsFolder, shortName)) return "shortcut file";
  if (!Compose(text, kRegistryKeyFormat, shortName)) return "registry key";
  if (!Compose(text, kSetupFileFormat, installParent)) return "move source";
  if (!Compose(text, kSetupFileFormat, installPath)) return "move destination";
  if (!Compose(text, kProgramFormat, installPath, shortName)) return "program";
  return NULL;
}
