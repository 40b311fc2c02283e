// Whole installations on the simulated device with faults injected: a small package, the program
// run from its entry (start-up, the dialog, Install, and Cancel while the dialog stays open), and
// what must hold afterwards: the exit code, the one message box the user saw, the fault lines of
// the transcript, the state of every file of the package, and nothing changed outside the
// destination but the device's own bookkeeping (\Temp, the Start-menu shortcut, registry.reg).
#ifndef POCKETSFX_TESTS_HOST_FAULTS_FAULT_FIXTURE_H
#define POCKETSFX_TESTS_HOST_FAULTS_FAULT_FIXTURE_H

#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "installer/entry.h"
#include "tests/host/dialog/installer_fixture.h"
#include "ziparchive/ziparchive.h"

namespace faulttest {

using testsupport::Bytes;
using testsupport::FixtureEntry;

// The texts of installertest::SetupIni() that the user sees in the outcome boxes.
const char kCaption[] = "Kestrix Einrichtung";
const char kInstalled[] = "Kestrix wurde installiert.";
const char kExtractionError[] = "Fehler beim Entpacken:";
const char kThereWereErrors[] = "Es gab Fehler:";

const char kTempCopy[] = "\\Temp\\setup.ini";  // setup.ini as start-up takes it out
const char kShortcut[] = "\\Windows\\Start Menu\\Programs\\Kestrix.lnk";
const char kRegistry[] = "\\registry.reg";
// The pieces in which the archive reader writes a file.
const size_t kChunk = 4095;

// The package: setup.ini, and below Kestrix/ files of none, one, two and three pieces in three
// folders.
inline std::vector<FixtureEntry> Package() {
  return {
      {"setup.ini", testsupport::ToBytes(installertest::SetupIni()), 8},
      {"Kestrix/", Bytes(), 0},
      {"Kestrix/Kestrix.exe", installertest::PeProgram(), 8},
      {"Kestrix/help/readme.txt", testsupport::PseudoRandom(9000, 7, true), 8},
      {"Kestrix/help/de/hilfe.txt", testsupport::ToBytes("Hilfe"), 0},
      {"Kestrix/data.bin", testsupport::PseudoRandom(5000, 9), 0},
      {"Kestrix/empty.txt", Bytes(), 8},
  };
}

// An older installation below \Program Files\Kestrix: two files the package replaces, its
// setup.ini, and a file of the user's that no installation touches.
inline std::map<std::string, std::string> OlderInstallation() {
  return {
      {"\\Program Files\\Kestrix\\Kestrix.exe", "MZ older program"},
      {"\\Program Files\\Kestrix\\help\\readme.txt", "older help"},
      {"\\Program Files\\Kestrix\\setup.ini", "[Strings]\r\nAppShortName=Kestrix\r\n"},
      {"\\Program Files\\Kestrix\\notes.txt", "the user's notes"},
  };
}

// The device, where the user installs to, and the faults.
struct Installation {
  std::vector<std::string> cards;
  std::string programFiles = "\\Program Files";  // "" : the device reports none and has none
  std::string programs = "\\Windows\\Start Menu\\Programs";  // the same
  std::vector<std::string> removedFolders;  // taken off the fresh device before the run
  bool olderInstallation = false;
  std::string stubPath = "\\My Documents\\KestrixSetup.exe";
  int select = 0;                             // the location list's item
  std::string installPath;                    // the folder that item names
  std::vector<device::Action> beforeInstall;  // what the user does after the selection
  device::Faults faults;                      // set before the program starts
};

// What one run left.
struct Result {
  int exitCode = 0;
  std::vector<device::MessageBoxRecord> boxes;
  std::vector<std::string> faultLines;
  std::vector<std::string> transcript;  // without line feeds
  device::Counts counted;
  // Every file and folder of the device, by device path: "<folder>" or the file's bytes.
  std::map<std::string, std::string> before, after;
};

// What a run must have left. The package's files are taken in the order the installation writes
// them: the first `whole` of them are whole (kAll: every one, and the post-install steps ran);
// the next one, when `failed`, is gone (neither a partial new file nor the old one); every later
// one is as it was.
struct Outcome {
  int exitCode;
  std::string box;  // the one message box (caption kCaption, owner the dialog); "" for none
  UINT icon;
  std::vector<std::string> faultLines;
  size_t whole;
  bool failed;
  // After a complete extraction, the post-install steps that took effect.
  bool moved = false;     // setup.ini in the installation folder
  bool shortcut = false;  // the Start-menu shortcut
  bool registry = false;  // the Path value
  bool firstRun = false;  // the program started with -silent
};

const size_t kAll = (size_t)-1;

inline std::string Str(const Bytes& b) { return testsupport::ToString(b); }

class FaultTest : public installertest::InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    order_ = ReaderOrder();
  }

  // Runs the program once on a fresh device set up as `how` says.
  Result RunInstallation(const Installation& how) {
    Result run;
    device::Settings settings;
    settings.storageCards = how.cards;
    settings.programFiles = how.programFiles;
    settings.programs = how.programs;
    OpenDevice(settings);
    for (const std::string& folder : how.removedFolders) testsupport::RemoveTree(Host(folder));
    PlaceStub(testsupport::BuildZip(Package()), how.stubPath);
    if (how.olderInstallation) {
      for (const auto& file : OlderInstallation()) {
        std::string host = Host(file.first);
        testsupport::Run("mkdir -p \"$(dirname " + testsupport::ShellQuote(host) + ")\"");
        EXPECT_TRUE(testsupport::WriteFile(host, file.second));
      }
    }
    run.before = Snapshot();
    device::ClearTranscript();
    device::SetFaults(how.faults);
    std::vector<device::Action> script = {device::Select(IDC_LOCATIONS, how.select)};
    script.insert(script.end(), how.beforeInstall.begin(), how.beforeInstall.end());
    script.push_back(device::Press(IDC_INSTALL));
    script.push_back(device::Noted(device::Press(IDCANCEL), "the dialog is still open"));
    device::SetScript(script);
    run.exitCode = InstallerMain(device::ProgramInstance());
    run.boxes = device::MessageBoxes();
    run.counted = device::Counted();
    for (std::string line : device::TranscriptLines()) {
      if (!line.empty() && line.back() == '\n') line.pop_back();
      if (line.rfind("fault: ", 0) == 0) run.faultLines.push_back(line);
      run.transcript.push_back(line);
    }
    run.after = Snapshot();
    return run;
  }

  // Ends the device of one run, so that the next starts afresh.
  void Reset() {
    StartNextCase();
  }

  // Every file and folder below the device root, by device path.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> tree;
    AddTree(device::Root(), "", &tree);
    return tree;
  }

  // The destination of the package's entry `name` for an installation into `installPath`.
  static std::string Destination(const std::string& installPath, const std::string& name) {
    std::string path = Parent(installPath) + "\\" + name;
    std::replace(path.begin(), path.end(), '/', '\\');
    if (!path.empty() && path.back() == '\\') path.pop_back();
    return path;
  }
  static std::string Parent(const std::string& path) { return path.substr(0, path.rfind('\\')); }
  static bool Below(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '\\';
  }

  // The package's files in the reader's enumeration order, the order the installation writes
  // them in.
  const std::vector<std::string>& ExtractionOrder() const { return order_; }

  // Nothing below `folder` (a device path) changed.
  static void ExpectUnchangedBelow(const Result& run, const std::string& folder) {
    std::map<std::string, std::string> before, after;
    for (const auto& entry : run.before) {
      if (Below(entry.first, folder)) before.insert(entry);
    }
    for (const auto& entry : run.after) {
      if (Below(entry.first, folder)) after.insert(entry);
    }
    EXPECT_EQ(before, after) << "below " << folder;
  }

  // The package's files in the order a run wrote them: its "file created" lines below the
  // destination, as entry names.
  static std::vector<std::string> WrittenOrder(const Result& run, const std::string& installPath) {
    std::vector<std::string> names;
    std::string root = Parent(installPath) + "\\";
    for (const std::string& line : run.transcript) {
      const std::string prefix = "file created " + root;
      if (line.rfind(prefix, 0) != 0) continue;
      std::string name = line.substr(prefix.size());
      std::replace(name.begin(), name.end(), '\\', '/');
      names.push_back(name);
    }
    return names;
  }

  // Checks everything `want` says of `run`, an installation as `how` describes it.
  void Expect(const Result& run, const Installation& how, const Outcome& want) {
    EXPECT_EQ(run.exitCode, want.exitCode);
    EXPECT_EQ(HasLine(run, "dialog \""), want.exitCode != -1) << "the dialog shown";
    if (want.box.empty()) {
      EXPECT_TRUE(run.boxes.empty()) << run.boxes[0].text;
    } else if (run.boxes.size() != 1) {
      ADD_FAILURE() << run.boxes.size() << " message boxes, not one";
    } else {
      EXPECT_EQ(run.boxes[0].text, want.box);
      EXPECT_EQ(run.boxes[0].type, want.icon);
      EXPECT_EQ(run.boxes[0].caption, kCaption);
      EXPECT_EQ(run.boxes[0].owner, "dialog");
    }
    EXPECT_EQ(run.faultLines, want.faultLines);
    ExpectPackageFiles(run, how.installPath, want);
    ExpectNothingElseChanged(run, how.installPath);

    bool postInstall = want.whole == kAll;
    EXPECT_EQ(Has(run.after, kShortcut), postInstall && want.shortcut);
    if (postInstall && want.shortcut) {
      std::string target = "\"" + how.installPath + "\\Kestrix.exe\"";
      EXPECT_EQ(run.after.at(kShortcut), std::to_string(target.size()) + "#" + target);
    }
    EXPECT_EQ(HasLine(run, "registry set HKEY_LOCAL_MACHINE\\Software\\Kestrix\\Path = "),
              postInstall && want.registry);
    std::vector<device::ProcessRecord> runs = device::Processes();
    EXPECT_EQ(runs.size(), postInstall && want.firstRun ? 1u : 0u);
    if (!runs.empty()) {
      EXPECT_EQ(runs[0].path, how.installPath + "\\Kestrix.exe");
      EXPECT_EQ(runs[0].commandLine, "-silent");
    }
  }

 private:
  // The enumeration as the reader gives it, of the package in a file of the host (no device is
  // open yet).
  std::vector<std::string> ReaderOrder() {
    std::vector<std::string> names;
    std::string path = dir_.Join("package.zip");
    EXPECT_TRUE(testsupport::WriteFile(path, testsupport::BuildZip(Package())));
    ZipArchive* archive = nullptr;
    EXPECT_EQ(ZIP_OpenArchive(path.c_str(), &archive), Ok);
    ZipFinder* finder = ZIP_FindInit(archive, nullptr);
    char name[MAX_PATH];
    while (finder != nullptr && ZIP_FindNext(finder, name, sizeof name) == Ok) {
      if (name[strlen(name) - 1] != '/') names.push_back(name);
    }
    ZIP_FindFree(finder);
    ZIP_CloseArchive(&archive);
    return names;
  }

  static void AddTree(const std::string& host, const std::string& device,
                      std::map<std::string, std::string>* tree) {
    for (const std::string& name : testsupport::FolderEntries(host)) {
      std::string path = host + "/" + name;
      std::string devicePath = device + "\\" + name;
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        (*tree)[devicePath] = "<folder>";
        AddTree(path, devicePath, tree);
      } else {
        (*tree)[devicePath] = Str(testsupport::ReadFileOrDie(path));
      }
    }
  }

  std::vector<std::string> order_;

  static bool Has(const std::map<std::string, std::string>& tree, const std::string& path) {
    return tree.count(path) != 0;
  }

  static bool HasLine(const Result& run, const std::string& prefix) {
    for (const std::string& line : run.transcript) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  // Each package file: whole, gone, or as before, as `want` says; setup.ini where the move left
  // it.
  void ExpectPackageFiles(const Result& run, const std::string& installPath, const Outcome& want) {
    const std::vector<std::string>& order = order_;
    std::map<std::string, std::string> contents;
    for (const FixtureEntry& entry : Package()) {
      if (entry.name.back() != '/') contents[entry.name] = Str(entry.data);
    }
    ASSERT_EQ(order.size(), contents.size()) << "the order names every file once";
    for (size_t i = 0; i < order.size(); ++i) {
      const std::string& name = order[i];
      SCOPED_TRACE(name);
      ASSERT_EQ(contents.count(name), 1u);
      std::string path = Destination(installPath, name);
      if (name == "setup.ini" && want.moved) {
        EXPECT_FALSE(Has(run.after, path)) << "moved";
        path = installPath + "\\setup.ini";
      }
      bool whole = want.whole == kAll || i < want.whole;
      if (whole) {
        EXPECT_TRUE(Has(run.after, path) && run.after.at(path) == contents[name])
            << path << " is not whole";
      } else if (want.failed && i == want.whole) {
        EXPECT_FALSE(Has(run.after, path)) << path << ": the file that failed is left";
      } else if (Has(run.before, path)) {
        EXPECT_TRUE(Has(run.after, path) && run.after.at(path) == run.before.at(path))
            << path << " changed";
      } else {
        EXPECT_FALSE(Has(run.after, path)) << path << " was written after the failure";
      }
    }
  }

  // Every change of the device is one the installation may make: a file of the package at its
  // destination or setup.ini in the installation folder, a folder on the way to them, or the
  // device's bookkeeping.
  void ExpectNothingElseChanged(const Result& run, const std::string& installPath) {
    std::vector<std::string> allowed = {installPath + "\\setup.ini", kShortcut, kRegistry};
    for (const FixtureEntry& entry : Package()) {
      std::string path = Destination(installPath, entry.name);
      for (std::string folder = Parent(path); !folder.empty(); folder = Parent(folder)) {
        allowed.push_back(folder);
      }
      allowed.push_back(path);
    }
    std::map<std::string, std::string> all = run.before;
    all.insert(run.after.begin(), run.after.end());
    for (const auto& entry : all) {
      const std::string& path = entry.first;
      auto before = run.before.find(path);
      auto after = run.after.find(path);
      if (before != run.before.end() && after != run.after.end() &&
          before->second == after->second) {
        continue;
      }
      if (path == "\\Temp" || Below(path, "\\Temp")) continue;
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), path), allowed.end())
          << path << " changed outside the destination";
    }
  }
};

}  // namespace faulttest

#endif
