// Shell and device services (special folders, shortcuts, storage cards) and the injected faults,
// each of which must give the Windows code a caller would see.
#include <sys/stat.h>
#include <unistd.h>

#include "tests/host/platform_host/device_fixture.h"

namespace {

using devtest::DeviceTest;
using devtest::U8;
using devtest::W;
using testsupport::ToString;

// Checks the shell calls of the device, then the faults that tests can switch on. The first half
// compares what a call returns with the files on the host and the transcript. For the second half
// a device::Faults is filled in and handed to SetFaults, after which the ordinary calls fail as
// chosen. Write limits count bytes over several calls, and a path or value name narrows a fault to
// part of the device. Settings such as cards and folder names are fixed when a device is opened,
// so tests that change them close the fixture's device first.
TEST_F(DeviceTest, SpecialFolders) {
  WCHAR path[MAX_PATH];
  ASSERT_TRUE(SHGetSpecialFolderPath(nullptr, path, CSIDL_PROGRAM_FILES, FALSE));
  EXPECT_EQ(U8(path), "\\Program Files");
  ASSERT_TRUE(SHGetSpecialFolderPath(nullptr, path, CSIDL_PROGRAMS, FALSE));
  EXPECT_EQ(U8(path), "\\Windows\\Start Menu\\Programs");
  EXPECT_FALSE(SHGetSpecialFolderPath(nullptr, path, 0x1234, FALSE));
  // An unknown folder number fails and also empties the buffer, so the path of the call before
  // cannot be taken for its answer.
  EXPECT_EQ(path[0], 0);

  // Configured names are reported as given and never created; an empty one fails.
  device::Close();
  device::Settings settings;
  settings.programFiles = "\\Programme";
  settings.programs = "";
  settings.createSpecialFolders = false;
  OpenDevice(settings);
  // The last argument asks for the folder to be created, but createSpecialFolders is off, so the
  // path is reported while the folder stays absent.
  ASSERT_TRUE(SHGetSpecialFolderPath(nullptr, path, CSIDL_PROGRAM_FILES, TRUE));
  EXPECT_EQ(U8(path), "\\Programme");
  EXPECT_EQ(GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(SHGetSpecialFolderPath(nullptr, path, CSIDL_PROGRAMS, FALSE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  // The first 2 is the value of CSIDL_PROGRAMS, and the one in brackets is the error code.
  EXPECT_TRUE(TranscriptHas("fault: special folder 2 not reported (2)"));
}

TEST_F(DeviceTest, ShortcutsInTheWindowsCeForm) {
  std::u16string file = u"\\Windows\\Start Menu\\Programs\\Quenlo.lnk";
  std::u16string target = u"\"\\Program Files\\Quenlo\\Quenlo.exe\"";
  // Both parameters are writable pointers, hence &file[0] on a local string.
  ASSERT_TRUE(SHCreateShortcut(&file[0], &target[0]));
  // The number before # is the length of the target with its quotes: 34 characters here.
  EXPECT_EQ(ToString(testsupport::ReadFileOrDie(Host("Windows/Start Menu/Programs/Quenlo.lnk"))),
            "34#\"\\Program Files\\Quenlo\\Quenlo.exe\"");
  EXPECT_TRUE(TranscriptHas("shortcut \\Windows\\Start Menu\\Programs\\Quenlo.lnk -> "
                            "34#\"\\Program Files\\Quenlo\\Quenlo.exe\""));
  // The length counts characters, not bytes.
  std::u16string accented = u"\"\\A\\Qu\u00e9nlo.exe\"";
  // The same file is written again and the new text replaces the old. The target has 15 characters
  // but 16 bytes, as the accented letter takes two in UTF-8.
  ASSERT_TRUE(SHCreateShortcut(&file[0], &accented[0]));
  EXPECT_EQ(ToString(testsupport::ReadFileOrDie(Host("Windows/Start Menu/Programs/Quenlo.lnk"))),
            "15#\"\\A\\Qu\xC3\xA9nlo.exe\"");
  std::u16string missing = u"\\No Such Folder\\Quenlo.lnk";
  EXPECT_FALSE(SHCreateShortcut(&missing[0], &target[0]));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(testsupport::FileExists(Host("No Such Folder")));
}

// The first call already delivers a card, so the name is taken before the next one is asked for.
// Without any card the list is empty.
std::vector<std::string> Cards() {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFlashCard(&data);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(U8(data.cFileName));
  } while (FindNextFlashCard(search, &data));
  return names;
}

TEST_F(DeviceTest, StorageCardsInTheOrderGiven) {
  device::Close();
  device::Settings settings;
  settings.storageCards = {"SD Card", "Storage Card", "CF"};
  OpenDevice(settings);
  EXPECT_EQ(Cards(), (std::vector<std::string>{"SD Card", "Storage Card", "CF"}));
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFlashCard(&data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_TRUE((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  // Three cards are set up. The first came with the search handle, so two more calls succeed and
  // the third ends the search.
  EXPECT_TRUE(FindNextFlashCard(search, &data));
  EXPECT_TRUE(FindNextFlashCard(search, &data));
  EXPECT_FALSE(FindNextFlashCard(search, &data));
  EXPECT_EQ(GetLastError(), 18u);  // ERROR_NO_MORE_FILES
  // A card taken out (its folder gone) is not reported.
  ASSERT_EQ(rmdir(Host("Storage Card").c_str()), 0);
  // The remaining cards keep their order, and the missing one in the middle does not end the
  // search early.
  EXPECT_EQ(Cards(), (std::vector<std::string>{"SD Card", "CF"}));
}

TEST(HostShellSettings, CardsAreFolderNamesOfTheRoot) {
  testsupport::TempDir dir;
  // A card has to be a single folder name directly below the root. The cases try both separators,
  // the parent folder, an empty name and a colon.
  for (const char* bad : {"a\\b", "a/b", "..", "", "x:y"}) {
    SCOPED_TRACE(bad);
    device::Settings settings;
    settings.root = dir.Join("device");
    settings.storageCards = {bad};
    std::string error;
    EXPECT_FALSE(device::Open(settings, &error));
    EXPECT_NE(error.find("storage card"), std::string::npos) << error;
    EXPECT_FALSE(device::IsOpen());
  }
}

// A plain TEST opens no device, and the search must then fail cleanly instead of relying on one.
TEST(HostShellWithoutDevice, NoStorageCard) {
  WIN32_FIND_DATAW data;
  EXPECT_EQ(FindFirstFlashCard(&data), INVALID_HANDLE_VALUE);
}

// --- faults ---

TEST_F(DeviceTest, ShortWriteThroughWriteFile) {
  device::Faults faults;
  // The limit is a total over all writes and not per call: "abc" uses three bytes and leaves two
  // for the next write.
  faults.shortWriteAfter = 5;
  device::SetFaults(faults);
  HANDLE h = CreateFileW(W("\\Temp\\a.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, "abc", 3, &written, nullptr));
  // The call fails but has still written "de", and written reports those two bytes. A caller must
  // not take failure to mean that nothing reached the file.
  EXPECT_FALSE(WriteFile(h, "defgh", 5, &written, nullptr));
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(GetLastError(), 112u);  // ERROR_DISK_FULL
  // The limit stays used up, so later writes fail without storing anything.
  EXPECT_FALSE(WriteFile(h, "x", 1, &written, nullptr));
  EXPECT_EQ(written, 0u);
  CloseHandle(h);
  EXPECT_EQ(ToString(testsupport::ReadFileOrDie(Host("Temp/a.bin"))), "abcde");
  EXPECT_TRUE(TranscriptHas("fault: short write after 2 bytes"));
}

// On a full storage a stream behaves as the device's runtime: a write returns the full count
// once its bytes are in the stream's buffer, the flush onto the storage fails and loses them, and
// fflush reports that where fclose does not.
TEST_F(DeviceTest, AStreamOnAFullStorage) {
  device::Faults faults;
  faults.shortWriteAfter = 10;
  faults.shortWritePath = "\\App\\";
  device::SetFaults(faults);
  ASSERT_TRUE(CreateDirectoryW(W("\\App").c_str(), nullptr));
  // Files outside the chosen path are not affected.
  FILE* other = PlatformFopen("\\Temp\\other.bin", "wb");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(fwrite("0123456789abcdef", 1, 16, other), 16u);
  EXPECT_EQ(fclose(other), 0);
  EXPECT_EQ(testsupport::FileSize(Host("Temp/other.bin")), 16);

  // fflush: what fits is put down, the rest is lost, and the flush says so.
  FILE* f = PlatformFopen("\\App\\big.bin", "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(fwrite("0123456", 1, 7, f), 7u);
  EXPECT_EQ(fwrite("789abc", 1, 6, f), 6u);
  EXPECT_FALSE(ferror(f));
  SetLastError(0);
  EXPECT_EQ(fflush(f), EOF);
  EXPECT_TRUE(ferror(f));
  EXPECT_EQ(GetLastError(), 112u);  // ERROR_DISK_FULL
  EXPECT_EQ(fclose(f), EOF);        // the error flag was set before the close
  EXPECT_EQ(ToString(testsupport::ReadFileOrDie(Host("App/big.bin"))), "0123456789");
  EXPECT_TRUE(TranscriptHas("fault: short write after 10 bytes"));

  // fclose alone: its flush loses every byte, and the close reports success.
  FILE* g = PlatformFopen("\\App\\small.bin", "wb");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(fwrite("lost", 1, 4, g), 4u);
  SetLastError(0);
  EXPECT_EQ(fclose(g), 0);
  EXPECT_EQ(GetLastError(), 112u);
  EXPECT_EQ(testsupport::FileSize(Host("App/small.bin")), 0);
  EXPECT_TRUE(TranscriptHas("fault: the close of \\App\\small.bin lost its last 4 bytes (112) and "
                            "reports success"));

  // The platform's close of a written stream reports the same loss.
  FILE* h = PlatformFopen("\\App\\checked.bin", "wb");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(fwrite("lost", 1, 4, h), 4u);
  EXPECT_EQ(PlatformCloseWritten(h), EOF);
  EXPECT_EQ(GetLastError(), 112u);
}

// Without a fault a written stream closes with every byte in the file, through either close.
TEST_F(DeviceTest, AWrittenStreamCloses) {
  for (bool checked : {false, true}) {
    SCOPED_TRACE(checked ? "PlatformCloseWritten" : "fclose");
    FILE* f = PlatformFopen("\\Temp\\whole.bin", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fwrite("whole", 1, 5, f), 5u);
    EXPECT_EQ(checked ? PlatformCloseWritten(f) : fclose(f), 0);
    EXPECT_EQ(ToString(testsupport::ReadFileOrDie(Host("Temp/whole.bin"))), "whole");
  }
}

// A full device takes no shortcut either: the shell's write fails and leaves no file.
TEST_F(DeviceTest, AShortcutOnAFullDevice) {
  device::Faults faults;
  // The shortcut's text is 37 bytes, "34#" and the 34 characters of the target, so it is cut off
  // in the middle.
  faults.shortWriteAfter = 10;
  device::SetFaults(faults);
  std::u16string file = u"\\Windows\\Start Menu\\Programs\\Quenlo.lnk";
  std::u16string target = u"\"\\Program Files\\Quenlo\\Quenlo.exe\"";
  EXPECT_FALSE(SHCreateShortcut(&file[0], &target[0]));
  EXPECT_EQ(GetLastError(), 112u);  // ERROR_DISK_FULL
  // Ten bytes had been accepted, so the unfinished link must have been removed again.
  EXPECT_FALSE(testsupport::FileExists(Host("Windows/Start Menu/Programs/Quenlo.lnk")));
  EXPECT_TRUE(TranscriptHas("fault: short write after 10 bytes"));
}

TEST_F(DeviceTest, RegistryValueThatCannotBeWritten) {
  device::Faults faults;
  faults.registryError = ERROR_ACCESS_DENIED;
  // The name limits the fault to this one value, which is why the key can be created and "Other"
  // can be set while it is armed.
  faults.registryValueName = "Path";
  device::SetFaults(faults);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quenlo", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char16_t value[] = u"\\Program Files\\Quenlo";
  SetLastError(12345);
  // value is an array, so sizeof gives its length in bytes with the NUL included: 22 * 2 = 44.
  EXPECT_EQ(RegSetValueExW(key, u"Path", 0, REG_SZ, (const BYTE*)value, sizeof value),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetLastError(), 12345u);  // returned, not set as the last error
  EXPECT_TRUE(TranscriptHas("fault: registry value HKEY_LOCAL_MACHINE\\Software\\Quenlo\\Path not "
                            "written (5)"));
  EXPECT_EQ(RegSetValueExW(key, u"Other", 0, REG_SZ, (const BYTE*)value, sizeof value), ERROR_SUCCESS);
  DWORD size = 0;
  // The refused value was not kept in memory either.
  EXPECT_EQ(RegQueryValueExW(key, u"Path", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

// One row of the fault table. arm sets a single field to code, and call then makes the affected
// call. Since call returns true for failure, the same function serves twice: true is expected with
// the fault armed and false after it is lifted.
struct SimpleFault {
  const char* name;
  DWORD code;
  void (*arm)(device::Faults*, DWORD);
  bool (*call)();  // true when the call failed as it should
};

TEST_F(DeviceTest, InjectedFaultsGiveTheirWindowsCode) {
  // An MZ file is recorded without being run, so the start succeeds once the fault is gone and
  // needs no real program.
  testsupport::WriteFile(Host("Temp/app.exe"), std::string("MZ"));
  const SimpleFault faults[] = {
      {"program cannot start", 1155,
       [](device::Faults* f, DWORD code) { f->processError = code; },
       [] {
         PROCESS_INFORMATION info = {};
         std::u16string cmd = u"-silent";
         if (CreateProcessW(u"\\Temp\\app.exe", &cmd[0], nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, nullptr, &info)) {
           // Reached when the start succeeds, as it does on the second round, so the handles have
           // to be closed here.
           CloseHandle(info.hProcess);
           CloseHandle(info.hThread);
           return false;
         }
         return true;
       }},
      {"special folder", ERROR_FILE_NOT_FOUND,
       [](device::Faults* f, DWORD code) { f->specialFolderError = code; },
       [] {
         WCHAR path[MAX_PATH];
         return SHGetSpecialFolderPath(nullptr, path, CSIDL_PROGRAMS, FALSE) == FALSE && path[0] == 0;
       }},
      {"card search", ERROR_NOT_SUPPORTED,
       [](device::Faults* f, DWORD code) { f->cardSearchError = code; },
       [] {
         WIN32_FIND_DATAW data;
         // On the second round this must find a card, so the fixture's default device needs at
         // least one.
         return FindFirstFlashCard(&data) == INVALID_HANDLE_VALUE;
       }},
  };
  for (const SimpleFault& fault : faults) {
    SCOPED_TRACE(fault.name);
    device::Faults armed;
    fault.arm(&armed, fault.code);
    device::SetFaults(armed);
    SetLastError(0);
    EXPECT_TRUE(fault.call());
    // Read directly after the call, before SetFaults or another call can change the last error.
    EXPECT_EQ(GetLastError(), fault.code);
    // A default-made Faults has nothing armed, so the rows do not affect one another.
    device::SetFaults(device::Faults());
    EXPECT_FALSE(fault.call());  // works again once the fault is gone
  }
  EXPECT_EQ(device::Processes().size(), 1u);  // the one start after the fault was lifted
}

}  // namespace
