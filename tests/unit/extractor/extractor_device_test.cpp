// The extraction driver on the simulated device: which folders it makes and in what order (read
// from the device transcript), progress reports, the status values, partial results after a
// failure, and entry names that try to leave the destination root. The simulated device exists on
// the host build only.
#ifndef _WIN32
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "installer/extractor.h"
#include "platform/host/device.h"
#include "tests/support/installer_cases.h"
#include "tests/support/test_support.h"
#include "ziparchive/ziparchive.h"

namespace {

using testsupport::Bytes;
using testsupport::BuildZip;
using testsupport::ToBytes;
using testsupport::FixtureEntry;

// (files done, files in the archive), as reported.
using Reports = std::vector<std::pair<int32_t, int32_t>>;

// Records every report and how long the transcript was at that moment, so that a test can tell
// what the driver did before and after each report. Answers false when `stopAt` files are done.
class RecordingListener : public ProgressListener {
 public:
  bool ReportProgress(int32_t filesDone, int32_t filesTotal) override {
    reports.push_back({filesDone, filesTotal});
    transcriptLength.push_back(device::TranscriptLines().size());
    return filesDone != stopAt;
  }
  Reports reports;
  std::vector<size_t> transcriptLength;
  int32_t stopAt = -1;
};

int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

FixtureEntry File(const std::string& name, const std::string& data, uint16_t method = 8) {
  FixtureEntry e;
  e.name = name;
  e.data = ToBytes(data);
  e.method = method;
  return e;
}

FixtureEntry Folder(const std::string& name) { return File(name, "", 0); }

const char kStubFolder[] = "\\Windows";
const char kStubName[] = "Kestrix Setup.exe";
const DWORD kStubBytes = 3000;

class ExtractorDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { OpenDevice(); }
  void TearDown() override { device::Close(); }

  void OpenDevice() {
    device::Settings settings;
    settings.root = dir_.Join("device");
    settings.storageCards = {"Storage Card"};
    std::string error;
    ASSERT_TRUE(device::Open(settings, &error)) << error;
    testsupport::RemoveTree(settings.root + "/Windows");
    ASSERT_EQ(0, mkdir((device::Root() + "/Windows").c_str(), 0755));
  }

  // Writes a stub: kStubBytes of image, then the archive, at \Windows\<kStubName>.
  void WriteStub(const std::vector<FixtureEntry>& entries) {
    Bytes stub(kStubBytes, 0x90);
    stub[0] = 'M';
    stub[1] = 'Z';
    Bytes zip = BuildZip(entries);
    stub.insert(stub.end(), zip.begin(), zip.end());
    ASSERT_TRUE(testsupport::WriteFile(Host("Windows/" + std::string(kStubName)), stub));
  }

  // The names of the stub's archive in the reader's enumeration order (the order in which the
  // driver meets them), implied directories included.
  std::vector<std::string> ReaderOrder() {
    std::vector<std::string> names;
    std::string path = std::string(kStubFolder) + "\\" + kStubName;
    ZipArchive* archive = nullptr;
    EXPECT_EQ(Ok, ZIP_OpenArchiveSfx(path.c_str(), (int32_t)kStubBytes, &archive));
    if (archive == nullptr) return names;
    ZipFinder* finder = ZIP_FindInit(archive, nullptr);
    std::vector<char> name(70000);
    while (finder != nullptr && ZIP_FindNext(finder, name.data(), (uint32_t)name.size()) == Ok) {
      names.push_back(name.data());
    }
    if (finder != nullptr) ZIP_FindFree(finder);
    ZIP_CloseArchive(&archive);
    return names;
  }
  // The file entries (names not ending in '/') of ReaderOrder().
  std::vector<std::string> FileOrder() {
    std::vector<std::string> files;
    for (const std::string& n : ReaderOrder()) {
      if (n.empty() || n.back() != '/') files.push_back(n);
    }
    return files;
  }

  std::string Host(const std::string& relative) const { return device::Root() + "/" + relative; }
  bool Exists(const std::string& relative) const { return testsupport::FileExists(Host(relative)); }
  std::string Read(const std::string& relative) const {
    Bytes b;
    if (!testsupport::ReadFile(Host(relative), &b)) return "<missing>";
    return testsupport::ToString(b);
  }

  // Transcript lines of folders and files the device made, from line `from` on.
  std::vector<std::string> Changes(size_t from = 0) const {
    std::vector<std::string> lines = device::TranscriptLines();
    std::vector<std::string> out;
    for (size_t i = from; i < lines.size(); ++i) {
      std::string l = lines[i];
      if (!l.empty() && l.back() == '\n') l.pop_back();
      if (l.rfind("folder created ", 0) == 0 || l.rfind("file created ", 0) == 0) out.push_back(l);
    }
    return out;
  }

  int Extract(const char* root, ProgressListener* listener, const char* source = kStubFolder) {
    ArchiveExtractor extractor(source, root);
    return extractor.ExtractAll(kStubName, listener, kStubBytes);
  }

  testsupport::TempDir dir_;
};

TEST_F(ExtractorDeviceTest, CreatesEachFolderOfAnEntryOutermostFirstAfterTheReport) {
  testsupport::RemoveTree(Host("Program Files"));
  WriteStub({File("App/bin/x.dll", "library")});
  device::ClearTranscript();
  RecordingListener listener;
  ASSERT_EQ(0, Extract("\\Program Files", &listener));
  EXPECT_EQ(listener.reports, Reports({{0, 1}, {1, 1}}));
  // Nothing was made before the first report: the root has no separator after its first
  // character, so preparing it creates nothing; the root itself comes with the first file. The
  // last report follows the file.
  EXPECT_EQ(listener.transcriptLength, std::vector<size_t>({0, 4}));
  EXPECT_EQ(Changes(), std::vector<std::string>({
                           "folder created \\Program Files",
                           "folder created \\Program Files\\App",
                           "folder created \\Program Files\\App\\bin",
                           "file created \\Program Files\\App\\bin\\x.dll",
                       }));
  EXPECT_EQ(Read("Program Files/App/bin/x.dll"), "library");
}

TEST_F(ExtractorDeviceTest, TwoLevelRootCreatesOnlyItsAncestorBeforeTheFirstFile) {
  struct Case {
    std::vector<FixtureEntry> entries;
    std::vector<std::string> changes;
    Reports reports;
  } cases[] = {
      // no entries, or directories only: the root's ancestors and nothing else, and at once the
      // report that every file (of none) is done
      {{}, {"folder created \\Card Two"}, {{0, 0}}},
      {{Folder("App/"), Folder("App/sub/")}, {"folder created \\Card Two"}, {{0, 0}}},
      // a file: then the root and the entry's folder
      {{File("App/a.txt", "a")},
       {"folder created \\Card Two", "folder created \\Card Two\\Program Files",
        "folder created \\Card Two\\Program Files\\App",
        "file created \\Card Two\\Program Files\\App\\a.txt"},
       {{0, 1}, {1, 1}}},
  };
  for (const Case& c : cases) {
    testsupport::RemoveTree(Host("Card Two"));
    WriteStub(c.entries);
    device::ClearTranscript();
    RecordingListener listener;
    EXPECT_EQ(0, Extract("\\Card Two\\Program Files", &listener));
    EXPECT_EQ(Changes(), c.changes);
    EXPECT_EQ(listener.reports, c.reports);
  }
}

TEST_F(ExtractorDeviceTest, ExistingFoldersAreNotMadeAgain) {
  WriteStub({File("App/a.txt", "1"), File("App/b.txt", "2")});
  ASSERT_EQ(0, mkdir(Host("Program Files/App").c_str(), 0755));
  device::ClearTranscript();
  ASSERT_EQ(0, Extract("\\Program Files", nullptr));
  EXPECT_EQ(Changes(), std::vector<std::string>({"file created \\Program Files\\App\\a.txt",
                                                 "file created \\Program Files\\App\\b.txt"}));
}

TEST_F(ExtractorDeviceTest, DirectoryEntriesAreNeitherReportedNorCounted) {
  WriteStub({Folder("Kestrix/"), File("Kestrix/one.txt", "1"), Folder("Kestrix/data/"),
             File("setup.ini", "[Strings]\n"), Folder("Kestrix/empty/"),
             File("Kestrix/deep/er/three.txt", "3", 0)});
  for (bool withListener : {true, false}) {
    testsupport::RemoveTree(Host("Program Files/Kestrix"));
    RecordingListener listener;
    ASSERT_EQ(0, Extract("\\Program Files", withListener ? &listener : nullptr));
    if (withListener) {
      EXPECT_EQ(listener.reports, Reports({{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
    }
    EXPECT_EQ(Read("Program Files/Kestrix/one.txt"), "1");
    EXPECT_EQ(Read("Program Files/setup.ini"), "[Strings]\n");
    EXPECT_EQ(Read("Program Files/Kestrix/deep/er/three.txt"), "3");
    // Folders come only with the files that need them.
    EXPECT_FALSE(Exists("Program Files/Kestrix/data"));
    EXPECT_FALSE(Exists("Program Files/Kestrix/empty"));
  }
}

// The driver meets the entries in the reader's enumeration order; "before" and "after" below
// are in that order, and each failing entry is chosen so that files come before and after it.
TEST_F(ExtractorDeviceTest, FailuresStopTheRunAndKeepWhatCameBefore) {
  const std::vector<std::string> good = {"App/1.txt", "App/2.txt", "App/3.txt", "App/4.txt",
                                         "App/5.txt"};
  struct Case {
    const char* what;
    size_t badLength;   // the failing entry's name length; 0: the fifth file met, a bad CRC
    bool reportedBad;   // the failing entry was reported before it failed
  } cases[] = {
      {"fifth file fails to extract", 0, true},
      {"name of 260 bytes", 260, false},
      // 14 bytes of root and a separator leave 244 bytes for the name: 245 do not fit.
      {"destination path of 260 bytes", 245, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<FixtureEntry> entries;
    for (const std::string& n : good) entries.push_back(File(n, n));
    std::vector<std::string> order;
    std::string bad;
    size_t k = 0;
    if (c.badLength == 0) {
      WriteStub(entries);
      order = FileOrder();
      ASSERT_EQ(order.size(), good.size());
      k = 4;
      bad = order[k];
      for (FixtureEntry& e : entries) e.corruptCrc = e.name == bad;
      WriteStub(entries);
    } else {
      entries.push_back(File("", "bad"));
      for (int variant = 0; variant < 26 * 26; ++variant) {
        bad = "App/" + std::string(c.badLength - 6, 'n') + (char)('a' + variant / 26) +
              (char)('a' + variant % 26);
        entries.back().name = bad;
        WriteStub(entries);
        order = FileOrder();
        for (k = 0; k < order.size() && order[k] != bad; ++k) {
        }
        if (k > 0 && k + 1 < order.size()) break;
      }
      ASSERT_TRUE(k > 0 && k + 1 < order.size()) << "no name puts the failing entry inside";
    }

    testsupport::RemoveTree(Host("Program Files/App"));
    RecordingListener listener;
    int before = OpenDescriptors();
    EXPECT_EQ(ExtractArchiveFailed, Extract("\\Program Files", &listener));
    // The enumeration and the archive were closed.
    EXPECT_EQ(before, OpenDescriptors());
    // The files counted first: every one, but a name the enumeration cannot hand out ends the
    // count (and later the run) where it stands. No report says that all are done.
    int32_t total = c.badLength == 260 ? (int32_t)k : (int32_t)order.size();
    Reports expected;
    for (size_t i = 0; i < k + (c.reportedBad ? 1 : 0); ++i) expected.push_back({(int32_t)i, total});
    EXPECT_EQ(listener.reports, expected);
    for (size_t i = 0; i < order.size(); ++i) {
      if (i < k) {
        EXPECT_EQ(Read("Program Files/" + order[i]), order[i]);
      } else {
        EXPECT_FALSE(Exists("Program Files/" + order[i])) << order[i];
      }
    }
  }
}

// A listener that answers false before a file stops the run there: the files before it stay,
// that file and the later ones are not touched, and everything opened is closed.
TEST_F(ExtractorDeviceTest, AListenerThatSaysStopEndsTheRunBeforeTheNextFile) {
  std::vector<FixtureEntry> entries;
  for (int i = 1; i <= 5; ++i) entries.push_back(File("App/" + std::to_string(i) + ".txt", "x"));
  WriteStub(entries);
  std::vector<std::string> order = FileOrder();
  ASSERT_EQ(order.size(), 5u);
  RecordingListener listener;
  listener.stopAt = 2;
  int before = OpenDescriptors();
  EXPECT_EQ(ExtractCancelled, Extract("\\Program Files", &listener));
  EXPECT_EQ(before, OpenDescriptors());
  EXPECT_EQ(listener.reports, Reports({{0, 5}, {1, 5}, {2, 5}}));
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(Exists("Program Files/" + order[i]), i < 2) << order[i];
  }
}

TEST_F(ExtractorDeviceTest, DestinationPathOfExactly259BytesIsUsed) {
  std::string name = "App/" + std::string(240, 'q');  // 14 + 1 + 244 = 259 bytes
  WriteStub({File(name, "fits")});
  ASSERT_EQ(0, Extract("\\Program Files", nullptr));
  EXPECT_EQ(Read("Program Files/" + name), "fits");
}

// The shared outcomes on the simulated device: the stub in \Windows, the root \Program Files.
TEST_F(ExtractorDeviceTest, SharedOutcomes) {
  for (const testsupport::ExtractCase& c : testsupport::kExtractCases) {
    SCOPED_TRACE(c.what);
    testsupport::RemoveTree(Host("Program Files"));
    ASSERT_EQ(0, mkdir(Host("Program Files").c_str(), 0755));
    std::vector<FixtureEntry> entries;
    for (const auto& e : c.entries) {
      if (e[0] != nullptr) entries.push_back(File(e[0], e[1]));
    }
    WriteStub(entries);
    if (c.noStub) ASSERT_EQ(0, unlink(Host("Windows/" + std::string(kStubName)).c_str()));
    if (c.blocker != nullptr) {
      ASSERT_TRUE(testsupport::WriteFile(Host("Program Files/" + std::string(c.blocker)),
                                         std::string("keep me")));
    }
    const char* root = c.noRoot ? nullptr : "\\Program Files";
    EXPECT_EQ(c.status, Extract(root, nullptr));
    if (c.twice) EXPECT_EQ(c.status, Extract(root, nullptr));
    for (const auto& f : c.after) {
      if (f[0] != nullptr) EXPECT_EQ(Read("Program Files/" + std::string(f[0])), f[1]) << f[0];
    }
    if (c.status != 0 && c.blocker == nullptr) EXPECT_FALSE(Exists("Program Files/App"));
  }
}

TEST_F(ExtractorDeviceTest, StatusesBeforeTheArchiveIsRead) {
  WriteStub({File("App/a.txt", "a")});
  ASSERT_TRUE(testsupport::WriteFile(Host("Windows/not a stub.exe"), std::string(5000, 'x')));
  struct Case {
    const char* what;
    const char* source;
    const char* root;
    const char* file;
    int status;
  } cases[] = {
      {"no root", kStubFolder, nullptr, kStubName, ExtractMissingPath},
      {"no root, no stub either", "\\Nowhere", nullptr, "none.exe", ExtractMissingPath},
      {"stub missing", kStubFolder, "\\Program Files", "none.exe", ExtractSourceNotFound},
      {"source folder missing", "\\Nowhere", "\\Program Files", kStubName, ExtractSourceNotFound},
      {"no source folder", nullptr, "\\Program Files", kStubName, ExtractSourceNotFound},
      {"no file name", kStubFolder, "\\Program Files", nullptr, ExtractSourceNotFound},
      {"no archive in the stub", kStubFolder, "\\Program Files", "not a stub.exe",
       ExtractArchiveFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveExtractor extractor(c.source, c.root);
    RecordingListener listener;
    EXPECT_EQ(c.status, extractor.ExtractAll(c.file, &listener, kStubBytes));
    EXPECT_TRUE(listener.reports.empty());
    EXPECT_FALSE(Exists("Program Files/App"));
  }
  // The stub's own path is bounded too: a folder and name that need 260 bytes are not used.
  std::string longFolder = "\\Windows\\" + std::string(240, 'f');
  ArchiveExtractor extractor(longFolder.c_str(), "\\Program Files");
  EXPECT_EQ(ExtractArchiveFailed, extractor.ExtractAll(kStubName, nullptr, kStubBytes));
}

TEST_F(ExtractorDeviceTest, WrongOffsetIsAnArchiveFailure) {
  WriteStub({File("App/a.txt", "a")});
  ArchiveExtractor extractor(kStubFolder, "\\Program Files");
  EXPECT_EQ(ExtractArchiveFailed, extractor.ExtractAll(kStubName, nullptr, kStubBytes + 7));
  EXPECT_FALSE(Exists("Program Files/App"));
}

// Entry names that would place a file outside the destination root end the run before anything
// is made for them; the files met before them stay.
TEST_F(ExtractorDeviceTest, EntryNamesThatLeaveTheRootAreRefused) {
  for (const char* name : testsupport::kNamesThatLeaveTheRoot) {
    SCOPED_TRACE(name);
    testsupport::RemoveTree(Host("Program Files"));
    testsupport::RemoveTree(Host("Windows/evil.txt"));
    WriteStub({File("first.txt", "1"), File(name, "evil"), File("last.txt", "2")});
    std::vector<std::string> order = FileOrder();
    ASSERT_EQ(order.size(), 3u);
    std::vector<std::string> expectedChanges;
    Reports expectedReports;
    for (size_t i = 0; order[i] != name; ++i) {
      if (i == 0) expectedChanges.push_back("folder created \\Program Files");
      expectedChanges.push_back("file created \\Program Files\\" + order[i]);
      expectedReports.push_back({(int32_t)i, 3});
    }
    device::ClearTranscript();
    RecordingListener listener;
    EXPECT_EQ(ExtractArchiveFailed, Extract("\\Program Files", &listener));
    EXPECT_EQ(listener.reports, expectedReports);
    EXPECT_EQ(Changes(), expectedChanges);
    EXPECT_FALSE(Exists("Windows/evil.txt"));
    EXPECT_FALSE(Exists("evil.txt"));
  }
}

TEST_F(ExtractorDeviceTest, DirectoryEntriesWithDotDotCreateNothing) {
  WriteStub({Folder("../Windows/"), Folder("../"), File("App/a.txt", "a")});
  device::ClearTranscript();
  ASSERT_EQ(0, Extract("\\Program Files", nullptr));
  EXPECT_EQ(Changes(), std::vector<std::string>({"folder created \\Program Files\\App",
                                                 "file created \\Program Files\\App\\a.txt"}));
}

// --- CreatePathDirectories on its own ---

TEST_F(ExtractorDeviceTest, CreatePathDirectoriesCutsAtTheRootsLength) {
  struct Case {
    const char* root;
    const char* path;
    char separator;
    const char* existing;  // a folder made before the call, or null
    int status;
    std::vector<std::string> created;
  } cases[] = {
      {"\\A\\B", "\\A\\B/c/d/file", '/', "A", 0,
       {"folder created \\A\\B", "folder created \\A\\B\\c", "folder created \\A\\B\\c\\d"}},
      // The path as long as the root: only the root's ancestors.
      {"\\A\\B\\C", "\\A\\B\\C", '\\', nullptr, 0, {"folder created \\A", "folder created \\A\\B"}},
      {"\\A", "\\A", '\\', nullptr, 0, {}},
      {"", "", '\\', nullptr, 0, {}},
      {"A", "A", '/', nullptr, 0, {}},
      // Backslashes inside the root are no cuts for '/'.
      {"\\A\\B", "\\A\\B", '/', nullptr, 0, {}},
      // The first L bytes are not compared with the root, only the separator at L.
      {"\\A\\B", "\\X\\Y/z/f", '/', "X", 0, {"folder created \\X\\Y", "folder created \\X\\Y\\z"}},
      {"\\A\\B", "\\A\\Bc/f", '/', "A", ExtractPathNotUnderRoot, {}},
      {"\\A\\B", "\\A\\B\\c/f", '/', "A", ExtractPathNotUnderRoot, {}},
      {"\\A\\B", "\\A", '/', nullptr, ExtractPathNotUnderRoot, {}},
      {"\\A\\B", "", '/', nullptr, ExtractPathNotUnderRoot, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " | " + c.path);
    testsupport::RemoveTree(Host("A"));
    testsupport::RemoveTree(Host("X"));
    if (c.existing != nullptr) {
      ASSERT_EQ(0, mkdir(Host(c.existing).c_str(), 0755));
    }
    device::ClearTranscript();
    ArchiveExtractor extractor(kStubFolder, c.root);
    EXPECT_EQ(c.status, extractor.CreatePathDirectories(c.path, c.separator));
    EXPECT_EQ(Changes(), c.created);
  }
  ArchiveExtractor noRoot(kStubFolder, nullptr);
  EXPECT_EQ(ExtractMissingPath, noRoot.CreatePathDirectories("\\A/b/c", '/'));
  ArchiveExtractor root(kStubFolder, "\\A");
  EXPECT_EQ(ExtractMissingPath, root.CreatePathDirectories(nullptr, '/'));
}

TEST_F(ExtractorDeviceTest, ExtractorKeepsCopiesOfItsStrings) {
  std::string source = kStubFolder;
  std::string root = "\\Program Files";
  ArchiveExtractor extractor(source.c_str(), root.c_str());
  EXPECT_NE(extractor.SourceDirectory(), source.c_str());
  source.assign("changed!");
  root.assign("changed!");
  EXPECT_STREQ(extractor.SourceDirectory(), kStubFolder);
  EXPECT_STREQ(extractor.DestinationRoot(), "\\Program Files");
  ArchiveExtractor none(nullptr, nullptr);
  EXPECT_EQ(none.SourceDirectory(), nullptr);
  EXPECT_EQ(none.DestinationRoot(), nullptr);
}

TEST_F(ExtractorDeviceTest, PathExistsAndMakeDirectoryTakeEitherSeparator) {
  ASSERT_TRUE(testsupport::WriteFile(Host("Program Files/f.txt"), std::string("f")));
  EXPECT_EQ(0, PathExists("\\Program Files"));
  EXPECT_EQ(0, PathExists("\\Program Files/f.txt"));
  EXPECT_EQ(0, PathExists("/Program Files\\f.txt"));
  EXPECT_EQ(-1, PathExists("\\Program Files/none"));
  EXPECT_EQ(-1, PathExists(nullptr));
  // Narrow paths are in the device's code page (1252): "New\xE9" is the folder "Newé".
  EXPECT_EQ(0, MakeDirectory("\\Program Files/New\xE9", 0755));
  EXPECT_TRUE(Exists("Program Files/New\xC3\xA9"));
  EXPECT_EQ(-1, MakeDirectory("\\Program Files/New\xE9", 0755));  // exists already
  EXPECT_EQ(-1, MakeDirectory("\\Program Files/none/below", 0755));
  EXPECT_EQ(-1, MakeDirectory(std::string(300, 'd').c_str(), 0755));  // too long to convert
}

}  // namespace

#endif  // !_WIN32
