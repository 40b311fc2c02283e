// The Install command on the simulated device: which folders receive the package, the outcome
// messages, the progress bar, and the error log across repeated commands.
#include <stdio.h>

#include <string>
#include <vector>

#include "tests/host/dialog/installer_fixture.h"

namespace {

using installertest::InstallerTest;
using installertest::PackageEntries;
using installertest::PeProgram;
using installertest::U8;
using testsupport::Bytes;
using testsupport::FixtureEntry;

const char kSuccess[] = "Kestrix wurde installiert.";
const char kCaption[] = "Kestrix Einrichtung";

TEST_F(InstallerTest, TheSelectedLocationReceivesTheApplication) {
  struct Case {
    int index;
    const char* installPath;
    const char* installParent;
  } cases[] = {
      {0, "\\Program Files\\Kestrix", "\\Program Files"},
      {1, "\\Storage Card\\Program Files\\Kestrix", "\\Storage Card\\Program Files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installPath);
    device::Settings settings;
    settings.storageCards = {"Storage Card"};
    Prepare(settings);
    EXPECT_EQ(RunDialog({device::Select(IDC_LOCATIONS, c.index), device::Press(IDC_INSTALL)}), 1);
    InstallerDialog& dialog = InstallerDialog::Instance();
    EXPECT_EQ(U8(dialog.InstallPath), c.installPath);
    EXPECT_EQ(U8(dialog.InstallParent), c.installParent);
    std::string path = c.installPath;
    EXPECT_TRUE(Exists(path + "\\Kestrix.exe"));
    EXPECT_TRUE(Exists(path + "\\help\\readme.txt"));
    EXPECT_TRUE(Exists(path + "\\setup.ini")) << "moved in from the parent";
    EXPECT_FALSE(Exists(std::string(c.installParent) + "\\setup.ini"));
    // The other location got nothing.
    EXPECT_FALSE(Exists(cases[1 - c.index].installPath));

    std::vector<device::MessageBoxRecord> boxes = device::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kSuccess);
    EXPECT_EQ(boxes[0].caption, kCaption);
    EXPECT_EQ(boxes[0].type, (UINT)MB_ICONINFORMATION);
    EXPECT_EQ(boxes[0].owner, "dialog");
    std::vector<device::ProcessRecord> runs = device::Processes();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].path, path + "\\Kestrix.exe");
    EXPECT_EQ(runs[0].commandLine, "-silent");
    EXPECT_EQ(U8(dialog.ErrorLog), "");
    StartNextCase();
  }
}

// Without a selection the command uses InstallPath as it stands; cut at its last backslash, or
// whole when it has none: the archive then goes into that folder itself, setup.ini with it, and
// the application one level further down, where the first run does not look for it.
TEST_F(InstallerTest, WithoutASelectionTheCurrentInstallPathIsUsed) {
  struct Case {
    const char16_t* installPath;
    const char* installParent;
    const char* program;
    const char* setupFile;
    INT_PTR result;
  } cases[] = {
      {u"\\Apps\\Kestrix", "\\Apps", "\\Apps\\Kestrix\\Kestrix.exe", "\\Apps\\Kestrix\\setup.ini",
       1},
      {u"Kestrix", "Kestrix", "\\Kestrix\\Kestrix\\Kestrix.exe", "\\Kestrix\\setup.ini", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.installPath));
    Prepare();
    const char16_t* installPath = c.installPath;
    INT_PTR result = RunWrapped({device::Press(IDC_INSTALL), device::Press(IDCANCEL)},
                                [installPath](HWND window) {
      SendMessageW(GetDlgItem(window, IDC_LOCATIONS), CB_SETCURSEL, (WPARAM)-1, 0);
      StrCopyW(InstallerDialog::Instance().InstallPath, MAX_PATH, installPath);
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(U8(InstallerDialog::Instance().InstallParent), c.installParent);
    EXPECT_TRUE(Exists(c.program));
    EXPECT_TRUE(Exists(c.setupFile));
    EXPECT_FALSE(Exists("\\Program Files\\Kestrix"));
    EXPECT_FALSE(Exists("\\setup.ini"));
    StartNextCase();
  }
}

// A destination (or source) folder, or the installer's own file name, whose narrow form does not
// fit 260 bytes is refused with -602 before anything is written: no folder, no file, no
// post-install step. Each 卡 (U+5361) takes two bytes in code page 936, the device's here (in
// 1252 it would become '?' and convert); 84 of them name the card and 50 more the program
// folder, so that "\<card>\<program folder>" needs more than 259 bytes, and a file name of 130
// of them takes 260.
TEST_F(InstallerTest, AFolderThatDoesNotConvertIsRefusedBeforeAnythingIsWritten) {
  std::string ka = "\xE5\x8D\xA1";
  std::string card, programFiles = "\\";
  for (int i = 0; i < 84; ++i) card += ka;
  for (int i = 0; i < 50; ++i) programFiles += ka;
  struct Case {
    const char* name;
    int select;
    bool longSource;
    bool longFileName;
  } cases[] = {
      {"destination root", 1, false, false},
      {"source folder", 0, true, false},
      {"installer's file name", 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device::Settings settings;
    settings.storageCards = {card};
    settings.programFiles = programFiles;
    settings.codePage = 936;
    Prepare(settings);
    if (c.longSource) {
      std::u16string source = installertest::W("\\" + card + programFiles);
      StrCopyW(g_InstallerState.SourceDirectory, MAX_PATH, source.c_str());
    }
    if (c.longFileName) {
      std::string name;
      for (int i = 0; i < 130; ++i) name += ka;
      std::u16string wide = installertest::W(name);
      StrCopyW(g_InstallerState.SourceFileName, MAX_PATH, wide.c_str());
    }
    device::ClearTranscript();
    EXPECT_EQ(RunDialog({device::Select(IDC_LOCATIONS, c.select), device::Press(IDC_INSTALL),
                         device::Press(IDCANCEL)}),
              2)
        << "the dialog stays open";
    std::vector<device::MessageBoxRecord> boxes = device::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Fehler beim Entpacken: -602");
    EXPECT_EQ(boxes[0].type, (UINT)MB_ICONERROR);
    EXPECT_EQ(boxes[0].owner, "dialog");
    for (const char* change : {"folder created", "file created", "shortcut", "registry",
                               "process", "file moved"}) {
      EXPECT_TRUE(LinesStartingWith(change).empty()) << change << "\n" << device::Transcript();
    }
    EXPECT_FALSE(Exists("\\Kestrix"));
    EXPECT_FALSE(Exists("\\setup.ini"));
    EXPECT_TRUE(TranscriptHas("enable 1000 1")) << "Install can be pressed again";
    StartNextCase();
  }
}

// An extraction failure shows the status after the ExtractionError text, runs no post-install
// action, leaves the error log alone and keeps the dialog open.
TEST_F(InstallerTest, ExtractionFailureShowsTheStatusAndKeepsTheDialogOpen) {
  std::vector<FixtureEntry> corrupt = PackageEntries(PeProgram());
  corrupt[4].corruptCrc = true;  // Kestrix/data.bin
  struct Case {
    const char* name;
    std::vector<FixtureEntry> entries;
    bool removeStub;
    const char* text;
  } cases[] = {
      {"an entry fails its check", corrupt, false, "Fehler beim Entpacken: -616"},
      {"the stub file is gone", PackageEntries(PeProgram()), true, "Fehler beim Entpacken: -615"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(device::Settings(), c.entries);
    if (c.removeStub) {
      ASSERT_EQ(remove(Host(kStubPath).c_str()), 0);
    }
    StrCopyW(InstallerDialog::Instance().ErrorLog, kErrorLogUnits, WTEXT("earlier line\n"));
    INT_PTR result = RunWrapped({device::Press(IDC_INSTALL), device::Press(IDCANCEL)});
    EXPECT_EQ(result, 2) << "the dialog stayed open for the Cancel that followed";
    EXPECT_EQ(ReturnedForCommand(IDC_INSTALL), 0);
    std::vector<device::MessageBoxRecord> boxes = device::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.text);
    EXPECT_EQ(boxes[0].caption, kCaption);
    EXPECT_EQ(boxes[0].type, (UINT)MB_ICONERROR);
    EXPECT_EQ(boxes[0].owner, "dialog");
    EXPECT_EQ(U8(InstallerDialog::Instance().ErrorLog), "earlier line\n");
    EXPECT_TRUE(device::Processes().empty());
    EXPECT_FALSE(Exists("\\Windows\\Start Menu\\Programs\\Kestrix.lnk"));
    std::vector<int> given = GivenPositions();
    EXPECT_TRUE(given.empty() || given.back() != kProgressMaximum) << "the bar is not filled";
    StartNextCase();
  }
}

// The bar moves in proportion to the files done and is full only once the last one is done:
// before file k + 1 it stands at k * 180 / files.
TEST_F(InstallerTest, TheBarMovesInProportionToTheFilesDone) {
  for (int files : {4, 301}) {
    SCOPED_TRACE(files);
    std::vector<FixtureEntry> entries = {
        {"setup.ini", testsupport::ToBytes(installertest::SetupIni()), 8},
        {"Kestrix/Kestrix.exe", PeProgram(), 0}};
    for (int i = 2; i < files; ++i) {
      char name[64];
      snprintf(name, sizeof name, "Kestrix/files/f%03d.txt", i);
      entries.push_back({name, testsupport::ToBytes(name), 0});
    }
    Prepare(device::Settings(), entries);
    EXPECT_EQ(RunDialog({device::Press(IDC_INSTALL)}), 1);
    std::vector<int> want = {0};  // the reset
    for (int done = 0; done < files; ++done) want.push_back(done * kProgressMaximum / files);
    want.push_back(kProgressMaximum);
    EXPECT_EQ(GivenPositions(), want);
    if (files == 4) {
      EXPECT_EQ(want, (std::vector<int>{0, 0, 45, 90, 135, 180}));
    } else {
      EXPECT_EQ(want[want.size() - 2], 179) << "before the last file";
    }
    EXPECT_TRUE(TranscriptHas("progress 1001 range 0..180"));
    EXPECT_TRUE(LinesStartingWith("progress 1001 pos 180 (given").empty()) << "never past the end";
    device::DialogInfo dialog = Dialog();
    const device::ControlInfo* bar = Control(dialog, IDC_PROGRESS);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->position, 180);
    StartNextCase();
  }
}

// A package without files (setup.ini lies at the top, so there is always one; here the archive
// the installation reads is swapped for one with directories only): the bar is full at once.
TEST_F(InstallerTest, AnArchiveWithoutFilesFillsTheBar) {
  Prepare();
  PlaceStub(testsupport::BuildZip({{"Kestrix/", Bytes(), 0}}));
  EXPECT_EQ(RunDialog({device::Press(IDC_INSTALL), device::Press(IDCANCEL)}), 2);
  EXPECT_EQ(GivenPositions(), (std::vector<int>{0, kProgressMaximum}));
}

// A failed shortcut: the files are installed, the message lists the error log after a line
// feed, and the dialog stays open. A second attempt shows the first attempt's line as well.
TEST_F(InstallerTest, PostInstallFailuresAreListedAndAccumulate) {
  device::Settings settings;
  settings.createSpecialFolders = false;  // the Start menu's programs folder does not exist
  Prepare(settings);
  INT_PTR result = RunWrapped(
      {device::Press(IDC_INSTALL), device::Press(IDC_INSTALL), device::Press(IDCANCEL)});
  EXPECT_EQ(result, 2);
  EXPECT_EQ(ReturnedForCommand(IDC_INSTALL), 0);
  EXPECT_TRUE(Exists("\\Program Files\\Kestrix\\Kestrix.exe"));
  EXPECT_EQ(device::Processes().size(), 2u) << "the first run happened on both attempts";

  std::vector<device::MessageBoxRecord> boxes = device::MessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  std::string log = U8(InstallerDialog::Instance().ErrorLog);
  size_t firstEnd = log.find('\n');
  ASSERT_NE(firstEnd, std::string::npos);
  std::string line = log.substr(0, firstEnd + 1);
  EXPECT_EQ(line.compare(0, 35, "CreateShortcut failed. LastError = "), 0) << line;
  EXPECT_EQ(log, line + line);
  EXPECT_EQ(boxes[0].text, "Es gab Fehler:\n" + line);
  EXPECT_EQ(boxes[1].text, "Es gab Fehler:\n" + line + line);
  for (const device::MessageBoxRecord& box : boxes) {
    EXPECT_EQ(box.caption, kCaption);
    EXPECT_EQ(box.type, (UINT)MB_ICONERROR);
    EXPECT_EQ(box.owner, "dialog");
  }
}

// A message longer than the 2048-unit buffer shows its first 2047 characters.
TEST_F(InstallerTest, LongFailureMessagesAreCut) {
  device::Settings settings;
  settings.createSpecialFolders = false;
  Prepare(settings);
  InstallerDialog& dialog = InstallerDialog::Instance();
  std::u16string filler(2030, u'x');
  filler += u"\n";
  StrCopyW(dialog.ErrorLog, kErrorLogUnits, filler.c_str());
  EXPECT_EQ(RunDialog({device::Press(IDC_INSTALL), device::Press(IDCANCEL)}), 2);
  std::vector<device::MessageBoxRecord> boxes = device::MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  std::string full = "Es gab Fehler:\n" + U8(dialog.ErrorLog);
  ASSERT_GT(full.size(), 2047u);
  EXPECT_EQ(boxes[0].text, full.substr(0, 2047));
}

}  // namespace
