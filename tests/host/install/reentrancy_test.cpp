// Commands that reach the dialog through the archive reader's message pump while an installation
// runs: Install is disabled and a second Install command is ignored; Cancel and close stop the
// extraction before its next file and end the dialog without an outcome message; OK ends it once
// the installation has returned; a new selection does not change the paths the installation uses.
#include <stdio.h>

#include <string>
#include <vector>

#include "tests/host/dialog/installer_fixture.h"

namespace {

using installertest::Calls;
using installertest::InstallerTest;
using installertest::PackageEntries;
using installertest::PeProgram;
using installertest::ProcCall;
using installertest::U8;
using testsupport::Bytes;
using testsupport::FixtureEntry;

const int kManyFiles = 20;

class ReentrancyTest : public InstallerTest {
 protected:
  // Index of the first transcript line equal to `line` at or after `from`; -1 when none.
  static int Find(const std::string& line, int from = 0) {
    std::vector<std::string> all = device::TranscriptLines();
    for (int i = from; i < (int)all.size(); ++i) {
      std::string l = all[i];
      if (!l.empty() && l.back() == '\n') l.pop_back();
      if (l == line) return i;
    }
    return -1;
  }
  // Index of the first transcript line at or after `from` that begins with `prefix`; -1: none.
  static int FindPrefix(const std::string& prefix, int from = 0) {
    std::vector<std::string> all = device::TranscriptLines();
    for (int i = from; i < (int)all.size(); ++i) {
      if (all[i].compare(0, prefix.size(), prefix) == 0) return i;
    }
    return -1;
  }
  static std::vector<FixtureEntry> Corrupt() {
    std::vector<FixtureEntry> entries = PackageEntries(PeProgram());
    entries[4].corruptCrc = true;  // Kestrix/data.bin, extracted after the deflated entries
    return entries;
  }
  // setup.ini, the program and kManyFiles deflated files, each inflated in several passes (each
  // pass pumps the message queue).
  static std::string ManyName(int i) {
    char name[64];
    snprintf(name, sizeof name, "Kestrix/files/f%02d.bin", i);
    return name;
  }
  static Bytes ManyData(int i) { return testsupport::PseudoRandom(20000, 100 + i, true); }
  static std::vector<FixtureEntry> Many() {
    std::vector<FixtureEntry> entries = {
        {"setup.ini", testsupport::ToBytes(installertest::SetupIni()), 8},
        {"Kestrix/Kestrix.exe", PeProgram(), 0}};
    for (int i = 0; i < kManyFiles; ++i) entries.push_back({ManyName(i), ManyData(i), 8});
    return entries;
  }
  // How many of Many()'s files are on the device; each one there must be whole.
  int ManyExtracted() {
    int count = 0;
    for (int i = 0; i < kManyFiles; ++i) {
      std::string path = "\\Program Files\\" + ManyName(i);
      if (!Exists(path)) continue;
      ++count;
      Bytes data;
      EXPECT_TRUE(testsupport::ReadFile(Host(path), &data));
      EXPECT_EQ(data, ManyData(i)) << path << " is not whole";
    }
    return count;
  }
  // Nothing of the post-install steps happened and no outcome was shown.
  void ExpectNoPostInstallAndNoMessage() {
    for (const char* line : {"messagebox", "shortcut", "registry", "process", "file moved",
                             "text 1003"}) {
      EXPECT_EQ(FindPrefix(line), -1) << line << "\n" << device::Transcript();
    }
    EXPECT_TRUE(device::MessageBoxes().empty());
    EXPECT_FALSE(Exists("\\Program Files\\Kestrix\\setup.ini"));
  }
};

TEST_F(ReentrancyTest, InstallIsDisabledWhileAnInstallationRuns) {
  Prepare();
  INT_PTR result = RunDialog({device::Press(IDC_INSTALL), device::Press(IDC_INSTALL, 1)});
  EXPECT_EQ(result, 1);
  EXPECT_EQ(device::PendingActions(), 0u);
  int disabled = Find("enable 1000 0");
  int range = Find("progress 1001 range 0..180");
  ASSERT_GT(disabled, 0);
  EXPECT_LT(disabled, range) << "disabled before the installation starts";
  int refused = Find("driver: press 1000: disabled");
  EXPECT_GT(refused, range) << "the second press came during the extraction";
  EXPECT_LT(refused, Find("progress 1001 pos 180"));
  EXPECT_EQ(LinesStartingWith("progress 1001 range").size(), 1u) << "one installation";
  EXPECT_TRUE(LinesStartingWith("enable 1000 1").empty()) << "the dialog ended instead";
  EXPECT_EQ(device::MessageBoxes().size(), 1u);
  EXPECT_EQ(device::Processes().size(), 1u);
  EXPECT_FALSE(InstallerDialog::Instance().Installing);
}

// An Install command that reaches the dialog anyway (posted, not clicked) while one runs is
// ignored: no second installation starts inside the first.
TEST_F(ReentrancyTest, AnInstallCommandThatArrivesAnywayIsIgnored) {
  Prepare();
  INT_PTR result = RunWrapped({}, [](HWND window) {
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_INSTALL, BN_CLICKED), 0);
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_INSTALL, BN_CLICKED), 0);
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(LinesStartingWith("progress 1001 range").size(), 1u) << "one installation";
  EXPECT_EQ(device::MessageBoxes().size(), 1u);
  // The nested command returned (and was recorded) first, with 0; the outer one succeeded.
  std::vector<INT_PTR> installs;
  for (const ProcCall& c : Calls()) {
    if (c.message == WM_COMMAND && LOWORD(c.wParam) == IDC_INSTALL) installs.push_back(c.returned);
  }
  EXPECT_EQ(installs, (std::vector<INT_PTR>{0, 1}));
}

// Cancel and close during the extraction: the file being extracted is finished, no further file
// is begun, the files so far stay, nothing else is done and no outcome is shown; the dialog ends
// with the request's result.
TEST_F(ReentrancyTest, CancelOrCloseStopsTheExtractionBeforeTheNextFile) {
  struct Case {
    const char* name;
    bool okFirst;  // the caption's OK came earlier in the extraction
    device::Action action;
    const char* driverLine;
    INT_PTR result;
  } cases[] = {
      {"cancel", false, device::Press(IDCANCEL, 30), "driver: press 2", 2},
      {"close", false, device::CloseWindow(30), "driver: close", 16},
      {"cancel after OK", true, device::Press(IDCANCEL, 30), "driver: press 2", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(device::Settings(), Many());
    std::vector<device::Action> script = {device::Press(IDC_INSTALL)};
    if (c.okFirst) script.push_back(device::Press(IDOK, 20));
    script.push_back(c.action);
    EXPECT_EQ(RunDialog(script), c.result);
    EXPECT_EQ(device::PendingActions(), 0u);
    int request = Find(c.driverLine);
    ASSERT_GT(request, Find("progress 1001 range 0..180")) << "the request came mid-extraction";
    EXPECT_EQ(FindPrefix("file created", request), -1) << "no file begun after the request";
    int extracted = ManyExtracted();
    EXPECT_GT(extracted, 0);
    EXPECT_LT(extracted, kManyFiles);
    ExpectNoPostInstallAndNoMessage();
    EXPECT_EQ(LinesStartingWith("enddialog "),
              std::vector<std::string>({"enddialog " + std::to_string((int)c.result)}));
    EXPECT_TRUE(LinesStartingWith("enable 1000 1").empty());
    EXPECT_FALSE(InstallerDialog::Instance().Installing);
    StartNextCase();
  }
}

// A Cancel that arrives while the last file is extracted leaves no file to stop before; the
// post-install steps are still skipped.
TEST_F(ReentrancyTest, CancelDuringTheLastFileSkipsThePostInstallSteps) {
  Prepare(device::Settings(), Many());
  ASSERT_EQ(RunDialog({device::Press(IDC_INSTALL)}), 1);
  uint64_t pumps = device::PumpCount();  // every pump of the whole extraction
  ASSERT_GT(pumps, 0u);
  StartNextCase();

  Prepare(device::Settings(), Many());
  EXPECT_EQ(RunDialog({device::Press(IDC_INSTALL), device::Press(IDCANCEL, (int)pumps)}), 2);
  ASSERT_GT(Find("driver: press 2"), Find("progress 1001 range 0..180"));
  ExpectNoPostInstallAndNoMessage();
  EXPECT_TRUE(Exists("\\Program Files\\setup.ini")) << "left where the extraction put it";
}

// OK during an installation is carried out once it has returned: after its outcome message,
// with 1 whether it succeeded or failed.
TEST_F(ReentrancyTest, OkDuringAnInstallationEndsTheDialogAfterIt) {
  struct Case {
    const char* name;
    bool fails;
    const char* box;
  } cases[] = {
      {"failed", true,
       "messagebox error owner dialog \"Kestrix Einrichtung\" \"Fehler beim Entpacken: -616\" -> IDOK"},
      {"installed", false,
       "messagebox info owner dialog \"Kestrix Einrichtung\" \"Kestrix wurde installiert.\" -> IDOK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(device::Settings(), c.fails ? Corrupt() : PackageEntries(PeProgram()));
    EXPECT_EQ(RunDialog({device::Press(IDC_INSTALL), device::Press(IDOK, 1)}), 1);
    int request = Find("driver: press 1", Find("progress 1001 range 0..180"));
    ASSERT_GT(request, 0) << "the request arrived during the extraction";
    int box = Find(c.box);
    EXPECT_GT(box, request) << "the installation went on to its outcome";
    std::vector<std::string> ends = LinesStartingWith("enddialog ");
    ASSERT_EQ(ends, std::vector<std::string>({"enddialog 1"})) << "the dialog is ended once";
    EXPECT_GT(Find(ends[0]), box);
    EXPECT_EQ(device::Processes().size(), c.fails ? 0u : 1u);
    StartNextCase();
  }
}

TEST_F(ReentrancyTest, ASelectionDuringAnInstallationDoesNotMoveIt) {
  device::Settings settings;
  settings.storageCards = {"Storage Card"};
  Prepare(settings);
  EXPECT_EQ(RunWrapped({device::Press(IDC_INSTALL), device::Select(IDC_LOCATIONS, 1, 1)}), 1);
  EXPECT_EQ(device::PendingActions(), 0u);
  // Install could be pressed before the installation, not while it ran (the nested selection
  // is recorded first: it returned first).
  std::vector<std::pair<int, BOOL>> enabled;
  for (const ProcCall& c : Calls()) {
    if (c.message == WM_COMMAND) enabled.push_back({LOWORD(c.wParam), c.installEnabled});
  }
  EXPECT_EQ(enabled, (std::vector<std::pair<int, BOOL>>{{IDC_LOCATIONS, FALSE}, {IDC_INSTALL, TRUE}}));
  int select = Find("list 1002 select 1 \"\\\\Storage Card\\\\Program Files\\\\Kestrix\"");
  ASSERT_GT(select, Find("progress 1001 range 0..180")) << "the selection came mid-extraction";
  InstallerDialog& dialog = InstallerDialog::Instance();
  EXPECT_EQ(U8(dialog.InstallPath), "\\Program Files\\Kestrix");
  EXPECT_EQ(U8(dialog.InstallParent), "\\Program Files");
  EXPECT_TRUE(Exists("\\Program Files\\Kestrix\\Kestrix.exe"));
  EXPECT_TRUE(Exists("\\Program Files\\Kestrix\\data.bin"));
  EXPECT_TRUE(Exists("\\Program Files\\Kestrix\\setup.ini"));
  EXPECT_FALSE(Exists("\\Storage Card\\Program Files"));
  std::vector<device::ProcessRecord> runs = device::Processes();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].path, "\\Program Files\\Kestrix\\Kestrix.exe");
  EXPECT_TRUE(TranscriptHas(
      "registry set HKEY_LOCAL_MACHINE\\Software\\Kestrix\\Path = \"\\\\Program Files\\\\Kestrix\""));
  device::DialogInfo shown = Dialog();
  const device::ControlInfo* combo = Control(shown, IDC_LOCATIONS);
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->selection, 1) << "the list itself did change";
}

}  // namespace
