// Files and folders on the simulated device: device paths below the root, confinement, and the
// Windows results callers rely on.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/host/platform_host/device_fixture.h"

namespace {

using devtest::DeviceTest;
using devtest::U8;
using devtest::W;
using testsupport::ReadFileOrDie;
using testsupport::ToString;

bool WriteVia(const std::string& devicePath, const std::string& data, DWORD disposition = CREATE_ALWAYS) {
  HANDLE h = CreateFileW(W(devicePath).c_str(), GENERIC_WRITE, 0, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(h, data.data(), (DWORD)data.size(), &written, nullptr);
  CloseHandle(h);
  return ok && written == data.size();
}

TEST_F(DeviceTest, FreshDeviceHasTempSpecialFoldersAndCards) {
  for (const char* folder : {"\\Temp", "\\Program Files", "\\Windows\\Start Menu\\Programs",
                             "\\Storage Card"}) {
    EXPECT_EQ(GetFileAttributesW(W(folder).c_str()), FILE_ATTRIBUTE_DIRECTORY) << folder;
  }
  WCHAR temp[MAX_PATH];
  ASSERT_TRUE(PlatformGetTempFolder(temp, MAX_PATH));
  EXPECT_EQ(U8(temp), "\\Temp");
}

struct MappingCase {
  const char* devicePath;
  const char* hostRelative;  // below the root; nullptr when refused
  DWORD error;
};

TEST_F(DeviceTest, DevicePathsMapBelowTheRoot) {
  const MappingCase cases[] = {
      {"\\Program Files\\App\\a.txt", "Program Files/App/a.txt", 0},
      {"/Program Files/App/a.txt", "Program Files/App/a.txt", 0},
      {"\\Program Files/App\\a.txt", "Program Files/App/a.txt", 0},
      {"\\\\Program Files\\\\App\\.\\a.txt", "Program Files/App/a.txt", 0},
      {"Program Files\\App\\a.txt", "Program Files/App/a.txt", 0},  // no current folder
      {"\\Program Files\\App\\..\\b.txt", "Program Files/b.txt", 0},
      {"\\a\\..\\..\\b.txt", nullptr, ERROR_ACCESS_DENIED},
      {"\\..\\b.txt", nullptr, ERROR_ACCESS_DENIED},
      {"..", nullptr, ERROR_ACCESS_DENIED},
      {"\\Temp\\..\\..\\..\\etc\\passwd", nullptr, ERROR_ACCESS_DENIED},
      {"\\a:b", nullptr, ERROR_INVALID_NAME},
      {"\\a\\b?c", nullptr, ERROR_INVALID_NAME},
      {"", nullptr, ERROR_PATH_NOT_FOUND},
  };
  for (const MappingCase& c : cases) {
    SCOPED_TRACE(c.devicePath);
    std::string host;
    bool mapped = device::HostPath(c.devicePath, &host);
    if (c.hostRelative != nullptr) {
      ASSERT_TRUE(mapped);
      EXPECT_EQ(host, device::Root() + "/" + c.hostRelative);
    } else {
      EXPECT_FALSE(mapped);
      SetLastError(0);
      EXPECT_EQ(GetFileAttributesW(W(c.devicePath).c_str()), INVALID_FILE_ATTRIBUTES);
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_FALSE(WriteVia(c.devicePath, "x"));
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_EQ(PlatformFopen(c.devicePath, "wb"), nullptr);
    }
  }
  std::string root;
  ASSERT_TRUE(device::HostPath("\\", &root));
  EXPECT_EQ(root, device::Root());
  EXPECT_EQ(GetFileAttributesW(W("\\").c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(RemoveDirectoryW(W("\\").c_str()));
  EXPECT_FALSE(CreateDirectoryW(W("/").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
}

// FindRefusedNameUnit answers for every path call: a name it refuses fails to be created with
// ERROR_INVALID_NAME and leaves nothing, every other one is created.
TEST_F(DeviceTest, FindRefusedNameUnitSaysWhatCreateFileWRefuses) {
  for (char16_t c = 0; c < 0x80; ++c) {
    if (c == u'\\' || c == u'/') continue;
    std::u16string name = u"\\Temp\\a";
    name += c;  // c == 0 ends the name at "a": the path call sees a name without it
    size_t at = 0;
    bool refused = device::FindRefusedNameUnit(name, &at);
    SCOPED_TRACE((int)c);
    if (c == 0) {
      EXPECT_TRUE(refused);
      continue;
    }
    EXPECT_EQ(refused, c < 0x20 || std::u16string(u"<>:\"|?*").find(c) != std::u16string::npos);
    SetLastError(0);
    HANDLE h = CreateFileW((const WCHAR*)name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (refused) {
      EXPECT_EQ(at, name.size() - 1);
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_NAME);
    } else {
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      CloseHandle(h);
      EXPECT_TRUE(DeleteFileW((const WCHAR*)name.c_str()));
    }
  }
  EXPECT_EQ(testsupport::FolderEntries(Host("Temp")), std::vector<std::string>());
  // Half a surrogate pair is refused; a whole one (U+1F426) is a character like any other.
  size_t at = 0;
  EXPECT_TRUE(device::FindRefusedNameUnit(u"\\Temp\\a\xD83D", &at));
  EXPECT_EQ(at, 7u);
  EXPECT_TRUE(device::FindRefusedNameUnit(u"\\Temp\\\xDC26" u"b", &at));
  EXPECT_EQ(at, 6u);
  EXPECT_FALSE(device::FindRefusedNameUnit(u"\\Temp\\\xD83D\xDC26", &at));
  EXPECT_TRUE(WriteVia("\\Temp\\\xF0\x9F\x90\xA6", "bird"));
}

// A name longer than the host's folders hold fails with ERROR_FILENAME_EXCED_RANGE, as
// FindNameTooLongForHost says; one of exactly kMaxHostNameBytes is created.
TEST_F(DeviceTest, NamesLongerThanTheHostHoldsAreRefused) {
  const std::string e = "\xC3\xA9";  // two bytes of UTF-8, one UTF-16 unit
  for (size_t bytes : {device::kMaxHostNameBytes - 1, device::kMaxHostNameBytes,
                       device::kMaxHostNameBytes + 1}) {
    SCOPED_TRACE(bytes);
    std::string name;
    while (name.size() + 2 <= bytes) name += e;
    if (name.size() < bytes) name += "a";
    std::u16string path = W("\\Temp\\" + name);
    std::u16string found;
    bool tooLong = device::FindNameTooLongForHost(path, &found);
    EXPECT_EQ(tooLong, bytes > device::kMaxHostNameBytes);
    SetLastError(0);
    bool written = WriteVia("\\Temp\\" + name, "x");
    EXPECT_EQ(written, !tooLong);
    if (tooLong) {
      EXPECT_EQ(found, W(name));
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILENAME_EXCED_RANGE);
      EXPECT_FALSE(CreateDirectoryW((const WCHAR*)path.c_str(), nullptr));
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILENAME_EXCED_RANGE);
    }
  }
}

TEST_F(DeviceTest, TheSameFileByEveryRoute) {
  ASSERT_TRUE(CreateDirectoryW(W("\\Program Files\\App").c_str(), nullptr));
  ASSERT_TRUE(WriteVia("\\Program Files\\App\\a.txt", "written by CreateFileW"));
  FILE* f = PlatformFopen("/Program Files/App/a.txt", "rb");
  ASSERT_NE(f, nullptr);
  char buf[64] = {};
  size_t n = fread(buf, 1, sizeof buf, f);
  fclose(f);
  EXPECT_EQ(std::string(buf, n), "written by CreateFileW");
  EXPECT_EQ(ToString(ReadFileOrDie(Host("Program Files/App/a.txt"))), "written by CreateFileW");
  f = PlatformWfopen(W("\\Program Files\\App\\b.txt").c_str(), u"wb");
  ASSERT_NE(f, nullptr);
  fputs("by stream", f);
  fclose(f);
  EXPECT_TRUE(DeleteFileW(W("\\Program Files/App/b.txt").c_str()));
  EXPECT_FALSE(testsupport::FileExists(Host("Program Files/App/b.txt")));
}

// Symbolic links inside the root: followed while they stay inside, refused when they lead out.
TEST_F(DeviceTest, SymlinksCannotLeadOutOfTheRoot) {
  std::string outside = dir_.Join("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0777), 0);
  testsupport::WriteFile(outside + "/secret.txt", std::string("keep"));
  ASSERT_EQ(symlink(outside.c_str(), Host("out").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/secret.txt").c_str(), Host("Temp/link.txt").c_str()), 0);
  ASSERT_EQ(symlink((dir_.Join("device") + "/Temp").c_str(), Host("tmp").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", Host("dangling").c_str()), 0);

  const char* refused[] = {"\\out\\new.txt", "\\out\\secret.txt", "\\Temp\\link.txt",
                           "\\dangling", "\\out"};
  for (const char* path : refused) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(WriteVia(path, "overwritten"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(PlatformFopen(path, "wb"), nullptr);
    EXPECT_EQ(PlatformFopen(path, "rb"), nullptr);
    EXPECT_FALSE(DeleteFileW(W(path).c_str()));
    EXPECT_FALSE(CreateDirectoryW(W(std::string(path) + "\\d").c_str(), nullptr));
    EXPECT_FALSE(MoveFileW(W("\\Temp\\none").c_str(), W(path).c_str()));
  }
  EXPECT_EQ(ToString(ReadFileOrDie(outside + "/secret.txt")), "keep");
  EXPECT_FALSE(testsupport::FileExists(outside + "/new.txt"));
  EXPECT_FALSE(testsupport::FileExists(outside + "/d"));

  // A link that stays inside the root works like the folder it names.
  ASSERT_TRUE(WriteVia("\\tmp\\inside.txt", "ok"));
  EXPECT_EQ(ToString(ReadFileOrDie(Host("Temp/inside.txt"))), "ok");
}

struct CreateCase {
  const char* name;
  bool exists;
  DWORD disposition;
  bool opens;
  DWORD lastError;
};

TEST_F(DeviceTest, CreateFileDispositions) {
  const CreateCase cases[] = {
      {"new on missing", false, CREATE_NEW, true, 0},
      {"new on existing", true, CREATE_NEW, false, ERROR_FILE_EXISTS},
      {"always on missing", false, CREATE_ALWAYS, true, 0},
      {"always on existing", true, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS},
      {"existing on missing", false, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND},
      {"existing on existing", true, OPEN_EXISTING, true, 0},
      {"open always on existing", true, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS},
      {"truncate on existing", true, TRUNCATE_EXISTING, true, 0},
  };
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileW(W("\\Temp\\f").c_str());
    if (c.exists) {
      ASSERT_TRUE(WriteVia("\\Temp\\f", "old"));
    }
    HANDLE h = CreateFileW(W("\\Temp\\f").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           c.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(GetLastError(), c.lastError);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  // A missing folder on the way is "path not found"; a folder is not a file.
  EXPECT_EQ(CreateFileW(W("\\No\\Such\\f").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(CreateFileW(W("\\Temp").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
}

TEST_F(DeviceTest, ReadsSeeksAndSizes) {
  ASSERT_TRUE(WriteVia("\\Temp\\r", "0123456789"));
  HANDLE h = CreateFileW(W("\\Temp\\r").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(h, nullptr), 10u);
  EXPECT_EQ(SetFilePointer(h, 7, nullptr, FILE_BEGIN), 7u);
  char buf[8];
  DWORD got = 99;
  EXPECT_TRUE(ReadFile(h, buf, 8, &got, nullptr));  // end of file: success, short count
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(std::string(buf, got), "789");
  EXPECT_TRUE(ReadFile(h, buf, 8, &got, nullptr));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), 131u);  // ERROR_NEGATIVE_SEEK
  EXPECT_FALSE(WriteFile(h, "x", 1, &got, nullptr));  // opened for reading only
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReadFile(h, buf, 1, &got, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

struct FolderCase {
  const char* name;
  BOOL (*op)(const std::u16string&);
  const char* path;
  BOOL result;
  DWORD error;
};

TEST_F(DeviceTest, FolderAndDeleteResults) {
  ASSERT_TRUE(CreateDirectoryW(W("\\Full").c_str(), nullptr));
  ASSERT_TRUE(WriteVia("\\Full\\f", "x"));
  auto mkdirOp = [](const std::u16string& p) { return CreateDirectoryW(p.c_str(), nullptr); };
  auto rmdirOp = [](const std::u16string& p) { return RemoveDirectoryW(p.c_str()); };
  auto delOp = [](const std::u16string& p) { return DeleteFileW(p.c_str()); };
  const FolderCase cases[] = {
      {"make existing", mkdirOp, "\\Full", FALSE, ERROR_ALREADY_EXISTS},
      {"make below missing", mkdirOp, "\\No\\Such", FALSE, ERROR_PATH_NOT_FOUND},
      {"make new", mkdirOp, "\\Empty", TRUE, 0},
      {"remove full", rmdirOp, "\\Full", FALSE, ERROR_DIR_NOT_EMPTY},
      {"remove a file", rmdirOp, "\\Full\\f", FALSE, 267},
      {"remove missing", rmdirOp, "\\Gone", FALSE, ERROR_FILE_NOT_FOUND},
      {"remove empty", rmdirOp, "\\Empty", TRUE, 0},
      {"delete a folder", delOp, "\\Full", FALSE, ERROR_ACCESS_DENIED},
      {"delete missing", delOp, "\\Full\\g", FALSE, ERROR_FILE_NOT_FOUND},
      {"delete below missing", delOp, "\\No\\g", FALSE, ERROR_PATH_NOT_FOUND},
      {"delete a file", delOp, "\\Full\\f", TRUE, 0},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_EQ(c.op(W(c.path)), c.result);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(GetFileAttributesW(W("\\Full\\f").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(W("\\No\\f").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
}

// A folder made with a mode gets that mode (less the umask, as mkdir(2) gives it); one made by
// CreateDirectoryW the host's usual 0777 less the umask.
TEST_F(DeviceTest, FoldersGetTheModeTheyAreMadeWith) {
  mode_t saved = umask(0);
  BOOL withMode = PlatformCreateDirectory(W("\\Program Files\\App").c_str(), 0755);
  BOOL plain = CreateDirectoryW(W("\\Program Files\\Plain").c_str(), nullptr);
  BOOL again = PlatformCreateDirectory(W("\\PROGRAM FILES\\APP").c_str(), 0755);
  DWORD againError = GetLastError();
  umask(saved);
  ASSERT_TRUE(withMode);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(again);
  EXPECT_EQ(againError, (DWORD)ERROR_ALREADY_EXISTS);
  struct stat st;
  ASSERT_EQ(stat(Host("Program Files/App").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(stat(Host("Program Files/Plain").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0777u);
  EXPECT_TRUE(TranscriptHas("folder created \\Program Files\\App"));
}

TEST_F(DeviceTest, MoveNeverReplaces) {
  ASSERT_TRUE(CreateDirectoryW(W("\\App").c_str(), nullptr));
  ASSERT_TRUE(WriteVia("\\setup.ini", "new"));
  ASSERT_TRUE(WriteVia("\\App\\setup.ini", "old"));
  EXPECT_FALSE(MoveFileW(W("\\setup.ini").c_str(), W("\\App\\setup.ini").c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ToString(ReadFileOrDie(Host("App/setup.ini"))), "old");
  EXPECT_EQ(ToString(ReadFileOrDie(Host("setup.ini"))), "new");

  ASSERT_TRUE(DeleteFileW(W("\\App\\setup.ini").c_str()));
  EXPECT_TRUE(MoveFileW(W("\\setup.ini").c_str(), W("/App/setup.ini").c_str()));
  EXPECT_EQ(ToString(ReadFileOrDie(Host("App/setup.ini"))), "new");
  EXPECT_FALSE(testsupport::FileExists(Host("setup.ini")));

  EXPECT_FALSE(MoveFileW(W("\\setup.ini").c_str(), W("\\App\\x").c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(MoveFileW(W("\\App\\setup.ini").c_str(), W("\\No\\x").c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  // A folder in the way is not replaced either.
  ASSERT_TRUE(CreateDirectoryW(W("\\Dir").c_str(), nullptr));
  EXPECT_FALSE(MoveFileW(W("\\App\\setup.ini").c_str(), W("\\Dir").c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
}

TEST_F(DeviceTest, SuccessLeavesTheLastErrorAlone) {
  // Callers log the last error after clean-up calls that succeed; those must not reset it.
  ASSERT_TRUE(WriteVia("\\Temp\\a", "x"));
  SetLastError(193);
  ASSERT_TRUE(CreateDirectoryW(W("\\Temp\\d").c_str(), nullptr));
  ASSERT_TRUE(DeleteFileW(W("\\Temp\\a").c_str()));
  ASSERT_TRUE(RemoveDirectoryW(W("\\Temp\\d").c_str()));
  EXPECT_EQ(GetLastError(), 193u);
}

TEST_F(DeviceTest, ChangesAreRecordedWithDevicePaths) {
  device::ClearTranscript();
  ASSERT_TRUE(CreateDirectoryW(W("/App").c_str(), nullptr));
  ASSERT_TRUE(WriteVia("\\App\\a.txt", "x"));
  ASSERT_TRUE(WriteVia("\\App\\a.txt", "again"));  // replaced, not created
  FILE* f = PlatformFopen("/App/b.txt", "wb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  ASSERT_TRUE(MoveFileW(W("\\App\\a.txt").c_str(), W("\\App\\c.txt").c_str()));
  ASSERT_TRUE(DeleteFileW(W("\\App\\b.txt").c_str()));
  ASSERT_TRUE(DeleteFileW(W("\\App\\c.txt").c_str()));
  ASSERT_TRUE(RemoveDirectoryW(W("\\App").c_str()));
  EXPECT_EQ(device::TranscriptLines(),
            (std::vector<std::string>{"folder created \\App", "file created \\App\\a.txt",
                                      "file created \\App\\b.txt",
                                      "file moved \\App\\a.txt -> \\App\\c.txt",
                                      "file deleted \\App\\b.txt", "file deleted \\App\\c.txt",
                                      "folder removed \\App"}));
}

std::string ReadVia(const std::string& devicePath) {
  HANDLE h = CreateFileW(W(devicePath).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<" + std::to_string(GetLastError()) + ">";
  char buf[256];
  DWORD got = 0;
  ReadFile(h, buf, sizeof buf, &got, nullptr);
  CloseHandle(h);
  return std::string(buf, got);
}

// Names are case-insensitive and case-preserving: a name in another case names the existing
// file or folder, whose spelling stays; a new one gets the spelling it is made with.
TEST_F(DeviceTest, NamesIgnoreCaseAndKeepTheirSpelling) {
  ASSERT_TRUE(CreateDirectoryW(W("\\Program Files\\Tidepool").c_str(), nullptr));
  ASSERT_TRUE(WriteVia("\\PROGRAM FILES\\tidepool\\Readme.TXT", "tides"));
  EXPECT_EQ(ToString(ReadFileOrDie(Host("Program Files/Tidepool/Readme.TXT"))), "tides");
  EXPECT_EQ(ReadVia("\\program files\\TIDEPOOL\\readme.txt"), "tides");
  FILE* f = PlatformFopen("/Program files/TidePool/README.txt", "rb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  f = PlatformWfopen(W("\\program FILES\\tidepool\\rEADME.tXT").c_str(), u"rb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EQ(GetFileAttributesW(W("\\PROGRAM FILES\\TIDEPOOL").c_str()), FILE_ATTRIBUTE_DIRECTORY);

  // Existing in another case counts as existing.
  EXPECT_FALSE(CreateDirectoryW(W("\\program files\\TIDEPOOL").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(WriteVia("\\Program Files\\Tidepool\\README.TXT", "x", CREATE_NEW));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_EXISTS);
  // Replacing keeps the spelling; deleting and making again takes the new one.
  ASSERT_TRUE(WriteVia("\\Program Files\\Tidepool\\README.TXT", "again"));
  EXPECT_EQ(ToString(ReadFileOrDie(Host("Program Files/Tidepool/Readme.TXT"))), "again");
  ASSERT_TRUE(DeleteFileW(W("\\Program Files\\Tidepool\\readme.txt").c_str()));
  ASSERT_TRUE(WriteVia("\\Program Files\\Tidepool\\README.TXT", "new"));
  EXPECT_EQ(ToString(ReadFileOrDie(Host("Program Files/Tidepool/README.TXT"))), "new");
  EXPECT_FALSE(testsupport::FileExists(Host("Program Files/Tidepool/Readme.TXT")));

  // A move never replaces, in whatever case the target is named; a move onto itself in another
  // case gives it that spelling.
  ASSERT_TRUE(WriteVia("\\Program Files\\setup.ini", "second"));
  ASSERT_TRUE(WriteVia("\\Program Files\\Tidepool\\Setup.INI", "first"));
  EXPECT_FALSE(MoveFileW(W("\\Program Files\\setup.ini").c_str(),
                         W("\\Program Files\\TIDEPOOL\\setup.ini").c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadVia("\\Program Files\\Tidepool\\setup.ini"), "first");
  EXPECT_TRUE(MoveFileW(W("\\Program Files\\Tidepool\\Setup.INI").c_str(),
                        W("\\Program Files\\tidepool\\setup.ini").c_str()));
  EXPECT_EQ(ToString(ReadFileOrDie(Host("Program Files/Tidepool/setup.ini"))), "first");
  EXPECT_FALSE(testsupport::FileExists(Host("Program Files/Tidepool/Setup.INI")));
  EXPECT_FALSE(MoveFileW(W("\\Program Files\\Tidepool\\setup.ini").c_str(),
                         W("\\Program Files\\Tidepool\\setup.ini").c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);

  // Transcript lines name what the device holds.
  device::ClearTranscript();
  ASSERT_TRUE(WriteVia("\\PROGRAM FILES\\TIDEPOOL\\Notes.txt", "n"));
  EXPECT_TRUE(TranscriptHas("file created \\Program Files\\Tidepool\\Notes.txt")) << device::Transcript();
}

struct CaseFoldCase {
  const char* made;   // UTF-8, as created
  const char* asked;  // UTF-8, as looked up
  bool same;
};

// Names compare unit by unit after Unicode's simple upper-case mapping, as Windows compares them:
// no locale, no normalisation, no folding beyond the Basic Multilingual Plane.
TEST_F(DeviceTest, NamesCompareAsWindowsComparesThem) {
  const CaseFoldCase cases[] = {
      {"caf\xC3\xA9", "CAF\xC3\x89", true},                 // é É
      {"\xD0\xB6\xD1\x83\xD0\xBA", "\xD0\x96\xD0\xA3\xD0\x9A", true},  // жук ЖУК
      {"\xCF\x83\xCF\x82", "\xCE\xA3\xCE\xA3", true},  // σς ΣΣ
      {"\xEF\xBD\x81", "\xEF\xBC\xA1", true},            // full-width a A
      {"stra\xC3\x9F" "e", "STRASSE", false},                 // ß has no one-unit capital
      {"e\xCC\x81", "\xC3\xA9", false},                    // e + combining acute is not é
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80", false},  // Deseret: beyond the BMP
  };
  int n = 0;
  for (const CaseFoldCase& c : cases) {
    SCOPED_TRACE(c.made);
    std::string folder = "\\Fold" + std::to_string(n++);
    ASSERT_TRUE(CreateDirectoryW(W(folder).c_str(), nullptr));
    ASSERT_TRUE(WriteVia(folder + "\\" + c.made, "made"));
    EXPECT_EQ(ReadVia(folder + "\\" + c.asked) == "made", c.same);
  }
}

// Host folders may hold names that differ in case only (made beside the device): a device path
// names the one of its own spelling, else the first of them in byte order.
TEST_F(DeviceTest, NamesThatDifferInCaseOnlyOnTheHost) {
  ASSERT_EQ(mkdir(Host("Two").c_str(), 0755), 0);
  ASSERT_TRUE(testsupport::WriteFile(Host("Two/readme"), std::string("lower")));
  ASSERT_TRUE(testsupport::WriteFile(Host("Two/README"), std::string("upper")));
  ASSERT_TRUE(testsupport::WriteFile(Host("Two/ReadMe"), std::string("mixed")));
  EXPECT_EQ(ReadVia("\\Two\\readme"), "lower");
  EXPECT_EQ(ReadVia("\\Two\\ReadMe"), "mixed");
  EXPECT_EQ(ReadVia("\\two\\READMe"), "upper");  // "README" < "ReadMe" < "readme"
  ASSERT_EQ(unlink(Host("Two/README").c_str()), 0);
  EXPECT_EQ(ReadVia("\\two\\READMe"), "mixed");
}

// What others do to the device's folders is seen at once: files made, removed and renamed
// beside the device, and folders moved away and made again under the same name.
TEST_F(DeviceTest, ChangesMadeBesideTheDeviceAreSeen) {
  ASSERT_EQ(mkdir(Host("A").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Host("A/B").c_str(), 0755), 0);
  ASSERT_TRUE(testsupport::WriteFile(Host("A/B/f"), std::string("f")));
  EXPECT_EQ(ReadVia("\\a\\b\\F"), "f");
  EXPECT_EQ(ReadVia("\\a\\b\\LATE"), "<2>");

  ASSERT_TRUE(testsupport::WriteFile(Host("A/B/Late"), std::string("late")));
  EXPECT_EQ(ReadVia("\\a\\b\\LATE"), "late");
  ASSERT_EQ(rename(Host("A/B/Late").c_str(), Host("A/B/Later").c_str()), 0);
  EXPECT_EQ(ReadVia("\\a\\b\\LATE"), "<2>");
  EXPECT_EQ(ReadVia("\\a\\b\\LATER"), "late");
  ASSERT_EQ(unlink(Host("A/B/Later").c_str()), 0);
  EXPECT_EQ(ReadVia("\\a\\b\\LATER"), "<2>");

  ASSERT_EQ(rename(Host("A").c_str(), Host("Moved").c_str()), 0);
  ASSERT_EQ(mkdir(Host("A").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Host("A/B").c_str(), 0755), 0);
  ASSERT_TRUE(testsupport::WriteFile(Host("A/B/g"), std::string("g")));
  EXPECT_EQ(ReadVia("\\a\\b\\F"), "<2>");
  EXPECT_EQ(ReadVia("\\a\\b\\G"), "g");
  EXPECT_EQ(ReadVia("\\MOVED\\B\\F"), "f");
}

// The device keeps what it has seen of each folder (names, and whether each is a folder, a link
// or a file) and answers existence from it; whatever is done beside it must still be seen at
// once: a folder replaced by a file and back, files made and removed, a folder replaced by a link
// that leads out of the root, a folder whose attributes change.
TEST_F(DeviceTest, WhatTheDeviceKeptOfAFolderFollowsChangesBesideIt) {
  ASSERT_TRUE(CreateDirectoryW(W("\\Kept").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(W("\\Kept\\Sub").c_str(), nullptr));
  EXPECT_EQ(GetFileAttributesW(W("\\kept\\sub").c_str()), FILE_ATTRIBUTE_DIRECTORY);

  // The folder replaced by a file.
  ASSERT_EQ(rmdir(Host("Kept/Sub").c_str()), 0);
  ASSERT_TRUE(testsupport::WriteFile(Host("Kept/Sub"), std::string("file")));
  EXPECT_EQ(GetFileAttributesW(W("\\kept\\sub").c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadVia("\\KEPT\\SUB"), "file");
  EXPECT_EQ(GetFileAttributesW(W("\\Kept\\Sub\\x").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(DeleteFileW(W("\\Kept\\Sub\\x").c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(CreateDirectoryW(W("\\Kept\\Sub\\x").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);

  // And back: a folder, which DeleteFileW refuses; a file made in it beside the device is there
  // to read and to delete, and one removed beside it is gone.
  ASSERT_EQ(unlink(Host("Kept/Sub").c_str()), 0);
  ASSERT_EQ(mkdir(Host("Kept/Sub").c_str(), 0755), 0);
  EXPECT_FALSE(DeleteFileW(W("\\Kept\\Sub").c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetFileAttributesW(W("\\Kept\\Sub").c_str()), FILE_ATTRIBUTE_DIRECTORY);
  ASSERT_TRUE(testsupport::WriteFile(Host("Kept/Sub/Made"), std::string("made")));
  EXPECT_FALSE(WriteVia("\\Kept\\Sub\\made", "x", CREATE_NEW));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_EXISTS);
  EXPECT_TRUE(DeleteFileW(W("\\KEPT\\SUB\\MADE").c_str()));
  EXPECT_FALSE(testsupport::FileExists(Host("Kept/Sub/Made")));
  ASSERT_TRUE(testsupport::WriteFile(Host("Kept/Sub/Gone"), std::string("gone")));
  EXPECT_EQ(ReadVia("\\Kept\\Sub\\gone"), "gone");
  ASSERT_EQ(unlink(Host("Kept/Sub/Gone").c_str()), 0);
  EXPECT_FALSE(DeleteFileW(W("\\Kept\\Sub\\Gone").c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  FILE* f = PlatformFopen("\\Kept\\Sub\\Gone", "rb");
  EXPECT_EQ(f, nullptr);
  if (f != nullptr) fclose(f);

  // A folder whose attributes change is read again, and still seen as it is.
  ASSERT_EQ(chmod(Host("Kept/Sub").c_str(), 0700), 0);
  ASSERT_TRUE(testsupport::WriteFile(Host("Kept/Sub/After"), std::string("after")));
  EXPECT_EQ(ReadVia("\\Kept\\Sub\\AFTER"), "after");

  // A file replaced in one rename by a link that leads out of the root, and the folder replaced
  // by one: refused, as any such link.
  std::string outside = dir_.Join("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0777), 0);
  ASSERT_TRUE(testsupport::WriteFile(outside + "/secret.txt", std::string("keep")));
  ASSERT_TRUE(WriteVia("\\Kept\\Doc.txt", "doc"));
  EXPECT_EQ(ReadVia("\\Kept\\doc.txt"), "doc");
  ASSERT_EQ(symlink((outside + "/secret.txt").c_str(), Host("Kept/link").c_str()), 0);
  ASSERT_EQ(rename(Host("Kept/link").c_str(), Host("Kept/Doc.txt").c_str()), 0);
  EXPECT_EQ(ReadVia("\\Kept\\doc.txt"), "<5>");
  EXPECT_FALSE(WriteVia("\\Kept\\Doc.txt", "overwritten"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_EQ(ToString(ReadFileOrDie(outside + "/secret.txt")), "keep");
  testsupport::RemoveTree(Host("Kept/Sub"));
  ASSERT_EQ(symlink(outside.c_str(), Host("Kept/Sub").c_str()), 0);
  EXPECT_FALSE(WriteVia("\\Kept\\Sub\\new.txt", "x"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_FALSE(CreateDirectoryW(W("\\Kept\\SUB\\d").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_EQ(testsupport::FolderEntries(outside), std::vector<std::string>{"secret.txt"});
}

// Device streams are buffered by the device's own means; they must read, seek and write as the
// C library's own streams do. Each step runs on a device stream and on a plain stream of the same
// host file, and both must give the same results.
TEST_F(DeviceTest, DeviceStreamsBehaveAsPlainStreams) {
  const size_t kSize = 200000;  // more than the device's stream buffer, three times
  testsupport::Bytes content = testsupport::PseudoRandom(kSize, 3);
  ASSERT_TRUE(testsupport::WriteFile(Host("Temp/data.bin"), content));
  FILE* device = PlatformFopen("\\Temp\\data.bin", "rb");
  FILE* plain = fopen(Host("Temp/data.bin").c_str(), "rb");
  ASSERT_NE(device, nullptr);
  ASSERT_NE(plain, nullptr);
  struct Step {
    const char* what;
    long seek;    // with `whence`; 0 with whence -1: no seek
    int whence;
    size_t read;  // bytes asked for after the seek
  };
  const Step steps[] = {
      {"read a piece", 0, -1, 4095},
      {"to a local header", 100, SEEK_SET, 30},
      {"on to its data", 50, SEEK_CUR, 4095},
      {"far on, across the buffer", 70000, SEEK_CUR, 70000},
      {"back", -150000, SEEK_CUR, 10},
      {"near the end", -10, SEEK_END, 20},
      {"at the end", 0, SEEK_END, 1},
      {"past the end", 5, SEEK_END, 4},
      {"before the start", -1, SEEK_SET, 1},
      {"the start", 0, SEEK_SET, 3},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.whence >= 0) {
      int d = fseek(device, step.seek, step.whence);
      int p = fseek(plain, step.seek, step.whence);
      EXPECT_EQ(d, p);
    }
    EXPECT_EQ(ftell(device), ftell(plain));
    std::string d(step.read, '\0'), p(step.read, '\0');
    size_t dn = fread(&d[0], 1, step.read, device);
    size_t pn = fread(&p[0], 1, step.read, plain);
    ASSERT_EQ(dn, pn);
    EXPECT_EQ(d.substr(0, dn), p.substr(0, pn));
    EXPECT_EQ(feof(device) != 0, feof(plain) != 0);
    EXPECT_EQ(ftell(device), ftell(plain));
    clearerr(device);
    clearerr(plain);
  }
  fclose(device);
  fclose(plain);

  // Written in pieces and read back through the same stream; complete once closed.
  FILE* out = PlatformFopen("\\Temp\\out.bin", "w+b");
  ASSERT_NE(out, nullptr);
  for (size_t at = 0; at < kSize; at += 4095) {
    size_t n = kSize - at < 4095 ? kSize - at : 4095;
    ASSERT_EQ(fwrite(&content[at], 1, n, out), n);
  }
  EXPECT_EQ(ftell(out), (long)kSize);
  ASSERT_EQ(fseek(out, 1000, SEEK_SET), 0);
  char back[16];
  ASSERT_EQ(fread(back, 1, sizeof back, out), sizeof back);
  EXPECT_EQ(std::string(back, sizeof back), std::string((const char*)&content[1000], sizeof back));
  EXPECT_EQ(fclose(out), 0);
  EXPECT_EQ(ReadFileOrDie(Host("Temp/out.bin")), content);

  // A pipe has no positions to read at: it is read as it comes.
  ASSERT_EQ(mkfifo(Host("Temp/pipe").c_str(), 0600), 0);
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    int fd = open(Host("Temp/pipe").c_str(), O_WRONLY);
    bool ok = fd >= 0 && write(fd, "piped", 5) == 5;
    _exit(ok && close(fd) == 0 ? 0 : 1);
  }
  FILE* pipe = PlatformFopen("\\Temp\\pipe", "rb");
  ASSERT_NE(pipe, nullptr);
  char piped[16];
  EXPECT_EQ(std::string(piped, fread(piped, 1, sizeof piped, pipe)), "piped");
  fclose(pipe);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_EQ(status, 0);
}

// The case rule changes nothing of the confinement: a link in any case that leads out is refused.
TEST_F(DeviceTest, NamesInAnotherCaseStayConfined) {
  std::string outside = dir_.Join("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0777), 0);
  ASSERT_EQ(symlink(outside.c_str(), Host("Out").c_str()), 0);
  for (const char* path : {"\\OUT\\new.txt", "\\out\\new.txt", "\\temp\\..\\..\\x"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(WriteVia(path, "x"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  }
  EXPECT_FALSE(testsupport::FileExists(outside + "/new.txt"));
}

TEST(HostPathsWithoutDevice, BackslashesReadAsSlashes) {
  testsupport::TempDir dir;
  std::string mixed = dir.Path() + "\\sub";
  ASSERT_TRUE(CreateDirectoryW(W(mixed).c_str(), nullptr));
  EXPECT_EQ(GetFileAttributesW(W(dir.Path() + "/sub").c_str()), FILE_ATTRIBUTE_DIRECTORY);
  FILE* f = PlatformFopen((dir.Path() + "\\sub\\a.txt").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("hello", f);
  fclose(f);
  EXPECT_EQ(ToString(ReadFileOrDie(dir.Join("sub/a.txt"))), "hello");
  WCHAR temp[MAX_PATH];
  ASSERT_TRUE(PlatformGetTempFolder(temp, MAX_PATH));
  EXPECT_EQ(GetFileAttributesW(temp), FILE_ATTRIBUTE_DIRECTORY);
  WCHAR tiny[2];
  EXPECT_FALSE(PlatformGetTempFolder(tiny, 2));
  EXPECT_EQ(tiny[0], 0);
}

}  // namespace
