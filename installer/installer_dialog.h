// The installer's one window: a modal dialog (template 103), full-screen where the shell offers
// it, in which the user picks the installation location, starts the installation and watches its
// progress. There is one InstallerDialog per process, made on first use and never destroyed.
#ifndef POCKETSFX_INSTALLER_INSTALLER_DIALOG_H
#define POCKETSFX_INSTALLER_INSTALLER_DIALOG_H

#include "installer/post_install.h"
#include "installer/progress.h"
#include "platform/platform.h"
#include "resources/resource.h"

const int kProgressMaximum = 180;

// A location text of the list, as the dialog composes each of its items, into 260 units: the
// default location "<programFolder>\<shortName>" when `card` is null, else the storage card's
// "\<card><programFolder>\<shortName>". The list shows the text cut to 259 characters; the result
// is the length of the whole text, so a result above 259 means the item names another folder.
inline int ComposeLocation(const WCHAR* card, const WCHAR* programFolder, const WCHAR* shortName,
                           WCHAR* out) {
  if (card == NULL) return FormatW(out, MAX_PATH, WTEXT("%s\\%s"), programFolder, shortName);
  return FormatW(out, MAX_PATH, WTEXT("\\%s%s\\%s"), card, programFolder, shortName);
}

class InstallerDialog : public ProgressListener {
 public:
  // The single instance, constructed in static storage by the first call.
  static InstallerDialog& Instance();

  void SetInstanceHandle(HINSTANCE instance);
  // Shows template 103 modally; returns what EndDialog was given (1 installed or OK, 2 Cancel,
  // 16 closed), or -1 when the dialog cannot be shown.
  INT_PTR Run();

  static INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR OnInitDialog(HWND window);
  void AddStorageCardLocations();
  // Runs a whole installation into the selected location; nonzero when it succeeded completely.
  // Install is disabled while it runs. A Cancel or close that arrives meanwhile stops the
  // extraction before its next file and skips the rest (no post-install step, no outcome
  // message); the handler then ends the dialog with that request.
  int OnInstall();
  // Moves the bar (range 0..kProgressMaximum) in proportion to the files done: full only once
  // every file is done, also for an archive without files. False once the user asked to stop.
  virtual bool ReportProgress(int32_t filesDone, int32_t filesTotal);  // of ProgressListener

  LRESULT SendItemMessage(int id, UINT message, WPARAM wParam, LPARAM lParam);
  BOOL SetItemText(int id, const WCHAR* text);

  HINSTANCE InstanceHandle;
  HWND Window;
  WCHAR ProgramFolder[MAX_PATH];
  WCHAR InstallParent[MAX_PATH];
  WCHAR InstallPath[MAX_PATH];
  WCHAR ErrorLog[kErrorLogUnits];
  // True while OnInstall runs: commands that arrive through the message pump meanwhile must not
  // start a second installation or change the paths it uses.
  bool Installing;

 private:
  InstallerDialog();
  static InstallerDialog SingleInstance;  // what Instance returns
  // Not copyable: there is one dialog. Declared, never defined.
  InstallerDialog(const InstallerDialog&);
  InstallerDialog& operator=(const InstallerDialog&);
};

#endif
