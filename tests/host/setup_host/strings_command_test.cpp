// `pocketsfx strings`: the built tool run on packages made by Info-ZIP zip and by the in-process
// writer, plain and appended to a PE32 image; its output and its diagnoses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/setup_strings.h"
#include "tests/support/test_support.h"
#include "tests/unit/setup/setup_test_util.h"

using namespace testsupport;
using setuptest::AllKeys;
using setuptest::KeyValue;
using setuptest::StringsSection;

namespace {

// One run of the tool. The tests expect rc 0 for success, 1 for a package that is refused or
// cannot be read, and 2 for wrong usage.
struct Outcome {
  int rc;
  std::string out;
  std::string err;
};

// Trailing newlines go first, otherwise the last line would be empty: "a\nb\n" gives "b". Text
// without a newline is returned whole, and empty text stays empty.
std::string LastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  size_t nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

class StringsCommandTest : public ::testing::Test {
 protected:
  // A temporary folder of the test's own, so that a test can list exactly what the tool left in
  // it.
  void SetUp() override {
    tmp_ = dir_.Join("tmp");
    ASSERT_EQ(testsupport::Run("mkdir " + ShellQuote(tmp_)), 0);
  }

  // tmp_ is read at each call, so a test can point TMPDIR somewhere else before running the tool.
  Outcome Strings(const std::vector<std::string>& args) {
    std::string command = "TMPDIR=" + ShellQuote(tmp_) + " " +
                          ShellQuote(ToolPath()) + " strings";
    for (const std::string& a : args) command += " " + ShellQuote(a);
    // Standard error goes through a file to keep it apart from the captured output. The file lies
    // beside tmp_, not in it, so it never appears in a listing of the temporary folder.
    std::string errPath = dir_.Join("stderr.txt");
    Outcome o;
    int status = testsupport::Run(command + " 2>" + ShellQuote(errPath), &o.out);
    o.rc = status;
    Bytes err;
    ReadFile(errPath, &err);
    o.err = ToString(err);
    return o;
  }

  // Writing under a name used before replaces that package, which the loops below rely on.
  std::string Write(const std::string& name, const Bytes& data) {
    std::string path = dir_.Join(name);
    EXPECT_TRUE(WriteFile(path, data));
    return path;
  }

  // The outer loop runs over the key indexes and the inner one looks the key up, so the order of
  // the given lines does not matter. A missing key is left out and a repeated one is listed once
  // per occurrence.
  static std::string ExpectedListing(const std::vector<KeyValue>& lines) {
    std::string out;
    for (int32_t i = 0; i < SetupStringCount; ++i) {
      for (const KeyValue& kv : lines) {
        if (kv.key == SetupKeyName(i)) out += kv.key + "=" + kv.value + "\n";
      }
    }
    return out;
  }

  TempDir dir_;
  std::string tmp_;
};

// Method 8 is deflate and 0 is stored, as ZIP numbers them.
FixtureEntry Entry(const std::string& name, const std::string& data, uint16_t method = 8) {
  FixtureEntry e;
  e.name = name;
  e.data = ToBytes(data);
  e.method = method;
  return e;
}

// Values that are easy to get wrong: an en dash and umlauts in UTF-8, an empty value, and a value
// that itself holds an equals sign, which must survive the split between key and value.
std::vector<KeyValue> Utf8Keys() {
  std::vector<KeyValue> lines = AllKeys();
  lines[SetupStringId::AppShortName].value = "MyApp";
  lines[SetupStringId::WindowCaption].value = "MyApp \xE2\x80\x93 Setup";
  lines[SetupStringId::Install].value = "";
  lines[SetupStringId::AppLongName].value = "Anwendung f\xC3\xBCr Ger\xC3\xA4te = gut";
  return lines;
}

TEST_F(StringsCommandTest, PrintsEveryKeyInIndexOrder) {
  // Written in reverse order, with a comment and another section: printed in index order.
  std::vector<KeyValue> lines = Utf8Keys();
  std::vector<KeyValue> reversed(lines.rbegin(), lines.rend());
  // The decoy AppShortName comes before the [Strings] section, so a reader that ignored section
  // headers would print "Wrong" or count the key twice.
  std::string ini = "; package strings\n[Other]\nAppShortName=Wrong\n" + StringsSection(reversed, "\n");
  std::string zip = Write("pkg.zip", BuildZip({Entry("App/App.exe", "MZ"), Entry("setup.ini", ini)}));
  Outcome o = Strings({zip});
  EXPECT_EQ(o.rc, 0) << o.err;
  EXPECT_EQ(o.out, ExpectedListing(lines));
  // Checked against a literal as well, independent of ExpectedListing: 13 characters for
  // "AppShortName=", 5 for "MyApp" and 1 for the newline make 19.
  EXPECT_EQ(o.out.substr(0, 19), "AppShortName=MyApp\n");
  EXPECT_EQ(o.err, "");
}

TEST_F(StringsCommandTest, ReadsAnInfoZipPackage) {
  if (!HaveProgram("zip")) GTEST_SKIP() << "Info-ZIP zip not installed";
  std::string src = dir_.Join("src");
  ASSERT_EQ(testsupport::Run("mkdir -p " + ShellQuote(src + "/App")), 0);
  ASSERT_TRUE(WriteFile(src + "/setup.ini", StringsSection(Utf8Keys())));
  ASSERT_TRUE(WriteFile(src + "/App/App.exe", PseudoRandom(50000, 3, true)));
  std::string zip = dir_.Join("infozip.zip");
  // Running zip inside the folder stores the name as plain "setup.ini". With a folder in front,
  // the tool would report the file as missing.
  ASSERT_EQ(testsupport::Run("cd " + ShellQuote(src) + " && zip -q -r -9 " + ShellQuote(zip) + " setup.ini App"), 0);
  Outcome o = Strings({zip});
  EXPECT_EQ(o.rc, 0) << o.err;
  EXPECT_EQ(o.out, ExpectedListing(Utf8Keys()));
}

TEST_F(StringsCommandTest, SelfExtractingFileWithSfxAndOffset) {
  Bytes image;
  for (const char* name : {"icmp.dll", "lz32.dll", "sfc.dll", "wmi.dll"}) {
    if (ReadFile(std::string("/usr/lib/i386-linux-gnu/wine/i386-windows/") + name, &image)) break;
  }
  if (image.empty()) GTEST_SKIP() << "no Wine PE32 DLL";
  Bytes file = image;
  Bytes zip = BuildZip({Entry("setup.ini", StringsSection(Utf8Keys()))});
  // The archive is appended unchanged, so the offsets recorded in it still count from its own
  // first byte, which now lies at image.size().
  file.insert(file.end(), zip.begin(), zip.end());
  std::string sfx = Write("Setup.exe", file);
  std::string expected = ExpectedListing(Utf8Keys());

  Outcome o = Strings({"--sfx", sfx});
  EXPECT_EQ(o.rc, 0) << o.err;
  EXPECT_EQ(o.out, expected);
  o = Strings({"--offset", std::to_string(image.size()), sfx});
  EXPECT_EQ(o.rc, 0) << o.err;
  EXPECT_EQ(o.out, expected);
  o = Strings({sfx});  // without an option: where the PE image ends, as the device reads it
  EXPECT_EQ(o.rc, 0) << o.err;
  EXPECT_EQ(o.out, expected);
  o = Strings({"--offset", "0", sfx});  // the recorded offsets do not count from the file's start
  EXPECT_EQ(o.rc, 1);
  EXPECT_EQ(o.out, "");
  // rfind with position 0 tests only the beginning of the line, so 0 means that it starts with
  // "error: ".
  EXPECT_EQ(LastLine(o.err).rfind("error: ", 0), 0u) << o.err;
}

TEST_F(StringsCommandTest, Diagnoses) {
  std::vector<KeyValue> noCancel = AllKeys();
  noCancel.erase(noCancel.begin() + SetupStringId::Cancel);
  // AllKeys() already holds AreYouSure once, so these two additions make the 3 occurrences that
  // the diagnosis must count.
  noCancel.push_back({"AreYouSure", "again"});
  noCancel.push_back({"AreYouSure", "and again"});
  std::vector<KeyValue> twoMissing = AllKeys();
  // The higher index is erased first. Erasing AppLongName first would move the later keys down by
  // one, and the second erase would then miss UninstalledSuccessfully.
  twoMissing.erase(twoMissing.begin() + SetupStringId::UninstalledSuccessfully);
  twoMissing.erase(twoMissing.begin() + SetupStringId::AppLongName);
  FixtureEntry badCrc = Entry("setup.ini", StringsSection(AllKeys()));
  // Only the recorded checksum is wrong, so the entry is found and the failure comes when it is
  // extracted.
  badCrc.corruptCrc = true;

  struct Case {
    const char* name;
    Bytes file;
    std::vector<std::string> lines;  // each must appear in standard error
    std::string last;                // the last line of standard error
  } cases[] = {
      {"missing and repeated keys",
       BuildZip({Entry("setup.ini", StringsSection(noCancel))}),
       {"setup.ini: Cancel: the key is missing from the [Strings] section",
        "setup.ini: AreYouSure: the key occurs 3 times in the [Strings] section; it must occur "
        "exactly once"},
       "error: setup.ini does not give every key exactly once (missing: Cancel; repeated: AreYouSure)"},
      {"two keys missing",
       BuildZip({Entry("setup.ini", StringsSection(twoMissing))}),
       {"setup.ini: AppLongName: the key is missing from the [Strings] section",
        "setup.ini: UninstalledSuccessfully: the key is missing from the [Strings] section"},
       "error: setup.ini does not give every key exactly once (missing: AppLongName, "
       "UninstalledSuccessfully)"},
      {"byte-order mark before the header",
       BuildZip({Entry("setup.ini", "\xEF\xBB\xBF" + StringsSection(AllKeys()))}),
       {"setup.ini: the file begins with a UTF-8 byte-order mark",
        "setup.ini: AppShortName: the key is missing from the [Strings] section"},
       ""},
      {"setup.ini in a folder and in another case",
       BuildZip({Entry("App/setup.ini", StringsSection(AllKeys())),
                 Entry("SETUP.INI", StringsSection(AllKeys()))}),
       {"found 'App/setup.ini'", "found 'SETUP.INI'"},
       "error: setup.ini is missing from the archive"},
      {"no setup.ini", BuildZip({Entry("App/App.exe", "MZ")}), {},
       "error: setup.ini is missing from the archive"},
      {"empty setup.ini", BuildZip({Entry("setup.ini", "", 0)}), {},
       "error: setup.ini is empty or cannot be read"},
      {"setup.ini with a wrong CRC", BuildZip({badCrc}), {"setup.ini: does not extract (Corrupt)"},
       "error: Corrupt (-4)"},
      {"not an archive", PseudoRandom(3000, 9), {"archive: no ZIP end record"},
       "error: Corrupt (-4)"},
      {"Latin-1 setup.ini with a key missing",
       BuildZip({Entry("setup.ini", "[Strings]\nAppShortName=Caf\xE9\n")}),
       {"setup.ini: AppShortName: the file is not UTF-8", "Latin-1"},
       "error: setup.ini does not give every key exactly once (missing: AppLongName, "
       "WindowCaption, InstallTo, Install, Cancel, InstalledSuccessfully, ExtractionError, "
       "ThereWereErrors, CreatingUserProfile, UninstallCaption, FilesWillBeRemoved, AreYouSure, "
       "InstallationNotFound, UninstalledSuccessfully)"},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same package.zip, hence the case name in every failure message.
    std::string path = Write("package.zip", c.file);
    Outcome o = Strings({path});
    EXPECT_EQ(o.rc, 1) << c.name;
    // A refused package prints no partial listing, even when most of its keys are good.
    EXPECT_EQ(o.out, "") << c.name;
    for (const std::string& line : c.lines) {
      EXPECT_NE(o.err.find(line), std::string::npos) << c.name << ": no '" << line << "' in\n" << o.err;
    }
    // An empty last means that the final line is not checked, as in the byte-order mark case.
    if (!c.last.empty()) {
      EXPECT_EQ(LastLine(o.err), c.last) << c.name;
    }
  }

  Outcome o = Strings({dir_.Join("missing.zip")});
  EXPECT_EQ(o.rc, 1);
  EXPECT_EQ(LastLine(o.err), "error: FileError (-3)");
}

// The installer's load refuses the strings, so none are printed: the device shows nothing either.
TEST_F(StringsCommandTest, AnUnusableShortNameIsRefused) {
  std::vector<KeyValue> lines = AllKeys();
  // The asterisk is not allowed in Windows file names, and the short name has to be usable as one.
  lines[SetupStringId::AppShortName].value = "My*App";
  Outcome o = Strings({Write("pkg.zip", BuildZip({Entry("setup.ini", StringsSection(lines))}))});
  EXPECT_EQ(o.rc, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("setup.ini: AppShortName: 'My*App' holds a character"), std::string::npos)
      << o.err;
  EXPECT_EQ(LastLine(o.err), "error: AppShortName is not usable as a file name");
}

TEST_F(StringsCommandTest, UsageErrors) {
  std::string zip = Write("pkg.zip", BuildZip({Entry("setup.ini", StringsSection(AllKeys()))}));
  // In order: no file, two files, an unknown option, --offset without a number, and --sfx together
  // with --offset. The package itself is good, so status 2 can only come from the arguments.
  const std::vector<std::string> cases[] = {
      {}, {zip, zip}, {"--bogus", zip}, {"--offset", zip}, {"--sfx", "--offset", "0", zip},
  };
  for (const auto& args : cases) {
    Outcome o = Strings(args);
    EXPECT_EQ(o.rc, 2) << (args.empty() ? "(no arguments)" : args[0]);
    EXPECT_EQ(o.out, "");
  }
}

TEST_F(StringsCommandTest, LeavesTheTemporaryFolderAsItWas) {
  // A setup.ini of someone else's in the temporary folder is neither overwritten nor deleted,
  // on success and on failure, and the tool leaves nothing of its own behind.
  std::string theirs = tmp_ + "/setup.ini";
  ASSERT_TRUE(WriteFile(theirs, "not ours"));
  std::vector<KeyValue> noCancel = AllKeys();
  noCancel.erase(noCancel.begin() + SetupStringId::Cancel);
  // The first package loads and the second fails for want of Cancel, so cleaning up is checked on
  // both paths.
  const Bytes packages[] = {
      BuildZip({Entry("setup.ini", StringsSection(AllKeys()))}),
      BuildZip({Entry("setup.ini", StringsSection(noCancel))}),
  };
  for (const Bytes& package : packages) {
    Outcome o = Strings({Write("pkg.zip", package)});
    EXPECT_EQ(ToString(ReadFileOrDie(theirs)), "not ours");
    std::string listing;
    // The -A option also lists names that begin with a dot, so a hidden leftover would be seen
    // too.
    ASSERT_EQ(testsupport::Run("ls -A " + ShellQuote(tmp_), &listing), 0);
    EXPECT_EQ(listing, "setup.ini\n") << "rc " << o.rc;
  }
}

TEST_F(StringsCommandTest, NoScratchFolderIsAClearError) {
  std::string zip = Write("pkg.zip", BuildZip({Entry("setup.ini", StringsSection(AllKeys()))}));
  // The parent folders do not exist either, so a scratch folder cannot be created under this path.
  // The package was written to dir_ and stays readable, which leaves the scratch folder as the
  // only cause of failure.
  tmp_ = dir_.Join("no/such/folder");
  Outcome o = Strings({zip});
  EXPECT_EQ(o.rc, 1);
  EXPECT_EQ(LastLine(o.err),
            "error: cannot create a scratch folder for the temporary copy of setup.ini");
}

}  // namespace
