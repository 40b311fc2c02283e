// LoadSetupStrings on the simulated device: the stub file is a device path, the temporary copy
// is \Temp\setup.ini, written by the archive reader through "/Temp/setup.ini" and deleted through
// the UTF-16 form, so both forms must name the same file of the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "installer/locator.h"
#include "installer/setup_strings.h"
#include "platform/host/device.h"
#include "tests/support/test_support.h"
#include "tests/unit/setup/setup_test_util.h"

using namespace testsupport;
using setuptest::AllKeys;
using setuptest::KeyValue;
using setuptest::StringsSection;
using setuptest::Units;

namespace {

// The same path is spelled again as a narrow literal in PutStub, and its folder is the storage
// card SetUp names. Change all three together, or the load looks for a file that was never
// written.
const char16_t kStub[] = u"\\Storage Card\\Setup.exe";

FixtureEntry Entry(const std::string& name, const std::string& data) {
  FixtureEntry e;
  e.name = name;
  e.data = ToBytes(data);
  return e;
}

class DeviceLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The strings live in static state, so a table loaded by one test would still be there in the
    // next. The reset comes here and again in TearDown.
    SetupStrings::Reset();
    device::Settings settings;
    settings.root = dir_.Join("device");
    settings.storageCards = {"Storage Card"};
    std::string error;
    ASSERT_TRUE(device::Open(settings, &error)) << error;
    // The first DLL that can be read becomes the image. If none can, image_ stays empty and the
    // tests skip instead of failing.
    for (const char* name : {"icmp.dll", "lz32.dll", "sfc.dll", "wmi.dll"}) {
      Bytes bytes;
      if (ReadFile(std::string("/usr/lib/i386-linux-gnu/wine/i386-windows/") + name, &bytes)) {
        image_ = bytes;
        break;
      }
    }
  }
  void TearDown() override {
    device::Close();
    SetupStrings::Reset();
  }

  // Puts image + archive at kStub on the device; returns the located offset.
  DWORD PutStub(const std::vector<FixtureEntry>& entries) {
    Bytes file = image_;
    Bytes zip = BuildZip(entries);
    // The archive follows the image with no gap, so the offset the locator should return is
    // exactly image_.size().
    file.insert(file.end(), zip.begin(), zip.end());
    std::string host;
    // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions that
    // return void.
    EXPECT_TRUE(device::HostPath("\\Storage Card\\Setup.exe", &host));
    EXPECT_TRUE(WriteFile(host, file));
    return FindArchiveOffset((const WCHAR*)kStub);
  }

  static bool HasLine(const std::string& line) {
    std::vector<std::string> lines = device::TranscriptLines();
    // Each line is copied so that its trailing newlines can be stripped. The comparison is then
    // exact, so a longer path that merely begins the same does not count.
    for (std::string l : lines) {
      while (!l.empty() && l.back() == '\n') l.pop_back();
      if (l == line) return true;
    }
    return false;
  }

  // Looks at the host file behind the device path, so a deletion is checked on disk as well as in
  // the transcript. A path that cannot be mapped also gives false.
  static bool TempCopyOnHost() {
    std::string host;
    return device::HostPath("\\Temp\\setup.ini", &host) && FileExists(host);
  }

  TempDir dir_;
  Bytes image_;
};

TEST_F(DeviceLoadTest, TemporaryCopyIsTempSetupIniAndIsDeleted) {
  if (image_.empty()) GTEST_SKIP() << "no Wine PE32 DLL";
  std::vector<KeyValue> lines = AllKeys();
  lines[SetupStringId::AppShortName].value = "Quenlo";
  DWORD offset = PutStub({Entry("Quenlo/Quenlo.exe", "MZ"), Entry("setup.ini", StringsSection(lines))});
  ASSERT_EQ(offset, (DWORD)image_.size());
  // Cleared after PutStub, so the lines found below can only come from the load.
  device::ClearTranscript();

  ASSERT_TRUE(LoadSetupStrings((const WCHAR*)kStub, offset));
  EXPECT_EQ(Units(SetupStrings::Get(SetupStringId::AppShortName)), u"Quenlo");
  EXPECT_TRUE(HasLine("file created \\Temp\\setup.ini")) << device::Transcript();
  EXPECT_TRUE(HasLine("file deleted \\Temp\\setup.ini")) << device::Transcript();
  EXPECT_FALSE(TempCopyOnHost());
  EXPECT_TRUE(device::MessageBoxes().empty());
}

TEST_F(DeviceLoadTest, FailuresShowNothingAndLeaveNoCopy) {
  if (image_.empty()) GTEST_SKIP() << "no Wine PE32 DLL";
  std::vector<KeyValue> noWindowCaption = AllKeys();
  // The id serves as an index, which relies on AllKeys() returning the keys in id order.
  noWindowCaption.erase(noWindowCaption.begin() + SetupStringId::WindowCaption);

  DWORD offset = PutStub({Entry("setup.ini", StringsSection(noWindowCaption))});
  device::ClearTranscript();
  EXPECT_FALSE(LoadSetupStrings((const WCHAR*)kStub, offset));
  EXPECT_TRUE(HasLine("file created \\Temp\\setup.ini")) << device::Transcript();
  EXPECT_TRUE(HasLine("file deleted \\Temp\\setup.ini")) << "deleted although the read failed";
  EXPECT_FALSE(TempCopyOnHost());

  // Without a setup.ini entry the load must fail before it creates the temporary copy, so here
  // even the "file created" line must be absent.
  offset = PutStub({Entry("App/App.exe", "MZ")});
  device::ClearTranscript();
  EXPECT_FALSE(LoadSetupStrings((const WCHAR*)kStub, offset));
  EXPECT_FALSE(HasLine("file created \\Temp\\setup.ini")) << device::Transcript();
  EXPECT_FALSE(TempCopyOnHost());

  EXPECT_TRUE(device::MessageBoxes().empty());
  // Reset is not called between the loads and this check, so a block left by either failed load
  // would show.
  EXPECT_EQ(SetupStrings::Table().Block, nullptr);
}

}  // namespace
