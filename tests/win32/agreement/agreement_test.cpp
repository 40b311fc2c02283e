// The Wine side of the agreement between the dry run and the real stub (see
// tests/support/agreement.h): each case's installers are made from the real stub, run under
// Wine one after the other as a user runs them (Install; the outcome box's OK; Cancel when the
// dialog stays open), and what they left below the program-files folder is written, with the
// installers themselves, to <build>/tests/agreement/<case>/ for the host side to dry-run.
//
// The cases: an application folder spelt in another case than AppShortName (and two entries
// that differ in case only), names in code page 1252 without the UTF-8 flag, and a re-install
// with other texts in setup.ini; then the adversarial set of tests/support/agreement.h.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <map>
#include <string>
#include <vector>

#include "installer/installer_dialog.h"
#include "tests/support/agreement.h"
#include "tests/support/packages.h"
#include "tests/support/test_support.h"
#include "tools/preview/driver/dialog_driving.h"

using namespace dialogdriving;
using namespace testsupport;

namespace {

const DWORD kTimeoutMs = 30000;

Bytes ReadWide(const std::wstring& path) {
  Bytes out;
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) return out;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    out.insert(out.end(), buffer, buffer + got);
  }
  CloseHandle(f);
  return out;
}

// Every file below `folder`, by its path below `folder` ('\', UTF-8), with its contents.
std::map<std::string, Bytes> FilesBelow(const std::wstring& folder) {
  std::vector<std::pair<std::wstring, ULONGLONG>> listed;
  ListFiles(folder, L"", 0, &listed);
  std::map<std::string, Bytes> files;
  for (const auto& file : listed) {
    files[Narrow(file.first)] = ReadWide(folder + L"\\" + file.first);
  }
  return files;
}

std::wstring ProgramFiles() {
  WCHAR path[MAX_PATH] = {0};
  return SHGetSpecialFolderPathW(nullptr, path, CSIDL_PROGRAM_FILES, FALSE) ? path : L"";
}

// Removes what an installation of `app` leaves: its folder, a setup.ini beside it, the shortcut
// and the registry key.
void Uninstall(const std::string& app) {
  std::wstring wideApp = Wide(app);
  SHFILEOPSTRUCTW op = {};
  std::wstring from = ProgramFiles() + L"\\" + wideApp + L'\0';
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_NO_UI;
  SHFileOperationW(&op);
  DeleteFileW((ProgramFiles() + L"\\setup.ini").c_str());
  WCHAR programs[MAX_PATH] = {0};
  if (SHGetSpecialFolderPathW(nullptr, programs, CSIDL_PROGRAMS, FALSE)) {
    DeleteFileW((std::wstring(programs) + L"\\" + wideApp + L".lnk").c_str());
  }
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, (L"Software\\" + wideApp).c_str());
}

// --- the user, through the window system (tools/preview/driver/dialog_driving.h) ---

// Runs one installer as the dry run's scripted user does: item 0, Install, OK on the outcome
// box; Cancel when the dialog stays open after it. Returns the exit code, or fails the test.
long InstallOnce(const std::string& installer, const std::wstring& success) {
  InstallerProcess run;
  if (!run.Start(Wide(installer))) {
    ADD_FAILURE() << "cannot start " << installer;
    return -100;
  }
  HWND dialog = run.WaitForWindow(IsInstallerDialog, kTimeoutMs);
  if (dialog != nullptr) {
    Press(dialog, IDC_INSTALL);
    HWND box = run.WaitForWindow(IsMessageBox, kTimeoutMs);
    EXPECT_NE(box, nullptr) << "no outcome box";
    std::wstring text = box != nullptr ? MessageBoxText(box) : L"";
    if (box != nullptr) PostMessageW(box, WM_COMMAND, IDOK, 0);
    if (text != success) {
      // The dialog stays open after a failure: the user cancels, once the box has gone.
      DWORD start = GetTickCount();
      while (run.VisibleDialog(IsMessageBox) != nullptr && GetTickCount() - start < kTimeoutMs) {
        Sleep(kPollMs);
      }
      Press(dialog, IDCANCEL);
    }
  }
  DWORD code = (DWORD)-100;
  if (!run.WaitForExit(kTimeoutMs, &code)) {
    ADD_FAILURE() << installer << " did not end";
    TerminateProcess(run.process(), kTerminatedExitCode);
    WaitForSingleObject(run.process(), kSendTimeoutMs);
    GetExitCodeProcess(run.process(), &code);
  }
  return (long)(int32_t)code;
}

// --- the cases ---

// setup.ini for application `app`; the editions of a re-install differ in their caption.
std::string SetupIni(const std::string& app, const std::string& edition) {
  return SetupIniFor(app, app + " Setup " + edition);
}

struct Case {
  const char* name;
  std::string app;              // AppShortName, UTF-8
  std::vector<Bytes> packages;  // installed one after the other
  std::vector<long> exitCodes;  // what each installation must end with (default: all 1)
};

// A package of application `app` (its program first), then `entries`.
Bytes AppPackage(const std::string& app, const Bytes& program,
                 const std::vector<FixtureEntry>& entries) {
  std::vector<FixtureEntry> all = {FileEntry("setup.ini", ToBytes(SetupIni(app, "1"))),
                                   FileEntry(app + "/" + app + ".exe", program)};
  all.insert(all.end(), entries.begin(), entries.end());
  return BuildZip(all);
}

std::vector<Case> Cases() {
  Bytes program = ReadFileOrDie(BinaryPath("tests/apps/e2e_app.exe"));
  std::vector<Case> cases;
  // The folder is spelt otherwise than AppShortName; Data.txt and DATA.TXT are one file.
  cases.push_back({"case-folder", "PsfxTide",
                   {BuildZip({FileEntry("setup.ini", ToBytes(SetupIni("PsfxTide", "1"))),
                              FileEntry("psfxtide/PsfxTide.exe", program),
                              FileEntry("psfxtide/Data.txt", ToBytes("first"), 0),
                              FileEntry("psfxtide/DATA.TXT", ToBytes("second"), 0),
                              FileEntry("psfxtide/docs/readme.txt", ToBytes("read me"))})}});
  // Names in code page 1252, as a Windows zip tool writes them (no UTF-8 flag).
  cases.push_back({"cp1252-names", "PsfxCaf\xC3\xA9",
                   {BuildZip({FileEntry("setup.ini", ToBytes(SetupIni("PsfxCaf\xC3\xA9", "1"))),
                              FileEntry("PsfxCaf\xE9/PsfxCaf\xE9.exe", program),
                              FileEntry("PsfxCaf\xE9/r\xE9sum\xE9.txt", ToBytes("r\xE9sum\xE9"))})}});
  // A second installation over the first, with other texts in setup.ini, a changed file and a
  // new one.
  cases.push_back({"reinstall", "PsfxHeron",
                   {BuildZip({FileEntry("setup.ini", ToBytes(SetupIni("PsfxHeron", "1"))),
                              FileEntry("PsfxHeron/PsfxHeron.exe", program),
                              FileEntry("PsfxHeron/same.txt", ToBytes("edition 1"), 0),
                              FileEntry("PsfxHeron/old.txt", ToBytes("only in 1"), 0)}),
                    BuildZip({FileEntry("setup.ini", ToBytes(SetupIni("PsfxHeron", "2"))),
                              FileEntry("PsfxHeron/PsfxHeron.exe", program),
                              FileEntry("PsfxHeron/same.txt", ToBytes("edition 2"), 0),
                              FileEntry("PsfxHeron/new.txt", ToBytes("only in 2"), 0)})}});
  // The adversarial set. A name with a character the file system refuses: the extraction stops
  // there (the file before it stays), the dialog stays open, the user cancels.
  cases.push_back({"refused-character", "PsfxPipe",
                   {AppPackage("PsfxPipe", program,
                               {FileEntry("PsfxPipe/before.txt", ToBytes("before"), 0),
                                FileEntry("PsfxPipe/a|b.txt", ToBytes("pipe"), 0),
                                FileEntry("PsfxPipe/after.txt", ToBytes("after"), 0)})},
                   {2}});
  // A trailing dot and a trailing blank in a file name.
  cases.push_back({"trailing-dot-file", "PsfxDot",
                   {AppPackage("PsfxDot", program,
                               {FileEntry("PsfxDot/readme.", ToBytes("dot"), 0)})}});
  cases.push_back({"trailing-blank-file", "PsfxBlank",
                   {AppPackage("PsfxBlank", program,
                               {FileEntry("PsfxBlank/notes ", ToBytes("blank"), 0)})}});
  // A folder name with a trailing dot, and one with a trailing blank (the folder is made
  // without it; the path through it then names no folder).
  cases.push_back({"dotted-folder", "PsfxDir",
                   {AppPackage("PsfxDir", program,
                               {FileEntry("PsfxDir/dir./inside.txt", ToBytes("in dir."), 0),
                                FileEntry("PsfxDir/dir./deeper./last.txt", ToBytes("last"), 0)})}});
  cases.push_back({"blank-folder", "PsfxGap",
                   {AppPackage("PsfxGap", program,
                               {FileEntry("PsfxGap/dir /inside.txt", ToBytes("in dir "), 0)})},
                   {2}});
  // Pairs that differ in case only, in ASCII and in Latin-1 (code page 1252): one file each.
  cases.push_back({"case-pairs", "PsfxPair",
                   {AppPackage("PsfxPair", program,
                               {FileEntry("PsfxPair/Caf\xE9.txt", ToBytes("lower"), 0),
                                FileEntry("PsfxPair/CAF\xC9.TXT", ToBytes("upper"), 0),
                                FileEntry("PsfxPair/\xFF.txt", ToBytes("y lower"), 0),
                                FileEntry("PsfxPair/\x9F.txt", ToBytes("Y upper"), 0),
                                FileEntry("PsfxPair/Sub/one.txt", ToBytes("one"), 0),
                                FileEntry("PsfxPair/SUB/two.txt", ToBytes("two"), 0)})}});
  // Long paths: one that fits (about 230 units below the program-files folder), then one over
  // the installer's 259 (a name of 250 units): that installation stops.
  std::string deep = "PsfxLong/" + std::string(100, 'd') + "/" + std::string(100, 'e') + "/" +
                     std::string(20, 'f') + ".txt";
  cases.push_back({"long-paths", "PsfxLong",
                   {AppPackage("PsfxLong", program, {FileEntry(deep, ToBytes("deep"), 0)}),
                    AppPackage("PsfxLong", program,
                               {FileEntry("PsfxLong/" + std::string(250, 'g'), ToBytes("long"), 0)})},
                   {1, 2}});
  // A file and a folder of one name.
  cases.push_back({"file-folder", "PsfxBoth",
                   {AppPackage("PsfxBoth", program,
                               {FileEntry("PsfxBoth/x", ToBytes("file"), 0),
                                FileEntry("PsfxBoth/x/y.txt", ToBytes("below"), 0)})},
                   {2}});
  return cases;
}

class Agreement : public testing::Test {
 protected:
  void SetUp() override {
    // The test's names are written in code page 1252; Wine's is the C locale's.
    ASSERT_EQ(GetACP(), 1252u) << "the agreement cases need an ANSI code page of 1252";
    ASSERT_FALSE(ProgramFiles().empty());
    // Wine's menu builder would copy the Start-menu shortcut into the user's home: not for a
    // test. It is turned off in the test's own prefix (an empty override disables a program).
    HKEY overrides = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\DllOverrides", 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &overrides, nullptr),
              ERROR_SUCCESS);
    const WCHAR disabled[] = L"";
    LONG set = RegSetValueExW(overrides, L"winemenubuilder.exe", 0, REG_SZ, (const BYTE*)disabled,
                              sizeof disabled);
    RegCloseKey(overrides);
    ASSERT_EQ(set, ERROR_SUCCESS);
  }
};

TEST_F(Agreement, RealStubUnderWine) {
  Bytes stub = ReadFileOrDie(BinaryPath("installer/pocketsfx-stub.exe"));
  std::vector<Case> cases = Cases();
  ASSERT_EQ(cases.size(), sizeof agreement::kCases / sizeof agreement::kCases[0]);
  for (size_t index = 0; index < cases.size(); ++index) {
    const Case& c = cases[index];
    SCOPED_TRACE(c.name);
    ASSERT_STREQ(c.name, agreement::kCases[index]);
    std::string folder = BinaryPath(std::string(agreement::kResultsFolder) + "/" + c.name);
    RemoveTree(folder);
    CreateDirectoryA(BinaryPath(agreement::kResultsFolder).c_str(), nullptr);
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << folder;
    Uninstall(c.app);

    agreement::Found found;
    found.app = c.app;
    std::wstring success = Wide(c.app + " was installed.");
    for (size_t i = 0; i < c.packages.size(); ++i) {
      Bytes installer = stub;
      installer.insert(installer.end(), c.packages[i].begin(), c.packages[i].end());
      std::string path = folder + "\\" + agreement::InstallerName(i);
      ASSERT_TRUE(WriteFile(path, installer));
      found.exitCodes.push_back(InstallOnce(path, success));
    }
    for (const auto& file : FilesBelow(ProgramFiles())) {
      if (agreement::Belongs(c.app, file.first)) found.files.insert(file);
      if (agreement::IsProgramLog(c.app, file.first)) {  // one line per start of the program
        for (uint8_t ch : file.second) found.firstRuns += ch == '\n';
      }
    }
    Uninstall(c.app);
    std::string text = agreement::Describe(found);
    ASSERT_TRUE(WriteFile(folder + "\\" + agreement::kFoundFile, text));
    // What each case must show, whoever runs it: every installation ended as the case says
    // (with 1 unless it says otherwise), and each one that did started the program once.
    std::vector<long> expected = c.exitCodes;
    if (expected.empty()) expected.assign(c.packages.size(), 1);
    EXPECT_EQ(found.exitCodes, expected) << text;
    int installed = 0;
    for (long code : expected) installed += code == 1;
    EXPECT_EQ(found.firstRuns, installed) << text;
  }
}

}  // namespace
