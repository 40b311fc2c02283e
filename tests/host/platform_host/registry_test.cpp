// The registry of the simulated device: keys below HKEY_LOCAL_MACHINE, REG_SZ values, the
// REGEDIT4 file in the device root and its reading by a second process.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/host/platform_host/device_fixture.h"

namespace {

using devtest::DeviceTest;
using devtest::U8;
using devtest::W;

// Drives the simulated registry through the Reg functions and checks the result from two sides, by
// querying the values and by reading registry.reg on the host. SetText stores a string with its
// terminating NUL counted in the size, and QueryText takes that NUL off again, so the two belong
// together. Changes are written to the file by the call that makes them. To prove that the file
// alone carries the data, tests close the device and open it again, or have a second process open
// the same root. Other tests block the save or damage the file and check the codes returned.
LONG SetText(HKEY key, const char16_t* name, const std::u16string& text) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        (DWORD)((text.size() + 1) * 2));
}

// Reads a REG_SZ value; "" with the code in *rc when it cannot.
std::string QueryText(HKEY key, const char16_t* name, LONG* rc = nullptr) {
  // The buffer holds 512 characters including the NUL. A longer value makes the query fail, and
  // the caller gets "" and the code.
  WCHAR buffer[512];
  DWORD size = sizeof buffer;
  DWORD type = 0;
  LONG r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  if (rc != nullptr) *rc = r;
  // A value of another type also gives "", but with ERROR_SUCCESS in *rc, so the code alone does
  // not tell that text was read.
  if (r != ERROR_SUCCESS || type != REG_SZ) return std::string();
  // The size is in bytes and includes the NUL: for "x" it is 4, and 4 / 2 - 1 leaves one
  // character. Use this helper just for values stored with their terminator.
  return U8(std::u16string(buffer, size / 2 - 1));
}

// Reads the file past the registry functions, so a test sees what is on disk and not what the
// device holds in memory.
std::string RegistryFile() {
  return testsupport::ToString(testsupport::ReadFileOrDie(device::Root() + "/registry.reg"));
}

TEST_F(DeviceTest, CreateSetCloseWritesTheFile) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  // Software does not exist yet either. The call creates the missing parent as well, which is why
  // the file below has a section for each level, the parent first.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quenlo", 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  std::u16string path = u"\\Program Files\\Quenlo";
  ASSERT_EQ(SetText(key, u"Path", path), ERROR_SUCCESS);
  // The quotes and the accented letter test the file's text form: quotes and backslashes are
  // escaped with a backslash, and the letter is written as the two UTF-8 bytes C3 A9.
  ASSERT_EQ(SetText(key, u"Quote", u"say \"hi\" \u00e9"), ERROR_SUCCESS);
  // Saved by the call that made the change, before the key is closed.
  EXPECT_NE(RegistryFile().find("\"Quote\"="), std::string::npos) << RegistryFile();
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // The whole file is compared, so a change in the order of sections or values, in the blank lines
  // or in the escaping shows here.
  EXPECT_EQ(RegistryFile(),
            "REGEDIT4\n"
            "\n[HKEY_LOCAL_MACHINE\\Software]\n"
            "\n[HKEY_LOCAL_MACHINE\\Software\\Quenlo]\n"
            "\"Path\"=\"\\\\Program Files\\\\Quenlo\"\n"
            "\"Quote\"=\"say \\\"hi\\\" \xC3\xA9\"\n");
  EXPECT_TRUE(TranscriptHas("registry set HKEY_LOCAL_MACHINE\\Software\\Quenlo\\Path = "
                            "\"\\\\Program Files\\\\Quenlo\""));

  // Opening again, in another case: the same key and values; the stored size counts the NUL.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\quenlo", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, &disposition),
            ERROR_SUCCESS);
  // The key was closed but not removed, so creating it again just opens it, and the different case
  // does not make a second key.
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  DWORD size = 0;
  DWORD type = 0;
  // A null data pointer asks for the size alone. The path has 21 characters, so with the NUL it is
  // 22 * 2 = 44 bytes.
  ASSERT_EQ(RegQueryValueExW(key, u"PATH", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, (path.size() + 1) * 2);
  BYTE small[4];
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExW(key, u"Path", nullptr, &type, small, &size), 234);  // ERROR_MORE_DATA
  // The call that failed for lack of room still reports the full 44 bytes, so a caller can
  // allocate that much and ask again.
  EXPECT_EQ(size, (path.size() + 1) * 2);
  EXPECT_EQ(QueryText(key, u"path"), "\\Program Files\\Quenlo");
  LONG rc = 0;
  QueryText(key, u"Missing", &rc);
  EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // Closing ended the handle, so a second close is refused.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST_F(DeviceTest, KeyNamesAndAccess) {
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Nothing", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  // A leading backslash and an empty part in the middle are bad paths, while the single trailing
  // backslash further down is accepted and dropped.
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"\\Software", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            161);  // ERROR_BAD_PATHNAME
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\\\X", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            161);
  // The address of a local variable stands for a handle the registry never gave out.
  EXPECT_EQ(RegCreateKeyExW(reinterpret_cast<HKEY>(&key), u"X", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_INVALID_HANDLE);
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\A\\", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // Opening the key without the trailing backslash and in lower case shows that it was stored
  // under the plain name.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\a", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(SetText(key, u"Path", u"x"), ERROR_ACCESS_DENIED);  // opened for reading only
  RegCloseKey(key);
}

TEST_F(DeviceTest, ValuesSurviveTheFileExactly) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Kinds", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // Two UTF-16 characters without a NUL after them, a string that SetText could not produce.
  const BYTE unterminated[] = {'a', 0, 'b', 0};
  const BYTE dword[] = {0x2a, 0, 0, 0};
  const BYTE binary[] = {1, 2, 0, 0xff};
  // Two letters with a line feed between them and a NUL at the end, eight bytes in all. A line
  // feed must not break a file that is read line by line.
  const BYTE lines[] = {'a', 0, '\n', 0, 'b', 0, 0, 0};
  // The row with the empty name is the key's default value. Its size is 0, so it has no terminator
  // either and must come back with no bytes at all.
  struct Value {
    const char16_t* name;
    DWORD type;
    const BYTE* data;
    DWORD size;
  } values[] = {
      {u"Unterminated", REG_SZ, unterminated, sizeof unterminated},
      {u"Number", REG_DWORD, dword, sizeof dword},
      {u"Binary", 3, binary, sizeof binary},
      {u"Lines", REG_SZ, lines, sizeof lines},
      {u"", REG_SZ, lines, 0},
  };
  for (const Value& v : values) {
    ASSERT_EQ(RegSetValueExW(key, v.name, 0, v.type, v.data, v.size), ERROR_SUCCESS);
  }
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  std::string file = RegistryFile();
  // The bytes 2a 00 00 00 are in little-endian order, and the file shows them as one number with
  // the high digits first.
  EXPECT_NE(file.find("\"Number\"=dword:0000002a\n"), std::string::npos) << file;
  EXPECT_NE(file.find("\"Binary\"=hex:01,02,00,ff\n"), std::string::npos) << file;
  // Quoted text stands for a string with its NUL. Written that way this value would come back two
  // bytes longer, so its four bytes are listed as hex together with the type.
  EXPECT_NE(file.find("\"Unterminated\"=hex(1):61,00,62,00\n"), std::string::npos) << file;

  // Reopen the device: the file is read back.
  device::Close();
  OpenDevice();
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Kinds", 0, KEY_READ, &key), ERROR_SUCCESS);
  for (const Value& v : values) {
    SCOPED_TRACE(U8(v.name));
    BYTE data[32];
    DWORD size = sizeof data;
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueExW(key, v.name, nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, v.type);
    // A wrong size has to stop the test here, because the comparison below reads that many bytes
    // from both buffers.
    ASSERT_EQ(size, v.size);
    EXPECT_EQ(memcmp(data, v.data, size), 0);
  }
  RegCloseKey(key);
}

// A change that cannot be saved is no success: the call fails with ERROR_REGISTRY_IO_FAILED,
// the change is undone, and the transcript says what was lost.
TEST_F(DeviceTest, AChangeThatCannotBeSavedFailsAndIsUndone) {
  std::string blocker = Host("registry.reg.new");  // the save's temporary file cannot be made
  // A folder cannot be opened for writing as a file, so this fails the save whatever rights the
  // test runs with.
  ASSERT_EQ(mkdir(blocker.c_str(), 0755), 0);
  HKEY key = nullptr;
  // An arbitrary mark: the failure must come back as the return value and leave this number in
  // place.
  SetLastError(777);
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quenlo", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_REGISTRY_IO_FAILED);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(GetLastError(), 777u);
  // The levels of a path are created one after the other. The save for Software fails first, so
  // the message names that key and Quenlo is not reached.
  EXPECT_TRUE(TranscriptHas("registry not saved (1016): cannot write \\registry.reg.new: Is a "
                            "directory; key HKEY_LOCAL_MACHINE\\Software not created"))
      << device::Transcript();
  // The key must be gone from memory too, or the device would show a key that its file does not
  // have.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  // With the blocker removed the same create call succeeds, so the failure left nothing behind
  // that stands in the way.
  ASSERT_EQ(rmdir(blocker.c_str()), 0);

  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quenlo", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(SetText(key, u"Path", u"\\Program Files\\Quenlo"), ERROR_SUCCESS);
  std::string saved = RegistryFile();
  // registry.reg cannot be replaced: a folder that is not empty stands in its place.
  ASSERT_EQ(rename(Host("registry.reg").c_str(), Host("saved.reg").c_str()), 0);
  ASSERT_EQ(mkdir(Host("registry.reg").c_str(), 0755), 0);
  ASSERT_TRUE(testsupport::WriteFile(Host("registry.reg/x"), std::string("x")));
  // The first SetText has left a "registry set" line. It has to go, or the loop below would find
  // it and fail.
  device::ClearTranscript();
  EXPECT_EQ(SetText(key, u"Path", u"\\Storage Card\\Program Files\\Quenlo"),
            ERROR_REGISTRY_IO_FAILED);
  // Undoing differs in the two cases: a changed value must get its old data back, and a new value
  // must disappear.
  EXPECT_EQ(SetText(key, u"New", u"x"), ERROR_REGISTRY_IO_FAILED);
  EXPECT_EQ(QueryText(key, u"Path"), "\\Program Files\\Quenlo");  // the old value stays
  LONG rc = 0;
  QueryText(key, u"New", &rc);
  EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(TranscriptHas("registry not saved (1016): cannot replace \\registry.reg: Is a "
                            "directory; value HKEY_LOCAL_MACHINE\\Software\\Quenlo\\Path not set"))
      << device::Transcript();
  for (const std::string& line : device::TranscriptLines()) {
    // Searching backwards from position 0 can match just at the start of the line, so this rejects
    // lines that begin with "registry set".
    EXPECT_NE(line.rfind("registry set", 0), 0u) << line;
  }
  // This time the temporary file could be written and only the replacement failed, so it must have
  // been removed again.
  EXPECT_FALSE(testsupport::FileExists(Host("registry.reg.new")));
  RegCloseKey(key);
  EXPECT_EQ(testsupport::ToString(testsupport::ReadFileOrDie(Host("saved.reg"))), saved);
}

// As on Windows the registry functions return their code and leave the last error as it was.
TEST_F(DeviceTest, RegistryFailuresLeaveTheLastErrorAlone) {
  HKEY key = nullptr;
  // The key is created with read access alone, which is what makes the set case below fail.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quenlo", 0, nullptr, 0, KEY_READ,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The lambdas capture nothing and so convert to plain function pointers. The open key reaches
  // them as the argument, and cases that need no key ignore it.
  struct Case {
    const char* name;
    LONG expected;
    LONG (*call)(HKEY);
  } cases[] = {
      {"open a missing key", ERROR_FILE_NOT_FOUND,
       [](HKEY) {
         HKEY k = nullptr;
         return RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\None", 0, KEY_READ, &k);
       }},
      {"bad subkey", 161,
       [](HKEY) {
         HKEY k = nullptr;
         return RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"\\X", 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &k, nullptr);
       }},
      {"set on a read-only key", ERROR_ACCESS_DENIED,
       [](HKEY k) { return SetText(k, u"Path", u"x"); }},
      {"query a missing value", ERROR_FILE_NOT_FOUND,
       [](HKEY k) {
         DWORD size = 0;
         return RegQueryValueExW(k, u"None", nullptr, nullptr, nullptr, &size);
       }},
      {"close a bad handle", ERROR_INVALID_HANDLE,
       [](HKEY) {
         static int notAKey = 0;
         return RegCloseKey(reinterpret_cast<HKEY>(&notAKey));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 4242 is none of the expected codes, so both a stray SetLastError and a reset to zero would
    // show.
    SetLastError(4242);
    EXPECT_EQ(c.call(key), c.expected);
    EXPECT_EQ(GetLastError(), 4242u);
  }
  RegCloseKey(key);
}

TEST_F(DeviceTest, ADamagedRegistryFileIsReported) {
  // The device is closed before the damaged file is written, so that the next Open has to read it.
  // The path is built from dir_ and is the same folder that settings.root names below.
  device::Close();
  testsupport::WriteFile(dir_.Join("device/registry.reg"),
                         std::string("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software]\n\"A\"=what\n"));
  device::Settings settings;
  settings.root = dir_.Join("device");
  std::string error;
  EXPECT_FALSE(device::Open(settings, &error));
  EXPECT_NE(error.find("line 4"), std::string::npos) << error;
  // A failed Open must leave no half-opened device behind.
  EXPECT_FALSE(device::IsOpen());
}

// Run in a second process by RegistryAcrossProcesses: reads the value the first process wrote
// and writes one back.
TEST(RegistryChild, ReadsAndWrites) {
  // A plain TEST is used since this one must open the first process's root and not a fresh folder.
  // In an ordinary run the variable is not set and the test skips itself.
  const char* root = getenv("POCKETSFX_REGISTRY_CHILD_ROOT");
  if (root == nullptr) GTEST_SKIP() << "run by RegistryAcrossProcesses";
  device::Settings settings;
  settings.root = root;
  std::string error;
  ASSERT_TRUE(device::Open(settings, &error)) << error;
  HKEY key = nullptr;
  // Full access is needed, because the key is both read and written through this handle.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quenlo", 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(QueryText(key, u"Path"), "\\Storage Card\\Program Files\\Quenlo");
  ASSERT_EQ(SetText(key, u"Child", u"was here"), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  device::Close();
}

TEST_F(DeviceTest, RegistryAcrossProcesses) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quenlo", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(SetText(key, u"Path", u"\\Storage Card\\Program Files\\Quenlo"), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  // The command goes through a shell, where /proc/self would mean the shell. The number of this
  // process names the test program itself.
  std::string self = testsupport::ShellQuote("/proc/" + std::to_string(getpid()) + "/exe");
  std::string output;
  // The variable is set for the child alone, and the filter keeps it from running any other test,
  // this one included.
  int status = testsupport::Run("POCKETSFX_REGISTRY_CHILD_ROOT=" + testsupport::ShellQuote(device::Root()) +
                                    " " + self + " --gtest_filter=RegistryChild.ReadsAndWrites",
                                &output);
  ASSERT_EQ(status, 0) << output;
  // A skipped test also ends with status 0. Asking for one passed test shows that the child really
  // did its work.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;

  // The parent's device was open while the child wrote, so it is opened afresh to read the child's
  // value from the file.
  device::Close();
  OpenDevice();
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quenlo", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(QueryText(key, u"Child"), "was here");
  RegCloseKey(key);
}

}  // namespace
