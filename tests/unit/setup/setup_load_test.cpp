// LoadSetupStrings on real self-extracting files: a PE32 image (a Wine DLL that ends exactly at
// its sections) with a ZIP archive appended, located by the PE headers as at start-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "installer/locator.h"
#include "installer/setup_strings.h"
#include "tests/support/test_support.h"
#include "tests/unit/setup/setup_test_util.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace testsupport;
using setuptest::AllKeys;
using setuptest::KeyValue;
using setuptest::StringsSection;
using setuptest::Units;
using setuptest::Wide;

namespace {

// Builds self-extracting files, a real PE image followed by a generated ZIP, and checks that
// LoadSetupStrings either fills the process-wide string table or leaves it empty, with no
// temporary setup.ini left in both cases. WineDll gives candidate paths, PeImage picks one,
// WriteStub appends the archive, and FindArchiveOffset supplies the offset for the load. The
// fixture redirects the temporary folder through environment variables, so they must be set before
// any load and restored afterwards. Tests that need the image skip when none is found; those using
// a plain ZIP at offset 0 run regardless.
std::string WineDll(const std::string& name) {
  std::string path = "/usr/lib/i386-linux-gnu/wine/i386-windows/" + name;
#ifdef _WIN32
  std::string out = "Z:";
  for (char c : path) out += c == '/' ? '\\' : c;
  return out;
#else
  return path;
#endif
}

// A PE32 image that ends at its sections, so that an archive appended to it begins at the
// offset its headers give. Empty when none is installed.
const Bytes& PeImage() {
  // The lambda runs once and its result is cached, an empty one included, so the tests that depend
  // on the image all run or all skip together.
  static Bytes image = [] {
    for (const char* name : {"icmp.dll", "lz32.dll", "sfc.dll", "security.dll", "wmi.dll",
                             "normaliz.dll"}) {
      std::string path = WineDll(name);
      Bytes bytes;
      if (!testsupport::ReadFile(path, &bytes) || bytes.size() < 1024) continue;
      // A DLL with bytes behind its last section would give an offset below its size, and an
      // archive appended to it would not start there.
      if (FindArchiveOffset(Wide(path).c_str()) == (DWORD)bytes.size()) return bytes;
    }
    return Bytes();
  }();
  return image;
}

// An empty value removes the variable. GetTempFolderVariable reports an unset variable as empty,
// so passing its result back here leaves an unset one unset.
void SetTempFolderVariable(const std::string& value) {
#ifdef _WIN32
  SetEnvironmentVariableA("TMP", value.empty() ? nullptr : value.c_str());
  SetEnvironmentVariableA("TEMP", value.empty() ? nullptr : value.c_str());
#else
  if (value.empty()) {
    unsetenv("TMPDIR");
  } else {
    setenv("TMPDIR", value.c_str(), 1);
  }
#endif
}

std::string GetTempFolderVariable() {
#ifdef _WIN32
  char buffer[1024];
  DWORD n = GetEnvironmentVariableA("TMP", buffer, sizeof buffer);
  // On success n excludes the NUL; when the buffer is too small it is the size needed, NUL
  // included, so n < sizeof buffer tells the two apart.
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
#else
  const char* v = getenv("TMPDIR");
  // Returning a std::string copies the text, which matters because a later setenv or unsetenv may
  // invalidate the pointer from getenv.
  return v != nullptr ? v : "";
#endif
}

class LoadSetupStringsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetupStrings::Reset();
    // A temporary folder of this test's own, so that parallel runs never share setup.ini.
    savedTemp_ = GetTempFolderVariable();
    // The old value is already saved here, ahead of the assertions: TearDown runs even after one
    // of them fails and writes savedTemp_ back.
    temp_ = dir_.Join("temp");
#ifdef _WIN32
    ASSERT_TRUE(CreateDirectoryA(temp_.c_str(), nullptr));
#else
    ASSERT_EQ(mkdir(temp_.c_str(), 0700), 0);
#endif
    SetTempFolderVariable(temp_);
    WCHAR folder[260];
    ASSERT_TRUE(PlatformGetTempFolder(folder, 260));
    // Proves that the platform code honours the variable and returns the folder without a trailing
    // separator; tempCopy_ relies on both.
    ASSERT_EQ(Units(folder), Units(Wide(temp_).c_str()));
    tempCopy_ = Units(folder) + u"\\setup.ini";
  }
  void TearDown() override {
    SetTempFolderVariable(savedTemp_);
    SetupStrings::Reset();
  }

  // Writes image + archive as Setup.exe and returns its path.
  std::string WriteStub(const Bytes& archive, bool withImage = true) {
    // Works on a copy, so the cached image never grows. Each call overwrites the same Setup.exe.
    Bytes file = withImage ? PeImage() : Bytes();
    file.insert(file.end(), archive.begin(), archive.end());
    std::string path = dir_.Join("Setup.exe");
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(WriteFile(path, file));
    return path;
  }

  bool TempCopyExists() {
    return GetFileAttributesW((const WCHAR*)tempCopy_.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  // Checks the entries as well as Block, since a load that fails halfway could otherwise leave
  // pointers behind.
  static void ExpectEmptyTable() {
    EXPECT_EQ(SetupStrings::Table().Block, nullptr);
    for (int32_t i = 0; i < SetupStringCount; ++i) EXPECT_EQ(SetupStrings::Table().Entries[i], nullptr);
  }

  TempDir dir_;
  std::string temp_;
  std::string savedTemp_;
  std::u16string tempCopy_;
};

FixtureEntry Entry(const std::string& name, const Bytes& data, uint16_t method) {
  FixtureEntry e;
  e.name = name;
  e.data = data;
  e.method = method;
  return e;
}

std::string CompleteIni() {
  std::vector<KeyValue> lines = AllKeys();
  // Indexing by id works because AllKeys emits its lines in id order. The twelve keys not changed
  // here keep "<Key> text".
  lines[SetupStringId::AppShortName].value = "MyApp";
  lines[SetupStringId::WindowCaption].value = "MyApp \xE2\x80\x93 Setup";  // en dash
  lines[SetupStringId::InstallTo].value = "Installieren nach:";
  return StringsSection(lines);
}

TEST_F(LoadSetupStringsTest, LoadsFromAnArchiveAppendedToAPeImage) {
  if (PeImage().empty()) GTEST_SKIP() << "no Wine PE32 DLL that ends at its sections";
  // Method 8 is deflate and 0 is stored. setup.ini sits between two other entries, so it has to be
  // found by name and not by being first.
  for (uint16_t method : {8, 0}) {
    SetupStrings::Reset();
    Bytes zip = BuildZip({Entry("App/App.exe", PseudoRandom(3000, 5), 8),
                          Entry("setup.ini", ToBytes(CompleteIni()), method),
                          Entry("App/readme.txt", ToBytes("hello"), 0)});
    std::string stub = WriteStub(zip);
    DWORD offset = FindArchiveOffset(Wide(stub).c_str());
    ASSERT_EQ(offset, (DWORD)PeImage().size());
    ASSERT_TRUE(LoadSetupStrings(Wide(stub).c_str(), offset)) << "method " << method;
    EXPECT_EQ(Units(SetupStrings::Get(SetupStringId::AppShortName)), u"MyApp");
    EXPECT_EQ(Units(SetupStrings::Get(SetupStringId::WindowCaption)), u"MyApp \u2013 Setup");
    EXPECT_EQ(Units(SetupStrings::Get(SetupStringId::InstallTo)), u"Installieren nach:");
    EXPECT_EQ(Units(SetupStrings::Get(SetupStringId::UninstalledSuccessfully)),
              u"UninstalledSuccessfully text");
    EXPECT_FALSE(TempCopyExists()) << "the temporary copy is deleted after reading";
  }
}

TEST_F(LoadSetupStringsTest, OverwritesAStaleTemporaryCopy) {
  if (PeImage().empty()) GTEST_SKIP() << "no Wine PE32 DLL that ends at its sections";
  // The new text is under 600 bytes, so writing over these 5000 without truncating would leave a
  // tail of z behind it.
  ASSERT_TRUE(WriteFile(temp_ + Separator() + "setup.ini", std::string(5000, 'z')));
  ASSERT_TRUE(TempCopyExists());
  std::string stub = WriteStub(BuildZip({Entry("setup.ini", ToBytes(CompleteIni()), 8)}));
  ASSERT_TRUE(LoadSetupStrings(Wide(stub).c_str(), (DWORD)PeImage().size()));
  EXPECT_EQ(Units(SetupStrings::Get(SetupStringId::AppShortName)), u"MyApp");
  EXPECT_FALSE(TempCopyExists());
}

TEST_F(LoadSetupStringsTest, PlainArchiveAtOffsetZero) {
  std::string stub = WriteStub(BuildZip({Entry("setup.ini", ToBytes(CompleteIni()), 8)}), false);
  ASSERT_TRUE(LoadSetupStrings(Wide(stub).c_str(), 0));
  EXPECT_EQ(Units(SetupStrings::Get(SetupStringId::AppShortName)), u"MyApp");
  EXPECT_FALSE(TempCopyExists());
}

TEST_F(LoadSetupStringsTest, FailuresLeaveTheTableEmpty) {
  if (PeImage().empty()) GTEST_SKIP() << "no Wine PE32 DLL that ends at its sections";
  std::vector<KeyValue> noLongName = AllKeys();
  noLongName.erase(noLongName.begin() + SetupStringId::AppLongName);
  std::vector<KeyValue> twice = AllKeys();
  twice.push_back({"Cancel", "Again"});
  // No test file is this long, so the value cannot clash with a real offset; the loop replaces it
  // with what FindArchiveOffset returns.
  const DWORD kImage = 0xFFFFFFFFu;  // offset: the image's length
  struct Case {
    const char* name;
    std::vector<FixtureEntry> entries;  // empty: nothing appended
    DWORD offset;
  } cases[] = {
      {"setup.ini lacks AppLongName", {Entry("setup.ini", ToBytes(StringsSection(noLongName)), 8)},
       kImage},
      {"setup.ini repeats Cancel", {Entry("setup.ini", ToBytes(StringsSection(twice)), 8)}, kImage},
      {"setup.ini is empty", {Entry("setup.ini", Bytes(), 0)}, kImage},
      {"no setup.ini in the archive", {Entry("App/App.exe", ToBytes("MZ"), 0)}, kImage},
      {"setup.ini only in a folder or in another case",
       {Entry("App/setup.ini", ToBytes(CompleteIni()), 8), Entry("Setup.ini", ToBytes(CompleteIni()), 8)},
       kImage},
      {"nothing appended", {}, kImage},
      {"offsets counted from the file's start", {Entry("setup.ini", ToBytes(CompleteIni()), 8)}, 0},
  };
  for (const Case& c : cases) {
    SetupStrings::Reset();
    // No entries means no bytes at all, not an empty ZIP with its end record, so the offset found
    // equals the file's length.
    Bytes zip = c.entries.empty() ? Bytes() : BuildZip(c.entries);
    std::string stub = WriteStub(zip);
    // The last case keeps its literal 0. The offsets in the ZIP count from the archive's start, so
    // measured from the file's start they land inside the PE image.
    DWORD offset = c.offset == kImage ? FindArchiveOffset(Wide(stub).c_str()) : c.offset;
    EXPECT_FALSE(LoadSetupStrings(Wide(stub).c_str(), offset)) << c.name;
    ExpectEmptyTable();
    EXPECT_FALSE(TempCopyExists()) << c.name;
  }
}

TEST_F(LoadSetupStringsTest, BadCrcLeavesNoCopyAndFails) {
  FixtureEntry entry = Entry("setup.ini", ToBytes(CompleteIni()), 8);
  entry.corruptCrc = true;
  // Without an image the archive starts at 0, so this failure is tested even where no Wine DLL is
  // installed.
  std::string stub = WriteStub(BuildZip({entry}), false);
  EXPECT_FALSE(LoadSetupStrings(Wide(stub).c_str(), 0));
  ExpectEmptyTable();
  EXPECT_FALSE(TempCopyExists()) << "the reader removes a target whose CRC does not match";
}

TEST_F(LoadSetupStringsTest, MissingOrOverlongModulePathFailsCleanly) {
  EXPECT_FALSE(LoadSetupStrings(nullptr, 0));
  EXPECT_FALSE(LoadSetupStrings(Wide(dir_.Join("missing.exe")).c_str(), 0));
  // 259 units: fits the installer's fields, but not 260 bytes once each unit takes two or three.
  std::u16string overlong = Units(Wide(dir_.Path()).c_str());
  // With an ASCII folder of 20 units, the backslash makes 21 and 238 letters of two UTF-8 bytes
  // follow: 259 units, but 21 + 476 = 497 bytes.
  overlong += u"\\";
  while (overlong.size() < 259) overlong += u"\u00E9";
  EXPECT_FALSE(LoadSetupStrings((const WCHAR*)overlong.c_str(), 0));
  ExpectEmptyTable();
}

}  // namespace
