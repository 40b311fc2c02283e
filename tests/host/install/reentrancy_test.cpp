// Commands that reach the dialog through the archive reader's message pump while an installation
// runs: a second Install is ignored, Cancel / OK / close end the dialog only once the installation
// has returned, and a new selection does not change the paths the installation uses.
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
using testsupport::ZipEntrySpec;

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
  static std::vector<ZipEntrySpec> Corrupt() {
    std::vector<ZipEntrySpec> entries = PackageEntries(PeProgram());
    entries[4].corruptCrc = true;  // Kestrix/data.bin, extracted after the deflated entries
    return entries;
  }
};

TEST_F(ReentrancyTest, InstallPressedDuringAnInstallationIsIgnored) {
  device::Settings settings;
  settings.storageCards = {"Storage Card"};
  Prepare(settings);
  INT_PTR result = RunWrapped({device::Press(IDC_INSTALL), device::Press(IDC_INSTALL, 1)});
  EXPECT_EQ(result, 1);
  EXPECT_EQ(device::PendingActions(), 0u);
  EXPECT_EQ(LinesStartingWith("driver: press 1000").size(), 2u);
  EXPECT_EQ(LinesStartingWith("progress 1001 range").size(), 1u) << "one installation";
  EXPECT_EQ(device::MessageBoxes().size(), 1u);
  EXPECT_EQ(device::Processes().size(), 1u);
  // The nested command returned (and was recorded) first, with 0; the outer one succeeded.
  std::vector<INT_PTR> installs;
  for (const ProcCall& c : Calls()) {
    if (c.message == WM_COMMAND && LOWORD(c.wParam) == IDC_INSTALL) installs.push_back(c.returned);
  }
  EXPECT_EQ(installs, (std::vector<INT_PTR>{0, 1}));
  int second = Find("driver: press 1000", Find("progress 1001 range 0..180"));
  EXPECT_GT(second, 0) << "the second press arrived during the extraction";
  EXPECT_LT(second, Find("progress 1001 pos 180"));
  EXPECT_FALSE(InstallerDialog::Instance().Installing);
}

// Requests to end the dialog that arrive mid-installation are carried out after it: with the
// request's own result when the installation failed, with 1 when it completed.
TEST_F(ReentrancyTest, EndingTheDialogWaitsForTheInstallation) {
  struct Case {
    const char* name;
    bool fails;
    device::Action action;
    const char* driverLine;
    INT_PTR result;
  } cases[] = {
      {"cancel, failed", true, device::Press(IDCANCEL, 1), "driver: press 2", 2},
      {"close, failed", true, device::CloseWindow(1), "driver: close", 16},
      {"OK, failed", true, device::Press(IDOK, 1), "driver: press 1", 1},
      {"cancel, installed", false, device::Press(IDCANCEL, 1), "driver: press 2", 1},
      {"close, installed", false, device::CloseWindow(1), "driver: close", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(device::Settings(), c.fails ? Corrupt() : PackageEntries(PeProgram()));
    INT_PTR result = RunDialog({device::Press(IDC_INSTALL), c.action});
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(device::PendingActions(), 0u);
    int request = Find(c.driverLine, Find("progress 1001 range 0..180"));
    ASSERT_GT(request, 0) << "the request arrived during the extraction";
    int box = Find(c.fails ? "messagebox error \"Kestrix Einrichtung\" \"Fehler beim Entpacken: -616\" -> IDOK"
                           : "messagebox info \"Kestrix Einrichtung\" \"Kestrix wurde installiert.\" -> IDOK");
    EXPECT_GT(box, request) << "the installation went on to its outcome";
    std::vector<std::string> ends = LinesStartingWith("enddialog ");
    ASSERT_EQ(ends.size(), 1u) << "the dialog is ended once";
    EXPECT_GT(Find(ends[0]), box);
    EXPECT_EQ(device::Processes().size(), c.fails ? 0u : 1u);
    EXPECT_FALSE(InstallerDialog::Instance().Installing);
    TearDown();
    SetUp();
  }
}

TEST_F(ReentrancyTest, ASelectionDuringAnInstallationDoesNotMoveIt) {
  device::Settings settings;
  settings.storageCards = {"Storage Card"};
  Prepare(settings);
  EXPECT_EQ(RunDialog({device::Press(IDC_INSTALL), device::Select(IDC_LOCATIONS, 1, 1)}), 1);
  EXPECT_EQ(device::PendingActions(), 0u);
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
