// Fault sweeps: for each way of installing the small package, one run without a fault learns
// every write and every CreateDirectoryW call the program makes from its start; then one run per
// position puts a write that falls short, or a failing CreateDirectoryW, at that call alone.
// Whatever the position, the user sees the outcome that belongs to the step that failed, nothing
// outside the destination changes, and no file is left half-written under its final name.
#include <string>
#include <vector>

#include "tests/host/faults/fault_fixture.h"

namespace {

using namespace faulttest;

struct Layout {
  const char* name;
  Installation how;
  std::vector<std::string> faultLines;  // what the layout itself shows once the dialog is up
  size_t folders;                       // CreateDirectoryW calls of the installation
};

std::vector<Layout> Layouts() {
  Layout mainMemory{"main memory", {}, {}, 3};
  mainMemory.how.installPath = "\\Program Files\\Kestrix";

  Layout card{"storage card", {}, {}, 4};  // the card's Program Files first
  card.how.cards = {"Storage Card"};
  card.how.select = 1;
  card.how.installPath = "\\Storage Card\\Program Files\\Kestrix";

  Layout noProgramFolder{"no program folder", {}, {"fault: special folder 38 not reported (2)"}, 4};
  noProgramFolder.how.programFiles = "";  // neither reported nor on the device
  noProgramFolder.how.installPath = "\\Program Files\\Kestrix";

  Layout reinstall{"over an older installation", {}, {}, 1};  // help\de is new
  reinstall.how.olderInstallation = true;
  reinstall.how.installPath = "\\Program Files\\Kestrix";
  return {mainMemory, card, noProgramFolder, reinstall};
}

// What the run without a fault showed.
struct Learned {
  std::vector<std::string> writes;   // device path of each write
  std::vector<std::string> folders;  // device path of each CreateDirectoryW call
  // For each CreateDirectoryW call, the index in ExtractionOrder() of the file written next.
  std::vector<size_t> fileAfterFolder;
};

class SweepTest : public FaultTest {
 protected:
  Learned Learn(const Layout& layout) {
    Installation how = layout.how;
    how.faults.countWrites = true;
    Result run = RunInstallation(how);
    Learned learned;
    learned.writes = run.counted.writes;
    learned.folders = run.counted.folders;
    EXPECT_EQ(WrittenOrder(run, how.installPath), ExtractionOrder());
    size_t written = 0;
    for (const std::string& line : run.transcript) {
      if (line.rfind("folder created ", 0) == 0) learned.fileAfterFolder.push_back(written);
      if (line.rfind("file created " + Parent(how.installPath) + "\\", 0) == 0) ++written;
    }
    Outcome success{
        1, kInstalled, MB_ICONINFORMATION, layout.faultLines, kAll, false, true, true, true, true};
    Expect(run, how, success);
    EXPECT_EQ(learned.folders.size(), layout.folders);
    EXPECT_EQ(learned.fileAfterFolder.size(), learned.folders.size())
        << "every call made its folder";

    // Every write is counted: start-up's copy of setup.ini, each file of the package in pieces of
    // 4095 bytes, the shortcut.
    std::vector<std::string> expected, files = {kTempCopy};
    for (const std::string& name : ExtractionOrder()) {
      files.push_back(Destination(how.installPath, name));
    }
    for (const std::string& file : files) {
      size_t size = Contents(how.installPath, file).size();
      expected.insert(expected.end(), (size + kChunk - 1) / kChunk, file);
    }
    expected.push_back(kShortcut);
    EXPECT_EQ(learned.writes, expected);
    Reset();
    return learned;
  }

  // What the installation into `installPath` writes to the file `path` in all: start-up's copy
  // of setup.ini, the shortcut, or a file of the package.
  static std::string Contents(const std::string& installPath, const std::string& path) {
    if (path == kTempCopy) return installertest::SetupIni();
    if (path == kShortcut) {
      std::string target = "\"" + installPath + "\\Kestrix.exe\"";
      return std::to_string(target.size()) + "#" + target;
    }
    for (const FixtureEntry& entry : Package()) {
      if (Destination(installPath, entry.name) == path) return Str(entry.data);
    }
    ADD_FAILURE() << "nothing is written to " << path;
    return std::string();
  }
};

// The n-th write falls short. Start-up's copy of setup.ini: the program ends with -1 and shows
// nothing. A file of the package: the extraction error -616, the dialog stays open. The shortcut:
// the files are installed and the error list names the shortcut.
TEST_F(SweepTest, AWriteFallsShortAtEachWriteInTurn) {
  size_t positions = 0;
  for (const Layout& layout : Layouts()) {
    SCOPED_TRACE(layout.name);
    Learned learned = Learn(layout);
    const std::string& installPath = layout.how.installPath;
    for (size_t at = 1; at <= learned.writes.size(); ++at) {
      const std::string& path = learned.writes[at - 1];
      SCOPED_TRACE("write " + std::to_string(at) + " to " + path);
      Installation how = layout.how;
      how.faults.shortWriteAt = (int64_t)at;
      Result run = RunInstallation(how);

      // The write's size: the next piece of its file; the shortcut is written at once.
      size_t piece =
          (size_t)std::count(learned.writes.begin(), learned.writes.begin() + at - 1, path);
      size_t size = Contents(installPath, path).size() - piece * kChunk;
      if (path != kShortcut) size = std::min(size, kChunk);
      std::string line = "fault: write " + std::to_string(at) + " to " + path +
                         " falls short: " + std::to_string(size / 2) + " of " +
                         std::to_string(size) + " bytes (112)";

      Outcome want{2, "", MB_ICONERROR, layout.faultLines, 0, false};
      want.faultLines.push_back(line);
      if (path == kTempCopy) {
        want.exitCode = -1;  // start-up failed: no window, no message
        want.faultLines = {line};
      } else if (path == kShortcut) {
        want.box = std::string(kThereWereErrors) + "\nCreateShortcut failed. LastError = 112\n";
        want.whole = kAll;
        want.moved = want.registry = want.firstRun = true;
      } else {
        want.box = std::string(kExtractionError) + " -616";
        want.failed = true;
        for (size_t i = 0; i < ExtractionOrder().size(); ++i) {
          if (Destination(installPath, ExtractionOrder()[i]) == path) want.whole = i;
        }
      }
      Expect(run, how, want);
      ++positions;
      Reset();
    }
  }
  EXPECT_EQ(positions, 4 * (1 + 1 + 3 + 1 + 2 + 1 + 1))
      << "setup.ini twice, the files, the shortcut";
}

// The n-th CreateDirectoryW fails: the file that needed the folder cannot be written, the
// extraction error -616 shows, and the files written before stay.
TEST_F(SweepTest, CreateDirectoryFailsAtEachFolderInTurn) {
  size_t positions = 0;
  for (const Layout& layout : Layouts()) {
    SCOPED_TRACE(layout.name);
    Learned learned = Learn(layout);
    for (size_t at = 1; at <= learned.folders.size(); ++at) {
      SCOPED_TRACE("folder " + std::to_string(at) + " " + learned.folders[at - 1]);
      Installation how = layout.how;
      how.faults.createDirectoryFailsAt = (int64_t)at;
      how.faults.createDirectoryError = at % 2 == 1 ? 112 : ERROR_ACCESS_DENIED;
      Result run = RunInstallation(how);
      Outcome want{2,
                   std::string(kExtractionError) + " -616",
                   MB_ICONERROR,
                   layout.faultLines,
                   learned.fileAfterFolder[at - 1],
                   true};
      want.faultLines.push_back("fault: folder " + learned.folders[at - 1] + " not created (" +
                                std::to_string(how.faults.createDirectoryError) + ")");
      Expect(run, how, want);
      ++positions;
      Reset();
    }
  }
  EXPECT_EQ(positions, 3u + 4u + 4u + 1u);
}

}  // namespace
