// The real stub under Wine, driven from outside as a user would drive it: an installer is made
// from the built stub and a package, started as a process of its own, its dialog found among the
// top-level windows and read through the window system, Install (or Cancel, close, OK) pressed,
// the outcome message box read and dismissed, and the exit code and the real results checked:
// files below the program-files folder, the registry value, the Start-menu shell link, the first
// run of the installed program with "-silent", setup.ini moved into the installation folder.
//
// The window-system helpers are the preview driver's (tools/preview/driver/dialog_driving.h).
// Every wait is bounded; a process still running when a test ends is terminated, which also
// closes any window it left open.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cwctype>
#include <functional>
#include <string>
#include <vector>

#include "installer/installer_dialog.h"
#include "tests/support/packages.h"
#include "tests/support/test_support.h"
#include "tools/preview/driver/dialog_driving.h"

using namespace dialogdriving;
using namespace testsupport;

namespace {

const DWORD kTimeoutMs = 30000;
// The step of the wait for the end that watches for windows meanwhile.
const DWORD kExitPollMs = 10;

// ---------------------------------------------------------------------------------------------
// Text helpers (paths in these tests are ASCII; CP_ACP is what the test support uses).

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = (wchar_t)towlower(c);
  return s;
}

std::string SpecialFolder(int csidl) {
  WCHAR path[MAX_PATH] = {0};
  if (!SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE)) return "";
  return Narrow(path, CP_ACP);
}

// ---------------------------------------------------------------------------------------------
// The installer's windows, read through the window system with bounded sends.

std::wstring ItemText(HWND dialog, int id) {
  HWND item = GetDlgItem(dialog, id);
  if (item == nullptr) return L"<no control " + std::to_wstring(id) + L">";
  return TextOf(item);
}

// A started installer with the waits of these tests: bounded by kTimeoutMs, the installer's path
// given in the ANSI code page.
class Installer : public InstallerProcess {
 public:
  bool Start(const std::string& path) { return InstallerProcess::Start(Wide(path, CP_ACP)); }

  // The installer dialog: a dialog-class window with the location list.
  HWND WaitForInstallerDialog() const { return WaitForWindow(IsInstallerDialog, kTimeoutMs); }
  // A message box: a dialog-class window without the location list.
  HWND WaitForMessageBox() const { return WaitForWindow(IsMessageBox, kTimeoutMs); }
  // A message box of the process that is open now, or null.
  HWND MessageBoxNow() const { return VisibleDialog(IsMessageBox); }

  // Waits for the process to end; false on timeout. `sawWindow` (optional) tells whether any
  // visible top-level window of the process existed meanwhile. (In place of
  // InstallerProcess::WaitForExit, which watches no windows.)
  bool WaitForExit(DWORD* code, bool* sawWindow = nullptr, DWORD timeoutMs = kTimeoutMs) const {
    DWORD start = GetTickCount();
    if (sawWindow != nullptr) *sawWindow = false;
    for (;;) {
      if (sawWindow != nullptr && !VisibleWindows().empty()) *sawWindow = true;
      DWORD wait = WaitForSingleObject(process(), kExitPollMs);
      if (wait == WAIT_OBJECT_0) break;
      if (wait != WAIT_TIMEOUT || GetTickCount() - start >= timeoutMs) return false;
    }
    return GetExitCodeProcess(process(), code) != 0;
  }
};

// ---------------------------------------------------------------------------------------------
// Packages and the installed results.

struct Strings {
  std::string appShortName;
  std::string windowCaption;
  std::string installTo;
  std::string install = "Install";
  std::string cancel = "Cancel";
  std::string installed;
  std::string extractionError;
  std::string thereWereErrors;
  std::string creatingProfile = "Creating the profile...";
};

std::string SetupIni(const Strings& s, const std::string& leaveOut = "") {
  const std::pair<const char*, std::string> keys[] = {
      {"AppShortName", s.appShortName},
      {"AppLongName", s.appShortName + " for tests"},
      {"WindowCaption", s.windowCaption},
      {"InstallTo", s.installTo},
      {"Install", s.install},
      {"Cancel", s.cancel},
      {"InstalledSuccessfully", s.installed},
      {"ExtractionError", s.extractionError},
      {"ThereWereErrors", s.thereWereErrors},
      {"CreatingUserProfile", s.creatingProfile},
      {"UninstallCaption", "Remove"},
      {"FilesWillBeRemoved", "All files will be removed."},
      {"AreYouSure", "Are you sure?"},
      {"InstallationNotFound", "Not installed."},
      {"UninstalledSuccessfully", "Removed."},
  };
  std::string ini = "; test package\r\n[Strings]\r\n";
  for (const auto& key : keys) {
    if (leaveOut == key.first) continue;
    ini += std::string(key.first) + "=" + key.second + "\r\n";
  }
  return ini;
}

Strings DefaultStrings(const std::string& app) {
  Strings s;
  s.appShortName = app;
  s.windowCaption = app + " Setup \xC3\xA9t\xC3\xA9";  // UTF-8 "été": the values are UTF-8
  s.installTo = "Install " + app + " to";
  s.install = "Go";
  s.cancel = "Stop";
  s.installed = app + " was installed.";
  s.extractionError = app + " could not be extracted. Error";
  s.thereWereErrors = app + " was installed, but there were errors:";
  return s;
}

std::string Stub() { return BinaryPath("installer/pocketsfx-stub.exe"); }
std::string TestApp() { return BinaryPath("tests/apps/e2e_app.exe"); }

// Everything one installation may leave behind for application `app`, so that each test starts
// from nothing and leaves nothing.
struct Installed {
  explicit Installed(const std::string& app) : app(app) {
    programFiles = SpecialFolder(CSIDL_PROGRAM_FILES);
    programs = SpecialFolder(CSIDL_PROGRAMS);
    Remove();
  }
  ~Installed() { Remove(); }
  void Remove() const {
    if (!programFiles.empty()) {
      RemoveTree(Folder());
      DeleteFileA((programFiles + "\\setup.ini").c_str());
    }
    if (!programs.empty()) DeleteFileA(Shortcut().c_str());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, Wide("Software\\" + app, CP_ACP).c_str());
  }
  std::string Folder() const { return programFiles + "\\" + app; }
  std::string Shortcut() const { return programs + "\\" + app + ".lnk"; }

  std::string app;
  std::string programFiles;
  std::string programs;
};

// The value "Path" under HKLM\Software\<app>; false when the key or the value is missing.
bool RegistryPath(const std::string& app, DWORD* type, std::wstring* value, DWORD* bytes) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide("Software\\" + app, CP_ACP).c_str(), 0, KEY_READ,
                    &key) != 0) {
    return false;
  }
  WCHAR data[1024] = {0};
  DWORD size = sizeof data - sizeof(WCHAR);
  LONG result = RegQueryValueExW(key, L"Path", nullptr, type, (BYTE*)data, &size);
  RegCloseKey(key);
  if (result != 0) return false;
  *bytes = size;
  *value = data;
  return true;
}

class StubE2E : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FileExists(Stub())) << Stub();
    ASSERT_TRUE(FileExists(TestApp())) << TestApp();
  }

  // Writes <dir>\<name>: the stub with `archive` appended byte for byte.
  std::string MakeInstaller(const Bytes& archive, const std::string& name = "Setup.exe") {
    Bytes file = ReadFileOrDie(Stub());
    file.insert(file.end(), archive.begin(), archive.end());
    std::string path = dir_.Join(name);
    EXPECT_TRUE(WriteFile(path, file));
    return path;
  }

  // A package for `app`: setup.ini, the test application as <app>\<app>.exe (unless
  // `withProgram` is false) and two data files, one of them two folders deep.
  Bytes Package(const Strings& s, bool withProgram = true, bool corrupt = false) {
    std::vector<FixtureEntry> entries;
    entries.push_back(FileEntry("setup.ini", ToBytes(SetupIni(s))));
    if (withProgram) {
      entries.push_back(FileEntry(s.appShortName + "/" + s.appShortName + ".exe", ReadFileOrDie(TestApp())));
    }
    entries.push_back(FileEntry(s.appShortName + "/readme.txt", ToBytes("read me\r\n"), 0));
    FixtureEntry deep = FileEntry(s.appShortName + "/data/maps/tiles.bin", PseudoRandom(70000, 7, true));
    deep.corruptCrc = corrupt;
    entries.push_back(deep);
    return BuildZip(entries);
  }

  TempDir dir_;
};

// Checks the dialog as the user sees it before anything was pressed.
void ExpectInitialDialog(HWND dialog, const Strings& s, const Installed& where) {
  EXPECT_EQ(TextOf(dialog), Wide(s.windowCaption));
  EXPECT_EQ(ItemText(dialog, IDC_HEADING), Wide(s.windowCaption));
  EXPECT_EQ(ItemText(dialog, IDC_INSTALL_TO), Wide(s.installTo));
  EXPECT_EQ(ItemText(dialog, IDC_INSTALL), Wide(s.install));
  EXPECT_EQ(ItemText(dialog, IDCANCEL), Wide(s.cancel));
  EXPECT_EQ(ItemText(dialog, IDC_STATUS), L"");
  HWND combo = GetDlgItem(dialog, IDC_LOCATIONS);
  ASSERT_NE(combo, nullptr);
  // No storage card on desktop Windows or Wine: the one location is the program-files folder.
  std::vector<std::wstring> expected = {Wide(where.Folder(), CP_ACP)};
  EXPECT_EQ(ListItems(combo), expected);
  EXPECT_EQ(Send(combo, CB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(Lower(ClassOf(GetDlgItem(dialog, IDC_PROGRESS))), L"msctls_progress32");
}

TEST_F(StubE2E, InstallsIntoProgramFilesAndEndsWithOne) {
  Strings s = DefaultStrings("PsfxE2E");
  Installed where(s.appShortName);
  ASSERT_FALSE(where.programFiles.empty());
  ASSERT_FALSE(where.programs.empty());
  Bytes tiles = PseudoRandom(70000, 7, true);
  std::string installer = MakeInstaller(Package(s));

  Installer run;
  ASSERT_TRUE(run.Start(installer));
  HWND dialog = run.WaitForInstallerDialog();
  ASSERT_NE(dialog, nullptr) << "no installer dialog appeared";
  ExpectInitialDialog(dialog, s, where);

  HWND combo = GetDlgItem(dialog, IDC_LOCATIONS);
  Send(combo, CB_SETCURSEL, 0, 0);
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_LOCATIONS, CBN_SELCHANGE), (LPARAM)combo);
  Press(dialog, IDC_INSTALL);

  HWND box = run.WaitForMessageBox();
  ASSERT_NE(box, nullptr) << "no outcome message box appeared";
  EXPECT_EQ(TextOf(box), Wide(s.windowCaption));
  EXPECT_EQ(MessageBoxText(box), Wide(s.installed));
  EXPECT_EQ(GetWindow(box, GW_OWNER), dialog);
  // While the box is open the dialog still stands: a full progress bar, an empty status line.
  EXPECT_EQ(Send(GetDlgItem(dialog, IDC_PROGRESS), PBM_GETPOS, 0, 0), 180);
  EXPECT_EQ(ItemText(dialog, IDC_STATUS), L"");
  PostMessageW(box, WM_COMMAND, IDOK, 0);

  DWORD code = 0;
  ASSERT_TRUE(run.WaitForExit(&code)) << "the installer did not end";
  EXPECT_EQ(code, 1u);

  // The files, below the program-files folder as the system reports it.
  std::string folder = where.Folder();
  EXPECT_EQ(ReadFileOrDie(folder + "\\" + s.appShortName + ".exe"), ReadFileOrDie(TestApp()));
  EXPECT_EQ(ToString(ReadFileOrDie(folder + "\\readme.txt")), "read me\r\n");
  EXPECT_EQ(ReadFileOrDie(folder + "\\data\\maps\\tiles.bin"), tiles);
  // setup.ini moved from the program-files folder into the installation folder.
  EXPECT_EQ(ToString(ReadFileOrDie(folder + "\\setup.ini")), SetupIni(s));
  EXPECT_FALSE(FileExists(where.programFiles + "\\setup.ini"));

  // The registry value, a REG_SZ stored with its terminator.
  DWORD type = 0, bytes = 0;
  std::wstring value;
  ASSERT_TRUE(RegistryPath(s.appShortName, &type, &value, &bytes));
  EXPECT_EQ(type, (DWORD)REG_SZ);
  EXPECT_EQ(value, Wide(folder, CP_ACP));
  EXPECT_EQ(bytes, (DWORD)((value.size() + 1) * sizeof(WCHAR)));

  // The Start-menu shortcut starts the installed program.
  ASSERT_TRUE(FileExists(where.Shortcut())) << where.Shortcut();
  EXPECT_EQ(Lower(ShellLinkTarget(Wide(where.Shortcut(), CP_ACP))),
            Lower(Wide(folder + "\\" + s.appShortName + ".exe", CP_ACP)));

  // The installed program ran exactly once, with "-silent" as its whole argument text (desktop
  // Windows puts the program's quoted path first on the command line; Windows CE would not).
  EXPECT_EQ(ToString(ReadFileOrDie(folder + "\\runs.log")),
            "\"" + folder + "\\" + s.appShortName + ".exe\" -silent\n");
  EXPECT_TRUE(run.VisibleWindows().empty());
}

// Ending the dialog without installing: exit code by the way it ended, nothing on the system.
TEST_F(StubE2E, EndsWithoutInstalling) {
  struct Case {
    const char* name;
    std::function<void(HWND)> act;
    DWORD code;
  } cases[] = {
      {"Cancel", [](HWND d) { Press(d, IDCANCEL); }, 2},
      {"WM_CLOSE", [](HWND d) { PostMessageW(d, WM_CLOSE, 0, 0); }, 16},
      {"caption OK (IDOK)", [](HWND d) { PostMessageW(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }, 1},
  };
  Strings s = DefaultStrings("PsfxE2EQuit");
  Installed where(s.appShortName);
  std::string installer = MakeInstaller(Package(s));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installer run;
    ASSERT_TRUE(run.Start(installer));
    HWND dialog = run.WaitForInstallerDialog();
    ASSERT_NE(dialog, nullptr);
    c.act(dialog);
    DWORD code = 0;
    ASSERT_TRUE(run.WaitForExit(&code));
    EXPECT_EQ(code, c.code);
    EXPECT_FALSE(FileExists(where.Folder()));
    EXPECT_FALSE(FileExists(where.programFiles + "\\setup.ini"));
    EXPECT_FALSE(FileExists(where.Shortcut()));
    DWORD type = 0, bytes = 0;
    std::wstring value;
    EXPECT_FALSE(RegistryPath(s.appShortName, &type, &value, &bytes));
  }
}

// Start-up failures end the process with -1 before any window or message appears.
TEST_F(StubE2E, StartupFailureEndsWithMinusOneAndNoWindow) {
  Strings s = DefaultStrings("PsfxE2EBad");
  Installed where(s.appShortName);
  Strings empty = s;
  empty.appShortName = "";
  Strings backslash = s;
  backslash.appShortName = "Psfx\\E2EBad";
  struct Case {
    const char* name;
    Bytes archive;
  } cases[] = {
      {"no archive appended", Bytes()},
      {"setup.ini lacks AreYouSure",
       BuildZip({FileEntry("setup.ini", ToBytes(SetupIni(s, "AreYouSure"))),
                 FileEntry(s.appShortName + "/" + s.appShortName + ".exe", ReadFileOrDie(TestApp()))})},
      {"no setup.ini", BuildZip({FileEntry(s.appShortName + "/readme.txt", ToBytes("x"))})},
      {"empty AppShortName", BuildZip({FileEntry("setup.ini", ToBytes(SetupIni(empty))),
                                       FileEntry("readme.txt", ToBytes("x"))})},
      {"AppShortName with a backslash",
       BuildZip({FileEntry("setup.ini", ToBytes(SetupIni(backslash))), FileEntry("readme.txt", ToBytes("x"))})},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string installer = MakeInstaller(c.archive, "Bad" + std::to_string(index++) + ".exe");
    Installer run;
    ASSERT_TRUE(run.Start(installer));
    DWORD code = 0;
    bool sawWindow = true;
    ASSERT_TRUE(run.WaitForExit(&code, &sawWindow));
    EXPECT_EQ(code, (DWORD)-1);
    EXPECT_FALSE(sawWindow);
    EXPECT_FALSE(FileExists(where.Folder()));
    EXPECT_FALSE(FileExists(where.programFiles + "\\readme.txt"));
    EXPECT_FALSE(FileExists(where.programs + "\\.lnk"));
  }
}

// An entry whose data does not match its CRC: the extraction error box, then the dialog stays
// open and the user may still cancel. No post-install action ran.
TEST_F(StubE2E, ExtractionFailureKeepsTheDialogOpen) {
  Strings s = DefaultStrings("PsfxE2ECrc");
  Installed where(s.appShortName);
  std::string installer = MakeInstaller(Package(s, true, true));

  Installer run;
  ASSERT_TRUE(run.Start(installer));
  HWND dialog = run.WaitForInstallerDialog();
  ASSERT_NE(dialog, nullptr);
  Press(dialog, IDC_INSTALL);
  HWND box = run.WaitForMessageBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(TextOf(box), Wide(s.windowCaption));
  EXPECT_EQ(MessageBoxText(box), Wide(s.extractionError + " -616"));
  PostMessageW(box, WM_COMMAND, IDOK, 0);

  // The dialog is still there and answers; Cancel ends it.
  HWND again = run.WaitForWindow(
      [&](HWND w) { return w == dialog && run.VisibleWindows().size() == 1; }, kTimeoutMs);
  ASSERT_EQ(again, dialog) << "the dialog did not stay open alone";
  Press(dialog, IDCANCEL);
  DWORD code = 0;
  ASSERT_TRUE(run.WaitForExit(&code));
  EXPECT_EQ(code, 2u);
  DWORD type = 0, bytes = 0;
  std::wstring value;
  EXPECT_FALSE(RegistryPath(s.appShortName, &type, &value, &bytes));
  EXPECT_FALSE(FileExists(where.Shortcut()));
}

// A package without its program: the files are installed and the registry value written, but
// the first run cannot start; the errors box lists the failure and the dialog stays open.
TEST_F(StubE2E, PostInstallFailureIsListedAndKeepsTheDialogOpen) {
  Strings s = DefaultStrings("PsfxE2ENoExe");
  Installed where(s.appShortName);
  std::string installer = MakeInstaller(Package(s, false));

  Installer run;
  ASSERT_TRUE(run.Start(installer));
  HWND dialog = run.WaitForInstallerDialog();
  ASSERT_NE(dialog, nullptr);
  Press(dialog, IDC_INSTALL);
  HWND box = run.WaitForMessageBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(TextOf(box), Wide(s.windowCaption));
  std::wstring text = MessageBoxText(box);
  std::wstring head = Wide(s.thereWereErrors) + L"\n";
  EXPECT_EQ(text.substr(0, head.size()), head) << Narrow(text, CP_ACP);
  EXPECT_NE(text.find(L"SilentFirstRun failed. LastError = "), std::wstring::npos)
      << Narrow(text, CP_ACP);
  EXPECT_EQ(text.find(L"StoreInstallPath failed"), std::wstring::npos) << Narrow(text, CP_ACP);
  PostMessageW(box, WM_COMMAND, IDOK, 0);

  HWND again = run.WaitForWindow(
      [&](HWND w) { return w == dialog && run.VisibleWindows().size() == 1; }, kTimeoutMs);
  ASSERT_EQ(again, dialog);
  Press(dialog, IDCANCEL);
  DWORD code = 0;
  ASSERT_TRUE(run.WaitForExit(&code));
  EXPECT_EQ(code, 2u);

  EXPECT_EQ(ToString(ReadFileOrDie(where.Folder() + "\\readme.txt")), "read me\r\n");
  EXPECT_TRUE(FileExists(where.Folder() + "\\setup.ini"));
  DWORD type = 0, bytes = 0;
  std::wstring value;
  ASSERT_TRUE(RegistryPath(s.appShortName, &type, &value, &bytes));
  EXPECT_EQ(value, Wide(where.Folder(), CP_ACP));
}

// Installs `installer` with the default location and dismisses the outcome box; the box's text.
std::wstring InstallAndDismiss(const std::string& installer) {
  Installer run;
  if (!run.Start(installer)) return L"<not started>";
  HWND dialog = run.WaitForInstallerDialog();
  if (dialog == nullptr) return L"<no dialog>";
  Press(dialog, IDC_INSTALL);
  HWND box = run.WaitForMessageBox();
  if (box == nullptr) return L"<no box>";
  std::wstring text = MessageBoxText(box);
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  DWORD code = 0;
  if (!run.WaitForExit(&code)) return L"<did not end>";
  return text;
}

// A re-install with other texts: the new setup.ini replaces the old one in the installation
// folder, and none is left behind in the program-files folder.
TEST_F(StubE2E, AReinstallReplacesTheSetupFile) {
  Strings first = DefaultStrings("PsfxE2EAgain");
  Strings second = first;
  second.windowCaption = "PsfxE2EAgain Setup, second edition";
  second.installed = "PsfxE2EAgain was installed again.";
  Installed where(first.appShortName);
  EXPECT_EQ(InstallAndDismiss(MakeInstaller(Package(first), "First.exe")),
            Wide(first.installed));
  EXPECT_EQ(ToString(ReadFileOrDie(where.Folder() + "\\setup.ini")), SetupIni(first));
  EXPECT_EQ(InstallAndDismiss(MakeInstaller(Package(second), "Second.exe")),
            Wide(second.installed))
      << "the re-install succeeded without errors";
  EXPECT_EQ(ToString(ReadFileOrDie(where.Folder() + "\\setup.ini")), SetupIni(second));
  EXPECT_FALSE(FileExists(where.programFiles + "\\setup.ini"));
}

// The file entries of SlowPackage.
const int kSlowFiles = 301;

// A package whose extraction lasts a while: setup.ini, the program and data files of 128 KiB
// below <app>\files, kSlowFiles file entries in all.
Bytes SlowPackage(const Strings& s) {
  std::vector<FixtureEntry> entries;
  entries.push_back(FileEntry("setup.ini", ToBytes(SetupIni(s))));
  entries.push_back(FileEntry(s.appShortName + "/" + s.appShortName + ".exe", ReadFileOrDie(TestApp())));
  Bytes data = PseudoRandom(128 * 1024, 11, true);
  for (int i = 2; i < kSlowFiles; ++i) {
    FixtureEntry entry = FileEntry(s.appShortName + "/files/f" + std::to_string(1000 + i) + ".bin", data);
    entry.level = 1;
    entries.push_back(entry);
  }
  return BuildZip(entries);
}

// The number of data files of SlowPackage already in `folder`\files.
int FilesPresent(const std::string& folder) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((folder + "\\files\\*.bin").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  do {
    ++count;
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return count;
}

// The bar, read while the files are extracted, stands at (files done) * 180 / 301 and never
// ahead of it; it is full when the outcome is shown.
TEST_F(StubE2E, TheBarMovesInProportionToTheFiles) {
  Strings s = DefaultStrings("PsfxE2EBar");
  Installed where(s.appShortName);
  std::string installer = MakeInstaller(SlowPackage(s));
  Installer run;
  ASSERT_TRUE(run.Start(installer));
  HWND dialog = run.WaitForInstallerDialog();
  ASSERT_NE(dialog, nullptr);
  HWND bar = GetDlgItem(dialog, IDC_PROGRESS);
  Press(dialog, IDC_INSTALL);
  int moving = 0;  // samples taken while the bar stood between its ends
  std::string ahead;  // the first sample that showed the bar ahead of the files
  HWND box = nullptr;
  DWORD start = GetTickCount();
  while (box == nullptr && GetTickCount() - start < kTimeoutMs) {
    LRESULT position = Send(bar, PBM_GETPOS, 0, 0);
    // Counted after the position was read: at least the files done when it was set (the two
    // files outside files\ may be among them).
    int present = FilesPresent(where.Folder()) + 2;
    if (position > 0 && position < 180) {
      ++moving;
      LRESULT most = (LRESULT)(std::min(present, kSlowFiles) * 180 / kSlowFiles);
      if (position > most && ahead.empty()) {
        ahead = "position " + std::to_string(position) + " with at most " +
                std::to_string(present) + " files done (" + std::to_string(most) + ")";
      }
    }
    box = run.MessageBoxNow();
  }
  ASSERT_NE(box, nullptr) << "no outcome message box appeared";
  EXPECT_GT(moving, 0) << "the bar was never seen moving";
  EXPECT_EQ(ahead, "") << "the bar ran ahead of the files";
  EXPECT_EQ(MessageBoxText(box), Wide(s.installed));
  EXPECT_EQ(Send(bar, PBM_GETPOS, 0, 0), 180);
  EXPECT_EQ(FilesPresent(where.Folder()), kSlowFiles - 2);
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  DWORD code = 0;
  ASSERT_TRUE(run.WaitForExit(&code));
  EXPECT_EQ(code, 1u);
}

// Cancel while the bar moves: Install is disabled meanwhile; the extraction stops before its
// next file, the files so far stay, no post-install step runs, no outcome box appears, and the
// installer ends with 2.
TEST_F(StubE2E, CancelDuringTheExtractionStopsIt) {
  Strings s = DefaultStrings("PsfxE2EStop");
  Installed where(s.appShortName);
  std::string installer = MakeInstaller(SlowPackage(s));
  Installer run;
  ASSERT_TRUE(run.Start(installer));
  HWND dialog = run.WaitForInstallerDialog();
  ASSERT_NE(dialog, nullptr);
  HWND bar = GetDlgItem(dialog, IDC_PROGRESS);
  HWND install = GetDlgItem(dialog, IDC_INSTALL);
  EXPECT_TRUE(IsWindowEnabled(install));
  Press(dialog, IDC_INSTALL);
  DWORD start = GetTickCount();
  LRESULT position = 0;
  while ((position = Send(bar, PBM_GETPOS, 0, 0)) <= 0 && GetTickCount() - start < kTimeoutMs) {
  }
  ASSERT_GT(position, 0) << "the bar never moved";
  ASSERT_LT(position, 90) << "too late to stop half-way";
  EXPECT_FALSE(IsWindowEnabled(install)) << "Install is disabled while installing";
  Press(dialog, IDCANCEL);

  DWORD code = 0;
  bool sawBox = false;
  start = GetTickCount();
  while (run.Running() && GetTickCount() - start < kTimeoutMs) {
    if (run.MessageBoxNow() != nullptr) sawBox = true;
    Sleep(5);
  }
  ASSERT_TRUE(run.WaitForExit(&code));
  EXPECT_EQ(code, 2u);
  EXPECT_FALSE(sawBox) << "an outcome box appeared";
  int extracted = FilesPresent(where.Folder());
  EXPECT_GT(extracted, 0);
  EXPECT_LT(extracted, kSlowFiles - 2) << "the extraction went on to the end";
  EXPECT_FALSE(FileExists(where.Shortcut()));
  DWORD type = 0, bytes = 0;
  std::wstring value;
  EXPECT_FALSE(RegistryPath(s.appShortName, &type, &value, &bytes));
  EXPECT_FALSE(FileExists(where.Folder() + "\\runs.log"));
  EXPECT_FALSE(FileExists(where.Folder() + "\\setup.ini"));
}

// The bundled example package with the real Kestrix.exe: installed, and its silent first run
// created the user profile.
TEST_F(StubE2E, InstallsTheExamplePackage) {
  std::string kestrix = BinaryPath("examples/kestrix-app/Kestrix.exe");
  ASSERT_TRUE(FileExists(kestrix)) << kestrix;
  std::vector<FixtureEntry> entries;
  std::function<void(const std::string&, const std::string&)> add = [&](const std::string& folder,
                                                                         const std::string& prefix) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
      std::string name = data.cFileName;
      if (name == "." || name == "..") continue;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        add(folder + "\\" + name, prefix + name + "/");
      } else {
        entries.push_back(FileEntry(prefix + name, ReadFileOrDie(folder + "\\" + name)));
      }
    } while (FindNextFileA(find, &data));
    FindClose(find);
  };
  add(SourcePath("examples/kestrix"), "");
  entries.push_back(FileEntry("Kestrix/Kestrix.exe", ReadFileOrDie(kestrix)));
  ASSERT_GE(entries.size(), 3u);
  Installed where("Kestrix");
  std::string installer = MakeInstaller(BuildZip(entries), "KestrixSetup.exe");

  Installer run;
  ASSERT_TRUE(run.Start(installer));
  HWND dialog = run.WaitForInstallerDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(TextOf(dialog), L"Kestrix Setup");
  Press(dialog, IDC_INSTALL);
  HWND box = run.WaitForMessageBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(MessageBoxText(box), L"Kestrix was installed successfully.");
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  DWORD code = 0;
  ASSERT_TRUE(run.WaitForExit(&code));
  EXPECT_EQ(code, 1u);

  EXPECT_EQ(ReadFileOrDie(where.Folder() + "\\readme.txt"),
            ReadFileOrDie(SourcePath("examples/kestrix/Kestrix/readme.txt")));
  std::string profile = ToString(ReadFileOrDie(where.Folder() + "\\Profile\\profile.ini"));
  EXPECT_NE(profile.find("[Profile]"), std::string::npos) << profile;
}

}  // namespace

// An Authenticode-signed installer (the certificate table behind the package) installs as an
// unsigned one does. tests/wine/signed_install_test.sh signs it with osslsigncode and names it
// in POCKETSFX_SIGNED_INSTALLER; without that the test has nothing to install.
TEST_F(StubE2E, ASignedInstallerInstalls) {
  char installer[MAX_PATH] = {0};
  if (GetEnvironmentVariableA("POCKETSFX_SIGNED_INSTALLER", installer, MAX_PATH) == 0) {
    GTEST_SKIP() << "run through tests/wine/signed_install_test.sh, which signs the installer";
  }
  const std::string app = "PsfxSigned";
  Installed where(app);
  ASSERT_FALSE(where.programFiles.empty());

  Installer run;
  ASSERT_TRUE(run.Start(installer));
  HWND dialog = run.WaitForInstallerDialog();
  ASSERT_NE(dialog, nullptr) << "no installer dialog appeared";
  EXPECT_EQ(TextOf(dialog), L"PsfxSigned Setup");
  Press(dialog, IDC_INSTALL);
  HWND box = run.WaitForMessageBox();
  ASSERT_NE(box, nullptr) << "no outcome message box appeared";
  EXPECT_EQ(MessageBoxText(box), L"PsfxSigned was installed.");
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  DWORD code = 0;
  ASSERT_TRUE(run.WaitForExit(&code)) << "the installer did not end";
  EXPECT_EQ(code, 1u);

  EXPECT_EQ(ReadFileOrDie(where.Folder() + "\\" + app + ".exe"), ReadFileOrDie(TestApp()));
  EXPECT_TRUE(FileExists(where.Folder() + "\\setup.ini"));
  DWORD type = 0, bytes = 0;
  std::wstring value;
  ASSERT_TRUE(RegistryPath(app, &type, &value, &bytes));
  EXPECT_EQ(value, Wide(where.Folder(), CP_ACP));
  EXPECT_TRUE(FileExists(where.Shortcut()));
}
