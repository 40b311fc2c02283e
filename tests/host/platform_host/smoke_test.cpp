// Host platform layer without a device: host paths, text conversion, the message queue.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::TempDir;

// Converts in two calls: the first, with no buffer, returns the size needed, and the second fills
// the string. A length of -1 makes both count the terminator, so "abc" gives n = 4.
std::u16string W(const std::string& s) {
  std::u16string out;
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  out.resize(n);
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &out[0], n);
  // Drops the counted terminator, so that size() is the length of the text alone.
  out.resize(n - 1);
  return out;
}

TEST(HostFilesWithoutDevice, BackslashesReadAsSlashes) {
  TempDir dir;
  std::string mixed = dir.Path() + "\\sub";
  ASSERT_TRUE(CreateDirectoryW(W(mixed).c_str(), nullptr));
  // Looks up with a slash the folder made with a backslash; the exact comparison also rejects
  // extra attribute bits.
  EXPECT_EQ(GetFileAttributesW(W(dir.Path() + "/sub").c_str()), FILE_ATTRIBUTE_DIRECTORY);
  HANDLE h = CreateFileW(W(dir.Path() + "\\sub\\a.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                         CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "hello", 5, &written, nullptr));
  EXPECT_EQ(written, 5u);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(testsupport::ToString(testsupport::ReadFileOrDie(dir.Join("sub/a.txt"))), "hello");
}

TEST(HostFilesWithoutDevice, MoveNeverReplaces) {
  TempDir dir;
  testsupport::WriteFile(dir.Join("a"), std::string("A"));
  testsupport::WriteFile(dir.Join("b"), std::string("B"));
  EXPECT_FALSE(MoveFileW(W(dir.Join("a")).c_str(), W(dir.Join("b")).c_str()));
  // The refusal must come from the existing target, and B must survive it.
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  EXPECT_EQ(testsupport::ToString(testsupport::ReadFileOrDie(dir.Join("b"))), "B");
}

TEST(HostText, Utf8RoundTrip) {
  const char* text = "Gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80";
  WCHAR wide[32];
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, 32);
  EXPECT_EQ(n, 8);  // 5 BMP units + surrogate pair + terminator
  char back[32];
  // CP_ACP means UTF-8 here because no device is open: 11 bytes of text plus the terminator give
  // 12.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, back, 32, nullptr, nullptr),
            (int)strlen(text) + 1);
  EXPECT_STREQ(back, text);
}

TEST(HostQueue, PeekEmptiesTheQueue) {
  MSG msg;
  // Drains messages left on this thread, which would otherwise be taken for the one posted below.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  EXPECT_TRUE(PostMessageW(nullptr, WM_USER + 5, 7, 9));
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 5);
  EXPECT_EQ(msg.wParam, 7u);
  // PM_REMOVE above took out the only message.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

}  // namespace
