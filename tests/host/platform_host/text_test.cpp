// Text conversion with the Windows conventions (CP_ACP is the open device's code page, UTF-8 without
// a device; explicit Windows code pages convert as a device of that code page does), the module
// path and the thread's message queue.
#include <string.h>

#include <thread>
#include <vector>

#include "tests/host/platform_host/device_fixture.h"

namespace {

using devtest::U8;
using devtest::W;

struct ToWideCase {
  const char* name;
  UINT codePage;
  DWORD flags;
  const char* text;
  int length;
  int capacity;
  int result;
  DWORD error;            // when result is 0
  const char16_t* wide;   // expected output when it was written (nullptr: not checked)
};

TEST(HostText, MultiByteToWideChar) {
  const ToWideCase cases[] = {
      {"terminated: counts the terminator", CP_UTF8, 0, "Gr\xC3\xBC\xC3\x9F", -1, 16, 5, 0, u"Gr\u00fc\u00df"},
      {"explicit length: no terminator", CP_ACP, 0, "abc", 2, 16, 2, 0, nullptr},
      {"capacity 0: the size needed", CP_UTF8, 0, "\xF0\x9F\x98\x80", -1, 0, 3, 0, nullptr},
      {"surrogate pair", CP_UTF8, 0, "\xF0\x9F\x98\x80", -1, 3, 3, 0, u"\U0001F600"},
      {"too small", CP_UTF8, 0, "abcdef", -1, 3, 0, ERROR_INSUFFICIENT_BUFFER, nullptr},
      {"invalid byte replaced", CP_UTF8, 0, "a\xFF" "b", -1, 16, 4, 0, u"a\ufffdb"},
      {"truncated sequence replaced", CP_UTF8, 0, "a\xE2\x82", -1, 16, 4, 0, nullptr},
      {"invalid refused with the flag", CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", -1, 16, 0,
       ERROR_NO_UNICODE_TRANSLATION, nullptr},
      {"overlong form refused", CP_UTF8, MB_ERR_INVALID_CHARS, "\xC0\xAF", -1, 16, 0,
       ERROR_NO_UNICODE_TRANSLATION, nullptr},
      {"encoded surrogate refused", CP_UTF8, MB_ERR_INVALID_CHARS, "\xED\xA0\x80", -1, 16, 0,
       ERROR_NO_UNICODE_TRANSLATION, nullptr},
      {"zero length", CP_UTF8, 0, "abc", 0, 16, 0, ERROR_INVALID_PARAMETER, nullptr},
      {"unknown code page", 1234, 0, "abc", -1, 16, 0, ERROR_INVALID_PARAMETER, nullptr},
      {"1252: 0x82 is a low quote, 0xE9 e acute", 1252, 0, "Caf\xE9\x82", -1, 16, 6, 0,
       u"Caf\u00e9\u201a"},
      {"1252: an undefined byte is its C1 control", 1252, MB_ERR_INVALID_CHARS, "\x81", -1, 16,
       2, 0, u"\u0081"},
      {"437: 0x82 is e acute", 437, 0, "Caf\x82", -1, 16, 5, 0, u"Caf\u00e9"},
      {"932: a pair whose trail byte is a backslash", 932, 0, "\x95\x5C", -1, 16, 2, 0,
       u"\u8868"},
      {"932: a lead byte at the end is invalid", 932, MB_ERR_INVALID_CHARS, "a\x95", 2, 16, 0,
       ERROR_NO_UNICODE_TRANSLATION, nullptr},
      {"932: ... and '?' without the flag", 932, 0, "a\x95", 2, 16, 2, 0, nullptr},
  };
  for (const ToWideCase& c : cases) {
    SCOPED_TRACE(c.name);
    WCHAR out[16];
    memset(out, 0xAA, sizeof out);
    SetLastError(0);
    int n = MultiByteToWideChar(c.codePage, c.flags, c.text, c.length, c.capacity ? out : nullptr,
                                c.capacity);
    EXPECT_EQ(n, c.result);
    if (n == 0) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    if (c.wide != nullptr) {
      EXPECT_EQ(std::u16string(out), std::u16string(c.wide));
    }
  }
}

TEST(HostText, WideCharToMultiByte) {
  char out[16];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00fc\U0001F600", -1, out, 16, nullptr, nullptr), 7);
  EXPECT_STREQ(out, "\xC3\xBC\xF0\x9F\x98\x80");
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", -1, nullptr, 0, nullptr, nullptr), 4);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", -1, out, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  // A lone surrogate becomes U+FFFD in UTF-8, the default character in CP_ACP.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, -1, out, 16, nullptr, nullptr), 6);
  EXPECT_STREQ(out, "a\xEF\xBF\xBD" "b");
  BOOL used = FALSE;
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, lone, -1, out, 16, "_", &used), 4);
  EXPECT_STREQ(out, "a_b");
  EXPECT_TRUE(used);
  // UTF-8 has no default character.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", -1, out, 16, "_", nullptr), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

// Explicit Windows code pages, byte for byte: what a device of that code page writes.
TEST(HostText, WideCharToMultiByteInACodePage) {
  struct Case {
    const char* name;
    UINT codePage;
    const char16_t* text;
    const char* bytes;
    bool usedDefault;
  };
  const Case cases[] = {
      {"1252: e acute", 1252, u"Caf\u00e9", "Caf\xE9", false},
      {"1252: euro sign and low quote", 1252, u"\u20ac\u201a", "\x80\x82", false},
      {"1252: a C1 control round-trips", 1252, u"\u0081", "\x81", false},
      {"1252: no form for a CJK character", 1252, u"\u5361", "?", true},
      {"1252: no best fit (A macron stays unrepresentable)", 1252, u"\u0100", "?", true},
      {"437: e acute", 437, u"Caf\u00e9", "Caf\x82", false},
      {"932: a pair with a backslash trail byte", 932, u"\u8868", "\x95\x5C", false},
      {"936: two bytes", 936, u"\u5361", "\xBF\xA8", false},
      {"1251: Cyrillic", 1251, u"\u0416", "\xC6", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char out[16];
    BOOL used = FALSE;
    int n = WideCharToMultiByte(c.codePage, 0, (const WCHAR*)c.text, -1, out, 16, nullptr, &used);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(out), std::string(c.bytes));
    EXPECT_EQ(used != FALSE, c.usedDefault);
  }
  char out[4];
  EXPECT_EQ(WideCharToMultiByte(1234, 0, u"a", -1, out, 4, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  // WC_ERR_INVALID_CHARS is for UTF-8 only.
  EXPECT_EQ(WideCharToMultiByte(1252, 0x80, u"a", -1, out, 4, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), 1004u);
}

// Every byte of a single-byte page decodes and encodes back to itself.
TEST(HostText, SingleBytePagesRoundTrip) {
  for (UINT page : {437u, 850u, 852u, 866u, 874u, 1250u, 1251u, 1252u, 1253u, 1254u, 1255u,
                    1256u, 1257u, 1258u}) {
    SCOPED_TRACE(page);
    int roundTrips = 0;
    for (int b = 1; b < 256; ++b) {
      char in[2] = {(char)b, 0};
      WCHAR wide[4];
      if (MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, in, -1, wide, 4) != 2) continue;
      char back[4];
      BOOL used = FALSE;
      ASSERT_EQ(WideCharToMultiByte(page, 0, wide, -1, back, 4, nullptr, &used), 2) << b;
      EXPECT_FALSE(used) << b;
      EXPECT_EQ((unsigned char)back[0], b);
      ++roundTrips;
    }
    EXPECT_GT(roundTrips, 200);
  }
}

// A device with the given ANSI code page in a scratch folder, closed when the object goes.
class CodePageDevice {
 public:
  explicit CodePageDevice(unsigned codePage) {
    device::Settings settings;
    settings.root = dir_.Join("device");
    settings.codePage = codePage;
    std::string error;
    opened_ = device::Open(settings, &error);
    EXPECT_TRUE(opened_) << error;
  }
  ~CodePageDevice() { device::Close(); }
  bool opened() const { return opened_; }
  // The names of the host folder <root>/Temp.
  std::vector<std::string> TempNames() const {
    return testsupport::FolderEntries(device::Root() + "/Temp");
  }

 private:
  testsupport::TempDir dir_;
  bool opened_ = false;
};

// CP_ACP is the device's code page while a device is open, byte for byte: the UTF-16 text a
// narrow name stands for, and the host file name that a narrow path of PlatformFopen becomes.
TEST(HostText, AnsiCodePageIsTheDevicesOwn) {
  struct Case {
    unsigned codePage;
    const char* narrow;     // a name in the device's code page
    const char16_t* wide;   // what the device reads it as
    const char* hostName;   // the file below <root>/Temp that PlatformFopen makes of it
  } cases[] = {
      {1252, "Caf\x82", u"Caf\u201a", "Caf\xE2\x80\x9A"},  // 0x82 is a low quote in 1252
      {1252, "Caf\xE9", u"Caf\u00e9", "Caf\xC3\xA9"},
      {437, "Caf\x82", u"Caf\u00e9", "Caf\xC3\xA9"},       // ... and e acute in 437
      {932, "\x95\x5C", u"\u8868", "\xE8\xA1\xA8"},        // a trail byte 0x5C, no separator
      {1251, "\xC6\xF3\xEA", u"\u0416\u0443\u043a", "\xD0\x96\xD1\x83\xD0\xBA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.codePage) + " " + c.hostName);
    CodePageDevice device(c.codePage);
    ASSERT_TRUE(device.opened());
    WCHAR wide[32];
    ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, c.narrow, -1, wide, 32), 0);
    EXPECT_EQ(std::u16string(wide), std::u16string(c.wide));
    char narrow[32];
    BOOL used = TRUE;
    ASSERT_GT(WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, 32, nullptr, &used), 0);
    EXPECT_STREQ(narrow, c.narrow);
    EXPECT_FALSE(used);

    FILE* f = PlatformFopen(("\\Temp\\" + std::string(c.narrow)).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(device.TempNames(), std::vector<std::string>{c.hostName});
    f = PlatformWfopen((u"\\Temp\\" + std::u16string(c.wide)).c_str(), u"rb");
    EXPECT_NE(f, nullptr) << "the UTF-16 name names the same file";
    if (f != nullptr) fclose(f);
  }
  {
    // A byte that means nothing in the page (a lead byte at the end) is no name at all.
    CodePageDevice device(932);
    EXPECT_EQ(PlatformFopen("\\Temp\\a\x95", "wb"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_NAME);
    // A character the page cannot hold becomes the default character.
    char narrow[8];
    BOOL used = FALSE;
    ASSERT_GT(WideCharToMultiByte(CP_ACP, 0, u"\u00e9", -1, narrow, 8, nullptr, &used), 0);
    EXPECT_STREQ(narrow, "?");
    EXPECT_TRUE(used);
  }
  // Without a device CP_ACP is UTF-8 again, for the host's own paths.
  WCHAR wide[8];
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xC3\xA9", -1, wide, 8), 2);
  EXPECT_EQ(wide[0], 0x00E9);
}

TEST(HostText, ADeviceNeedsAKnownCodePage) {
  testsupport::TempDir dir;
  for (unsigned page : {0u, 65001u, 1234u}) {
    SCOPED_TRACE(page);
    device::Settings settings;
    settings.root = dir.Join("device");
    settings.codePage = page;
    std::string error;
    EXPECT_FALSE(device::Open(settings, &error));
    EXPECT_FALSE(device::IsOpen());
    EXPECT_NE(error.find("unknown code page " + std::to_string(page)), std::string::npos) << error;
    EXPECT_NE(error.find("437, 850"), std::string::npos) << error;
    EXPECT_NE(error.find("1252"), std::string::npos) << error;
  }
}

TEST(HostText, LastErrorBelongsToTheThread) {
  SetLastError(42);
  DWORD other = 0;
  std::thread t([&] {
    SetLastError(7);
    other = GetLastError();
  });
  t.join();
  EXPECT_EQ(other, 7u);
  EXPECT_EQ(GetLastError(), 42u);
}

TEST(HostModule, ModulePathIsSettable) {
  device::SetModulePath("");
  WCHAR path[MAX_PATH];
  EXPECT_EQ(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  device::SetModulePath("\\Storage Card\\Setup Qu\xC3\xA9nlo.exe");
  EXPECT_EQ(GetModuleFileNameW(nullptr, path, MAX_PATH), 30u);
  EXPECT_EQ(U8(path), "\\Storage Card\\Setup Qu\xC3\xA9nlo.exe");
  // Too small: cut and terminated, the size given back, ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(GetModuleFileNameW(nullptr, path, 5), 5u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(U8(path), "\\Sto");
  device::SetModulePath("");
}

TEST(HostQueue, PeekTakesEveryMessageInOrder) {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  EXPECT_TRUE(PostMessageW(nullptr, WM_USER + 5, 7, 9));
  EXPECT_TRUE(PostMessageW(nullptr, WM_QUIT, 3, 0));
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_USER + 5);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 5);
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_EQ(msg.lParam, 9);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_FALSE(TranslateMessage(&msg));
  EXPECT_EQ(DispatchMessageW(&msg), 0);  // a thread message has no window
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  // A window that does not exist cannot be posted to.
  EXPECT_FALSE(PostMessageW(reinterpret_cast<HWND>(&msg), WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(GetForegroundWindow(), nullptr);
}

TEST(HostMessageBox, WithoutDeviceItPrintsAndAnswersOk) {
  testing::internal::CaptureStderr();
  int answer = MessageBoxW(nullptr, u"Could not open the EXE", u"Setup", MB_ICONERROR);
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, IDOK);
  EXPECT_EQ(printed, "Setup: Could not open the EXE\n");
}

}  // namespace
