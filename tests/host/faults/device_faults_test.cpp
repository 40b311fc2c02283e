// The simulated device's faults at the n-th call (a write that falls short, a CreateDirectoryW
// that fails), its read-only folders and its failing move: each gives the Windows code a caller
// would see, touches nothing it refuses, and leaves every other call alone.
#include <errno.h>
#include <sys/stat.h>

#include <functional>

#include "tests/host/platform_host/device_fixture.h"

namespace {

using devtest::W;
using testsupport::ToString;

const DWORD kSharingViolation = 32;  // the file is in use

class DeviceTest : public devtest::DeviceTest {
 protected:
  // A fresh device in place of the open one.
  void Reopen() {
    device::Close();
    testsupport::RemoveTree(dir_.Join("device"));
    OpenDevice();
  }
};

// A write of each kind the device counts: WriteFile, a stream's fwrite (twice), a shortcut file.
// Zero-byte writes come between them and are not counted. Each step returns whether its write was
// whole.
struct WriteStep {
  const char* path;  // the device path it writes
  std::string data;  // what it writes
  std::function<bool(const WriteStep&)> run;
};

bool ViaWriteFile(const WriteStep& step) {
  HANDLE h =
      CreateFileW(W(step.path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  WriteFile(h, "", 0, &written, nullptr);
  BOOL ok = WriteFile(h, step.data.data(), (DWORD)step.data.size(), &written, nullptr);
  CloseHandle(h);
  return ok && written == step.data.size();
}

// The first half of the data, then the second, in two fwrite calls on one stream.
bool ViaStream(const WriteStep& step) {
  FILE* f = PlatformFopen(step.path, "wb");
  if (f == nullptr) return false;
  size_t half = step.data.size() / 2;
  size_t first = fwrite(step.data.data(), 1, half, f);
  fwrite("", 1, 0, f);
  size_t second = fwrite(step.data.data() + half, 1, step.data.size() - half, f);
  bool closed = fclose(f) == 0;
  return closed && first == half && second == step.data.size() - half;
}

bool ViaShortcut(const WriteStep& step) {
  std::u16string file = W(step.path);
  std::u16string target = W(step.data.substr(step.data.find('#') + 1));
  return SHCreateShortcut(&file[0], &target[0]) != 0;
}

TEST_F(DeviceTest, TheWriteThatFallsShortIsTheNthWriteAlone) {
  const std::string target = "\"\\Program Files\\Q\\Q.exe\"";
  const std::string shortcut = std::to_string(target.size()) + "#" + target;
  const WriteStep steps[] = {
      {"\\Temp\\a.bin", "0123456789", ViaWriteFile},
      {"\\Temp\\b.bin", "abcdefghijklmnopqrstuvwxyz", ViaStream},
      {"\\Windows\\Start Menu\\Programs\\Q.lnk", shortcut, ViaShortcut},
  };
  // The writes as counted: one per WriteFile, one per fwrite, one per shortcut.
  const std::vector<std::string> writes = {"\\Temp\\a.bin", "\\Temp\\b.bin", "\\Temp\\b.bin",
                                           "\\Windows\\Start Menu\\Programs\\Q.lnk"};
  const size_t sizes[] = {10, 13, 13, shortcut.size()};
  const size_t stepOf[] = {0, 1, 1, 2};

  device::Faults counting;
  counting.countWrites = true;
  device::SetFaults(counting);
  for (const WriteStep& step : steps) EXPECT_TRUE(step.run(step)) << step.path;
  EXPECT_EQ(device::Counted().writes, writes);
  for (const std::string& line : device::TranscriptLines()) {
    EXPECT_NE(line.rfind("fault:", 0), 0u) << "counting is no fault: " << line;
  }

  for (size_t at = 1; at <= writes.size(); ++at) {
    SCOPED_TRACE("write " + std::to_string(at));
    device::ClearTranscript();
    device::Faults faults;
    faults.shortWriteAt = (int64_t)at;
    device::SetFaults(faults);
    for (size_t s = 0; s < 3; ++s) {
      const WriteStep& step = steps[s];
      bool failed = stepOf[at - 1] == s;
      SetLastError(0);
      EXPECT_EQ(step.run(step), !failed) << step.path;
      std::string host = Host(std::string(step.path + 1));
      for (char& c : host) c = c == '\\' ? '/' : c;
      if (!failed) {
        EXPECT_EQ(ToString(testsupport::ReadFileOrDie(host)), step.data);
      } else if (s == 2) {
        EXPECT_EQ(GetLastError(), 112u);
        EXPECT_FALSE(testsupport::FileExists(host)) << "a short shortcut is removed";
      } else {
        // What fit: the writes before it whole, half of the short one, nothing lost after it.
        size_t kept = at == 3 ? 13 + 6 : sizes[at - 1] / 2;
        std::string want = step.data.substr(0, kept);
        if (at == 2) want += step.data.substr(13);  // the second fwrite after the short first
        EXPECT_EQ(ToString(testsupport::ReadFileOrDie(host)), want);
        if (s == 0) {
          EXPECT_EQ(GetLastError(), 112u);
        }
      }
    }
    EXPECT_EQ(device::Counted().writes, writes);
    std::vector<std::string> faultLines;
    for (std::string line : device::TranscriptLines()) {
      if (line.rfind("fault:", 0) == 0) faultLines.push_back(line);
    }
    EXPECT_EQ(faultLines, std::vector<std::string>(
                              {"fault: write " + std::to_string(at) + " to " + writes[at - 1] +
                               " falls short: " + std::to_string(sizes[at - 1] / 2) + " of " +
                               std::to_string(sizes[at - 1]) + " bytes (112)"}));
  }
}

// A stream's short fwrite: the short count, errno ENOSPC and the stream's error flag.
TEST_F(DeviceTest, AShortStreamWriteSetsTheStreamsError) {
  device::Faults faults;
  faults.shortWriteAt = 1;
  faults.shortWritePath = "\\App\\";
  device::SetFaults(faults);
  ASSERT_TRUE(CreateDirectoryW(W("\\App").c_str(), nullptr));
  FILE* other = PlatformFopen("\\Temp\\other.bin", "wb");  // not a file the fault names
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(fwrite("0123", 1, 4, other), 4u);
  EXPECT_EQ(fclose(other), 0);
  FILE* f = PlatformFopen("\\App\\x.bin", "wb");
  ASSERT_NE(f, nullptr);
  errno = 0;
  EXPECT_EQ(fwrite("0123456789", 1, 10, f), 5u);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(ferror(f));
  fclose(f);
  EXPECT_EQ(device::Counted().writes, std::vector<std::string>({"\\App\\x.bin"}));
}

TEST_F(DeviceTest, TheNthCreateDirectoryFailsAlone) {
  // Calls: \A, \A\B, \C, \A again (exists: 183), \D through PlatformCreateDirectory.
  const char* folders[] = {"\\A", "\\A\\B", "\\C", "\\A", "\\D"};
  auto run = [&](size_t failing, DWORD code) {
    for (size_t i = 0; i < 5; ++i) {
      SetLastError(0);
      BOOL made = i == 4 ? PlatformCreateDirectory(W(folders[i]).c_str(), 0755)
                         : CreateDirectoryW(W(folders[i]).c_str(), nullptr);
      DWORD wanted = 0;
      if (i + 1 == failing) {
        wanted = code;
      } else if (i == 1 && failing == 1) {
        wanted = ERROR_PATH_NOT_FOUND;  // \A is missing
      } else if (i == 3 && failing != 1) {
        wanted = ERROR_ALREADY_EXISTS;  // made by the first call
      }
      EXPECT_EQ(made, wanted == 0) << folders[i];
      EXPECT_EQ(GetLastError(), wanted) << folders[i];
    }
  };
  run(0, 0);
  EXPECT_EQ(device::Counted().folders,
            std::vector<std::string>({"\\A", "\\A\\B", "\\C", "\\A", "\\D"}));
  for (size_t failing = 1; failing <= 5; ++failing) {
    SCOPED_TRACE(failing);
    Reopen();
    device::Faults faults;
    faults.createDirectoryFailsAt = (int64_t)failing;
    faults.createDirectoryError = failing == 2 ? ERROR_ACCESS_DENIED : 112;
    device::SetFaults(faults);
    run(failing, faults.createDirectoryError);
    EXPECT_EQ(device::Counted().folders.size(), 5u);
    EXPECT_TRUE(testsupport::FileExists(Host("A"))) << "by the first call or the fourth";
    EXPECT_EQ(testsupport::FileExists(Host("A/B")), failing > 2);
    EXPECT_EQ(testsupport::FileExists(Host("C")), failing != 3);
    EXPECT_EQ(testsupport::FileExists(Host("D")), failing != 5);
    EXPECT_TRUE(TranscriptHas("fault: folder " + std::string(folders[failing - 1]) +
                              " not created (" + std::to_string(faults.createDirectoryError) +
                              ")"));
  }
}

bool Opens(const char16_t* path, DWORD access, DWORD disposition) {
  HANDLE h = CreateFileW(path, access, 0, nullptr, disposition, 0, nullptr);
  return h != INVALID_HANDLE_VALUE && CloseHandle(h);
}

// A stream refused for a read-only folder says so in errno too, as the C library would.
bool Streams(const char* path, const char* mode) {
  errno = 0;
  FILE* f = PlatformFopen(path, mode);
  if (f == nullptr) {
    EXPECT_EQ(errno, EACCES);
    return false;
  }
  return fclose(f) == 0;
}

// Every change below a read-only folder fails with 5 and changes nothing; reading, the folder
// itself and a folder beside it whose name begins alike are not affected.
TEST_F(DeviceTest, AReadOnlyFolderRefusesEveryChangeBelowIt) {
  struct Case {
    const char* what;
    const char* refused;         // the path of the fault line, or null when the call succeeds
    DWORD error;                 // the call's last error when it fails
    std::function<bool()> call;  // true when it succeeded
  } cases[] = {
      {"new file", "\\RO\\new.txt", 5,
       [] { return Opens(u"\\RO\\new.txt", GENERIC_WRITE, CREATE_NEW); }},
      {"new file in a folder that does not exist", nullptr, 3,
       [] { return Opens(u"\\RO\\none\\new.txt", GENERIC_WRITE, CREATE_NEW); }},
      {"existing file for writing", "\\RO\\sub\\old.txt", 5,
       [] { return Opens(u"\\ro\\SUB\\old.txt", GENERIC_WRITE, OPEN_EXISTING); }},
      {"existing file for reading", nullptr, 0,
       [] { return Opens(u"\\RO\\sub\\old.txt", GENERIC_READ, OPEN_EXISTING); }},
      {"missing file, opened always for reading", "\\RO\\none.txt", 5,
       [] { return Opens(u"\\RO\\none.txt", GENERIC_READ, OPEN_ALWAYS); }},
      {"stream for writing", "\\RO\\sub\\old.txt", 5,
       [] { return Streams("\\RO\\sub\\old.txt", "ab"); }},
      {"stream for reading", nullptr, 0, [] { return Streams("\\RO\\sub\\old.txt", "rb"); }},
      {"delete", "\\RO\\sub\\old.txt", 5, [] { return DeleteFileW(u"\\RO\\sub\\old.txt") != 0; }},
      {"delete a missing file", nullptr, 2, [] { return DeleteFileW(u"\\RO\\none.txt") != 0; }},
      {"move out", "\\RO\\sub\\old.txt", 5,
       [] { return MoveFileW(u"\\RO\\sub\\old.txt", u"\\Temp\\old.txt") != 0; }},
      {"move in", "\\RO\\in.txt", 5,
       [] { return MoveFileW(u"\\Temp\\t.txt", u"\\RO\\in.txt") != 0; }},
      {"new folder", "\\RO\\new", 5, [] { return CreateDirectoryW(u"\\RO\\new", nullptr) != 0; }},
      {"existing folder", nullptr, 183,
       [] { return CreateDirectoryW(u"\\RO\\sub", nullptr) != 0; }},
      {"remove a folder", "\\RO\\empty", 5, [] { return RemoveDirectoryW(u"\\RO\\empty") != 0; }},
      {"shortcut", "\\RO\\Q.lnk", 5,
       [] {
         std::u16string file = u"\\RO\\Q.lnk", target = u"\\Q.exe";
         return SHCreateShortcut(&file[0], &target[0]) != 0;
       }},
      {"beside it", nullptr, 0, [] { return Opens(u"\\RO2\\new.txt", GENERIC_WRITE, CREATE_NEW); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reopen();
    for (const char* folder : {"RO", "RO/sub", "RO/empty", "RO2"}) {
      ASSERT_EQ(mkdir(Host(folder).c_str(), 0755), 0);
    }
    ASSERT_TRUE(testsupport::WriteFile(Host("RO/sub/old.txt"), std::string("old")));
    ASSERT_TRUE(testsupport::WriteFile(Host("Temp/t.txt"), std::string("t")));
    device::Faults faults;
    faults.readOnlyFolders = {"\\ro"};
    device::SetFaults(faults);
    device::ClearTranscript();
    SetLastError(0);
    bool succeeded = c.call();
    EXPECT_EQ(succeeded, c.error == 0);
    if (!succeeded) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    std::vector<std::string> faultLines;
    for (const std::string& line : device::TranscriptLines()) {
      if (line.rfind("fault:", 0) == 0) faultLines.push_back(line);
    }
    std::vector<std::string> want;
    if (c.refused != nullptr) {
      want.push_back("fault: " + std::string(c.refused) +
                     " not changed: read-only folder \\RO (5)");
    }
    EXPECT_EQ(faultLines, want);
    if (c.refused != nullptr) {
      EXPECT_EQ(testsupport::FolderEntries(Host("RO")), std::vector<std::string>({"empty", "sub"}));
      EXPECT_EQ(testsupport::FolderEntries(Host("RO/sub")), std::vector<std::string>({"old.txt"}));
      EXPECT_EQ(ToString(testsupport::ReadFileOrDie(Host("RO/sub/old.txt"))), "old");
      EXPECT_TRUE(testsupport::FileExists(Host("Temp/t.txt")));
    }
  }
  // The folder itself is not read-only: it can be removed once empty.
  Reopen();
  ASSERT_EQ(mkdir(Host("RO").c_str(), 0755), 0);
  device::Faults faults;
  faults.readOnlyFolders = {"\\RO"};
  device::SetFaults(faults);
  EXPECT_TRUE(RemoveDirectoryW(u"\\RO"));
}

TEST_F(DeviceTest, AMoveThatFailsMovesNothing) {
  ASSERT_TRUE(testsupport::WriteFile(Host("Temp/a.txt"), std::string("a")));
  device::Faults faults;
  faults.moveError = kSharingViolation;
  device::SetFaults(faults);
  EXPECT_FALSE(MoveFileW(u"\\Temp\\a.txt", u"\\Temp\\b.txt"));
  EXPECT_EQ(GetLastError(), kSharingViolation);
  EXPECT_TRUE(TranscriptHas("fault: file \\Temp\\a.txt not moved (32)"));
  EXPECT_TRUE(testsupport::FileExists(Host("Temp/a.txt")));
  EXPECT_FALSE(testsupport::FileExists(Host("Temp/b.txt")));
  device::SetFaults(device::Faults());
  EXPECT_TRUE(MoveFileW(u"\\Temp\\a.txt", u"\\Temp\\b.txt"));
}

}  // namespace
