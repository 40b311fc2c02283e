// The Windows CE shell and device services of the win32 layer, under the real Windows API (Wine):
// the fallbacks where the CE libraries are missing, and the CE path itself through small
// stand-in libraries with the CE exports.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/win32/libraries.h"
#include "tests/support/test_support.h"
#include "tests/support/unicode_text.h"
#include "tests/win32/platform_win32/fake_library.h"

#include <objbase.h>
#include <shobjidl.h>

#include <string>

namespace {

using testsupport::TempDir;

using testsupport::Wide;

// INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too. Without the first test a
// missing path would pass for a folder.
bool IsFolder(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// What a shell link file points at, read back through the shell.
struct LinkContents {
  // Stays false when a COM step up to reading the path fails, so a link that could not be read is
  // not mistaken for one with an empty path.
  bool loaded = false;
  std::wstring path;
  std::wstring arguments;
};

LinkContents ReadLink(const std::wstring& file) {
  LinkContents out;
  // The result is kept because each successful call, including S_FALSE for a thread already
  // initialized, needs its own CoUninitialize, while a failed one must have none.
  HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  IPersistFile* persist = nullptr;
  // The steps run in order and stop at the first failure. A pointer not reached stays null, which
  // the releases below rely on.
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link))) &&
      SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) &&
      SUCCEEDED(persist->Load(file.c_str(), STGM_READ))) {
    wchar_t buffer[MAX_PATH] = {};
    // SLGP_RAWPATH gives the path as the link stores it, with environment variables left
    // unexpanded.
    if (SUCCEEDED(link->GetPath(buffer, MAX_PATH, nullptr, SLGP_RAWPATH))) {
      out.loaded = true;
      out.path = buffer;
    }
    // The buffer is shared with GetPath; it is emptied so that the path cannot show up as the
    // arguments.
    buffer[0] = 0;
    if (SUCCEEDED(link->GetArguments(buffer, MAX_PATH))) out.arguments = buffer;
  }
  // Both interfaces are released before CoUninitialize, which may unload the code behind them.
  if (persist != nullptr) persist->Release();
  if (link != nullptr) link->Release();
  if (SUCCEEDED(init)) CoUninitialize();
  return out;
}

std::wstring NotepadPath() {
  wchar_t system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  EXPECT_GT(n, 0u);
  return std::wstring(system) + L"\\notepad.exe";
}

// ---------------------------------------------------------------------------------------------
// Where the Windows CE libraries do not exist (desktop Windows, Wine)
// ---------------------------------------------------------------------------------------------

TEST(ShellFallbacks, NoStorageCardIsReported) {
  WIN32_FIND_DATAW record;
  // Fills the record with a pattern, so that a zero found later must have been written by the call
  // and was not there by luck.
  memset(&record, 0x5A, sizeof record);
  SetLastError(0);
  HANDLE search = PlatformFindFirstFlashCard(&record);
  EXPECT_EQ(search, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
  EXPECT_EQ(record.cFileName[0], 0);  // no stale name for a caller that looks anyway
  // The failed search's INVALID_HANDLE_VALUE goes straight in, as from a caller that did not check
  // it, and must end the search.
  EXPECT_FALSE(PlatformFindNextFlashCard(search, &record));
  EXPECT_EQ(PlatformFindFirstFlashCard(nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST(ShellFallbacks, InitDialogReturnsFalseWithoutAygshell) {
  SHINITDLGINFO info = {SHIDIM_FLAGS, nullptr, 0x2D};
  EXPECT_FALSE(PlatformSHInitDialog(&info));
  // With no library to fill it in, the record has to come back exactly as it was passed.
  EXPECT_EQ(info.dwFlags, 0x2Du);
  EXPECT_FALSE(PlatformSHInitDialog(nullptr));
}

TEST(ShellFallbacks, SpecialFoldersAreReportedAndExist) {
  for (int csidl : {CSIDL_PROGRAM_FILES, CSIDL_PROGRAMS}) {
    SCOPED_TRACE(csidl);
    WCHAR path[MAX_PATH];
    // Leaves no terminator anywhere in the buffer, so the text read below ends where the call
    // itself ended it.
    memset(path, 0x5A, sizeof path);
    ASSERT_TRUE(PlatformSHGetSpecialFolderPath(nullptr, path, csidl, FALSE));
    std::wstring folder = path;
    // Stops here when empty, since back() on an empty string is undefined.
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder.back(), L'\\');
    EXPECT_TRUE(IsFolder(folder)) << folder.c_str();
  }
}

TEST(ShellFallbacks, SpecialFolderIsNeverCreated) {
  const int kBurnArea = 0x3B;  // CSIDL_CDBURN_AREA: absent from a fresh profile
  WCHAR expected[MAX_PATH] = {};
  // Asks the shell where the folder would be, without creating it. The return value is ignored: an
  // empty text leads to the skip below.
  SHGetSpecialFolderPathW(nullptr, expected, kBurnArea, FALSE);
  if (expected[0] == 0 || Exists(expected)) GTEST_SKIP() << "the burn folder exists already";
  WCHAR path[MAX_PATH];
  // TRUE asks for the folder to be created. The call must fail all the same, with an empty path,
  // and the last check confirms that no folder appeared.
  EXPECT_FALSE(PlatformSHGetSpecialFolderPath(nullptr, path, kBurnArea, TRUE));
  EXPECT_EQ(path[0], 0);
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_FALSE(Exists(expected));
}

TEST(ShellFallbacks, UnknownSpecialFolderFails) {
  // Starts with a text so that a failing call has to clear it; a caller that ignores the result
  // then finds no path.
  WCHAR path[MAX_PATH] = L"stale";
  EXPECT_FALSE(PlatformSHGetSpecialFolderPath(nullptr, path, 0x7F, FALSE));
  EXPECT_EQ(path[0], 0);
  EXPECT_FALSE(PlatformSHGetSpecialFolderPath(nullptr, nullptr, CSIDL_PROGRAMS, FALSE));
}

TEST(ShellFallbacks, CommonControlsGiveTheProgressBar) {
  PlatformInitCommonControls();
  WNDCLASSEXW info = {};
  info.cbSize = sizeof info;
  // Finding the class without naming a module shows that it is registered for the whole process,
  // as the common controls are.
  ASSERT_TRUE(GetClassInfoExW(nullptr, L"msctls_progress32", &info));
  // A popup needs no parent, and without WS_VISIBLE nothing appears on the screen.
  HWND bar = CreateWindowExW(0, L"msctls_progress32", L"", WS_POPUP, 0, 0, 100, 10, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(bar, nullptr) << GetLastError();
  // The low word is the minimum and the high word the maximum. The position 77 lies within 0 to
  // 180, so the control does not clamp it.
  SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 180));
  SendMessageW(bar, PBM_SETPOS, 77, 0);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 77);
  DestroyWindow(bar);
}

struct ShortcutCase {
  const wchar_t* format;  // %s: the program's path
  const wchar_t* arguments;
};

// Prints the format as text in failure messages; the struct itself holds just two pointers.
void PrintTo(const ShortcutCase& c, std::ostream* os) {
  *os << testing::PrintToString(std::wstring(c.format));
}

class ShellLinks : public ::testing::TestWithParam<ShortcutCase> {};

TEST_P(ShellLinks, ShortcutStartsTheTargetWithoutItsQuotes) {
  TempDir dir;
  std::wstring program = NotepadPath();
  std::wstring target = GetParam().format;
  // Every format must contain %s, since replace throws when find returns npos. The third case
  // becomes the quoted notepad path followed by -silent.
  target.replace(target.find(L"%s"), 2, program);
  std::wstring link = Wide(dir.Join("App.lnk"));
  // The call takes writable text, so it gets the address of the first character instead of
  // c_str(). Both strings are zero-terminated there.
  ASSERT_TRUE(PlatformSHCreateShortcut(&link[0], &target[0])) << GetLastError();
  ASSERT_TRUE(Exists(link));
  LinkContents contents = ReadLink(link);
  ASSERT_TRUE(contents.loaded);
  EXPECT_EQ(contents.path, program);
  EXPECT_EQ(contents.arguments, GetParam().arguments);
}

// A quoted path, a bare path, and a quoted path with arguments. The blank after the closing quote
// belongs to neither the path nor the arguments.
INSTANTIATE_TEST_SUITE_P(Targets, ShellLinks,
                         ::testing::Values(ShortcutCase{L"\"%s\"", L""},
                                           ShortcutCase{L"%s", L""},
                                           ShortcutCase{L"\"%s\" -silent", L"-silent"}));

TEST(ShellLinksFail, InAMissingFolderNothingIsWritten) {
  TempDir dir;
  std::wstring link = Wide(dir.Join("missing")) + L"\\App.lnk";
  std::wstring target = L"\"" + NotepadPath() + L"\"";
  SetLastError(0);
  EXPECT_FALSE(PlatformSHCreateShortcut(&link[0], &target[0]));
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_FALSE(Exists(link));
  // The missing folder must not be created on the way to the failure either.
  EXPECT_FALSE(Exists(Wide(dir.Join("missing"))));
}

TEST(ShellLinksFail, MalformedTargetsAreRefused) {
  TempDir dir;
  std::wstring link = Wide(dir.Join("App.lnk"));
  // An opening quote without its partner, quotes around nothing, no text at all, and a quoted name
  // of 300 characters, longer than MAX_PATH.
  for (std::wstring target : {std::wstring(L"\"C:\\no closing quote"), std::wstring(L"\"\""),
                              std::wstring(L""), std::wstring(L"\"") + std::wstring(300, L'a') +
                                                     L"\""}) {
    SCOPED_TRACE(testing::PrintToString(target.size()));
    // Gives even the empty target a character of its own, so the address passed below points at
    // writable storage.
    target.push_back(0);
    SetLastError(0);
    EXPECT_FALSE(PlatformSHCreateShortcut(&link[0], &target[0]));
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_FALSE(Exists(link));
  }
  // A well-formed target, so that the first refusal below is due to the null shortcut and the
  // second to the null target.
  std::wstring target = L"\"C:\\x.exe\"";
  EXPECT_FALSE(PlatformSHCreateShortcut(nullptr, &target[0]));
  EXPECT_FALSE(PlatformSHCreateShortcut(&link[0], nullptr));
}

// ---------------------------------------------------------------------------------------------
// The Windows CE path, through stand-in libraries in a folder that replaces the system folder
// ---------------------------------------------------------------------------------------------

class CeLibraries : public ::testing::Test {
 protected:
  // The order matters: the libraries are unloaded before their files go, because Windows does not
  // delete a loaded DLL. dir_ is destroyed after TearDown, when its libraries are no longer in
  // use.
  void TearDown() override {
    Win32SetSystemLibraryFolderForTests(nullptr);
    // Frees each library until its path is no longer found, because the references were taken by
    // the platform layer and their number is not known here. GetModuleHandleW adds none itself.
    for (const std::wstring& path : written_) {
      while (HMODULE m = GetModuleHandleW(path.c_str())) FreeLibrary(m);
    }
    for (const std::wstring& path : outsideDir_) DeleteFileW(path.c_str());
  }

  // Writes a library into the test's folder and then makes that folder the system folder. The
  // tests pass a different base each, so the preferred addresses do not coincide.
  void Install(const std::string& name, uint32_t base, const std::vector<fakelib::Export>& exports) {
    std::string path = dir_.Join(name);
    ASSERT_TRUE(testsupport::WriteFile(path, fakelib::BuildLibrary(base, name, exports)));
    // Kept with its full path, so that the lookup finds this module and not another of the same
    // file name.
    written_.push_back(Wide(path));
    Win32SetSystemLibraryFolderForTests(Wide(dir_.Path()).c_str());
  }

  TempDir dir_;
  std::vector<std::wstring> written_;     // libraries to unload
  std::vector<std::wstring> outsideDir_;  // files to delete that dir_ does not hold
};

TEST_F(CeLibraries, InitDialogCallsAygshellOrdinal56WithTheRecord) {
  // The empty name means that the function can be found by its ordinal alone.
  Install("aygshell.dll", 0x5A000000, {{56, "", fakelib::MarkInitDialog()}});
  SHINITDLGINFO info = {SHIDIM_FLAGS, nullptr, 0x2D};
  EXPECT_TRUE(PlatformSHInitDialog(&info));
  // The added bit gives 0x4000002D, which shows that the library received the caller's own record
  // and not a copy that was dropped.
  EXPECT_EQ(info.dwFlags, 0x2Du | 0x40000000u);
}

TEST_F(CeLibraries, InitDialogWithoutOrdinal56ReturnsFalse) {
  // The same code one ordinal lower: the library is there but the wanted export is not. The
  // unchanged flags below show that the neighbour was not called instead.
  Install("aygshell.dll", 0x5A100000, {{55, "", fakelib::MarkInitDialog()}});
  SHINITDLGINFO info = {SHIDIM_FLAGS, nullptr, 0x2D};
  EXPECT_FALSE(PlatformSHInitDialog(&info));
  EXPECT_EQ(info.dwFlags, 0x2Du);
}

TEST_F(CeLibraries, StorageCardsComeFromNoteProjOrdinals7And8InTheCeRecordLayout) {
  // The positions must follow the order of the exports passed to Install. FirstCard comes first,
  // and NextCard starts at the next 16-byte boundary after it: 40 bytes of code would put it 48
  // further on.
  uint32_t first = fakelib::CodeRva();
  fakelib::Bytes firstCode = fakelib::FirstCard();
  uint32_t next = fakelib::NextCodeRva(first, firstCode);
  Install("note_prj.dll", 0x5A200000, {{7, "", firstCode}, {8, "", fakelib::NextCard(next)}});

  WIN32_FIND_DATAW record;
  memset(&record, 0x5A, sizeof record);
  HANDLE search = PlatformFindFirstFlashCard(&record);
  ASSERT_EQ(search, (HANDLE)(uintptr_t)0x5678);
  EXPECT_STREQ(record.cFileName, L"SD Card");
  EXPECT_EQ(record.dwFileAttributes, 0x10u);
  EXPECT_EQ(record.cAlternateFileName[0], 0);
  // Succeeds only if the handle reaches the library unchanged, since NextCard compares it with
  // 0x5678.
  EXPECT_TRUE(PlatformFindNextFlashCard(search, &record));
  EXPECT_STREQ(record.cFileName, L"CF2");
  EXPECT_FALSE(PlatformFindNextFlashCard(search, &record));
  EXPECT_STREQ(record.cFileName, L"CF2");  // left as it was when the search ends
}

TEST_F(CeLibraries, CommonControlsUseCommctrlOrdinal1) {
  uint32_t count = fakelib::CodeRva();
  fakelib::Bytes countCode = fakelib::CountCall(count);
  uint32_t read = fakelib::NextCodeRva(count, countCode);
  // Both functions use the library's one counter, so "Calls" reports how often ordinal 1 ran. Each
  // was made for its own position and must stay in this order.
  Install("commctrl.dll", 0x5A300000, {{1, "", countCode}, {2, "Calls", fakelib::ReadCounter(read)}});
  PlatformInitCommonControls();
  HMODULE library = GetModuleHandleW(written_.back().c_str());
  ASSERT_NE(library, nullptr);
  // WINAPI has to match the stdcall code in the library. The cast goes through a plain function
  // pointer because compilers may warn about a direct one between unlike function types.
  typedef DWORD(WINAPI * CallsFn)(void);
  CallsFn calls = reinterpret_cast<CallsFn>(
      reinterpret_cast<void (*)(void)>(GetProcAddress(library, "Calls")));
  ASSERT_NE(calls, nullptr);
  EXPECT_EQ(calls(), 1u);
}

TEST_F(CeLibraries, ShortcutUsesCoredllWithTheQuotedTarget) {
  Install("coredll.dll", 0x5A400000, {{1, "SHCreateShortcut", fakelib::AcceptQuotedTarget()}});
  std::wstring link = Wide(dir_.Join("App.lnk"));
  std::wstring quoted = L"\"\\Program Files\\App\\App.exe\"";
  std::wstring bare = L"\\Program Files\\App\\App.exe";
  EXPECT_TRUE(PlatformSHCreateShortcut(&link[0], &quoted[0]));
  EXPECT_FALSE(PlatformSHCreateShortcut(&link[0], &bare[0]));  // handed over unchanged
  EXPECT_FALSE(Exists(link));  // the device's call did the work, no shell link was written
}

// A library placed beside the program or in the current folder (a download folder, say) is
// never loaded in place of the system's.
TEST_F(CeLibraries, LibrariesBesideTheProgramAreIgnored) {
  wchar_t program[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, program, MAX_PATH);
  ASSERT_GT(n, 0u);
  std::wstring besideProgram(program);
  // Cuts the file name and keeps the backslash: C:\t\tests.exe becomes C:\t\.
  besideProgram.resize(besideProgram.rfind(L'\\') + 1);
  besideProgram += L"aygshell.dll";
  // Exports the same working ordinal 56 as the first test, so loading this library by mistake
  // would show in both the result and the flags.
  fakelib::Bytes image = fakelib::BuildLibrary(0x5A500000, "aygshell.dll",
                                               {{56, "", fakelib::MarkInitDialog()}});
  // Room for two bytes per UTF-16 unit and the terminator; the string is cut to its real length
  // after the conversion.
  std::string narrow(besideProgram.size() * 2 + 1, '\0');
  WideCharToMultiByte(CP_ACP, 0, besideProgram.c_str(), -1, &narrow[0], (int)narrow.size(),
                      nullptr, nullptr);
  narrow.resize(strlen(narrow.c_str()));
  ASSERT_TRUE(testsupport::WriteFile(narrow, image));
  // On both lists, since it has to be unloaded first and then deleted by name. Install is not used
  // here, as it would make the planted folder the system folder.
  written_.push_back(besideProgram);
  outsideDir_.push_back(besideProgram);
  ASSERT_TRUE(testsupport::WriteFile(dir_.Join("aygshell.dll"), image));
  written_.push_back(Wide(dir_.Join("aygshell.dll")));
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(Wide(dir_.Path()).c_str()));

  SHINITDLGINFO info = {SHIDIM_FLAGS, nullptr, 0x2D};
  BOOL result = PlatformSHInitDialog(&info);
  // The ordinary search order would have found it:
  HMODULE planted = LoadLibraryW(L"aygshell.dll");
  // Restored before the checks, and before dir_ goes, because Windows does not remove a folder
  // that is a process's current one.
  SetCurrentDirectoryW(previous);
  // Proves that the planted library can be loaded. Otherwise the FALSE below could just mean that
  // the image was broken or not found.
  EXPECT_NE(planted, nullptr);
  if (planted != nullptr) FreeLibrary(planted);

  EXPECT_FALSE(result);
  EXPECT_EQ(info.dwFlags, 0x2Du);
}

}  // namespace
