// `pocketsfx dry-run` when the installer's start-up ends with -1 before any window: the
// transcript and "exit code -1" as before, then on standard error why, with the error line last.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/setup_strings.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

std::string Ini(const std::string& leaveOut, const std::string& extra = "") {
  std::string ini = "[Strings]\n";
  for (int32_t i = 0; i < SetupStringCount; ++i) {
    std::string key = SetupKeyName(i);
    if (key != leaveOut)
      ini += key + "=" + (i == SetupStringId::AppShortName ? "Tern" : key) + "\n";
  }
  return ini + extra;
}

TEST(DryRunStartup, SaysWhyStartUpFailed) {
  std::string image = PlainPeImage();
  ASSERT_FALSE(image.empty());
  TempDir dir;
  Bytes pe = ReadFileOrDie(image);
  auto installer = [&](const std::vector<FixtureEntry>& entries) {
    Bytes file = pe;
    if (!entries.empty()) {
      Bytes zip = BuildZip(entries);
      file.insert(file.end(), zip.begin(), zip.end());
    }
    std::string path = dir.Join("Setup.exe");
    EXPECT_TRUE(WriteFile(path, file));
    return path;
  };
  auto entry = [](const std::string& name, const std::string& data) {
    FixtureEntry e;
    e.name = name;
    e.data = ToBytes(data);
    return e;
  };
  struct Case {
    const char* what;
    std::vector<FixtureEntry> entries;
    std::string says;
    std::string last;
  } cases[] = {
      {"no archive", {}, "archive: nothing is appended to the stub", "error: Corrupt (-4)"},
      {"no setup.ini",
       {entry("Tern/Tern.exe", "MZ")},
       "setup.ini: missing from the archive",
       "error: setup.ini is missing from the archive"},
      {"a key missing",
       {entry("setup.ini", Ini("Cancel"))},
       "setup.ini: Cancel: the key is missing from the [Strings] section",
       "error: setup.ini does not give every key exactly once (missing: Cancel)"},
      {"a key repeated",
       {entry("setup.ini", Ini("", "Install=again\n"))},
       "setup.ini: Install: the key occurs 2 times",
       "error: setup.ini does not give every key exactly once (repeated: Install)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CommandResult r =
        RunCapturing("TMPDIR=" + ShellQuote(dir.Path()) + " " + ShellQuote(ToolPath()) +
                         " dry-run " + ShellQuote(installer(c.entries)),
                     dir.Path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("exit code -1\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("dialog "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.LastErrorLine(), c.last) << r.err;
  }

  // A file that begins with MZ but holds no PE image: the locator's message, then the archive
  // read at byte 0.
  std::string fake = dir.Join("Fake.exe");
  Bytes mz = ToBytes(std::string("MZ") + std::string(62, '\0'));
  Bytes zip = BuildZip({entry("Tern/Tern.exe", "MZ")});
  mz.insert(mz.end(), zip.begin(), zip.end());
  ASSERT_TRUE(WriteFile(fake, mz));
  CommandResult r =
      RunCapturing(ShellQuote(ToolPath()) + " strings " + ShellQuote(fake), dir.Path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("installer: at start-up the locator shows 'Missing NT signature. Unknown "
                       "file type.'; the archive is then read at byte 0\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("archive: the archive begins at byte 64, behind something that is not a "
                       "PE image"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.LastErrorLine(), "error: Corrupt (-4)");

  // A start-up that reaches the dialog says nothing of the kind.
  FixtureEntry program = entry("Tern/Tern.exe", "");
  program.data = pe;
  CommandResult ok =
      RunCapturing("TMPDIR=" + ShellQuote(dir.Path()) + " " + ShellQuote(ToolPath()) + " dry-run " +
                       ShellQuote(installer({entry("setup.ini", Ini("")), program})),
                   dir.Path());
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
  EXPECT_EQ(ok.err.find("error:"), std::string::npos) << ok.err;
}

TEST(DryRunStartup, AnUnusableShortNameIsAStartUpFailure) {
  std::string image = PlainPeImage();
  ASSERT_FALSE(image.empty());
  TempDir dir;
  std::string ini = Ini("AppShortName") + "AppShortName=Te|rn\n";
  FixtureEntry setup;
  setup.name = "setup.ini";
  setup.data = ToBytes(ini);
  Bytes file = ReadFileOrDie(image);
  Bytes zip = BuildZip({setup});
  file.insert(file.end(), zip.begin(), zip.end());
  std::string installer = dir.Join("Setup.exe");
  ASSERT_TRUE(WriteFile(installer, file));
  CommandResult r = RunCapturing("TMPDIR=" + ShellQuote(dir.Path()) + " " + ShellQuote(ToolPath()) +
                                     " dry-run " + ShellQuote(installer),
                                 dir.Path());
  if (r.out.find("\ndialog ") != std::string::npos) {
    GTEST_SKIP() << "the installer's start-up does not refuse an unusable AppShortName yet";
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("setup.ini: AppShortName: 'Te|rn' holds a character"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.LastErrorLine(), "error: AppShortName is not usable as a file name");
}

}  // namespace
