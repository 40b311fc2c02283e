// The pocketsfx command's contract, run as a user runs it: exit codes, output, and the last line
// on standard error for reader failures. Packages come from Info-ZIP zip; the self-extracting case
// appends one to a real PE32 image from Wine.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

// The tests start the built command in a shell and judge it only by what a caller can see. The
// fixture zips a small folder tree into a plain package, and single tests derive damaged, cut or
// self-extracting files from it or build their own. RunTool reduces a run to this struct; tests
// that need all of standard error call RunCapturing directly. Throughout, exit code 0 means
// success, 1 a failed operation and 2 a wrong command line.
struct Outcome {
  int code;
  std::string out;
  std::string lastErrorLine;
};

// The arguments go to the shell as they stand, so a caller must quote each path with ShellQuote.
// An empty string runs the command with no arguments at all.
Outcome RunTool(const std::string& args, const TempDir& dir) {
  CommandResult r = RunCapturing(ShellQuote(ToolPath()) + " " + args, dir.Path());
  return {r.status, r.out, r.LastErrorLine()};
}

class ToolTest : public testing::Test {
 protected:
  // The setup.ini here has a single key. That is enough because the tests using this package list,
  // test and extract it but never start it as an installer.
  void SetUp() override {
    ASSERT_TRUE(FileExists(ToolPath())) << ToolPath();
    ASSERT_TRUE(HaveProgram("zip"));
    std::string src = dir_.Join("src");
    testsupport::Run("mkdir -p " + ShellQuote(src + "/App/bin"));
    ASSERT_TRUE(WriteFile(src + "/setup.ini", std::string("[Strings]\nAppShortName=App\n")));
    // The bytes are kept in big_ so that an extracted copy can be compared with them in full.
    big_ = PseudoRandom(300000, 3, true);
    ASSERT_TRUE(WriteFile(src + "/App/bin/data.bin", big_));
    ASSERT_TRUE(WriteFile(src + "/App/readme.txt", std::string("hello\n")));
    zip_ = dir_.Join("package.zip");
    // Changing into the source folder first makes the stored names relative, such as
    // "App/bin/data.bin". The -r option also stores an entry for each folder, which the list test
    // expects, and -X leaves out extra file attributes.
    ASSERT_EQ(testsupport::Run("cd " + ShellQuote(src) + " && zip -q -r -X " + ShellQuote(zip_) +
                  " setup.ini App"), 0);
  }

  TempDir dir_;
  std::string zip_;
  Bytes big_;
};

TEST_F(ToolTest, UsageAndHelp) {
  // Code 2 covers missing, surplus, unknown and conflicting arguments as well as bad values. For
  // example, "--offset 12x" is refused although it starts with digits, and --sfx cannot be
  // combined with --offset because both say where the archive begins.
  struct Case {
    const char* args;
    int code;
  } cases[] = {
      {"--help", 0},          {"list --help", 0},       {"help", 0},    {"pack -h", 0},
      {"", 2},                {"pack", 2},              {"pack -o x", 2}, {"check", 2},
      {"template", 2},        {"template a b", 2},      {"pack --level 0 -o x d", 2},
      {"pack --store --level 3 -o x d", 2},             {"pack --codepage 65001 -o x d", 2},
      {"check --codepage 12 f", 2},
      {"frobnicate x", 2},    {"list", 2},              {"list a b", 2},
      {"extract a b", 2},     {"list --offset", 2},     {"list --offset -5 a", 2},
      {"list --offset 12x a", 2}, {"list --sfx --offset 3 a", 2}, {"test --bogus a", 2},
      {"locate", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome o = RunTool(c.args, dir_);
    EXPECT_EQ(o.code, c.code);
    if (c.code == 0) {
      EXPECT_NE(o.out.find("usage: pocketsfx"), std::string::npos);
    } else {
      // One line that says what is wrong and where to look, not the whole usage.
      EXPECT_EQ(o.out, "");
      EXPECT_NE(o.lastErrorLine.find("(see 'pocketsfx --help')"), std::string::npos)
          << o.lastErrorLine;
    }
  }
  // Here the whole of standard error is compared, which proves that the message is the only line
  // printed.
  CommandResult r = RunCapturing(ShellQuote(ToolPath()) + " frobnicate", dir_.Path());
  EXPECT_EQ(r.err, "pocketsfx: unknown command 'frobnicate' (see 'pocketsfx --help')\n");

  // Every command and option of the usage is in the authors' guide.
  Outcome help = RunTool("--help", dir_);
  std::string guide = ToString(ReadFileOrDie(SourcePath("docs/authoring.md")));
  // This list is kept by hand: a new command or option is checked against the help and the guide
  // only once its word is added here.
  for (const char* word : {"pack", "check", "template", "locate", "list", "test", "extract",
                           "strings", "dry-run", "--name", "--setup", "--stub", "--codepage",
                           "--store", "--level", "--card", "--offset", "--sfx", "--device",
                           "--select", "--cancel", "--close", "--transcript", "--version",
                           "SOURCE_DATE_EPOCH", "-o OUT"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
    EXPECT_NE(guide.find(word), std::string::npos) << word << " is not in docs/authoring.md";
  }
}

TEST_F(ToolTest, Version) {
  Outcome o = RunTool("--version", dir_);
  EXPECT_EQ(o.code, 0);
  std::string cmake = ToString(ReadFileOrDie(SourcePath("CMakeLists.txt")));
  size_t at = cmake.find("project(pocketsfx VERSION ");
  ASSERT_NE(at, std::string::npos);
  // The searched text is 26 characters long, so the version starts at at + 26 and runs to the next
  // space. If the match were at 0 and the next space at 31, the length would be 31 - 0 - 26 = 5,
  // enough for "1.2.3". Another word must therefore follow the version on that line of
  // CMakeLists.txt.
  std::string version = cmake.substr(at + 26, cmake.find(' ', at + 26) - at - 26);
  EXPECT_EQ(o.out, "pocketsfx " + version + "\n");
}

TEST_F(ToolTest, ListTestExtractOnAPlainPackage) {
  Outcome list = RunTool("list " + ShellQuote(zip_), dir_);
  ASSERT_EQ(list.code, 0) << list.lastErrorLine;
  std::vector<std::string> names = Lines(list.out);
  // zip stores the files in the order the folder is read, which is not fixed, so the names are
  // sorted before comparing.
  std::sort(names.begin(), names.end());
  // Info-ZIP lists the folders itself; the reader adds none of its own here.
  EXPECT_EQ(names, (std::vector<std::string>{"App/", "App/bin/", "App/bin/data.bin",
                                             "App/readme.txt", "setup.ini"}));

  Outcome test = RunTool("test " + ShellQuote(zip_), dir_);
  EXPECT_EQ(test.code, 0);
  EXPECT_EQ(test.out, "Ok\n");

  std::string out = dir_.Join("data.out");
  Outcome extract = RunTool("extract " + ShellQuote(zip_) + " App/bin/data.bin " + ShellQuote(out), dir_);
  EXPECT_EQ(extract.code, 0) << extract.lastErrorLine;
  EXPECT_EQ(ReadFileOrDie(out), big_);
}

TEST_F(ToolTest, ReaderFailuresEndWithTheStatusLine) {
  Bytes damaged = ReadFileOrDie(zip_);
  // Flip a byte inside the deflated data of the large entry (it starts early in the file).
  std::string name = "App/bin/data.bin";
  // The name occurs both in the entry's local header and in the central directory at the end of
  // the archive. The search stops at the first, the one its data follows.
  auto at = std::search(damaged.begin(), damaged.end(), name.begin(), name.end());
  ASSERT_NE(at, damaged.end());
  // The name has 16 characters, so the changed byte lies 216 bytes after its start. XOR with a
  // value other than zero is certain to change the byte.
  damaged[(size_t)(at - damaged.begin()) + name.size() + 200] ^= 0x55;
  std::string bad = dir_.Join("damaged.zip");
  ASSERT_TRUE(WriteFile(bad, damaged));
  std::string notZip = dir_.Join("not.zip");
  ASSERT_TRUE(WriteFile(notZip, std::string(100, 'x')));
  // All extracting cases share this target and every one of them must fail, so the file must not
  // exist after any case.
  std::string out = dir_.Join("x.out");

  // The cases separate the reader's statuses: a name not in the archive is NotFound, a folder
  // entry given for extraction is InvalidArgument, an absent package is FileError, and contents
  // that cannot be read as an archive are Corrupt. A good package opened at the wrong offset
  // counts as Corrupt too.
  struct Case {
    std::string args;
    std::string last;
  } cases[] = {
      {"test " + ShellQuote(bad), "error: Corrupt (-4)"},
      {"extract " + ShellQuote(bad) + " App/bin/data.bin " + ShellQuote(out), "error: Corrupt (-4)"},
      {"extract " + ShellQuote(zip_) + " App/missing " + ShellQuote(out), "error: NotFound (-6)"},
      {"extract " + ShellQuote(zip_) + " App/ " + ShellQuote(out), "error: InvalidArgument (-5)"},
      {"list " + ShellQuote(notZip), "error: Corrupt (-4)"},
      {"list " + ShellQuote(dir_.Join("absent.zip")), "error: FileError (-3)"},
      {"list --offset 7 " + ShellQuote(zip_), "error: Corrupt (-4)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome o = RunTool(c.args, dir_);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.lastErrorLine, c.last);
    EXPECT_FALSE(FileExists(out)) << "a failed extraction left its target behind";
  }
}

TEST_F(ToolTest, SelfExtractingInstallerOnARealPeImage) {
  std::string image = PlainPeImage();
  ASSERT_FALSE(image.empty());
  Bytes pe = ReadFileOrDie(image);
  Bytes combined = pe;
  Bytes zip = ReadFileOrDie(zip_);
  // With no padding between the two parts, the archive offset equals pe.size(), the number locate
  // has to print.
  combined.insert(combined.end(), zip.begin(), zip.end());
  std::string sfx = dir_.Join("Setup.exe");
  ASSERT_TRUE(WriteFile(sfx, combined));

  Outcome locate = RunTool("locate " + ShellQuote(sfx), dir_);
  EXPECT_EQ(locate.code, 0);
  EXPECT_EQ(locate.out, std::to_string(pe.size()) + "\n");

  // The same archive is listed by locating it, by giving its offset and from the plain package.
  // Equal output shows that the entries do not depend on what stands before the archive.
  Outcome viaSfx = RunTool("list --sfx " + ShellQuote(sfx), dir_);
  Outcome viaOffset = RunTool("list --offset " + std::to_string(pe.size()) + " " + ShellQuote(sfx), dir_);
  Outcome plain = RunTool("list " + ShellQuote(zip_), dir_);
  EXPECT_EQ(viaSfx.code, 0);
  EXPECT_EQ(viaSfx.out, plain.out);
  EXPECT_EQ(viaOffset.out, plain.out);
  EXPECT_EQ(RunTool("test --sfx " + ShellQuote(sfx), dir_).out, "Ok\n");

  std::string out = dir_.Join("readme.out");
  // Extraction is checked as well as listing, since it must also find the entry's data relative to
  // the archive's start.
  EXPECT_EQ(RunTool("extract --sfx " + ShellQuote(sfx) + " App/readme.txt " + ShellQuote(out), dir_).code, 0);
  EXPECT_EQ(ToString(ReadFileOrDie(out)), "hello\n");

  // Without an option the archive is read where the PE image ends, for every read command.
  EXPECT_EQ(RunTool("list " + ShellQuote(sfx), dir_).out, plain.out);
  EXPECT_EQ(RunTool("test " + ShellQuote(sfx), dir_).out, "Ok\n");
  std::string readme = dir_.Join("readme2.out");
  EXPECT_EQ(RunTool("extract " + ShellQuote(sfx) + " App/readme.txt " + ShellQuote(readme), dir_).code, 0);
  EXPECT_EQ(ToString(ReadFileOrDie(readme)), "hello\n");

  // The archive's offsets count from its own first byte: read from byte 0 it does not open.
  Outcome atZero = RunTool("list --offset 0 " + ShellQuote(sfx), dir_);
  EXPECT_EQ(atZero.code, 1);
  EXPECT_EQ(atZero.lastErrorLine, "error: Corrupt (-4)");

  // A file that is no PE image: locate fails with exit 1, --sfx likewise.
  EXPECT_EQ(RunTool("locate " + ShellQuote(zip_), dir_).code, 1);
  EXPECT_EQ(RunTool("list --sfx " + ShellQuote(zip_), dir_).code, 1);

  // Headers whose sections end beyond the file: locate fails.
  Bytes cut(pe.begin(), pe.begin() + (long)(pe.size() / 2));
  std::string half = dir_.Join("half.exe");
  ASSERT_TRUE(WriteFile(half, cut));
  Outcome beyond = RunTool("locate " + ShellQuote(half), dir_);
  EXPECT_EQ(beyond.code, 1);
  EXPECT_NE(beyond.lastErrorLine.find("beyond the file's " + std::to_string(cut.size()) + " bytes"),
            std::string::npos)
      << beyond.lastErrorLine;
}

TEST_F(ToolTest, TestNamesTheEntryThatFails) {
  Bytes good = PseudoRandom(20000, 5, true);
  FixtureEntry damaged;
  damaged.name = "App/bin/broken.dat";
  damaged.data = good;
  damaged.corruptCrc = true;
  FixtureEntry fine;
  fine.name = "App/fine.txt";
  fine.data = ToBytes("fine\n");
  std::string zip = dir_.Join("damaged.zip");
  ASSERT_TRUE(WriteFile(zip, BuildZip({fine, damaged})));
  CommandResult r = RunCapturing(ShellQuote(ToolPath()) + " test " + ShellQuote(zip), dir_.Path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("entry 'App/bin/broken.dat' does not test"), std::string::npos) << r.err;
  EXPECT_EQ(r.LastErrorLine(), "error: Corrupt (-4)");
}

}  // namespace
