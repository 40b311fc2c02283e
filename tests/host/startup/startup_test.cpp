// Start-up on the simulated device: the stub's own path split into folder and file name, the
// archive located behind a real PE32 image, the setup strings loaded, and the silent failures.
#include <gtest/gtest.h>

#include <string>

#include "installer/setup_strings.h"
#include "installer/startup.h"
#include "platform/host/device.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

// Each case builds an installer file from a real PE image with a zip archive directly behind it,
// puts it on the simulated device and calls InitializeInstaller. The outcome is then read from
// global state: g_InstallerState for the paths and the archive offset, SetupStrings for the texts,
// and the device's own record of message boxes. The fixture opens a new device for each test, but
// the cases inside a test share it, so the loops reset the strings before each call.
const char kSetupIni[] =
    "[Strings]\r\n"
    "AppShortName=Kestrix\r\nAppLongName=Kestrix Notes\r\nWindowCaption=Kestrix Setup\r\n"
    "InstallTo=Install to\r\nInstall=Install\r\nCancel=Cancel\r\n"
    "InstalledSuccessfully=Done\r\nExtractionError=Error\r\nThereWereErrors=Errors\r\n"
    "CreatingUserProfile=Profile\r\nUninstallCaption=Remove\r\nFilesWillBeRemoved=Gone\r\n"
    "AreYouSure=Sure?\r\nInstallationNotFound=None\r\nUninstalledSuccessfully=Removed\r\n";

// Nothing may follow the last section of this image: its length is used as the archive offset that
// start-up has to find.
Bytes PeImage() {
  return ReadFileOrDie("/usr/lib/i386-linux-gnu/wine/i386-windows/lz32.dll");  // ends at its sections
}

std::string Narrow(const WCHAR* s) {
  std::string out;
  for (; *s != 0; ++s) out += (char)*s;  // ASCII in these tests
  return out;
}

class Startup : public testing::Test {
 protected:
  // The strings and g_InstallerState are globals that outlive a test, so both are cleared before
  // the device opens.
  void SetUp() override {
    SetupStrings::Reset();
    g_InstallerState = InstallerState();
    device::Settings settings;
    settings.root = dir_.Join("device");
    ASSERT_TRUE(device::Open(settings));
  }
  void TearDown() override {
    device::Close();
    SetupStrings::Reset();
  }

  // Places the installer at the device path `devicePath` (folders made as needed).
  void PlaceInstaller(const std::string& devicePath, const Bytes& archive) {
    Bytes file = PeImage();
    imageSize_ = file.size();
    // The archive follows without padding, so it begins at exactly imageSize_.
    file.insert(file.end(), archive.begin(), archive.end());
    std::string host;
    ASSERT_TRUE(device::HostPath(devicePath, &host));
    testsupport::Run("mkdir -p \"$(dirname " + ShellQuote(host) + ")\"");
    ASSERT_TRUE(WriteFile(host, file));
    device::SetModulePath(devicePath);
  }

  TempDir dir_;
  size_t imageSize_ = 0;
};

TEST_F(Startup, SplitsItsPathAndLoadsTheStringsFromTheAppendedArchive) {
  struct Case {
    const char* path;
    const char* folder;
    const char* file;
  } cases[] = {
      {"\\Storage Card\\Setup\\KestrixSetup.exe", "\\Storage Card\\Setup", "KestrixSetup.exe"},
      {"\\Setup.exe", "", "Setup.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    SetupStrings::Reset();
    PlaceInstaller(c.path, BuildZip({{"setup.ini", ToBytes(kSetupIni), 8}, {"Kestrix/a.txt", ToBytes("a"), 0}}));
    ASSERT_TRUE(InitializeInstaller((HINSTANCE)0x400000));
    EXPECT_EQ(Narrow(g_InstallerState.ModulePath), c.path);
    EXPECT_EQ(Narrow(g_InstallerState.SourceDirectory), c.folder);
    EXPECT_EQ(Narrow(g_InstallerState.SourceFileName), c.file);
    EXPECT_EQ(g_InstallerState.ArchiveOffset, (DWORD)imageSize_);
    EXPECT_EQ(g_InstallerState.InstanceHandle, (HINSTANCE)0x400000);
    EXPECT_EQ(Narrow(SetupStrings::Get(SetupStringId::AppShortName)), "Kestrix");
    EXPECT_EQ(Narrow(SetupStrings::Get(SetupStringId::WindowCaption)), "Kestrix Setup");
  }
  EXPECT_TRUE(device::MessageBoxes().empty());
  EXPECT_NE(device::Transcript().find("initcommoncontrols"), std::string::npos);
}

TEST_F(Startup, FailsSilently) {
  std::string incomplete = kSetupIni;
  // Overwriting "Are" turns the key into XreYouSure, so the text keeps its length and its number
  // of lines while one required key is absent.
  incomplete.replace(incomplete.find("AreYouSure"), 3, "Xre");  // the key AreYouSure is missing
  struct Case {
    const char* name;
    Bytes archive;
    bool placed;
  } cases[] = {
      {"nothing appended", Bytes(), true},
      {"setup.ini lacks a key", BuildZip({{"setup.ini", ToBytes(incomplete), 8}}), true},
      {"no setup.ini", BuildZip({{"Kestrix/a.txt", ToBytes("a"), 8}}), true},
      {"own path unavailable", Bytes(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, strings left by an earlier case could hide what the present one did to the
    // table.
    SetupStrings::Reset();
    if (c.placed) {
      PlaceInstaller("\\Temp\\Setup.exe", c.archive);
    } else {
      // An empty module path stands for a device that cannot tell the program where it is.
      device::SetModulePath("");
    }
    EXPECT_FALSE(InitializeInstaller(nullptr));
    // A failed start must leave no table behind, not even one filled in part.
    EXPECT_EQ(SetupStrings::Table().Block, nullptr);
    EXPECT_TRUE(device::MessageBoxes().empty()) << "start-up shows no message of its own";
  }
}

}  // namespace
