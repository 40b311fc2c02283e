// Inputs the fuzz campaign found, as tests of the behaviour they broke.
//
// tests/fuzz/install/short-name-leaves-program-folder.zip: a package whose AppShortName is
// "..\Windows". The installation folder "\Program Files\..\Windows" made the installation parent
// the device's root, and the extraction wrote setup.ini there before it stopped at an unsafe
// entry name. Start-up now refuses a short name that is no plain file name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/entry.h"
#include "installer/setup_strings.h"
#include "tests/host/dialog/installer_fixture.h"

namespace {

using installertest::InstallerTest;
using installertest::PackageEntries;
using installertest::PeProgram;
using installertest::SetupIni;
using installertest::W;
using testsupport::Bytes;
using testsupport::FixtureEntry;

TEST(ShortName, OnlyAPlainFileNameIsUsable) {
  struct Case {
    const char* name;
    bool usable;
  } cases[] = {
      {"Kestrix", true},      {"My App 2", true},    {"App.v2", true},   {".hidden", true},
      {"", false},            {".", false},          {"..", false},      {"...", false},
      {"..\\Windows", false}, {"a/b", false},        {"C:", false},      {"a*", false},
      {"tab\there", false},   {". .", false},        {" ", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsUsableShortName((const WCHAR*)W(c.name).c_str()), c.usable) << c.name;
  }
}

class ShortNameInstall : public InstallerTest {
 protected:
  // Runs the whole installer on a package with `shortName` whose application folder carries
  // that name, as a package author would write it.
  int Install(const std::string& shortName) {
    std::vector<FixtureEntry> entries = PackageEntries(PeProgram());
    entries[0].data = testsupport::ToBytes(SetupIni(shortName));
    for (FixtureEntry& e : entries) {
      if (e.name == "Kestrix/Kestrix.exe") e.name = "Kestrix/" + shortName + ".exe";
      if (e.name.compare(0, 8, "Kestrix/") == 0) e.name = shortName + e.name.substr(7);
    }
    OpenDevice();
    PlaceStub(testsupport::BuildZip(entries));
    device::SetScript({device::Select(IDC_LOCATIONS, 0), device::Press(IDC_INSTALL)});
    return InstallerMain(nullptr);
  }
};

TEST_F(ShortNameInstall, AShortNameThatLeavesTheProgramFolderStopsTheStartUp) {
  for (const char* name : {"..\\Windows", "..", "."}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Install(name), -1);
    EXPECT_FALSE(Exists("\\setup.ini"));
    EXPECT_FALSE(Exists("\\Program Files\\setup.ini"));
    EXPECT_FALSE(Exists("\\Temp\\setup.ini"));
    device::DialogInfo info;
    EXPECT_FALSE(device::LastDialog(&info)) << "no window is shown";
    StartNextCase();
  }
}

TEST_F(ShortNameInstall, TheFoundInputInstallsNothing) {
  OpenDevice();
  PlaceStub(testsupport::ReadFileOrDie(
      testsupport::SourcePath("tests/fuzz/install/short-name-leaves-program-folder.zip")));
  device::SetScript({device::Select(IDC_LOCATIONS, 0), device::Press(IDC_INSTALL)});
  EXPECT_EQ(InstallerMain(nullptr), -1);
  EXPECT_FALSE(Exists("\\setup.ini"));
  EXPECT_FALSE(Exists("\\Temp\\setup.ini"));
}

TEST_F(ShortNameInstall, AShortNameWithDotsInsideStillInstalls) {
  EXPECT_EQ(Install("App.v2"), 1);
  EXPECT_TRUE(Exists("\\Program Files\\App.v2\\App.v2.exe"));
  EXPECT_TRUE(Exists("\\Program Files\\App.v2\\setup.ini"));
}

}  // namespace
