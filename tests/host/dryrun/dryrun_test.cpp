// `pocketsfx dry-run`, run as a package author runs it: the real installer code on a simulated
// device with a scripted user. Installers are a real PE32 image from Wine (one that ends exactly
// at its sections) with a package appended; the package's program is a PE image too, which the
// device records as started and does not run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/support/packages.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

const char kPeImage[] = "/usr/lib/i386-linux-gnu/wine/i386-windows/lz32.dll";

using Outcome = CommandResult;

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool HasLineStartingWith(const std::vector<std::string>& lines, const std::string& head) {
  for (const std::string& line : lines) {
    if (line.compare(0, head.size(), head) == 0) return true;
  }
  return false;
}

// The first of `wanted` that is not in `lines` after the ones before it ("" when all are, in this
// order); one that ends in '*' stands for a line's beginning.
std::string MissingInOrder(const std::vector<std::string>& lines,
                           const std::vector<std::string>& wanted) {
  size_t at = 0;
  for (const std::string& line : wanted) {
    auto found = std::find_if(lines.begin() + (long)at, lines.end(), [&](const std::string& l) {
      return line.back() == '*' ? l.compare(0, line.size() - 1, line, 0, line.size() - 1) == 0
                                : l == line;
    });
    if (found == lines.end()) return line;
    at = (size_t)(found - lines.begin()) + 1;
  }
  return "";
}

// The position of `line` in `lines`, or lines.size() when it is not there.
size_t At(const std::vector<std::string>& lines, const std::string& line) {
  return (size_t)(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

// setup.ini for application `app` with every key; `leaveOut` names a key to omit.
std::string SetupIni(const std::string& app = "Tern", const std::string& leaveOut = "") {
  return SetupIniFor(app, app + " Setup \xC3\xA9t\xC3\xA9", leaveOut);  // UTF-8 "été"
}

const char kCaption[] = "Tern Setup \xC3\xA9t\xC3\xA9";

class DryRun : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FileExists(ToolPath())) << ToolPath();
    ASSERT_TRUE(FileExists(kPeImage));
    image_ = ReadFileOrDie(kPeImage);
    program_ = image_;  // the package's program: a PE image as well
    tiles_ = PseudoRandom(50000, 3, true);
  }

  // The default package: setup.ini, Tern/Tern.exe, Tern/readme.txt, Tern/data/tiles.bin.
  Bytes Package(const std::string& ini, bool withProgram = true) const {
    std::vector<FixtureEntry> entries = {FileEntry("setup.ini", ToBytes(ini))};
    if (withProgram) entries.push_back(FileEntry("Tern/Tern.exe", program_));
    entries.push_back(FileEntry("Tern/readme.txt", ToBytes("tides\n"), 0));
    entries.push_back(FileEntry("Tern/data/tiles.bin", tiles_));
    return BuildZip(entries);
  }

  // A package for `app` (UTF-8 in setup.ini) whose folder is named `folder` in the archive, in
  // whatever bytes: <folder>/<program>, <folder>/readme.txt.
  Bytes NamedPackage(const std::string& app, const std::string& folder,
                     const std::string& program) {
    return BuildZip({FileEntry("setup.ini", ToBytes(SetupIni(app))),
                     FileEntry(folder + "/" + program, program_),
                     FileEntry(folder + "/readme.txt", ToBytes("read me"), 0)});
  }

  std::string MakeInstaller(const Bytes& archive, const std::string& name = "TernSetup.exe") {
    Bytes file = image_;
    file.insert(file.end(), archive.begin(), archive.end());
    std::string path = dir_.Join(name);
    EXPECT_TRUE(WriteFile(path, file));
    return path;
  }

  // Runs the tool with TMPDIR set to a private folder (to see that a temporary device goes).
  // `shell` goes before the command (for example "umask 000;"). The first line of standard
  // error, which names the program in front of the package (here a Wine image, so an unknown
  // one), moves to `programLine`.
  Outcome RunTool(const std::string& args, const std::string& shell = "",
                  std::string* programLine = nullptr) {
    Outcome o = RunCapturing(shell + "TMPDIR=" + ShellQuote(tmp_.Path()) + " " +
                                 ShellQuote(ToolPath()) + " dry-run " + args,
                             dir_.Path());
    for (const char* start : {"warning: the program in front of the package is ",
                              "pocketsfx dry-run: the program in front of the package is "}) {
      size_t end = o.err.find('\n');
      if (o.err.rfind(start, 0) == 0 && end != std::string::npos) {
        if (programLine != nullptr) *programLine = o.err.substr(0, end);
        o.err.erase(0, end + 1);
        break;
      }
    }
    return o;
  }

  std::vector<std::string> TmpEntries() const { return FolderEntries(tmp_.Path()); }

  TempDir dir_;
  TempDir tmp_;
  Bytes image_;
  Bytes program_;
  Bytes tiles_;
};

TEST_F(DryRun, InstallsAndPrintsWhatTheUserSawAndWhatChanged) {
  std::string installer = MakeInstaller(Package(SetupIni()));
  std::string transcriptFile = dir_.Join("transcript.txt");
  Outcome o = RunTool("--transcript " + ShellQuote(transcriptFile) + " " + ShellQuote(installer));
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(o.err, "");
  std::vector<std::string> lines = Lines(o.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "exit code 1");

  const std::string expected[] = {
      std::string("caption \"") + kCaption + "\"",
      "text 1005 \"Install Tern to\"",
      "list 1002 add \"\\\\Program Files\\\\Tern\"",
      // The dialog as the user first sees it, with the package's texts.
      std::string("dialog \"") + kCaption + "\" style 0x90c00248 (8 controls)",
      std::string("control 1004 static \"") + kCaption + "\" style 0x50020080 at 39,8 106x8",
      "control 1005 static \"Install Tern to\" style 0x50020000 at 2,26 142x11",
      "driver: select 1002 0",
      "driver: press 1000",
      "progress 1001 range 0..180",
      "file created \\Program Files\\Tern\\Tern.exe",
      "file created \\Program Files\\Tern\\data\\tiles.bin",
      "progress 1001 pos 180",
      "registry set HKEY_LOCAL_MACHINE\\Software\\Tern\\Path = \"\\\\Program Files\\\\Tern\"",
      "file moved \\Program Files\\setup.ini -> \\Program Files\\Tern\\setup.ini",
      "text 1003 \"Creating the profile...\"",
      "process recorded \\Program Files\\Tern\\Tern.exe \"-silent\"",
      std::string("messagebox info owner dialog \"") + kCaption + "\" \"Tern was installed.\" -> IDOK",
      "dialog closed 1",
  };
  size_t at = 0;
  for (const std::string& line : expected) {
    auto found = std::find(lines.begin() + (long)at, lines.end(), line);
    EXPECT_NE(found, lines.end()) << "missing or out of order: " << line << "\n" << o.out;
    if (found != lines.end()) at = (size_t)(found - lines.begin()) + 1;
  }
  EXPECT_TRUE(HasLineStartingWith(lines, "shortcut \\Windows\\Start Menu\\Programs\\Tern.lnk -> "))
      << o.out;
  // The template's placeholders never appear as if the user saw them.
  for (const char* placeholder : {"Quenlo", "Kestrix"}) {
    EXPECT_EQ(o.out.find(placeholder), std::string::npos) << placeholder << "\n" << o.out;
  }
  // After a completed installation the script's Cancel is left unused.
  EXPECT_FALSE(HasLineStartingWith(lines, "driver: press 2")) << o.out;

  // The file holds the transcript: standard output without the final line.
  std::string written = ToString(ReadFileOrDie(transcriptFile));
  EXPECT_EQ(written + "exit code 1\n", o.out);
  // The temporary device is gone.
  EXPECT_TRUE(TmpEntries().empty());
}

TEST_F(DryRun, KeepsTheDeviceItWasGiven) {
  std::string installer = MakeInstaller(Package(SetupIni()));
  std::string device = dir_.Join("device");
  // Whatever the umask, the folders the installation makes get the extraction's mode 0755.
  Outcome o = RunTool("--device " + ShellQuote(device) + " " + ShellQuote(installer), "umask 000; ");
  ASSERT_EQ(o.status, 0) << o.out << o.err;

  std::string app = device + "/Program Files/Tern";
  EXPECT_EQ(ReadFileOrDie(device + "/My Documents/TernSetup.exe"), ReadFileOrDie(installer));
  EXPECT_EQ(ReadFileOrDie(app + "/Tern.exe"), program_);
  EXPECT_EQ(ToString(ReadFileOrDie(app + "/readme.txt")), "tides\n");
  EXPECT_EQ(ReadFileOrDie(app + "/data/tiles.bin"), tiles_);
  EXPECT_EQ(ToString(ReadFileOrDie(app + "/setup.ini")), SetupIni());
  EXPECT_FALSE(FileExists(device + "/Program Files/setup.ini"));
  EXPECT_FALSE(FileExists(device + "/Temp/setup.ini"));
  for (const std::string& folder : {app, app + "/data"}) {
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
  }
  std::string registry = ToString(ReadFileOrDie(device + "/registry.reg"));
  EXPECT_NE(registry.find("[HKEY_LOCAL_MACHINE\\Software\\Tern]\n\"Path\"=\"\\\\Program Files\\\\Tern\""),
            std::string::npos)
      << registry;
  std::string shortcut = ToString(ReadFileOrDie(device + "/Windows/Start Menu/Programs/Tern.lnk"));
  EXPECT_EQ(shortcut, "30#\"\\Program Files\\Tern\\Tern.exe\"");
}

TEST_F(DryRun, InstallsOntoTheSelectedCard) {
  std::string installer = MakeInstaller(Package(SetupIni()));
  std::string device = dir_.Join("device");
  Outcome o = RunTool("--device " + ShellQuote(device) + " --card 'Storage Card' --select 1 " +
                      ShellQuote(installer));
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  std::vector<std::string> lines = Lines(o.out);
  EXPECT_TRUE(HasLine(lines, "list 1002 add \"\\\\Program Files\\\\Tern\"")) << o.out;
  EXPECT_TRUE(HasLine(lines, "list 1002 add \"\\\\Storage Card\\\\Program Files\\\\Tern\"")) << o.out;
  EXPECT_TRUE(HasLine(lines, "driver: select 1002 1")) << o.out;
  EXPECT_TRUE(HasLine(lines, "registry set HKEY_LOCAL_MACHINE\\Software\\Tern\\Path = "
                             "\"\\\\Storage Card\\\\Program Files\\\\Tern\""))
      << o.out;
  EXPECT_TRUE(HasLine(lines, "process recorded \\Storage Card\\Program Files\\Tern\\Tern.exe \"-silent\""))
      << o.out;
  EXPECT_EQ(lines.back(), "exit code 1");
  EXPECT_EQ(ReadFileOrDie(device + "/Storage Card/Program Files/Tern/Tern.exe"), program_);
  EXPECT_TRUE(FileExists(device + "/Storage Card/Program Files/Tern/setup.ini"));
  EXPECT_FALSE(FileExists(device + "/Program Files/Tern"));
}

// Outcomes other than a completed installation: the installer's exit code is printed and the
// tool's status is 1. An Install that failed leaves the dialog open, and the script's user then
// presses Cancel: the transcript says so, and the exit code is Cancel's 2.
TEST_F(DryRun, ReportsEveryOtherOutcomeAsFailure) {
  std::string good = MakeInstaller(Package(SetupIni()));
  std::string lacksKey = MakeInstaller(Package(SetupIni("Tern", "Cancel")), "LacksKey.exe");
  std::string noArchive = MakeInstaller(Bytes(), "NoArchive.exe");
  std::string noProgram = MakeInstaller(Package(SetupIni(), false), "NoProgram.exe");
  struct Case {
    const char* name;
    std::string args;
    const char* lastLine;
    bool dialogShown;
    const char* mustHave;  // a transcript line that must appear ("" for none)
  } cases[] = {
      {"--cancel", "--cancel " + ShellQuote(good), "exit code 2", true, "dialog closed 2"},
      {"--close", "--close " + ShellQuote(good), "exit code 16", true, "dialog closed 16"},
      {"setup.ini lacks a key", ShellQuote(lacksKey), "exit code -1", false, ""},
      {"nothing appended", ShellQuote(noArchive), "exit code -1", false, ""},
      {"program missing", ShellQuote(noProgram), "exit code 2", true,
       "driver: press 2 (Cancel: the dialog is still open after Install)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string device = dir_.Join(std::string("device-") + c.name);
    Outcome o = RunTool("--device " + ShellQuote(device) + " " + c.args);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    std::vector<std::string> lines = Lines(o.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.lastLine) << o.out;
    EXPECT_EQ(HasLineStartingWith(lines, "dialog \""), c.dialogShown) << o.out;
    EXPECT_FALSE(HasLine(lines, "driver: script exhausted")) << o.out;
    if (c.mustHave[0] != 0) {
      EXPECT_TRUE(HasLine(lines, c.mustHave)) << o.out;
    }
    if (std::string(c.name) == "program missing") {
      // The transcript writes the box's line feeds as \n.
      size_t box = At(lines, std::string("messagebox error owner dialog \"") + kCaption +
                                 "\" \"Tern was installed, but there were errors:\\nSilentFirstRun "
                                 "failed. LastError = 2\\n\" -> IDOK");
      EXPECT_LT(box, At(lines, c.mustHave)) << o.out;
    } else {
      EXPECT_FALSE(FileExists(device + "/Program Files/Tern")) << "nothing is installed";
      EXPECT_FALSE(HasLineStartingWith(lines, "messagebox")) << o.out;
    }
  }
}

// The caption's OK button ends the dialog with 1 without installing anything.
TEST_F(DryRun, TheCaptionOkEndsWithOneAndInstallsNothing) {
  std::string installer = MakeInstaller(Package(SetupIni()));
  std::string device = dir_.Join("device");
  Outcome o = RunTool("--ok --device " + ShellQuote(device) + " " + ShellQuote(installer));
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  std::vector<std::string> lines = Lines(o.out);
  EXPECT_TRUE(HasLine(lines, "driver: press 1 (the caption's OK)")) << o.out;
  EXPECT_EQ(lines.back(), "exit code 1");
  EXPECT_FALSE(FileExists(device + "/Program Files/Tern"));
  EXPECT_FALSE(HasLineStartingWith(lines, "registry")) << o.out;
}

// --cancel-after N: the press is queued as the N-th file of the installation is written, so it
// reaches the installer before the next one.
TEST_F(DryRun, CancelAfterTheNthFile) {
  std::string installer = MakeInstaller(Package(SetupIni()));
  Outcome o = RunTool("--cancel-after 2 " + ShellQuote(installer));
  std::vector<std::string> lines = Lines(o.out);
  size_t press = At(lines, "driver: press 2 (Cancel after file 2)");
  ASSERT_LT(press, lines.size()) << o.out;
  std::vector<size_t> files;  // the files of the installation, in the order they were written
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("file created \\Program Files\\", 0) == 0) files.push_back(i);
  }
  ASSERT_GE(files.size(), 2u) << o.out;
  EXPECT_GT(press, files[1]) << o.out;
  if (files.size() > 2) {
    EXPECT_LT(press, files[2]) << o.out;
  }
  EXPECT_LT(At(lines, "driver: press 1000"), files[0]);
  EXPECT_EQ(lines.back().rfind("exit code ", 0), 0u);
}

// A package whose program is a program of this machine (here a shell script; an ELF file is
// treated alike) is not run by a dry run: the device refuses it as a program it cannot run, and
// the transcript says why. The package is read once: nothing is said on standard error.
TEST_F(DryRun, NeverRunsAHostProgramFromThePackage) {
  std::string marker = dir_.Join("ran");
  program_ = ToBytes("#!/bin/sh\ntouch " + ShellQuote(marker) + "\n");
  std::string installer = MakeInstaller(Package(SetupIni()));
  Outcome o = RunTool(ShellQuote(installer));
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_FALSE(FileExists(marker)) << "the package's script ran";
  EXPECT_EQ(o.err, "");
  std::vector<std::string> lines = Lines(o.out);
  EXPECT_TRUE(HasLine(lines, "process refused \\Program Files\\Tern\\Tern.exe \"-silent\": a program "
                             "of this PC (an ELF file or a \"#!\" script), which this device does "
                             "not run (193)"))
      << o.out;
  EXPECT_TRUE(HasLine(lines, std::string("messagebox error owner dialog \"") + kCaption +
                                 "\" \"Tern was installed, but there were errors:\\nSilentFirstRun "
                                 "failed. LastError = 193\\n\" -> IDOK"))
      << o.out;
  EXPECT_EQ(lines.back(), "exit code 2");
  EXPECT_TRUE(TmpEntries().empty());
}

// The locator's messages are the stub's own: they appear once, in the transcript, and the tool
// does not read the headers a second time.
TEST_F(DryRun, TheLocatorsMessageAppearsOnce) {
  // Cut inside the second of lz32.dll's two section headers (at 344 + 40).
  image_.resize(344 + 40 + 20);
  std::string installer = MakeInstaller(Bytes(), "Cut.exe");
  Outcome o = RunTool(ShellQuote(installer));
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  // Standard error says why start-up failed, naming the message as the locator's at start-up.
  EXPECT_EQ(o.err.rfind("installer: at start-up the locator shows 'Read the wrong number of "
                        "bytes'\n", 0), 0u) << o.err;
  std::vector<std::string> lines = Lines(o.out);
  const std::string box =
      "messagebox error owner none \"Setup\" \"Read the wrong number of bytes\" -> IDOK";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), box), 1) << o.out;
  EXPECT_EQ(lines.back(), "exit code -1");
}

// A file that is not a PE image is refused before anything runs.
TEST_F(DryRun, RefusesAFileThatIsNotAPeImage) {
  Bytes bad = image_;
  bad[bad[60]] = 'X';  // the "PE" signature at e_lfanew
  struct Case {
    const char* name;
    Bytes bytes;
    const char* says;
  } cases[] = {
      {"a plain package", Package(SetupIni()), "the installer's start-up shows 'Unknown file format.' and ends"},
      {"text", ToBytes("hello\n"), "the installer's start-up shows 'Read the wrong number of bytes', 'Unknown file format.' and ends"},
      {"an empty file", Bytes(), "the installer's start-up shows 'Read the wrong number of bytes', 'Unknown file format.' and ends"},
      {"MZ only", ToBytes("MZ"), "the installer's start-up shows 'Read the wrong number of bytes', 'Missing NT signature. Unknown file type.' and ends"},
      {"no PE signature", bad, "the installer's start-up shows 'Missing NT signature. Unknown file type.' and ends"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_.Join("bad.exe");
    ASSERT_TRUE(WriteFile(path, c.bytes));
    Outcome o = RunTool(ShellQuote(path));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "error: " + path + " is not a PE image (" + c.says +
                         "); an installer is the stub's image with the package appended\n");
  }
  EXPECT_TRUE(TmpEntries().empty());
}

// Names of a package made by a Windows zip tool (8-bit names in a code page, no UTF-8 flag) are
// read in the device's code page, byte for byte: the name the device sees, and the host file it
// becomes (the UTF-8 form of that name).
TEST_F(DryRun, EntryNamesAreReadInTheDevicesCodePage) {
  struct Case {
    const char* name;
    std::string options;
    std::string app;          // AppShortName, UTF-8
    std::string folder;       // the package's folder name, in the package's bytes
    std::string hostFolder;   // what the device makes of it, UTF-8
    const char* lastLine;
  } cases[] = {
      {"1252 on the default 1252 device", "", "Caf\xC3\xA9", "Caf\xE9", "Caf\xC3\xA9", "exit code 1"},
      {"437 on a 437 device", "--codepage 437", "Caf\xC3\xA9", "Caf\x82", "Caf\xC3\xA9", "exit code 1"},
      // A 437 name on a 1252 device: 0x82 is a low quote there; the folder differs from the
      // short name and the first run is not found.
      {"437 on a 1252 device", "", "Caf\xC3\xA9", "Caf\x82", "Caf\xE2\x80\x9A", "exit code 2"},
      // A double-byte name whose trail byte is 0x5C: no separator.
      {"932 on a 932 device", "--codepage 932", "\xE8\xA1\xA8", "\x95\x5C", "\xE8\xA1\xA8", "exit code 1"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string installer = MakeInstaller(NamedPackage(c.app, c.folder, c.folder + ".exe"),
                                          "Setup" + std::to_string(n) + ".exe");
    std::string device = dir_.Join("device" + std::to_string(n++));
    Outcome o = RunTool(c.options + " --device " + ShellQuote(device) + " " + ShellQuote(installer));
    std::vector<std::string> lines = Lines(o.out);
    ASSERT_FALSE(lines.empty()) << o.err;
    EXPECT_EQ(lines.back(), c.lastLine) << o.out;
    EXPECT_EQ(o.status, std::string(c.lastLine) == "exit code 1" ? 0 : 1);
    std::string program = c.hostFolder + ".exe";
    EXPECT_TRUE(HasLine(lines, "file created \\Program Files\\" + c.hostFolder + "\\" + program)) << o.out;
    std::vector<std::string> expected = {program, "readme.txt"};
    if (std::string(c.lastLine) == "exit code 1") expected.push_back("setup.ini");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderEntries(device + "/Program Files/" + c.hostFolder), expected);
    EXPECT_EQ(ReadFileOrDie(device + "/Program Files/" + c.hostFolder + "/" + program), program_);
  }
}

// Names are case-insensitive on the device, as on Windows CE: a package whose folder is spelt
// otherwise than AppShortName installs, and two entries that differ in case only are one file.
TEST_F(DryRun, NamesAreCaseInsensitive) {
  Bytes package = BuildZip({FileEntry("setup.ini", ToBytes(SetupIni("Tidepool"))),
                            FileEntry("tidepool/Tidepool.exe", program_),
                            FileEntry("tidepool/Data.txt", ToBytes("first"), 0),
                            FileEntry("tidepool/DATA.TXT", ToBytes("second"), 0)});
  std::string installer = MakeInstaller(package, "TidepoolSetup.exe");
  std::string device = dir_.Join("device");
  Outcome o = RunTool("--device " + ShellQuote(device) + " " + ShellQuote(installer));
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  std::vector<std::string> lines = Lines(o.out);
  EXPECT_TRUE(HasLine(lines, "file moved \\Program Files\\setup.ini -> \\Program Files\\tidepool\\setup.ini"))
      << o.out;
  EXPECT_TRUE(HasLine(lines, "process recorded \\Program Files\\Tidepool\\Tidepool.exe \"-silent\""))
      << o.out;
  // The folder keeps the spelling it was made with; the second entry replaced the first (an
  // extraction deletes its target, so the file takes the second's spelling).
  EXPECT_EQ(FolderEntries(device + "/Program Files"), std::vector<std::string>{"tidepool"});
  EXPECT_EQ(FolderEntries(device + "/Program Files/tidepool"),
            (std::vector<std::string>{"DATA.TXT", "Tidepool.exe", "setup.ini"}));
  EXPECT_EQ(ToString(ReadFileOrDie(device + "/Program Files/tidepool/DATA.TXT")), "second");
}

// A storage that fills while files smaller than a stream's buffer are extracted: their bytes
// reach the storage only when each stream is flushed, and a close would not report the flush
// that fails. The installation still fails with -616 at the first file that does not fit, which
// is removed, and every file it leaves is whole; at no room does it end with a file missing.
TEST_F(DryRun, AStorageThatFillsAtAStreamsClose) {
  std::vector<FixtureEntry> entries = {FileEntry("setup.ini", ToBytes(SetupIni())),
                                       FileEntry("Tern/Tern.exe", program_)};
  std::map<std::string, Bytes> files = {{"Tern.exe", program_}};
  for (int i = 0; i < 12; ++i) {
    std::string name = "part" + std::to_string(i) + ".bin";
    files[name] = PseudoRandom(8192, 100 + i);
    entries.push_back(FileEntry("Tern/" + name, files[name], 0));
  }
  std::string installer = MakeInstaller(BuildZip(entries));
  size_t total = 0;
  for (const auto& file : files) total += file.second.size();
  int n = 0;
  for (size_t room : {size_t(20000), size_t(50000), total / 2, total - 100}) {
    SCOPED_TRACE("room " + std::to_string(room));
    std::string device = dir_.Join("full" + std::to_string(n++));
    // setup.ini taken to \Temp at start-up counts as well.
    Outcome o = RunTool("--disk-full-after " + std::to_string(room + SetupIni().size()) +
                        " --device " + ShellQuote(device) + " " + ShellQuote(installer));
    std::vector<std::string> lines = Lines(o.out);
    ASSERT_FALSE(lines.empty()) << o.err;
    EXPECT_EQ(lines.back(), "exit code 2") << o.out;
    EXPECT_EQ(MissingInOrder(lines, {"fault: short write after *",
                                     "file deleted \\Program Files\\Tern\\*",
                                     std::string("messagebox error owner dialog \"") + kCaption +
                                         "\" \"Tern could not be extracted. Error -616\" -> IDOK"}),
              "")
        << "missing or out of order\n" << o.out;
    std::string folder = device + "/Program Files/Tern";
    for (const std::string& left : FolderEntries(folder)) {
      ASSERT_EQ(files.count(left), 1u) << left;
      EXPECT_EQ(ReadFileOrDie(folder + "/" + left), files[left]) << left << " is not whole";
    }
  }
}

// Each fault of the device, as the user meets it.
TEST_F(DryRun, TheDevicesFaults) {
  std::string installer = MakeInstaller(Package(SetupIni()));
  struct Case {
    const char* name;
    std::string options;
    std::vector<std::string> lines;  // in this order; one that ends in '*' is a line's beginning
    const char* lastLine;
  } cases[] = {
      {"a disk that fills", "--disk-full-after 10000",
       {"fault: short write after *", "file deleted \\Program Files\\Tern\\*",
        std::string("messagebox error owner dialog \"") + kCaption + "\" \"Tern could not be extracted. Error -616\" -> IDOK",
        "driver: press 2 (Cancel: the dialog is still open after Install)"},
       "exit code 2"},
      {"a registry that fails", "--registry-fails",
       {"fault: registry value HKEY_LOCAL_MACHINE\\Software\\Tern\\Path not written (1016)",
        "driver: press 2 (Cancel: the dialog is still open after Install)"},
       "exit code 2"},
      {"a program that cannot start", "--start-fails",
       {"fault: process \\Program Files\\Tern\\Tern.exe not started (193)",
        std::string("messagebox error owner dialog \"") + kCaption +
            "\" \"Tern was installed, but there were errors:\\nSilentFirstRun failed. LastError = "
            "193\\n\" -> IDOK"},
       "exit code 2"},
      {"no Start-menu programs folder", "--no-folder programs",
       {"fault: special folder 2 not reported (2)",
        std::string("messagebox error owner dialog \"") + kCaption +
            "\" \"Tern was installed, but there were errors:\\nCreateShortcut failed. LastError = "
            "3\\n\" -> IDOK"},
       "exit code 2"},
      {"no program-files folder", "--no-folder program-files",
       {"fault: special folder 38 not reported (2)", "list 1002 add \"\\\\Program Files\\\\Tern\"",
        "folder created \\Program Files", "dialog closed 1"},
       "exit code 1"},
      {"a card taken out", "--card 'Storage Card' --select 1 --remove-card 'Storage Card'",
       {"list 1002 add \"\\\\Storage Card\\\\Program Files\\\\Tern\"",
        "driver: remove card Storage Card (after the list was shown)",
        "fault: storage card \\Storage Card removed (21)", "driver: press 1000",
        std::string("messagebox error owner dialog \"") + kCaption + "\" \"Tern could not be extracted. Error -616\" -> IDOK"},
       "exit code 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = RunTool(c.options + " " + ShellQuote(installer));
    std::vector<std::string> lines = Lines(o.out);
    ASSERT_FALSE(lines.empty()) << o.err;
    EXPECT_EQ(lines.back(), c.lastLine) << o.out;
    EXPECT_EQ(o.status, std::string(c.lastLine) == "exit code 1" ? 0 : 1);
    EXPECT_EQ(MissingInOrder(lines, c.lines), "") << "missing or out of order\n" << o.out;
  }
}

// A registry file that cannot be saved is no success: the registry call fails, the transcript
// says so, the installer reports the failed step, and the tool's status is 1.
TEST_F(DryRun, ARegistryThatCannotBeSaved) {
  std::string installer = MakeInstaller(Package(SetupIni()));
  std::string device = dir_.Join("device");
  ASSERT_EQ(system(("mkdir -p " + ShellQuote(device + "/registry.reg.new")).c_str()), 0);
  Outcome o = RunTool("--device " + ShellQuote(device) + " " + ShellQuote(installer));
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  std::vector<std::string> lines = Lines(o.out);
  size_t notSaved = At(lines, "registry not saved (1016): cannot write \\registry.reg.new: Is a "
                              "directory; key HKEY_LOCAL_MACHINE\\Software not created");
  EXPECT_LT(notSaved, lines.size()) << o.out;
  EXPECT_FALSE(HasLineStartingWith(lines, "registry set")) << o.out;
  bool reported = false;
  for (const std::string& line : lines) {
    reported = reported || (line.rfind("messagebox error", 0) == 0 &&
                            line.find("StoreInstallPath failed. LastError = ") != std::string::npos);
  }
  EXPECT_TRUE(reported) << o.out;
  EXPECT_EQ(lines.back(), "exit code 2");
  EXPECT_FALSE(FileExists(device + "/registry.reg"));
}

TEST_F(DryRun, RejectsBadUsage) {
  std::string good = MakeInstaller(Package(SetupIni()));
  const std::string q = ShellQuote(good);
  const std::string cases[] = {
      "",
      q + " " + q,
      "--cancel --close " + q,
      "--ok --cancel " + q,
      "--cancel-after 2 --close " + q,
      "--cancel-after 0 " + q,
      "--cancel-after x " + q,
      "--select x " + q,
      "--select -1 " + q,
      "--select 1 " + q,  // no card: one item only
      "--card " + q,
      "--card a/b " + q,
      "--device",
      "--bogus " + q,
      "--disk-full-after -1 " + q,
      "--no-folder windows " + q,
      "--remove-card 'Storage Card' " + q,  // no such --card
      "--codepage 1252 --codepage 437 " + q,
  };
  for (const std::string& args : cases) {
    SCOPED_TRACE(args);
    Outcome o = RunTool(args);
    EXPECT_EQ(o.status, 2) << o.out << o.err;
    EXPECT_EQ(o.out, "");
  }
  // An unknown code page is named with the ones the device knows.
  for (const char* page : {"65001", "1234", "x"}) {
    SCOPED_TRACE(page);
    Outcome o = RunTool(std::string("--codepage ") + page + " " + q);
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(std::string("--codepage: '") + page + "' is not a code page the device knows (437, 850, "),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("1252"), std::string::npos) << o.err;
  }
  Outcome missing = RunTool(ShellQuote(dir_.Join("absent.exe")));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("error:"), std::string::npos) << missing.err;
  EXPECT_TRUE(TmpEntries().empty());
}

}  // namespace
