// `pocketsfx dry-run`, run as a package author runs it: the real installer code on a simulated
// device with a scripted user. Installers are a real PE32 image from Wine (one that ends exactly
// at its sections) with a package appended; the package's program is a PE image too, which the
// device records as started and does not run.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

const char kPeImage[] = "/usr/lib/i386-linux-gnu/wine/i386-windows/lz32.dll";

std::string Tool() { return BinaryPath("tools/pocketsfx"); }

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool HasLineStartingWith(const std::vector<std::string>& lines, const std::string& head) {
  for (const std::string& line : lines) {
    if (line.compare(0, head.size(), head) == 0) return true;
  }
  return false;
}

// setup.ini with every key; `leaveOut` names a key to omit.
std::string SetupIni(const std::string& leaveOut = "") {
  const std::pair<const char*, const char*> keys[] = {
      {"AppShortName", "Tern"},
      {"AppLongName", "Tern Tide Tables"},
      {"WindowCaption", "Tern Setup \xC3\xA9t\xC3\xA9"},  // UTF-8 "été"
      {"InstallTo", "Install Tern to"},
      {"Install", "Install"},
      {"Cancel", "Cancel"},
      {"InstalledSuccessfully", "Tern was installed."},
      {"ExtractionError", "Tern could not be extracted. Error"},
      {"ThereWereErrors", "Tern was installed, but there were errors:"},
      {"CreatingUserProfile", "Creating the profile..."},
      {"UninstallCaption", "Remove Tern"},
      {"FilesWillBeRemoved", "All files will be removed."},
      {"AreYouSure", "Are you sure?"},
      {"InstallationNotFound", "Tern is not installed."},
      {"UninstalledSuccessfully", "Tern was removed."},
  };
  std::string ini = "[Strings]\r\n";
  for (const auto& key : keys) {
    if (leaveOut != key.first) ini += std::string(key.first) + "=" + key.second + "\r\n";
  }
  return ini;
}

ZipEntrySpec Entry(const std::string& name, const Bytes& data, uint16_t method = 8) {
  ZipEntrySpec entry;
  entry.name = name;
  entry.data = data;
  entry.method = method;
  return entry;
}

class DryRun : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FileExists(Tool())) << Tool();
    ASSERT_TRUE(FileExists(kPeImage));
    image_ = ReadFileOrDie(kPeImage);
    program_ = image_;  // the package's program: a PE image as well
    tiles_ = PseudoRandom(50000, 3, true);
  }

  // The default package: setup.ini, Tern/Tern.exe, Tern/readme.txt, Tern/data/tiles.bin.
  Bytes Package(const std::string& ini, bool withProgram = true) const {
    std::vector<ZipEntrySpec> entries = {Entry("setup.ini", ToBytes(ini))};
    if (withProgram) entries.push_back(Entry("Tern/Tern.exe", program_));
    entries.push_back(Entry("Tern/readme.txt", ToBytes("tides\n"), 0));
    entries.push_back(Entry("Tern/data/tiles.bin", tiles_));
    return BuildZip(entries);
  }

  std::string MakeInstaller(const Bytes& archive, const std::string& name = "TernSetup.exe") {
    Bytes file = image_;
    file.insert(file.end(), archive.begin(), archive.end());
    std::string path = dir_.Join(name);
    EXPECT_TRUE(WriteFile(path, file));
    return path;
  }

  // Runs the tool with TMPDIR set to a private folder (to see that a temporary device goes).
  Outcome RunTool(const std::string& args) {
    std::string errFile = dir_.Join("stderr.txt");
    std::string out;
    int status = testsupport::Run("TMPDIR=" + ShellQuote(tmp_.Path()) + " " + ShellQuote(Tool()) + " dry-run " + args +
                         " 2>" + ShellQuote(errFile),
                     &out);
    return {status, out, ToString(ReadFileOrDie(errFile))};
  }

  std::vector<std::string> TmpEntries() const {
    std::vector<std::string> names;
    DIR* d = opendir(tmp_.Path().c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    return names;
  }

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
  std::vector<std::string> lines = Lines(o.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "exit code 1");

  const char* expected[] = {
      "caption \"Tern Setup \xC3\xA9t\xC3\xA9\"",
      "text 1005 \"Install Tern to\"",
      "list 1002 add \"\\\\Program Files\\\\Tern\"",
      "driver: press 1000",
      "progress 1001 range 0..180",
      "file created \\Program Files\\Tern\\Tern.exe",
      "file created \\Program Files\\Tern\\data\\tiles.bin",
      "progress 1001 pos 180",
      "registry set HKEY_LOCAL_MACHINE\\Software\\Tern\\Path = \"\\\\Program Files\\\\Tern\"",
      "file moved \\Program Files\\setup.ini -> \\Program Files\\Tern\\setup.ini",
      "text 1003 \"Creating the profile...\"",
      "process recorded \\Program Files\\Tern\\Tern.exe \"-silent\"",
      "messagebox info owner dialog \"Tern Setup \xC3\xA9t\xC3\xA9\" \"Tern was installed.\" -> IDOK",
      "dialog closed 1",
  };
  size_t at = 0;
  for (const char* line : expected) {
    auto found = std::find(lines.begin() + (long)at, lines.end(), std::string(line));
    EXPECT_NE(found, lines.end()) << "missing or out of order: " << line << "\n" << o.out;
    if (found != lines.end()) at = (size_t)(found - lines.begin()) + 1;
  }
  EXPECT_TRUE(HasLineStartingWith(lines, "shortcut \\Windows\\Start Menu\\Programs\\Tern.lnk -> "))
      << o.out;
  EXPECT_TRUE(HasLineStartingWith(lines, "dialog \"")) << o.out;

  // The file holds the transcript: standard output without the final line.
  std::string written = ToString(ReadFileOrDie(transcriptFile));
  EXPECT_EQ(written + "exit code 1\n", o.out);
  // The temporary device is gone.
  EXPECT_TRUE(TmpEntries().empty());
}

TEST_F(DryRun, KeepsTheDeviceItWasGiven) {
  std::string installer = MakeInstaller(Package(SetupIni()));
  std::string device = dir_.Join("device");
  Outcome o = RunTool("--device " + ShellQuote(device) + " " + ShellQuote(installer));
  ASSERT_EQ(o.status, 0) << o.out << o.err;

  std::string app = device + "/Program Files/Tern";
  EXPECT_EQ(ReadFileOrDie(device + "/My Documents/TernSetup.exe"), ReadFileOrDie(installer));
  EXPECT_EQ(ReadFileOrDie(app + "/Tern.exe"), program_);
  EXPECT_EQ(ToString(ReadFileOrDie(app + "/readme.txt")), "tides\n");
  EXPECT_EQ(ReadFileOrDie(app + "/data/tiles.bin"), tiles_);
  EXPECT_EQ(ToString(ReadFileOrDie(app + "/setup.ini")), SetupIni());
  EXPECT_FALSE(FileExists(device + "/Program Files/setup.ini"));
  EXPECT_FALSE(FileExists(device + "/Temp/setup.ini"));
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
// tool's status is 1.
TEST_F(DryRun, ReportsEveryOtherOutcomeAsFailure) {
  std::string good = MakeInstaller(Package(SetupIni()));
  std::string lacksKey = MakeInstaller(Package(SetupIni("Cancel")), "LacksKey.exe");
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
      // The first run cannot start: the errors box, the dialog stays open, the script ends it.
      {"program missing", ShellQuote(noProgram), "exit code -1", true,
       "driver: script exhausted"},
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
    if (c.mustHave[0] != 0) {
      EXPECT_TRUE(HasLine(lines, c.mustHave)) << o.out;
    }
    if (std::string(c.name) == "program missing") {
      // The transcript writes the box's line feeds as \n.
      EXPECT_TRUE(HasLine(lines, "messagebox error owner dialog \"Tern Setup \xC3\xA9t\xC3\xA9\" \"Tern was installed, "
                                 "but there were errors:\\nSilentFirstRun failed. LastError = 2\\n\" "
                                 "-> IDOK"))
          << o.out;
    } else {
      EXPECT_FALSE(FileExists(device + "/Program Files/Tern")) << "nothing is installed";
      EXPECT_FALSE(HasLineStartingWith(lines, "messagebox")) << o.out;
    }
  }
}

// A package whose program is a program of this machine (here a shell script; an ELF file is
// treated alike) is not run by a dry run: the first run fails as an unrunnable format would.
TEST_F(DryRun, NeverRunsAHostProgramFromThePackage) {
  std::string marker = dir_.Join("ran");
  program_ = ToBytes("#!/bin/sh\ntouch " + ShellQuote(marker) + "\n");
  std::string installer = MakeInstaller(Package(SetupIni()));
  Outcome o = RunTool(ShellQuote(installer));
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_FALSE(FileExists(marker)) << "the package's script ran";
  std::vector<std::string> lines = Lines(o.out);
  EXPECT_TRUE(HasLine(lines, "messagebox error owner dialog \"Tern Setup \xC3\xA9t\xC3\xA9\" \"Tern was installed, "
                             "but there were errors:\\nSilentFirstRun failed. LastError = 193\\n\" "
                             "-> IDOK"))
      << o.out;
  EXPECT_NE(o.err.find("Tern/Tern.exe"), std::string::npos) << o.err;
  EXPECT_TRUE(TmpEntries().empty());
}

TEST_F(DryRun, RejectsBadUsage) {
  std::string good = MakeInstaller(Package(SetupIni()));
  const std::string q = ShellQuote(good);
  const std::string cases[] = {
      "",
      q + " " + q,
      "--cancel --close " + q,
      "--select x " + q,
      "--select -1 " + q,
      "--select 1 " + q,  // no card: one item only
      "--card " + q,
      "--card a/b " + q,
      "--device",
      "--bogus " + q,
  };
  for (const std::string& args : cases) {
    SCOPED_TRACE(args);
    Outcome o = RunTool(args);
    EXPECT_EQ(o.status, 2) << o.out << o.err;
    EXPECT_EQ(o.out, "");
  }
  Outcome missing = RunTool(ShellQuote(dir_.Join("absent.exe")));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("error:"), std::string::npos) << missing.err;
  EXPECT_TRUE(TmpEntries().empty());
}

}  // namespace
