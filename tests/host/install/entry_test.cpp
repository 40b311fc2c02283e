// The whole program on the simulated device: InstallerMain with a stub file (a real PE32 image
// with a package appended), a scripted user, and what ends up on the device. Also the commands
// that arrive through the archive reader's message pump while an installation runs.
#include <string>
#include <vector>

#include "installer/entry.h"
#include "tests/host/dialog/installer_fixture.h"

namespace {

using installertest::InstallerTest;
using installertest::PackageEntries;
using installertest::PeProgram;
using installertest::U8;
using testsupport::Bytes;
using testsupport::FixtureEntry;

class EntryTest : public InstallerTest {
 protected:
  // Device with one card and the stub in place; start-up is left to InstallerMain.
  void PlaceInstaller(const std::vector<FixtureEntry>& entries) {
    device::Settings settings;
    settings.storageCards = {"Storage Card"};
    OpenDevice(settings);
    PlaceStub(testsupport::BuildZip(entries));
  }
  int RunMain(const std::vector<device::Action>& script,
              HINSTANCE instance = device::ProgramInstance()) {
    device::SetScript(script);
    return InstallerMain(instance);
  }
  std::string ReadHost(const std::string& devicePath) {
    Bytes data;
    if (!testsupport::ReadFile(Host(devicePath), &data)) return "<missing>";
    return testsupport::ToString(data);
  }
  // The order in which `lines` occur in the transcript (each must occur).
  void ExpectInOrder(const std::vector<std::string>& lines) {
    std::vector<std::string> all = device::TranscriptLines();
    size_t at = 0;
    for (const std::string& want : lines) {
      bool found = false;
      for (; at < all.size(); ++at) {
        std::string l = all[at];
        if (!l.empty() && l.back() == '\n') l.pop_back();
        if (l == want) {
          found = true;
          ++at;
          break;
        }
      }
      EXPECT_TRUE(found) << "not found in order: " << want << "\n" << device::Transcript();
      if (!found) return;
    }
  }
};

TEST_F(EntryTest, InstallsTheWholePackageAndEndsWith1) {
  // A PE image: the device records its first run (it cannot run on the host).
  Bytes program = PeProgram();
  PlaceInstaller(PackageEntries(program));
  EXPECT_EQ(RunMain({device::Press(IDC_INSTALL)}), 1);

  ExpectInOrder({
      "initcommoncontrols",
      "shinitdialog flags 0x2d",
      "caption \"Kestrix Einrichtung\"",
      "text 1004 \"Kestrix Einrichtung\"",
      "text 1005 \"Kestrix installieren nach\"",
      "text 1000 \"Installieren\"",
      "text 2 \"Abbrechen\"",
      "list 1002 add \"\\\\Program Files\\\\Kestrix\"",
      "list 1002 add \"\\\\Storage Card\\\\Program Files\\\\Kestrix\"",
      "list 1002 select 0 \"\\\\Program Files\\\\Kestrix\"",
      "dialog \"Kestrix Einrichtung\" style 0x90c00248 (8 controls)",
      "driver: press 1000",
      "enable 1000 0",
      "progress 1001 range 0..180",
      "progress 1001 pos 0",
      "progress 1001 pos 135",
      "progress 1001 pos 180",
      "text 1003 \"Benutzerprofil wird angelegt \xE2\x80\xA6\"",
      "text 1003 \"\"",
      "messagebox info owner dialog \"Kestrix Einrichtung\" \"Kestrix wurde installiert.\" -> IDOK",
      "enddialog 1",
      "dialog closed 1",
  });

  // Files, setup.ini moved into the installation folder, shortcut, registry, first run.
  EXPECT_EQ(ReadHost("\\Program Files\\Kestrix\\Kestrix.exe"), testsupport::ToString(program));
  EXPECT_TRUE(Exists("\\Program Files\\Kestrix\\help\\readme.txt"));
  EXPECT_EQ(ReadHost("\\Program Files\\Kestrix\\setup.ini"), installertest::SetupIni());
  EXPECT_FALSE(Exists("\\Program Files\\setup.ini"));
  EXPECT_FALSE(Exists("\\Storage Card\\Program Files"));
  std::string target = "\"\\Program Files\\Kestrix\\Kestrix.exe\"";
  EXPECT_EQ(ReadHost("\\Windows\\Start Menu\\Programs\\Kestrix.lnk"),
            std::to_string(target.size()) + "#" + target);
  std::string registry = ReadHost("\\registry.reg");
  EXPECT_NE(registry.find("[HKEY_LOCAL_MACHINE\\Software\\Kestrix]"), std::string::npos) << registry;
  EXPECT_NE(registry.find("\"Path\"=\"\\\\Program Files\\\\Kestrix\""), std::string::npos) << registry;
  std::vector<device::ProcessRecord> runs = device::Processes();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].path, "\\Program Files\\Kestrix\\Kestrix.exe");
  EXPECT_EQ(runs[0].commandLine, "-silent");
  EXPECT_FALSE(runs[0].ran);
  EXPECT_EQ(device::PendingActions(), 0u);
}

// The application as a host script, so that its first run really runs and leaves a trace.
TEST_F(EntryTest, FirstRunOfAScriptReallyRuns) {
  std::string trace = dir_.Join("first-run.txt");
  Bytes program = testsupport::ToBytes("#!/bin/sh\necho \"$*\" > " + testsupport::ShellQuote(trace) + "\n");
  PlaceInstaller(PackageEntries(program));
  EXPECT_EQ(RunMain({device::Press(IDC_INSTALL)}), 1);
  std::vector<device::ProcessRecord> runs = device::Processes();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].commandLine, "-silent");
  EXPECT_TRUE(runs[0].ran);
  EXPECT_EQ(runs[0].exitCode, 0u);
  Bytes ran;
  ASSERT_TRUE(testsupport::ReadFile(trace, &ran));
  EXPECT_EQ(testsupport::ToString(ran), "-silent\n");
  EXPECT_EQ(device::MessageBoxes().size(), 1u);
  EXPECT_EQ(U8(InstallerDialog::Instance().ErrorLog), "");
}

TEST_F(EntryTest, ExitCodeTellsHowTheDialogEnded) {
  struct Case {
    const char* name;
    std::vector<device::Action> script;
    int exitCode;
    bool installed;
  } cases[] = {
      {"installed", {device::Select(IDC_LOCATIONS, 1), device::Press(IDC_INSTALL)}, 1, true},
      {"caption OK", {device::Press(IDOK)}, 1, false},
      {"cancel", {device::Press(IDCANCEL)}, 2, false},
      {"closed", {device::CloseWindow()}, 16, false},
      {"cancelled during the installation",
       {device::Select(IDC_LOCATIONS, 1), device::Press(IDC_INSTALL), device::Press(IDCANCEL, 1)},
       2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlaceInstaller(PackageEntries(PeProgram()));
    EXPECT_EQ(RunMain(c.script), c.exitCode);
    EXPECT_EQ(Exists("\\Storage Card\\Program Files\\Kestrix\\setup.ini"), c.installed);
    EXPECT_EQ(device::MessageBoxes().size(), c.installed ? 1u : 0u);
    StartNextCase();
  }
}

// The handle given to the entry is the one the dialog's template is looked up with: the
// program's own instance handle finds it; any other module has no such resource, and the dialog
// that cannot be shown ends the program with -1, without a message.
TEST_F(EntryTest, TheEntrysInstanceHandleFindsTheDialogTemplate) {
  struct Case {
    const char* name;
    HINSTANCE instance;
    int exitCode;
  } cases[] = {
      {"the program's own handle", device::ProgramInstance(), 2},
      {"another module", reinterpret_cast<HINSTANCE>(0x10000), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlaceInstaller(PackageEntries(PeProgram()));
    EXPECT_EQ(RunMain({device::Press(IDCANCEL)}, c.instance), c.exitCode);
    device::DialogInfo info;
    EXPECT_EQ(device::LastDialog(&info), c.exitCode != -1);
    EXPECT_EQ(TranscriptHas("dialog failed: no template"), c.exitCode == -1);
    EXPECT_TRUE(device::MessageBoxes().empty());
    EXPECT_EQ(g_InstallerState.InstanceHandle, c.instance);
    StartNextCase();
  }
}

// A program file whose headers the locator cannot read, but whose archive opens at offset 0 (a
// plain ZIP file): the locator's message, then start-up goes on with ArchiveOffset 0 and the
// installation works from there.
TEST_F(EntryTest, StartUpGoesOnAfterTheLocatorFails) {
  OpenDevice();
  ASSERT_EQ(mkdir(Host("\\My Documents").c_str(), 0755), 0);
  ASSERT_TRUE(testsupport::WriteFile(Host("\\My Documents\\KestrixSetup.exe"),
                                     testsupport::BuildZip(PackageEntries(PeProgram()))));
  device::SetModulePath("\\My Documents\\KestrixSetup.exe");
  EXPECT_EQ(RunMain({device::Press(IDC_INSTALL)}), 1);
  EXPECT_EQ(g_InstallerState.ArchiveOffset, 0u);
  ExpectInOrder({
      "messagebox error owner none \"Setup\" \"Unknown file format.\" -> IDOK",
      "caption \"Kestrix Einrichtung\"",
      "dialog \"Kestrix Einrichtung\" style 0x90c00248 (8 controls)",
      "messagebox info owner dialog \"Kestrix Einrichtung\" \"Kestrix wurde installiert.\" -> IDOK",
  });
  EXPECT_EQ(ReadHost("\\Program Files\\Kestrix\\Kestrix.exe"), testsupport::ToString(PeProgram()));
}

// GetModuleFileNameW cuts a path that does not fit its 260 units: a path that fills them names
// some other file (here another installer, one character shorter), so start-up fails.
TEST_F(EntryTest, AModulePathThatFills260UnitsFailsStartUp) {
  std::string folder = "\\" + std::string(120, 'a') + "\\" + std::string(120, 'b') + "\\";
  std::string full = folder + "Setup" + std::string(8, 'x') + ".exe";
  ASSERT_EQ(full.size(), 260u);
  std::string cut = full.substr(0, 259);
  struct Case {
    const char* name;
    std::string modulePath;
    int exitCode;
  } cases[] = {
      {"259 units", cut, 2},
      {"260 units", full, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlaceInstaller(PackageEntries(PeProgram()));
    PlaceStub(testsupport::BuildZip(PackageEntries(PeProgram())), cut);
    PlaceStub(testsupport::BuildZip(PackageEntries(PeProgram())), full);
    device::SetModulePath(c.modulePath);
    EXPECT_EQ(RunMain({device::Press(IDCANCEL)}), c.exitCode);
    device::DialogInfo info;
    EXPECT_EQ(device::LastDialog(&info), c.exitCode != -1);
    EXPECT_TRUE(device::MessageBoxes().empty());
    StartNextCase();
  }
}

// Start-up failures end with -1 before any window or message. A short name that cannot be a file
// name is one: every folder, file, registry and shortcut name is made from it.
TEST_F(EntryTest, FailedStartUpEndsWithMinusOneAndShowsNothing) {
  std::string incomplete = installertest::SetupIni();
  incomplete.erase(incomplete.find("Cancel="), incomplete.find("Installed") - incomplete.find("Cancel="));
  auto withShortName = [](const std::string& name) {
    return testsupport::BuildZip({{"setup.ini", testsupport::ToBytes(installertest::SetupIni(name)), 8},
                                  {"Kestrix/Kestrix.exe", PeProgram(), 8}});
  };
  struct Case {
    std::string name;
    bool placed;
    Bytes archive;
  };
  std::vector<Case> cases = {
      {"nothing appended", true, Bytes()},
      {"setup.ini lacks a key", true, testsupport::BuildZip({{"setup.ini", testsupport::ToBytes(incomplete), 8}})},
      {"own path unavailable", false, Bytes()},
      {"empty AppShortName", true, withShortName("")},
  };
  for (const char* name : {"Kes\\trix", "Kes/trix", "C:Kestrix", "Kes*", "Kes?", "\"Kestrix\"",
                           "<Kestrix>", "Kes|trix", "Kes\ttrix", "Kes\x01trix"}) {
    cases.push_back({std::string("AppShortName ") + name, true, withShortName(name)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenDevice();
    if (c.placed) {
      PlaceStub(c.archive);
    } else {
      device::SetModulePath("");
    }
    EXPECT_EQ(RunMain({device::Press(IDC_INSTALL)}), -1);
    device::DialogInfo info;
    EXPECT_FALSE(device::LastDialog(&info)) << "no window was shown";
    EXPECT_TRUE(device::MessageBoxes().empty());
    EXPECT_EQ(device::PendingActions(), 1u);
    StartNextCase();
  }
}

}  // namespace
