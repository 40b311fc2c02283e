// The host side of the agreement between the dry run and the real stub (see
// tests/support/agreement.h): the installers that the Wine side ran, dry-run one after the other
// on one simulated device by `pocketsfx dry-run` (whose scripted user does what the Wine side's
// did), must leave what Wine found: on the device of Wine's profile for every case, and on the
// default device for the cases that do not depend on Wine's own name rules. The Wine side's results lie beside the win32 build, whose
// stub POCKETSFX_STUB_EXE names (scripts/test-all.sh runs the win32 tests first).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "tests/support/agreement.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

// <win32 build>/tests/agreement, from <win32 build>/installer/pocketsfx-stub.exe; "" without it.
std::string ResultsFolder() {
  const char* stub = getenv("POCKETSFX_STUB_EXE");
  if (stub == nullptr || stub[0] == 0) return "";
  std::string build = stub;
  for (int i = 0; i < 2; ++i) build = build.substr(0, build.find_last_of('/'));
  return build + "/" + agreement::kResultsFolder;
}

// Every file below `folder`, by its path below it ('\' separators).
void ListFiles(const std::string& folder, const std::string& prefix,
               std::map<std::string, Bytes>* files) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      ListFiles(path, prefix + name + "\\", files);
    } else {
      (*files)[prefix + name] = ReadFileOrDie(path);
    }
  }
  closedir(dir);
}

// What the dry run of a case's installers leaves, in the agreement's form, on the device of the
// profile `profile` (the default device when empty).
agreement::Found DryRun(const std::string& folder, const std::string& app,
                        const std::string& profile = "") {
  TempDir device;
  agreement::Found found;
  found.app = app;
  for (size_t i = 0; FileExists(folder + "/" + agreement::InstallerName(i)); ++i) {
    std::string out;
    std::string installer = folder + "/" + agreement::InstallerName(i);
    Run(ShellQuote(ToolPath()) + " dry-run --device " + ShellQuote(device.Path()) +
            (profile.empty() ? "" : " --profile " + ShellQuote(profile)) + " " +
            ShellQuote(installer) + " 2>&1",
        &out);
    std::istringstream lines(out);
    std::string line, last;
    while (std::getline(lines, line)) {
      if (line.rfind("process recorded ", 0) == 0 && line.size() >= 9 &&
          line.compare(line.size() - 9, 9, "\"-silent\"") == 0) {
        ++found.firstRuns;
      }
      last = line;
    }
    bool ended = last.rfind("exit code ", 0) == 0;
    EXPECT_TRUE(ended) << out;
    found.exitCodes.push_back(ended ? std::atol(last.c_str() + 10) : -100);
  }
  std::map<std::string, Bytes> all;
  ListFiles(device.Path() + "/Program Files", "", &all);
  for (const auto& file : all) {
    if (agreement::Belongs(app, file.first)) found.files.insert(file);
  }
  return found;
}

// The case's results from the Wine side: what it found (text) and the application's name.
bool WineFound(const std::string& folder, std::string* text, std::string* app) {
  Bytes bytes;
  if (!ReadFile(folder + "/" + agreement::kFoundFile, &bytes)) return false;
  *text = ToString(bytes);
  size_t end = text->find('\n');
  if (text->compare(0, 4, "app ") != 0 || end == std::string::npos) return false;
  *app = text->substr(4, end - 4);
  return true;
}

// On the default device: the cases that do not depend on Wine's own name rules.
TEST(Agreement, DryRunLeavesWhatTheRealStubLeftUnderWine) {
  std::string results = ResultsFolder();
  if (results.empty()) GTEST_SKIP() << "POCKETSFX_STUB_EXE not set: no Wine results";
  for (size_t i = 0; i < agreement::kDefaultDeviceCases; ++i) {
    const char* name = agreement::kCases[i];
    SCOPED_TRACE(name);
    std::string folder = results + "/" + name;
    std::string wine, app;
    ASSERT_TRUE(WineFound(folder, &wine, &app))
        << folder << ": no results of the Wine side; run the win32 tests first "
                     "(scripts/test-all.sh does)";
    EXPECT_EQ(agreement::Describe(DryRun(folder, app)), wine);
  }
}

// On the device of Wine's profile: every case, the adversarial ones included.
TEST(Agreement, DryRunWithWinesProfileLeavesWhatTheRealStubLeftUnderWine) {
  std::string results = ResultsFolder();
  if (results.empty()) GTEST_SKIP() << "POCKETSFX_STUB_EXE not set: no Wine results";
  for (const char* name : agreement::kCases) {
    SCOPED_TRACE(name);
    std::string folder = results + "/" + name;
    std::string wine, app;
    ASSERT_TRUE(WineFound(folder, &wine, &app)) << folder << ": no results of the Wine side";
    EXPECT_EQ(agreement::Describe(DryRun(folder, app, SourcePath(agreement::kWineProfile))), wine);
  }
}

// What the profile changes: the default device keeps the trailing dots that Wine drops, so
// without the profile the dry run and Wine disagree on those cases, the dotted folder first.
TEST(Agreement, TheDefaultDeviceKeepsTheDotsThatWineDrops) {
  std::string results = ResultsFolder();
  if (results.empty()) GTEST_SKIP() << "POCKETSFX_STUB_EXE not set: no Wine results";
  struct Case {
    const char* name;
    const char* wineFile;     // what Wine made of the name ...
    const char* deviceFile;   // ... and the default device
  } cases[] = {
      {"dotted-folder", "PsfxDir\\dir\\inside.txt", "PsfxDir\\dir.\\inside.txt"},
      {"trailing-dot-file", "PsfxDot\\readme", "PsfxDot\\readme."},
      {"trailing-blank-file", "PsfxBlank\\notes", "PsfxBlank\\notes "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = results + "/" + c.name;
    std::string wine, app;
    ASSERT_TRUE(WineFound(folder, &wine, &app)) << folder;
    agreement::Found dry = DryRun(folder, app);
    EXPECT_NE(agreement::Describe(dry), wine);
    EXPECT_EQ(dry.files.count(c.deviceFile), 1u) << agreement::Describe(dry);
    EXPECT_NE(wine.find(std::string("\nfile ") + c.wineFile + " "), std::string::npos) << wine;
  }
}

// A re-install: the new setup.ini replaces the old one in the installation folder and none is
// left beside it, on the device and under Wine alike.
TEST(Agreement, AReinstallReplacesSetupIni) {
  std::string results = ResultsFolder();
  if (results.empty()) GTEST_SKIP() << "POCKETSFX_STUB_EXE not set: no Wine results";
  std::string folder = results + "/reinstall";
  std::string wine, app;
  ASSERT_TRUE(WineFound(folder, &wine, &app)) << folder;
  agreement::Found dry = DryRun(folder, app);
  EXPECT_EQ(dry.files.count("setup.ini"), 0u) << agreement::Describe(dry);
  ASSERT_EQ(dry.files.count(app + "\\setup.ini"), 1u) << agreement::Describe(dry);
  EXPECT_NE(ToString(dry.files[app + "\\setup.ini"]).find("Setup 2"), std::string::npos);
  EXPECT_EQ(wine.find("\nfile setup.ini "), std::string::npos) << wine;
}

}  // namespace
