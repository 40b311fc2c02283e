// check and the dry run on packages made byte by byte (the in-process writer, not pack), one for
// each way check once failed to predict the device: names the reader cuts at a NUL byte, a
// program the device cannot start, an end record whose counts disagree, and a shortcut too long
// on the card only. Each case states check's findings and the dry run's outcome.
#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>

#include "tests/support/packages.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

// One package together with what both tools must say about it. Installer() reads only the entries,
// machine and endOnDiskDelta; the other fields are expectations for the test to compare.
struct Case {
  const char* what;
  std::vector<ZipEntrySpec> entries;
  uint16_t machine;                  // the installer's machine: 0x014C the desktop stub as it is
  // A finding may stop in the middle of a line, since only its beginning is compared. An empty
  // list asserts nothing by itself; the counts in summary are what catch a finding nobody
  // expected.
  std::vector<std::string> findings;  // lines check prints, each found as the start of a line
  // Written without the desktop-stub warning, which depends on the stub at hand; ExpectedSummary()
  // adds it.
  std::string summary;                // check's last line
  int dryRunStatus;                   // 0 when the installer ended with 1
  // Other lines may stand between these.
  std::vector<std::string> transcript;  // lines of the dry run's transcript, in order
  // Last and defaulted, so that a case leaves it out unless it needs disagreeing counts.
  int endOnDiskDelta = 0;               // added to the end record's "entries on this disk"
};

Bytes Text(const std::string& s) { return ToBytes(s); }

// The folder and the program both take their name from app, so "Tern" gives Tern/Tern.exe. The
// package has exactly three entries, the "3 in all" that the end-record case expects.
std::vector<ZipEntrySpec> Base(const std::string& app = "Tern", const Bytes& program =
                                                                     DesktopProgram()) {
  return {FileEntry("setup.ini", Text(SetupIniFor(app, app + " Setup"))),
          FileEntry(app + "/" + app + ".exe", program),
          FileEntry(app + "/readme.txt", Text("first readme\n"))};
}

// Takes the entries by value and appends to that copy. The added ones come last, so an added name
// that is cut to an earlier entry's name is the later of the two in the package; the transcripts
// that create, delete and create one path rest on this order.
std::vector<ZipEntrySpec> With(std::vector<ZipEntrySpec> entries,
                               const std::vector<ZipEntrySpec>& more) {
  entries.insert(entries.end(), more.begin(), more.end());
  return entries;
}

// Installer() writes stub.exe and Setup.exe under fixed names in the temporary directory and
// Tool() runs there, so commands use bare file names and each new installer takes the place of the
// one before.
class DeviceReadingTest : public testing::Test {
 protected:
  void SetUp() override {
    // The desktop build is preferred; without it a Wine image stands in, and ExpectedSummary()
    // then expects no desktop-stub warning.
    std::string stub = BuiltStub().empty() ? PlainPeImage() : BuiltStub();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with an empty
    // stub_.
    ASSERT_FALSE(stub.empty()) << "no stub (POCKETSFX_STUB_EXE) and no Wine PE32 image";
    stub_ = ReadFileOrDie(stub);
  }

  // Writes the installer and the stub it is made of (named to check and dry-run with --stub).
  std::string Installer(const Case& c) {
    // The machine is set in a copy. stub_ stays as it was read, so each case starts from the same
    // bytes.
    Bytes stub = WithMachine(stub_, c.machine);
    std::string stubPath = dir_.Join("stub.exe");
    EXPECT_TRUE(WriteFile(stubPath, stub));
    Bytes zip = BuildZip(c.entries);
    // A ZIP end record without an archive comment is the last 22 bytes, and its count of entries
    // on this disk starts at offset 8. Only the low byte changes: with three entries and a delta
    // of -1 it becomes 2, while the total at offset 10 stays 3. A delta of 0 writes the same byte
    // back. An archive comment would move the record and make this offset wrong.
    zip[zip.size() - 22 + 8] = (uint8_t)(zip[zip.size() - 22 + 8] + c.endOnDiskDelta);
    // The ZIP follows the stub's last byte directly, and the bytes in front of it equal stub.exe,
    // the file later named with --stub.
    Bytes file = stub;
    file.insert(file.end(), zip.begin(), zip.end());
    std::string path = dir_.Join("Setup.exe");
    EXPECT_TRUE(WriteFile(path, file));
    return path;
  }

  // The arguments reach the shell unquoted, so a caller must quote whatever needs it.
  CommandResult Tool(const std::string& arguments) {
    return RunCapturing("cd " + ShellQuote(dir_.Path()) + " && " + ShellQuote(ToolPath()) + " " +
                            arguments,
                        dir_.Path());
  }

  // check's last line for the case: its own, and the desktop-stub warning when the installer's
  // program is the shipped desktop build as it is.
  std::string ExpectedSummary(const Case& c) const {
    // With another machine set, or with the Wine image in place of the desktop build, the case's
    // own summary holds unchanged.
    if (c.machine != 0x014C || BuiltStub().empty()) return c.summary;
    int errors = 0, warnings = 0;
    // %*s skips the word "errors," with its comma and is not counted, so a full match gives 2. "3
    // errors, 0 warnings" yields 3 and 0, and comes back as "3 errors, 1 warning".
    if (sscanf(c.summary.c_str(), "%d %*s %d", &errors, &warnings) != 2) {
      return c.summary;
    }
    ++warnings;
    // Only a count of 1 takes the singular; 0 is plural, as in "0 errors".
    return std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") +
           std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings");
  }

  TempDir dir_;
  // The stub as read from disk, before any machine is set.
  Bytes stub_;
};

TEST_F(DeviceReadingTest, CheckAndTheDryRunAgree) {
  const Bytes x86 = DesktopProgram();
  // Built by count, because a "\0" literal would convert to an empty string. Joined as std::string
  // the byte survives: "Tern/readme.txt" is 15 bytes, so the NUL is at byte 15 and the name with
  // ".bak" has 20.
  const std::string nul(1, '\0');
  const std::string longName(113, 'T');
  std::vector<Case> cases = {
      {"a NUL-cut name shadowing another entry, and one starting below the folder",
       With(Base(), {FileEntry("Tern/readme.txt" + nul + ".bak", Text("second\n")),
                     FileEntry("Tern/" + nul + "lost.txt", Text("lost\n"))}),
       0x014C,
       {"error [name-nul] Tern/readme.txt\\x00.bak: the stored name holds a NUL byte at byte 15 "
        "of 20: the device reads the name only up to it, as 'Tern/readme.txt', the name of the "
        "entry 'Tern/readme.txt': on the device one of them replaces the other",
        "error [duplicate] Tern/readme.txt:",
        "error [name-nul] Tern/\\x00lost.txt: the stored name holds a NUL byte at byte 5 of 14: "
        "the device reads the name only up to it, as the folder 'Tern/': the file's data is "
        "never written"},
       "3 errors, 0 warnings",
       0,
       {"file created \\Program Files\\Tern\\readme.txt",
        "file deleted \\Program Files\\Tern\\readme.txt",
        "file created \\Program Files\\Tern\\readme.txt"}},
      {"a NUL-cut name shadowing the program",
       With(Base(), {FileEntry("Tern/Tern.exe" + nul + ".old", Text("an old text\n"))}),
       0x014C,
       {"error [name-nul] Tern/Tern.exe\\x00.old:", "error [duplicate] Tern/Tern.exe:",
        "error [program] Tern/Tern.exe: the program the installer starts is not a PE image (it "
        "does not begin with \"MZ\"): the installer's first run fails with 193"},
       "3 errors, 0 warnings",
       1,
       {"file created \\Program Files\\Tern\\Tern.exe", "file deleted \\Program Files\\Tern\\Tern.exe",
        "file created \\Program Files\\Tern\\Tern.exe",
        "messagebox error owner dialog \"Tern Setup\" \"Tern was installed, but there were "
        "errors:\\nSilentFirstRun failed. LastError = 193\\n\" -> IDOK"}},
      {"a text as the program",
       Base("Tern", Text("not a program\n")),
       0x014C,
       {"error [program] Tern/Tern.exe: the program the installer starts is not a PE image"},
       "1 error, 0 warnings",
       1,
       {"messagebox error owner dialog \"Tern Setup\" \"Tern was installed, but there were "
        "errors:\\nSilentFirstRun failed. LastError = 193\\n\" -> IDOK"}},
      {"an x86 program in a device-build (ARM) installer",
       Base(),
       0x01C0,
       {"error [program] Tern/Tern.exe: the program is a PE for x86 (machine 0x014C), Windows "
        "GUI, and the installer is the device build (a PE for ARM, machine 0x01C0): a Windows CE "
        "device on ARM starts programs for ARM or Thumb (machine 0x01C0 or 0x01C2) only: the "
        "installer's first run fails with 193"},
       "1 error, 0 warnings",
       1,
       {"process refused \\Program Files\\Tern\\Tern.exe \"-silent\": a PE for x86 (machine "
        "0x014C), Windows GUI; this device simulates the processor ARM (the installer's machine "
        "0x01C0): a Windows CE device on ARM starts programs for ARM or Thumb (machine 0x01C0 or "
        "0x01C2) only (193)",
        "messagebox error owner dialog \"Tern Setup\" \"Tern was installed, but there were "
        "errors:\\nSilentFirstRun failed. LastError = 193\\n\" -> IDOK"}},
      {"the same x86 program in a desktop-build installer",
       Base(),
       0x014C,
       {},
       "0 errors, 0 warnings",
       0,
       {"process recorded \\Program Files\\Tern\\Tern.exe \"-silent\"",
        "messagebox info owner dialog \"Tern Setup\" \"Tern was installed.\" -> IDOK"}},
      {"cegcc's ARM program in a Thumb installer",
       Base("Tern", DeviceProgram()),
       0x01C2,
       {},
       "0 errors, 0 warnings",
       0,
       {"process recorded \\Program Files\\Tern\\Tern.exe \"-silent\""}},
      {"an ARM program asking for Windows CE 6.0",
       Base("Tern", PeHeaders(0x01C0, 9, 6, 0)),
       0x01C0,
       {"warning [program-version] Tern/Tern.exe: the program asks for Windows CE 6.0 (its "
        "subsystem version); a device of an older Windows CE refuses to start it (pocketsfx "
        "assumes Windows Mobile 6, Windows CE 5.2; the dry run starts it)"},
       "0 errors, 1 warning",
       0,
       {"process recorded \\Program Files\\Tern\\Tern.exe \"-silent\""}},
      {"an end record counting one entry less on this disk than in all",
       Base(),
       0x014C,
       {"warning [end-counts] archive: the end record disagrees with the directory (it counts 2 "
        "entries on this disk of 3 in all): the installer's reader ignores these fields and "
        "reads every entry"},
       "0 errors, 1 warning",
       0,
       {"file created \\Program Files\\Tern\\Tern.exe",
        "file created \\Program Files\\Tern\\readme.txt",
        "messagebox info owner dialog \"Tern Setup\" \"Tern was installed.\" -> IDOK"},
       -1},
      {"an AppShortName whose shortcut exceeds 259 characters on the card only",
       {FileEntry("setup.ini", Text(SetupIniFor(longName, "Setup"))),
        FileEntry(longName + "/" + longName + ".exe", x86),
        FileEntry(longName + "/r.txt", Text("r\n"))},
       0x014C,
       {"error [card-post-install-length] setup.ini: AppShortName: installed on the card "
        "Storage Card, the shortcut target is longer than 259 characters: a user who installs "
        "onto that card meets a failed post-install step (the default location is not "
        "affected)"},
       "1 error, 3 warnings",
       0,
       {"process recorded \\Program Files\\" + longName + "\\" + longName + ".exe \"-silent\""}},
  };
  // The cases share one fixture and its directory, so files of an earlier case are still there
  // unless overwritten or removed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string installer = Installer(c);
    CommandResult check = Tool("check --stub stub.exe Setup.exe");
    for (const std::string& line : c.findings) {
      // The newline put before both strings ties the match to the start of a line and lets the
      // very first line of output match too.
      EXPECT_NE(("\n" + check.out).find("\n" + line), std::string::npos) << check.out;
    }
    std::vector<std::string> lines = Lines(check.out);
    // back() needs at least one line. As a fatal assertion this ends the whole test, later cases
    // included, whereas the EXPECT checks let the loop go on.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), ExpectedSummary(c)) << check.out;
    // The simulated device is kept in this directory between runs. Without the removal a case
    // would install over the files of the previous one, and its transcript could differ.
    RemoveTree(dir_.Join("device"));
    CommandResult dry = Tool("dry-run --stub stub.exe --device device --transcript t.txt Setup.exe");
    EXPECT_EQ(dry.status, c.dryRunStatus) << dry.out << dry.err;
    std::string transcript = ToString(ReadFileOrDie(dir_.Join("t.txt")));
    // Where the next search starts. Moving it past each match enforces the order and makes a
    // repeated line need a second occurrence, as with the readme.txt that is created, deleted and
    // created again.
    size_t at = 0;
    for (const std::string& line : c.transcript) {
      // The added newline requires the expected text to reach the end of its line; its start is
      // not tied to the start of one.
      size_t found = transcript.find(line + "\n", at);
      EXPECT_NE(found, std::string::npos) << line << "\n" << transcript;
      // After a miss the position stays, so the remaining lines are still looked for and reported
      // on their own.
      if (found != std::string::npos) at = found + line.size();
    }
  }
}

// list shows each name as the reader reads it and, for a name it cut, where the cut falls.
TEST_F(DeviceReadingTest, ListShowsWhereANameWasCut) {
  // Only the entries and the machine matter here, since the expectations are not read.
  Case c{"", With(Base(), {FileEntry("Tern/readme.txt" + std::string(1, '\0') + ".bak",
                                     Text("second\n"))}),
         0x014C, {}, "", 0, {}};
  // The returned path is not needed: the command below names Setup.exe relative to the directory
  // Tool() enters.
  Installer(c);
  CommandResult list = Tool("list Setup.exe");
  EXPECT_EQ(list.status, 0) << list.err;
  // Both lines are sought as one string, so the cut name must come directly before the whole one,
  // although the package holds them in the opposite order. The NUL is expected as the four visible
  // characters \x00.
  EXPECT_NE(list.out.find("Tern/readme.txt\t(cut: the stored name is 'Tern/readme.txt\\x00.bak', "
                          "20 bytes, and the reader reads it up to the NUL at byte 15)\n"
                          "Tern/readme.txt\n"),
            std::string::npos)
      << list.out;
}

}  // namespace
