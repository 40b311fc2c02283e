// `pocketsfx pack` and `pocketsfx template`, run as an author runs them: the installer they make is
// checked, dry-run and read back with Python's zipfile; bad input is refused with a clear error
// and leaves no file behind. The stub is a PE32 image from Wine that ends exactly at its
// sections; the application's program is a PE image too (the simulated device records it).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "installer/setup_strings.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

// The paths below `dir` that find(1) selects with `what`, relative, sorted.
std::vector<std::string> Find(const std::string& dir, const std::string& what) {
  // find runs from inside `dir`, so every line starts with "./" whatever the folder is called.
  // LC_ALL=C sorts by bytes, the order std::string's comparison has too, so results can be
  // compared directly with vectors sorted by std::sort.
  std::string out;
  Run("cd " + ShellQuote(dir) + " && find . -mindepth 1 " + what + " | LC_ALL=C sort", &out);
  std::vector<std::string> paths;
  // `-mindepth 1` leaves out the line "." for the folder itself; substr(2) on that one-character
  // line would throw.
  for (const std::string& line : Lines(out)) paths.push_back(line.substr(2));  // without "./"
  return paths;
}

// Folders and hidden names are listed too, so a temporary file shows up here whatever it is
// called.
std::vector<std::string> Listing(const std::string& dir) { return Find(dir, ""); }
// Regular files only: two trees compare equal here even if one has additional empty folders.
std::vector<std::string> Files(const std::string& dir) { return Find(dir, "-type f"); }

// googletest builds a new fixture for each test, so tests share no files. Applications go below
// dir_/src and helper files directly into dir_; out_ is kept for what the tool writes. That
// separation is what lets a test compare Listing(out_) with the exact set of files expected after
// a run.
class PackTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test's body from running, so the tests can rely on a stub, its
  // bytes and an empty out_.
  void SetUp() override {
    ASSERT_TRUE(FileExists(ToolPath())) << ToolPath();
    stub_ = PlainPeImage();
    ASSERT_FALSE(stub_.empty()) << "no Wine PE32 image";
    // The same bytes serve as the stub and as the application's program: tests compare them with
    // the start of an installer and with the program that the dry run installs.
    program_ = ReadFileOrDie(stub_);
    out_ = dir_.Join("out");
    // The qualification is needed inside the fixture: testing::Test has a member called Run, which
    // an unqualified call would find first.
    ASSERT_EQ(testsupport::Run("mkdir -p " + ShellQuote(out_)), 0);
  }

  // An application folder named `name` with a program, a text, data in a subfolder and an
  // empty file.
  std::string App(const std::string& name = "Tern") {
    // `name` names both the folder and the program in it. Without --name or --setup, pack takes
    // the short name from the folder, and it refuses an application that has no program called
    // after its short name. Calling this again with the same name writes the same five files into
    // the same folder.
    std::string app = dir_.Join("src/" + name);
    testsupport::Run("mkdir -p " + ShellQuote(app + "/data/maps"));
    EXPECT_TRUE(WriteFile(app + "/" + name + ".exe", program_));
    EXPECT_TRUE(WriteFile(app + "/readme.txt", std::string("tides\n")));
    EXPECT_TRUE(WriteFile(app + "/data/tiles.bin", PseudoRandom(70000, 2, true)));
    EXPECT_TRUE(WriteFile(app + "/data/maps/noise.bin", PseudoRandom(5000, 3)));
    EXPECT_TRUE(WriteFile(app + "/data/empty.txt", std::string()));
    return app;
  }

  // `env` is shell text set before the command, such as "SOURCE_DATE_EPOCH=1700000000 TZ=UTC", and
  // holds for that run alone. Both `env` and `args` reach the shell as they are, so callers must
  // quote paths themselves.
  CommandResult Tool(const std::string& args, const std::string& env = "") {
    return RunCapturing(env + " " + ShellQuote(ToolPath()) + " " + args, dir_.Path());
  }

  // The paths are quoted here, but `options` is not, because it may hold several words.
  CommandResult Pack(const std::string& options, const std::string& app, const std::string& out,
                     const std::string& env = "") {
    return Tool("pack --stub " + ShellQuote(stub_) + " " + options + " -o " + ShellQuote(out) +
                    " " + ShellQuote(app),
                env);
  }

  // Python's view of an installer's entries: name bytes (hex), flags, method, extra length,
  // external attributes, made-by system and date, one line each.
  std::string Inspect(const std::string& installer) {
    // zipfile decodes a name without the UTF-8 flag (0x800) as cp437. Encoding it back the same
    // way restores the stored bytes, whatever code page they were meant in: bytes 43 61 66 E9
    // print as 436166e9. Each line also has the version needed to extract, before the date, and
    // ends with the header's offset.
    std::string py = dir_.Join("inspect.py");
    WriteFile(py,
              std::string(
                  "import sys, zipfile\n"
                  "z = zipfile.ZipFile(sys.argv[1])\n"
                  "for i in z.infolist():\n"
                  "    raw = i.orig_filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437')\n"
                  "    print(raw.hex(), hex(i.flag_bits), i.compress_type, len(i.extra),\n"
                  "          oct(i.external_attr >> 16), i.create_system, i.extract_version,\n"
                  "          '%04d-%02d-%02d %02d:%02d:%02d' % i.date_time, i.header_offset)\n"));
    std::string out;
    // EXPECT rather than ASSERT, since googletest's ASSERT macros return without a value and
    // cannot be used in a function that returns a string.
    EXPECT_EQ(testsupport::Run("python3 " + ShellQuote(py) + " " + ShellQuote(installer), &out), 0);
    return out;
  }

  TempDir dir_;
  // A path, unlike program_, which holds the bytes of that file.
  std::string stub_;
  Bytes program_;
  std::string out_;
};

TEST_F(PackTest, PackThenCheckReportsNoProblem) {
  std::string installer = out_ + "/TernSetup.exe";
  CommandResult pack = Pack("", App(), installer);
  ASSERT_EQ(pack.status, 0) << pack.err;
  // Not a terminal: no progress, and nothing to warn about.
  EXPECT_EQ(pack.err, "");
  EXPECT_NE(pack.out.find("TernSetup.exe: "), std::string::npos);
  // The count is of the application's files alone: App() writes five, while the archive has a
  // sixth entry, setup.ini.
  EXPECT_NE(pack.out.find("; 5 files below Tern/)"), std::string::npos) << pack.out;
  Bytes file = ReadFileOrDie(installer);
  // This must stop the test when it fails: the std::equal below takes no end for `file` and would
  // read past a shorter one.
  ASSERT_GT(file.size(), program_.size());
  EXPECT_TRUE(std::equal(program_.begin(), program_.end(), file.begin()));

  // The stub it was packed with is known.
  CommandResult check = Tool("check --stub " + ShellQuote(stub_) + " " + ShellQuote(installer));
  EXPECT_EQ(check.status, 0) << check.out;
  // The leading newline ties the match to the start of a line, so that "10 errors, 0 warnings"
  // does not pass.
  EXPECT_NE(check.out.find("\n0 errors, 0 warnings\n"), std::string::npos) << check.out;
  EXPECT_EQ(Listing(out_), std::vector<std::string>{"TernSetup.exe"}) << "temporary files left";
}

TEST_F(PackTest, ShowsProgressOnATerminal) {
  if (!HaveProgram("script")) GTEST_SKIP() << "no script(1) to give the tool a terminal";
  std::string installer = out_ + "/TernSetup.exe";
  // This command is quoted twice: its paths here, for the shell that script starts, and then as a
  // whole for the shell that starts script.
  std::string command = ShellQuote(ToolPath()) + " pack --stub " + ShellQuote(stub_) + " -o " +
                        ShellQuote(installer) + " " + ShellQuote(App());
  std::string shown;
  // script runs the command on a pseudo-terminal. -e hands on the command's exit status, without
  // which a failed pack could look like success; the typescript goes to /dev/null, and the output
  // is read from script's own standard output.
  ASSERT_EQ(testsupport::Run("script -qec " + ShellQuote(command) + " /dev/null", &shown), 0);
  // The carriage return shows that progress is redrawn on one line.
  EXPECT_NE(shown.find("\rpocketsfx pack: writing 100%"), std::string::npos) << shown;
  EXPECT_NE(shown.find("pocketsfx pack: checking"), std::string::npos) << shown;
  EXPECT_TRUE(FileExists(installer));
}

TEST_F(PackTest, PackThenDryRunInstallsEveryFileByteIdentical) {
  std::string app = App();
  std::string installer = out_ + "/TernSetup.exe";
  ASSERT_EQ(Pack("", app, installer).status, 0);
  std::string device = dir_.Join("device");
  // The card and the selection send the installation to the card, hence "/Storage Card" in the
  // path below; the accented-names test passes neither and finds its files directly below the
  // device's Program Files.
  CommandResult run = Tool("dry-run --device " + ShellQuote(device) +
                           " --card 'Storage Card' "
                           "--select 1 " +
                           ShellQuote(installer));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::string installed = device + "/Storage Card/Program Files/Tern";
  std::vector<std::string> expected = Files(app);
  expected.push_back("setup.ini");  // moved into the installation folder
  // Files() returns byte order, so the added name has to be sorted in the same way: Tern.exe,
  // data/empty.txt, data/maps/noise.bin, data/tiles.bin, readme.txt, setup.ini.
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(Files(installed), expected);
  // The loop goes over the application's own files, as setup.ini has no counterpart in `app`; it
  // is compared with the template below.
  for (const std::string& name : Files(app)) {
    EXPECT_EQ(ReadFileOrDie(installed + "/" + name), ReadFileOrDie(app + "/" + name)) << name;
  }
  CommandResult templ = Tool("template Tern");
  // Without --setup, pack writes the template for the short name, so the installed file must equal
  // what `template Tern` prints.
  EXPECT_EQ(ToString(ReadFileOrDie(installed + "/setup.ini")), templ.out);
}

TEST_F(PackTest, TwoPacksOfTheSameInputAreIdentical) {
  std::string app = App();
  ASSERT_EQ(Pack("--level 9", app, out_ + "/a.exe").status, 0);
  // Other times and modes of the inputs change nothing.
  ASSERT_EQ(testsupport::Run("touch -d '2011-05-06 07:08:09' " + ShellQuote(app + "/readme.txt") +
                             " && chmod 0600 " + ShellQuote(app + "/data/tiles.bin")),
            0);
  ASSERT_EQ(Pack("--level 9", app, out_ + "/b.exe").status, 0);
  EXPECT_EQ(ReadFileOrDie(out_ + "/a.exe"), ReadFileOrDie(out_ + "/b.exe"));

  // SOURCE_DATE_EPOCH sets every entry's time (UTC), reproducibly.
  const std::string epoch = "SOURCE_DATE_EPOCH=1700000000";  // 2023-11-14 22:13:20 UTC
  // In New York this moment is 17:13:20 on the 14th, in Tokyo 07:13:20 on the 15th. Writing local
  // time would therefore make the two installers differ.
  ASSERT_EQ(Pack("--level 9", app, out_ + "/c.exe", epoch + " TZ=America/New_York").status, 0);
  ASSERT_EQ(Pack("--level 9", app, out_ + "/d.exe", epoch + " TZ=Asia/Tokyo").status, 0);
  EXPECT_EQ(ReadFileOrDie(out_ + "/c.exe"), ReadFileOrDie(out_ + "/d.exe"));
  // Without the variable the entries have the fixed 1980 date, so equal files here would mean that
  // the variable was ignored.
  EXPECT_NE(ReadFileOrDie(out_ + "/a.exe"), ReadFileOrDie(out_ + "/c.exe"));
  EXPECT_NE(Inspect(out_ + "/c.exe").find(" 2023-11-14 22:13:20 "), std::string::npos);

  // A time that the author's own zone skips (clocks went forward at 02:00 in New York that day)
  // is still the time written.
  const std::string gap = "SOURCE_DATE_EPOCH=1678588200";  // 2023-03-12 02:30:00 UTC
  // Going through local time, as mktime does, would move 02:30 by an hour in New York and leave it
  // alone in UTC. Comparing the two zones finds that, and the check of the date below rules out
  // both being wrong alike.
  ASSERT_EQ(Pack("--level 9", app, out_ + "/e.exe", gap + " TZ=America/New_York").status, 0);
  ASSERT_EQ(Pack("--level 9", app, out_ + "/f.exe", gap + " TZ=UTC").status, 0);
  EXPECT_EQ(ReadFileOrDie(out_ + "/e.exe"), ReadFileOrDie(out_ + "/f.exe"));
  EXPECT_NE(Inspect(out_ + "/e.exe").find(" 2023-03-12 02:30:00 "), std::string::npos)
      << Inspect(out_ + "/e.exe");
}

TEST_F(PackTest, WhatTheArchiveHolds) {
  std::string installer = out_ + "/TernSetup.exe";
  ASSERT_EQ(Pack("", App(), installer).status, 0);
  std::string listing = Inspect(installer);
  // setup.ini first, then the files sorted by name; no folder entries; no UTF-8 mark, no data
  // descriptor (bit 3), no extra field; fixed attributes and the fixed date; empty files stored.
  const char* names[] = {"setup.ini",           "Tern/Tern.exe",
                         "Tern/data/empty.txt", "Tern/data/maps/noise.bin",
                         "Tern/data/tiles.bin", "Tern/readme.txt"};
  std::vector<std::string> lines = Lines(listing);
  // names[] has six elements, so this has to stop the test before the loop indexes it with more
  // lines than that.
  ASSERT_EQ(lines.size(), 6u) << listing;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string nameHex;
    // unsigned char keeps a byte above 0x7F at two digits; a negative char would be widened to
    // eight and cut short by the three-byte buffer.
    for (unsigned char c : std::string(names[i])) {
      char b[3];
      snprintf(b, sizeof b, "%02x", c);
      nameHex += b;
    }
    bool empty = std::string(names[i]) == "Tern/data/empty.txt";
    // For setup.ini this gives "73657475702e696e69 0x0 8 0 0o100644 3 20 1980-01-01 00:00:00 ":
    // deflated, no extra field, a regular file with mode 0644, made by Unix, version 2.0 needed.
    // The empty file is stored (method 0), for which version 1.0 is enough.
    std::string expected = nameHex + " 0x0 " + (empty ? "0 0 0o100644 3 10" : "8 0 0o100644 3 20") +
                           " 1980-01-01 00:00:00 ";
    // Only the beginning is compared, as the header offset at the end of the line depends on the
    // compressed sizes.
    EXPECT_EQ(lines[i].substr(0, expected.size()), expected) << lines[i];
  }
  // The archive's offsets count from its own first byte: the end record (the last 22 bytes, no
  // comment) places the directory right before itself counting from the stub's end.
  Bytes file = ReadFileOrDie(installer);
  const uint8_t* end = &file[file.size() - 22];
  // Finding the signature exactly 22 bytes from the end also shows that no archive comment follows
  // the record.
  ASSERT_EQ(GetLe32(end), 0x06054B50u);
  // The fields at 12 and 16 are the directory's size and offset. Stub, offset and size must add up
  // to where the end record starts; offsets counted from the start of the whole file would make
  // the sum too large by the stub's length.
  EXPECT_EQ(program_.size() + GetLe32(end + 16) + GetLe32(end + 12), file.size() - 22);

  ASSERT_EQ(Pack("--store", App("Tern"), out_ + "/stored.exe").status, 0);
  std::string stored = Inspect(out_ + "/stored.exe");
  // In Inspect's lines the method follows the flags, so " 0x0 8 " would be a deflated entry.
  EXPECT_EQ(stored.find(" 0x0 8 "), std::string::npos) << stored;
}

TEST_F(PackTest, AccentedNamesAndTextsRoundTrip) {
  // A French author: the application Café, names with accents, texts with accents (UTF-8).
  std::string app = App("Caf\xC3\xA9");
  ASSERT_TRUE(WriteFile(app + "/donn\xC3\xA9"
                              "es.txt",
                        std::string("\xC3\xA9t\xC3\xA9\n")));
  std::string ini = "[Strings]\n";
  for (int32_t i = 0; i < SetupStringCount; ++i) {
    std::string key = SetupKeyName(i);
    ini += key + "=" +
           (i == SetupStringId::AppShortName ? std::string("Caf\xC3\xA9")
                                             : "Installer Caf\xC3\xA9 \xE2\x80\x93 " + key) +
           "\n";
  }
  std::string setupFile = dir_.Join("setup.ini");
  ASSERT_TRUE(WriteFile(setupFile, ini));
  std::string installer = out_ + "/CafeSetup.exe";
  CommandResult pack = Pack("--setup " + ShellQuote(setupFile), app, installer);
  ASSERT_EQ(pack.status, 0) << pack.err;

  // The names are in code page 1252: "Café" is 43 61 66 E9.
  std::string listing = Inspect(installer);
  EXPECT_NE(listing.find("436166e92f436166e92e657865 0x0 "), std::string::npos) << listing;
  EXPECT_NE(listing.find("436166e92f646f6e6ee965732e747874 0x0 "), std::string::npos) << listing;
  // setup.ini is packed byte for byte.
  std::string copy = dir_.Join("setup.copy");
  ASSERT_EQ(Tool("extract " + ShellQuote(installer) + " setup.ini " + ShellQuote(copy)).status, 0);
  EXPECT_EQ(ToString(ReadFileOrDie(copy)), ini);

  // The stub it was packed with is known.
  CommandResult check = Tool("check --stub " + ShellQuote(stub_) + " " + ShellQuote(installer));
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("application folder: \\Program Files\\Caf\xC3\xA9, "), std::string::npos)
      << check.out;
  CommandResult strings = Tool("strings " + ShellQuote(installer));
  EXPECT_NE(strings.out.find("InstallTo=Installer Caf\xC3\xA9 \xE2\x80\x93 InstallTo\n"),
            std::string::npos);

  // The dry run on a device whose ANSI code page is 1252, the default of a Western device.
  std::string device = dir_.Join("device");
  CommandResult run =
      Tool("dry-run --codepage 1252 --device " + ShellQuote(device) + " " + ShellQuote(installer));
  if (run.status == 2 && run.err.find("'--codepage'") != std::string::npos) {
    GTEST_SKIP() << "the simulated device has no code-page setting yet";
  }
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("caption \"Installer Caf\xC3\xA9 \xE2\x80\x93 WindowCaption\""),
            std::string::npos);
  std::string installed = device + "/Program Files/Caf\xC3\xA9";
  EXPECT_EQ(ToString(ReadFileOrDie(installed + "/donn\xC3\xA9"
                                               "es.txt")),
            "\xC3\xA9t\xC3\xA9\n");
  EXPECT_EQ(ReadFileOrDie(installed + "/Caf\xC3\xA9.exe"), program_);
}

TEST_F(PackTest, ANameOutsideTheCodePageIsRefused) {
  std::string app = App();
  ASSERT_TRUE(WriteFile(app + "/\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt",  // Привет
                        std::string("x")));
  std::string installer = out_ + "/TernSetup.exe";
  CommandResult r = Pack("", app, installer);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(
      r.err.find("error [name-codepage] \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt: "
                 "the name cannot be written in code page 1252"),
      std::string::npos)
      << r.err;
  EXPECT_FALSE(FileExists(installer));
  // A Cyrillic device (code page 1251) holds it.
  r = Pack("--codepage 1251", app, installer);
  EXPECT_EQ(r.status, 0) << r.err;
  // check is told the code page as well, because names stored as single bytes do not say which one
  // they are in.
  EXPECT_EQ(Tool("check --codepage 1251 " + ShellQuote(installer)).status, 0);
}

// Names and layouts the device refuses when it creates files, as a folder on Linux can hold
// them: refused with check's error and no installer written. (A file that is also a folder
// exactly cannot stand in a folder on disk; one in another case can.) A setup.ini of the
// application's own, which the installer's replaces, is a warning: the installer is written.
TEST_F(PackTest, NamesAndLayoutsTheDeviceRefusesAreRefused) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // below APPDIR
    std::string expected;
  } cases[] = {
      {"a star", {"a*b.txt"},
       "error [name-character] Tern/a*b.txt: the device refuses the character U+002A '*'"},
      {"a question mark in a folder", {"why?/a.txt"},
       "error [name-character] Tern/why?/a.txt: the device refuses the character U+003F '?'"},
      {"a control character", {"tab\there.txt"},
       "error [name-character] Tern/tab\there.txt: the device refuses the control character "
       "0x09"},
      {"a file and a folder that differ in case", {"maps", "MAPS/a.bin"},
       "error [file-folder] Tern/maps: the entry is a file, and the folder of 'Tern/MAPS/a.bin'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string app = App();
    for (const std::string& f : c.files) {
      // Quoting keeps "*" and "?" from being expanded by the shell. For a name without a folder,
      // such as "a*b.txt", the part before the last slash is the application's folder, which
      // exists, and mkdir -p does nothing.
      std::string path = app + "/" + f;
      testsupport::Run("mkdir -p " + ShellQuote(path.substr(0, path.rfind('/'))));
      ASSERT_TRUE(WriteFile(path, std::string("x")));
    }
    std::string installer = out_ + "/TernSetup.exe";
    CommandResult r = Pack("", app, installer);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    EXPECT_EQ(r.LastErrorLine(), "error: the package breaks the rules above; nothing was written");
    EXPECT_FALSE(FileExists(installer));
    EXPECT_EQ(Listing(out_), std::vector<std::string>());
    // The next round's App() reuses the same folder; without this the bad names of earlier cases
    // would still be in it and add their own errors.
    RemoveTree(dir_.Join("src"));
  }

  std::string app = App();
  // The capital S matters: the name differs from setup.ini on Linux but is the same file on the
  // device, so the tool has to compare without regard to case.
  ASSERT_TRUE(WriteFile(app + "/Setup.ini", std::string("the application's own\n")));
  std::string installer = out_ + "/TernSetup.exe";
  CommandResult r = Pack("", app, installer);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning [setup-replaced] Tern/Setup.ini: after the extraction the "
                       "installer moves the package's own setup.ini here, replacing this file"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(FileExists(installer));
}

TEST_F(PackTest, BadInputIsAClearErrorAndLeavesNothing) {
  std::string app = App();
  std::string setups = dir_.Join("setups");
  testsupport::Run("mkdir -p " + ShellQuote(setups));
  std::string full = ToString(ReadFileOrDie(SourcePath("examples/kestrix/setup.ini")));
  auto setup = [&](const std::string& name, const std::string& text) {
    std::string path = setups + "/" + name;
    WriteFile(path, text);
    return ShellQuote(path);
  };
  std::string kestrix = full;
  kestrix.replace(kestrix.find("AppShortName=Kestrix"), 20, "AppShortName=Tern");
  std::string noCancel = kestrix;
  noCancel.erase(noCancel.find("Cancel=Cancel\n"), 14);
  std::string latin1 = kestrix;
  latin1.replace(latin1.find("Install=Install"), 15, "Install=Install\xE9");
  std::string notPe = dir_.Join("not-a-stub.exe");
  WriteFile(notPe, std::string("this is not a PE image"));
  std::string installerAsStub = dir_.Join("installer-as-stub.exe");
  ASSERT_EQ(Pack("", app, installerAsStub).status, 0);
  std::string regular = dir_.Join("a-file");
  WriteFile(regular, std::string("x"));
  std::string withLink = App("Linked");
  ASSERT_EQ(symlink("/etc/hostname", (withLink + "/outside.txt").c_str()), 0);
  std::string withFifo = App("Piped");
  ASSERT_EQ(mkfifo((withFifo + "/pipe").c_str(), 0644), 0);

  const std::string out = out_ + "/Setup.exe";
  // Each case runs "pack OPTIONS --stub STUB -o OUTPUT APPDIR"; an empty STUB, OUTPUT or APPDIR
  // is the test's usual one.
  struct Case {
    const char* what;
    std::string options;  // before --stub
    std::string says;     // a part of standard error
    std::string stub;
    std::string output;
    std::string appdir;
    std::string env;
  } cases[] = {
      {"a missing folder", "", "absent: no such folder", "", "", dir_.Join("absent")},
      {"a short name with a slash", "--name a/b", "'a/b' cannot be an AppShortName"},
      {"an unknown key", "--setup " + setup("unknown.ini", kestrix + "Instal=x\n"),
       "error [setup-unknown-key] setup.ini: Instal:"},
      {"a missing key", "--setup " + setup("missing.ini", noCancel),
       "error [setup-keys] setup.ini: Cancel: the key is missing"},
      {"invalid UTF-8", "--setup " + setup("latin1.ini", latin1),
       "error [setup-encoding] setup.ini: Install: the file is not UTF-8"},
      {"--name and --setup disagree", "--name Other --setup " + setup("ok.ini", kestrix),
       "--name Other and the AppShortName of"},
      {"an unwritable output", "", "error: ", "", regular + "/Setup.exe"},
      {"an output in a missing folder", "", "cannot write", "", out_ + "/no/Setup.exe"},
      {"a stub that is not a PE image", "", "is not a PE image", notPe},
      {"a stub with a package appended", "", "bytes behind its PE image", installerAsStub},
      {"an output inside APPDIR", "", "lies inside APPDIR", "", app + "/data/Setup.exe"},
      {"a symbolic link out of APPDIR", "",
       "error [symlink] outside.txt: the symbolic link leads out", "", "", withLink},
      {"a special file", "", "error [special-file] pipe:", "", "", withFifo},
      {"no program named after the short name", "--name Other", "error [exe] Other/Other.exe:"},
      {"a bad SOURCE_DATE_EPOCH", "", "SOURCE_DATE_EPOCH must be a number", "", "", "",
       "SOURCE_DATE_EPOCH=yesterday"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string args = c.options + (c.options.empty() ? "" : " ") + "--stub " +
                       ShellQuote(c.stub.empty() ? stub_ : c.stub) + " -o " +
                       ShellQuote(c.output.empty() ? out : c.output) + " " +
                       ShellQuote(c.appdir.empty() ? app : c.appdir);
    CommandResult r = Tool("pack " + args, c.env);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.LastErrorLine().rfind("error: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Listing(out_), std::vector<std::string>{}) << "a file was left behind";
    EXPECT_FALSE(FileExists(app + "/data/Setup.exe"));
  }
}

TEST_F(PackTest, AnInterruptedPackLeavesNothing) {
  std::string app = App();
  // 24 MiB at level 9 keeps the tool busy long enough for a signal to arrive while it works.
  ASSERT_TRUE(WriteFile(app + "/data/big.bin", PseudoRandom(24 << 20, 7, true)));
  const std::string installer = out_ + "/TernSetup.exe";
  int interrupted = 0;
  // Different delays aim at different stages of the run; which stage each one hits depends on the
  // machine.
  for (const char* delay : {"0.05", "0.3", "0.8"}) {
    SCOPED_TRACE(delay);
    // --preserve-status passes on the tool's own status instead of timeout's 124, so a pack that
    // finished in time is told from an interrupted one.
    CommandResult r =
        RunCapturing(std::string("timeout --preserve-status -s INT ") + delay + " " +
                         ShellQuote(ToolPath()) + " pack --level 9 --stub " + ShellQuote(stub_) +
                         " -o " + ShellQuote(installer) + " " + ShellQuote(app),
                     dir_.Path());
    // A fast machine may finish first. Then the complete installer must be the only file, and it
    // is removed so that the next round starts with an empty folder.
    if (r.status == 0) {
      EXPECT_EQ(Listing(out_), std::vector<std::string>{"TernSetup.exe"});
      testsupport::Run("rm -f " + ShellQuote(installer));
    } else {
      ++interrupted;
      // 130 is 128 plus 2, the number of SIGINT.
      EXPECT_EQ(r.status, 130) << r.err;
      EXPECT_EQ(Listing(out_), std::vector<std::string>{}) << "a file was left behind";
    }
  }
  // If every run had finished in time, the test would have shown nothing about interruption.
  EXPECT_GT(interrupted, 0);
}

TEST_F(PackTest, TheTemplateIsCompleteAndIsWhatPackWrites) {
  CommandResult t = Tool("template Tern");
  ASSERT_EQ(t.status, 0);
  std::string ini = dir_.Join("template.ini");
  ASSERT_TRUE(WriteFile(ini, t.out));
  for (int32_t i = 0; i < SetupStringCount; ++i) {
    std::string key = SetupKeyName(i);
    // The line end before the key and the "=" after it make the whole key match, not the tail of a
    // longer one, and also show that lines end in CR LF.
    EXPECT_NE(t.out.find("\r\n" + key + "="), std::string::npos) << key;
  }
  EXPECT_NE(t.out.find("travel with the application"), std::string::npos);
  EXPECT_NE(t.out.find("; The Install button (button 1000 about 17 characters).\r\n"),
            std::string::npos)
      << t.out;
  // Packed as --setup it passes every rule, and it is byte for byte what pack writes without.
  std::string app = App();
  ASSERT_EQ(Pack("--setup " + ShellQuote(ini), app, out_ + "/a.exe").status, 0);
  ASSERT_EQ(Pack("", app, out_ + "/b.exe").status, 0);
  EXPECT_EQ(ReadFileOrDie(out_ + "/a.exe"), ReadFileOrDie(out_ + "/b.exe"));

  std::string file = dir_.Join("t.ini");
  EXPECT_EQ(Tool("template -o " + ShellQuote(file) + " Tern").status, 0);
  EXPECT_EQ(ToString(ReadFileOrDie(file)), t.out);
  CommandResult bad = Tool("template 'a:b'");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("'a:b' cannot be an AppShortName"), std::string::npos);
  // A name so long that its texts pass 199 bytes.
  bad = Tool("template " + std::string(190, 'n'));
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("error [setup-long-value] setup.ini: InstallTo:"), std::string::npos)
      << bad.err;
  // The check comes before any output, so a redirected template is not left half written.
  EXPECT_EQ(bad.out, "");
}

// The installed layout: <prefix>/bin/pocketsfx, and in <prefix>/share/pocketsfx/ the device stub
// pocketsfx-stub-wince-arm.exe and the desktop build pocketsfx-stub.exe (here two PE images that
// differ in one byte). Without --stub pack takes the device stub, with --desktop-stub the desktop
// build, which its check warns of.
TEST_F(PackTest, TheDefaultStubIsTheInstalledDeviceStub) {
  std::string prefix = dir_.Join("prefix");
  const std::string share = prefix + "/share/pocketsfx/";
  Bytes desktop = program_;
  desktop.back() ^= 0x5A;  // the last byte of the last section's raw data
  ASSERT_EQ(testsupport::Run("mkdir -p " + ShellQuote(prefix + "/bin") + " " + ShellQuote(share) +
                             " && cp " + ShellQuote(ToolPath()) + " " +
                             ShellQuote(prefix + "/bin/")),
            0);
  ASSERT_TRUE(WriteFile(share + "pocketsfx-stub-wince-arm.exe", program_));
  ASSERT_TRUE(WriteFile(share + "pocketsfx-stub.exe", desktop));
  const std::string tool = ShellQuote(prefix + "/bin/pocketsfx");
  const std::string app = App();
  struct Case {
    const char* options;
    const Bytes* stub;
    bool warned;
  } cases[] = {{"", &program_, false}, {"--desktop-stub", &desktop, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::string installer = out_ + "/TernSetup.exe";
    CommandResult r = RunCapturing(tool + " pack " + c.options + " -o " + ShellQuote(installer) +
                                       " " + ShellQuote(app),
                                   dir_.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes file = ReadFileOrDie(installer);
    ASSERT_GT(file.size(), c.stub->size());
    EXPECT_TRUE(std::equal(c.stub->begin(), c.stub->end(), file.begin()));
    EXPECT_EQ(r.err.find("warning [desktop-stub] installer: ") != std::string::npos, c.warned)
        << r.err;
    CommandResult check = RunCapturing(tool + " check " + ShellQuote(installer), dir_.Path());
    EXPECT_NE(check.out.find(c.warned ? "\nprogram: the pocketsfx stub 1.0.0, desktop build (x86)\n"
                                      : "\nprogram: the pocketsfx stub 1.0.0 for Windows CE (ARM)\n"),
              std::string::npos)
        << check.out;
    testsupport::Run("rm -f " + ShellQuote(installer));
  }
  // --stub and --desktop-stub both name the stub.
  CommandResult both = RunCapturing(tool + " pack --desktop-stub --stub " + ShellQuote(stub_) +
                                        " -o " + ShellQuote(out_ + "/x.exe") + " " +
                                        ShellQuote(app),
                                    dir_.Path());
  EXPECT_EQ(both.status, 2) << both.err;
  EXPECT_NE(both.err.find("--stub FILE and --desktop-stub each name the stub: give one"),
            std::string::npos)
      << both.err;
  EXPECT_EQ(Listing(out_), std::vector<std::string>{}) << "a file was left behind";
}

}  // namespace
