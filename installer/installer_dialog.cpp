// The installer dialog: its single instance, the modal run, message handling, the location list
// and the Install command.
#include "installer/installer_dialog.h"

#include "installer/extractor.h"
#include "installer/post_install.h"
#include "installer/setup_strings.h"
#include "installer/startup.h"

namespace {

// Message texts of the Install command: 2048 units including the terminator.
const size_t kMessageUnits = 2048;

const WCHAR kDefaultProgramFolder[] = WTEXT("\\Program Files");

// A request to end the dialog (IDOK 1, IDCANCEL 2, WM_CLOSE 16) that arrived while an
// installation was running; carried out once the installation has returned. 0: none. Cancel and
// close also stop the installation; they replace an earlier OK, otherwise the first request
// stands.
INT_PTR g_DeferredEnd = 0;

bool StopRequested() { return g_DeferredEnd == IDCANCEL || g_DeferredEnd == WM_CLOSE; }

// The dialog procedure in the platform's calling convention.
INT_PTR CALLBACK DialogEntry(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return InstallerDialog::DialogProc(window, message, wParam, lParam);
}

// Ends the dialog now, or, while an installation runs, remembers the request so that the dialog
// is not torn down under the running installation.
void EndOrDefer(InstallerDialog& dialog, INT_PTR result) {
  if (dialog.Installing) {
    if (g_DeferredEnd == 0 || (g_DeferredEnd == IDOK && result != IDOK)) g_DeferredEnd = result;
    return;
  }
  EndDialog(dialog.Window, result);
}

}  // namespace

InstallerDialog::InstallerDialog() : InstanceHandle(NULL), Window(NULL), Installing(false) {
  ProgramFolder[0] = 0;
  InstallParent[0] = 0;
  InstallPath[0] = 0;
  ErrorLog[0] = 0;
}

// The single dialog: a plain object in static storage, made by the start-up's static
// constructors before WinMain; its destructor does nothing.
InstallerDialog InstallerDialog::SingleInstance;

InstallerDialog& InstallerDialog::Instance() { return SingleInstance; }

void InstallerDialog::SetInstanceHandle(HINSTANCE instance) { InstanceHandle = instance; }

INT_PTR InstallerDialog::Run() {
  HRSRC found = FindResourceW(InstanceHandle, MAKEINTRESOURCEW(IDD_INSTALLER), RT_DIALOG);
  HGLOBAL loaded = LoadResource(InstanceHandle, found);
  return DialogBoxIndirectParamW(InstanceHandle, static_cast<const DLGTEMPLATE*>(loaded), NULL,
                                 DialogEntry, 0);
}

INT_PTR InstallerDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return Instance().HandleMessage(window, message, wParam, lParam);
}

INT_PTR InstallerDialog::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  switch (message) {
    case WM_CLOSE:
      EndOrDefer(*this, WM_CLOSE);
      return 1;
    case WM_INITDIALOG:
      return OnInitDialog(window);
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          EndOrDefer(*this, IDOK);
          return 1;
        case IDCANCEL:
          EndOrDefer(*this, IDCANCEL);
          return 0;
        case IDC_INSTALL: {
          // A second Install command delivered by the pump of a running one is ignored.
          if (Installing) return 0;
          int installed = OnInstall();
          INT_PTR deferred = g_DeferredEnd;
          g_DeferredEnd = 0;
          if (installed != 0) {
            // A completed installation ends the dialog with 1, also when OK, or a Cancel or
            // close that came too late to stop it (while the outcome was shown), arrived
            // meanwhile: the exit code then tells that the application is installed.
            EndDialog(Window, 1);
            return 1;
          }
          if (deferred != 0) EndDialog(Window, deferred);
          return 0;
        }
        default:
          return 0;
      }
    default:
      return 0;
  }
}

INT_PTR InstallerDialog::OnInitDialog(HWND window) {
  SHINITDLGINFO info;
  info.dwMask = SHIDIM_FLAGS;
  info.hDlg = window;
  info.dwFlags = SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_SIPDOWN | SHIDIF_EMPTYMENU;
  SHInitDialog(&info);

  Window = window;
  SetWindowTextW(Window, SetupStrings::Get(SetupStringId::WindowCaption));
  SetItemText(IDC_HEADING, SetupStrings::Get(SetupStringId::WindowCaption));
  SetItemText(IDC_INSTALL_TO, SetupStrings::Get(SetupStringId::InstallTo));
  SetItemText(IDC_INSTALL, SetupStrings::Get(SetupStringId::Install));
  SetItemText(IDCANCEL, SetupStrings::Get(SetupStringId::Cancel));

  if (!SHGetSpecialFolderPath(Window, ProgramFolder, CSIDL_PROGRAM_FILES, FALSE)) {
    StrCopyW(ProgramFolder, MAX_PATH, kDefaultProgramFolder);
  }
  ProgramFolder[MAX_PATH - 1] = 0;
  ComposeLocation(NULL, ProgramFolder, SetupStrings::Get(SetupStringId::AppShortName), InstallPath);
  SendItemMessage(IDC_LOCATIONS, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(InstallPath));
  AddStorageCardLocations();
  SendItemMessage(IDC_LOCATIONS, CB_SETCURSEL, 0, 0);
  return 1;
}

void InstallerDialog::AddStorageCardLocations() {
  WIN32_FIND_DATAW card = WIN32_FIND_DATAW();
  HANDLE search = FindFirstFlashCard(&card);
  if (search == INVALID_HANDLE_VALUE) return;
  for (;;) {
    card.cFileName[MAX_PATH - 1] = 0;
    if (card.cFileName[0] != 0) {
      WCHAR location[MAX_PATH];
      ComposeLocation(card.cFileName, ProgramFolder, SetupStrings::Get(SetupStringId::AppShortName),
                      location);
      SendItemMessage(IDC_LOCATIONS, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(location));
    }
    if (!FindNextFlashCard(search, &card)) return;
    // An empty name after a successful continuation ends the list.
    if (card.cFileName[0] == 0) return;
  }
}

int InstallerDialog::OnInstall() {
  if (Installing) return 0;
  Installing = true;
  HWND installButton = GetDlgItem(Window, IDC_INSTALL);
  EnableWindow(installButton, FALSE);

  LRESULT selection = SendItemMessage(IDC_LOCATIONS, CB_GETCURSEL, 0, 0);
  if (selection >= 0) {
    // Items are at most 259 characters, so the text fits InstallPath.
    SendItemMessage(IDC_LOCATIONS, CB_GETLBTEXT, static_cast<WPARAM>(selection),
                    reinterpret_cast<LPARAM>(InstallPath));
  }
  StrCopyW(InstallParent, MAX_PATH, InstallPath);
  WCHAR* lastBackslash = StrRChrW(InstallParent, WCHAR('\\'));
  if (lastBackslash != NULL) *lastBackslash = 0;

  // A folder or file name whose narrow form does not fit (or cannot be made) would reach the
  // extraction as an empty text, and the package would be written at the device root (or looked
  // for in the source folder itself): the installation is refused before anything is written.
  char sourceDirectory[kNarrowPathBytes];
  char sourceFileName[kNarrowPathBytes];
  char destinationRoot[kNarrowPathBytes];
  BOOL sourceConverted = WideToNarrowPath(g_InstallerState.SourceDirectory, sourceDirectory) &&
                         WideToNarrowPath(g_InstallerState.SourceFileName, sourceFileName);
  BOOL rootConverted = WideToNarrowPath(InstallParent, destinationRoot);

  int status = ExtractMissingPath;
  if (sourceConverted && rootConverted) {
    ArchiveExtractor extractor(sourceDirectory, destinationRoot);
    SendItemMessage(IDC_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, kProgressMaximum));
    SendItemMessage(IDC_PROGRESS, PBM_SETPOS, 0, 0);
    status = extractor.ExtractAll(sourceFileName, this, g_InstallerState.ArchiveOffset);
  }

  int result = 0;
  const WCHAR* caption = SetupStrings::Get(SetupStringId::WindowCaption);
  WCHAR message[kMessageUnits];
  const PostInstallTarget target = {InstallPath, InstallParent, Window, ErrorLog};
  if (StopRequested()) {
    // The user asked to stop: the files extracted so far stay, nothing more is done, and no
    // outcome is shown for what the user chose.
  } else if (status != 0) {
    FormatW(message, kMessageUnits, WTEXT("%s %d"),
            SetupStrings::Get(SetupStringId::ExtractionError), status);
    MessageBoxW(Window, message, caption, MB_ICONERROR);
  } else if (RunPostInstall(target)) {
    MessageBoxW(Window, SetupStrings::Get(SetupStringId::InstalledSuccessfully), caption,
                MB_ICONINFORMATION);
    result = 1;
  } else {
    FormatW(message, kMessageUnits, WTEXT("%s\n%s"),
            SetupStrings::Get(SetupStringId::ThereWereErrors), ErrorLog);
    MessageBoxW(Window, message, caption, MB_ICONERROR);
  }

  Installing = false;
  // The dialog stays open for another attempt unless the installation completed or the user
  // asked to end it meanwhile.
  if (result == 0 && g_DeferredEnd == 0) EnableWindow(installButton, TRUE);
  return result;
}

bool InstallerDialog::ReportProgress(int32_t filesDone, int32_t filesTotal) {
  int32_t position = kProgressMaximum;  // every file done, also when there are none
  if (filesDone < filesTotal) {
    position = filesDone > 0 ? (int32_t)((int64_t)filesDone * kProgressMaximum / filesTotal) : 0;
  }
  SendItemMessage(IDC_PROGRESS, PBM_SETPOS, static_cast<WPARAM>(position), 0);
  return !StopRequested();
}

LRESULT InstallerDialog::SendItemMessage(int id, UINT message, WPARAM wParam, LPARAM lParam) {
  return SendMessageW(GetDlgItem(Window, id), message, wParam, lParam);
}

BOOL InstallerDialog::SetItemText(int id, const WCHAR* text) {
  return SetWindowTextW(GetDlgItem(Window, id), text);
}
