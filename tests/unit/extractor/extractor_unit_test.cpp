// The extraction driver and the post-install steps on the build's own runtime: real folders and
// files (on Windows through CreateDirectoryW and GetFileAttributesW), the path conversions, and
// on Windows the real registry, shell link and process calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "installer/extractor.h"
#include "installer/post_install.h"
#include "installer/setup_strings.h"
#include "platform/platform.h"
#include "tests/support/installer_cases.h"
#include "tests/support/test_support.h"
#include "tests/support/unicode_text.h"

#ifdef _WIN32
#include <shellapi.h>
#include <wchar.h>
#include <wctype.h>

namespace {
// When this test program is started as the installed program ("-silent" on its command line),
// it writes its command line beside itself after a pause, and ends before the tests start.
struct SilentRunProbe {
  SilentRunProbe() {
    const wchar_t* command = GetCommandLineW();
    if (wcsstr(command, L"-silent") == nullptr) return;
    wchar_t module[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
    if (n == 0 || n >= MAX_PATH - 6) ExitProcess(3);
    wcscat(module, L".args");
    Sleep(300);
    FILE* f = _wfopen(module, L"wb");
    if (f == nullptr) ExitProcess(4);
    fwrite(command, sizeof(wchar_t), wcslen(command), f);
    fclose(f);
    ExitProcess(0);
  }
} g_silentRunProbe;
}  // namespace
#endif

namespace {

using testsupport::Bytes;
using testsupport::TempDir;
using testsupport::ToBytes;
using testsupport::FixtureEntry;

using WString = std::basic_string<WCHAR>;

#ifdef _WIN32
using testsupport::Wide;

std::string Narrow(const WCHAR* s) {
  std::string out(StrLenW(s) * 3 + 1, '\0');
  int n = WideCharToMultiByte(CP_ACP, 0, s, -1, &out[0], (int)out.size(), nullptr, nullptr);
  out.resize(n > 0 ? (size_t)n - 1 : 0);
  return out;
}
#endif

const DWORD kStubBytes = 1024;
const char kStubName[] = "stub.exe";

FixtureEntry File(const std::string& name, const std::string& data) {
  FixtureEntry e;
  e.name = name;
  e.data = ToBytes(data);
  return e;
}

void WriteStub(const TempDir& dir, const std::vector<FixtureEntry>& entries) {
  Bytes stub(kStubBytes, 0);
  stub[0] = 'M';
  stub[1] = 'Z';
  Bytes zip = testsupport::BuildZip(entries);
  stub.insert(stub.end(), zip.begin(), zip.end());
  ASSERT_TRUE(testsupport::WriteFile(dir.Join(kStubName), stub));
}

std::string ReadText(const std::string& path) {
  Bytes b;
  if (!testsupport::ReadFile(path, &b)) return "<missing>";
  return testsupport::ToString(b);
}

TEST(PathConversion, RoundTripsAndRefusesWhatDoesNotFit) {
  char narrow[kNarrowPathBytes];
  WCHAR wide[MAX_PATH];
  const WCHAR* sample = WTEXT("\\Program Files\\Caf\u00e9/bin");
  ASSERT_TRUE(WideToNarrowPath(sample, narrow));
  ASSERT_TRUE(NarrowToWidePath(narrow, wide));
  EXPECT_EQ(StrCmpW(wide, sample), 0);
  ToBackslashes(wide);
  EXPECT_EQ(StrCmpW(wide, WTEXT("\\Program Files\\Caf\u00e9\\bin")), 0);
  ToBackslashes(nullptr);

  // 259 characters and the terminator fit; one more does not, and leaves an empty text.
  WString longest(259, (WCHAR)'a');
  EXPECT_TRUE(WideToNarrowPath(longest.c_str(), narrow));
  EXPECT_EQ(std::string(narrow), std::string(259, 'a'));
  EXPECT_TRUE(NarrowToWidePath(narrow, wide));
  EXPECT_EQ(WString(wide), longest);
  WString tooLong(260, (WCHAR)'a');
  memset(narrow, 'x', sizeof narrow);
  EXPECT_FALSE(WideToNarrowPath(tooLong.c_str(), narrow));
  EXPECT_EQ(narrow[0], 0);
  std::string tooLongNarrow(260, 'a');
  wide[0] = 'x';
  EXPECT_FALSE(NarrowToWidePath(tooLongNarrow.c_str(), wide));
  EXPECT_EQ(wide[0], 0);
  EXPECT_FALSE(WideToNarrowPath(nullptr, narrow));
  EXPECT_EQ(narrow[0], 0);
  EXPECT_FALSE(NarrowToWidePath(nullptr, wide));
  EXPECT_EQ(wide[0], 0);
}

// The shared outcomes on the real file system: a scratch folder holds the stub, the root is a
// folder below it.
TEST(ExtractOnDisk, SharedOutcomes) {
  for (const testsupport::ExtractCase& c : testsupport::kExtractCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::vector<FixtureEntry> entries;
    for (const auto& e : c.entries) {
      if (e[0] != nullptr) entries.push_back(File(e[0], e[1]));
    }
    if (!c.noStub) WriteStub(dir, entries);
    std::string root = dir.Join("root");
    char sep = testsupport::Separator();
    if (c.blocker != nullptr) {
      ASSERT_EQ(0, MakeDirectory(root.c_str(), 0755));
      ASSERT_TRUE(testsupport::WriteFile(root + sep + c.blocker, std::string("keep me")));
    }
    ArchiveExtractor extractor(dir.Path().c_str(), c.noRoot ? nullptr : root.c_str());
    EXPECT_EQ(c.status, extractor.ExtractAll(kStubName, nullptr, kStubBytes));
    if (c.twice) EXPECT_EQ(c.status, extractor.ExtractAll(kStubName, nullptr, kStubBytes));
    for (const auto& f : c.after) {
      if (f[0] == nullptr) continue;
      std::string path = root + sep + f[0];
      std::replace(path.begin() + (std::ptrdiff_t)root.size(), path.end(), '/', sep);
      EXPECT_EQ(ReadText(path), f[1]) << f[0];
    }
    if (c.status != 0) EXPECT_EQ(c.blocker != nullptr, testsupport::FileExists(root));
  }
}

// PathExists takes either separator and answers 0 for a folder, -1 for nothing.
TEST(ExtractOnDisk, PathExistsTakesEitherSeparator) {
  TempDir dir;
  std::string root = dir.Join("root");
  ASSERT_EQ(0, MakeDirectory(root.c_str(), 0755));
  ASSERT_EQ(0, MakeDirectory((root + testsupport::Separator() + "bin").c_str(), 0755));
  EXPECT_EQ(0, PathExists((root + "/bin").c_str()));
  EXPECT_EQ(-1, PathExists((root + "/none").c_str()));
}

// On the real file system too, names that would leave the root are refused before anything is
// written: nothing appears beside the root, above the scratch folder, or at a drive's root.
TEST(ExtractOnDisk, EntryNamesThatLeaveTheRootWriteNothing) {
  for (const char* name : testsupport::kNamesThatLeaveTheRoot) {
    SCOPED_TRACE(name);
    TempDir dir;
    WriteStub(dir, {File(name, "evil")});
    std::string root = dir.Join("root");
    ArchiveExtractor extractor(dir.Path().c_str(), root.c_str());
    EXPECT_EQ(ExtractArchiveFailed, extractor.ExtractAll(kStubName, nullptr, kStubBytes));
    char sep = testsupport::Separator();
    EXPECT_FALSE(testsupport::FileExists(dir.Join("evil.txt")));
    EXPECT_FALSE(testsupport::FileExists(dir.Path() + sep + ".." + sep + "evil.txt"));
    EXPECT_FALSE(testsupport::FileExists(root));  // nothing was made for the entry
#ifdef _WIN32
    EXPECT_EQ(GetFileAttributesW(L"\\evil.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(L"C:evil.txt"), INVALID_FILE_ATTRIBUTES);
#endif
  }
}

#ifdef _WIN32
// --- post-install steps against the real Windows API (under Wine in this project's runs) ---

class PostInstallWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string ini = "[Strings]\r\n";
    for (int32_t i = 0; i < SetupStringCount; ++i) {
      std::string key = SetupKeyName(i);
      ini += key + "=" + (i == SetupStringId::AppShortName ? name_ : key + " text") + "\r\n";
    }
    std::string iniPath = dir_.Join("setup.ini");
    ASSERT_TRUE(testsupport::WriteFile(iniPath, ini));
    SetupStrings::Reset();
    ASSERT_TRUE(SetupStrings::Load(Wide(iniPath).c_str()));
    errorLog_[0] = 0;
    install_ = dir_.Join(name_);
    ASSERT_EQ(0, MakeDirectory(install_.c_str(), 0755));
    StrCopyW(installPath_, MAX_PATH, Wide(install_).c_str());
    StrCopyW(installParent_, MAX_PATH, Wide(dir_.Path()).c_str());
  }
  void TearDown() override {
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, Wide("Software\\" + name_).c_str());
    SetupStrings::Reset();
  }

  // What the steps work on; no window, as before the dialog is shown.
  PostInstallTarget Target() {
    PostInstallTarget target = {installPath_, installParent_, nullptr, errorLog_};
    return target;
  }

  TempDir dir_;
  std::string name_ = "PocketsfxUnitKestrix";
  std::string install_;
  WCHAR installPath_[MAX_PATH];
  WCHAR installParent_[MAX_PATH];
  WCHAR errorLog_[kErrorLogUnits];
};

TEST_F(PostInstallWindows, RegistryValueIsStoredWithItsTerminator) {
  std::wstring path = Wide(testsupport::kInstallPath27);
  StrCopyW(installPath_, MAX_PATH, path.c_str());
  ASSERT_TRUE(StoreInstallPath(Target()));
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide("Software\\" + name_).c_str(), 0,
                                         KEY_READ, &key));
  DWORD type = 0;
  BYTE data[200] = {};
  DWORD size = sizeof data;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"Path", nullptr, &type, data, &size));
  RegCloseKey(key);
  EXPECT_EQ(type, (DWORD)REG_SZ);
  EXPECT_EQ(size, testsupport::kInstallPath27ValueBytes);
  EXPECT_EQ(StrCmpW((const WCHAR*)data, path.c_str()), 0);
}

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = (wchar_t)towlower(c);
  return s;
}

TEST_F(PostInstallWindows, ShortcutInTheProgramsFolderStartsTheProgram) {
  WCHAR folder[MAX_PATH];
  if (!SHGetSpecialFolderPath(nullptr, folder, CSIDL_PROGRAMS, FALSE)) {
    GTEST_SKIP() << "no Start-menu programs folder";
  }
  std::wstring shortcut = std::wstring(folder) + L"\\" + Wide(name_) + L".lnk";
  DeleteFileW(shortcut.c_str());
  ASSERT_TRUE(CreateShortcut(Target()));
  EXPECT_EQ(Lower(testsupport::ShellLinkTarget(shortcut)),
            Lower(Wide(install_) + L"\\" + Wide(name_) + L".exe"));
  DeleteFileW(shortcut.c_str());
}

// The move of setup.ini through MoveFileW and DeleteFileW: the new copy replaces the one an
// earlier installation left; without a new one the old one stays.
TEST_F(PostInstallWindows, TheNewSetupFileReplacesTheOldOne) {
  char sep = testsupport::Separator();
  const std::string parent = dir_.Join("setup.ini");
  const std::string installed = install_ + sep + "setup.ini";
  // A file or a folder (RemoveTree takes folders only).
  auto remove = [](const std::string& path) {
    DeleteFileW(Wide(path).c_str());
    testsupport::RemoveTree(path);
  };
  for (const testsupport::MoveSetupCase& c : testsupport::kMoveSetupCases) {
    SCOPED_TRACE(c.what);
    remove(parent);
    remove(installed);
    if (c.parentCopy != nullptr) {
      ASSERT_TRUE(testsupport::WriteFile(parent, std::string(c.parentCopy)));
    }
    if (c.installedCopy != nullptr) {
      ASSERT_TRUE(testsupport::WriteFile(installed, std::string(c.installedCopy)));
    }
    if (c.folderInTheWay) {
      ASSERT_EQ(0, MakeDirectory(installed.c_str(), 0755));
    }
    SetLastError(0);
    EXPECT_EQ(MoveSetupFile(Target()) != FALSE, c.moved);
    if (!c.moved) {
      EXPECT_EQ(GetLastError(), (DWORD)c.error);
    }
    EXPECT_EQ(ReadText(parent), c.parentAfter);
    if (!c.folderInTheWay) {
      EXPECT_EQ(ReadText(installed), c.installedAfter);
    }
    remove(installed);
  }
}

// The installed program (a copy of this test program) is started with "-silent" as its only
// argument, waited for, and both of its handles are closed.
TEST_F(PostInstallWindows, SilentFirstRunStartsWaitsAndCloses) {
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  std::wstring program = Wide(install_) + L"\\" + Wide(name_) + L".exe";
  ASSERT_TRUE(CopyFileW(self, program.c_str(), FALSE));
  DWORD handlesBefore = 0;
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &handlesBefore));
  ASSERT_TRUE(SilentFirstRun(Target()));
  DWORD handlesAfter = 0;
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &handlesAfter));
  EXPECT_EQ(handlesBefore, handlesAfter);
  // Written after the program's pause: it exists only because the step waited.
  std::string args = ReadText(Narrow((program + L".args").c_str()));
  ASSERT_NE(args, "<missing>");
  std::wstring commandLine((const wchar_t*)args.data(), args.size() / sizeof(wchar_t));
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(commandLine.c_str(), &argc);
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(argc, 2) << Narrow(commandLine.c_str());
  EXPECT_EQ(std::wstring(argv[1]), L"-silent");
  LocalFree(argv);
}

TEST_F(PostInstallWindows, ProgramThatCannotStartIsLogged) {
  // No program in the installation folder. The target has no window here, so clearing the
  // status line fails too, and the entry shows that last error (invalid window handle): the
  // value at the moment of logging, after the step's own clean-up.
  EXPECT_FALSE(RunPostInstall(Target()));
  std::string log = Narrow(errorLog_);
  const std::string line = "SilentFirstRun failed. LastError = 1400\n";
  ASSERT_GE(log.size(), line.size()) << log;
  EXPECT_EQ(log.substr(log.size() - line.size()), line) << log;
  WCHAR folder[MAX_PATH];
  if (SHGetSpecialFolderPath(nullptr, folder, CSIDL_PROGRAMS, FALSE)) {
    DeleteFileW((std::wstring(folder) + L"\\" + Wide(name_) + L".lnk").c_str());
  }
}
#endif

}  // namespace
