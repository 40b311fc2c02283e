// File streams, the temporary folder, text conversion and the file operations that the installer
// relies on, under the real Windows API (Wine).
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/test_support.h"
#include "tests/support/unicode_text.h"

#include <string>
#include <vector>

namespace {

using testsupport::Bytes;
using testsupport::TempDir;

using testsupport::Wide;

// The ANSI form of a UTF-16 path, or "" when the code page cannot represent it exactly.
std::string Ansi(const std::wstring& s) {
  // Two bytes per UTF-16 unit leave room for a double-byte code page.
  char out[MAX_PATH * 2];
  // After putting its default character in place of one it cannot convert, WideCharToMultiByte
  // still returns a positive length; this flag is what tells that case apart.
  BOOL lossy = FALSE;
  int n = WideCharToMultiByte(CP_ACP, 0, s.c_str(), -1, out, sizeof out, nullptr, &lossy);
  return n == 0 || lossy ? std::string() : std::string(out);
}

// Reads from the stream's current position and leaves it open at its end; closing it is up to the
// caller.
Bytes ReadAll(FILE* f) {
  Bytes out;
  // An int rather than a char, so that the byte 0xFF in the round-trip data stays distinct from
  // EOF.
  int c;
  while ((c = fgetc(f)) != EOF) out.push_back((uint8_t)c);
  return out;
}

// Asks the file system rather than a stream, so the result counts the bytes really stored, with
// any carriage returns that text mode added. A failure gives -1, which no file size equals.
int64_t SizeOnDisk(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  // The high half is widened before the shift, since a 32-bit value cannot be shifted by 32. High
  // 1 and low 5 give 4294967301.
  return ((int64_t)data.nFileSizeHigh << 32) | data.nFileSizeLow;
}

// Uses EXPECT because ASSERT returns without a value, which a function returning a string cannot
// do.
std::wstring TempFolder() {
  WCHAR folder[MAX_PATH];
  EXPECT_TRUE(PlatformGetTempFolder(folder, MAX_PATH));
  return folder;
}

TEST(TempFolder, IsTheUsersExistingFolderWithoutTrailingSeparator) {
  std::wstring folder = TempFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(folder.back(), L'\\');
  DWORD attributes = GetFileAttributesW(folder.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  wchar_t system[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, system);
  ASSERT_GT(n, 1u);
  EXPECT_EQ(folder + L"\\", std::wstring(system, n));
}

TEST(TempFolder, TooSmallABufferGivesFalseAndAnEmptyText) {
  std::wstring folder = TempFolder();
  // The first buffer holds the text and its terminator, the second is one unit short: for C:\Temp
  // they have 8 and 7 units. This pins the limit from both sides.
  std::vector<WCHAR> exact(folder.size() + 1), shorter(folder.size());
  EXPECT_TRUE(PlatformGetTempFolder(exact.data(), exact.size()));
  // Starts as something other than zero, so that the empty text found afterwards must have been
  // written by the failing call.
  shorter[0] = L'x';
  EXPECT_FALSE(PlatformGetTempFolder(shorter.data(), shorter.size()));
  EXPECT_EQ(shorter[0], 0);
  EXPECT_FALSE(PlatformGetTempFolder(nullptr, 10));
}

// A file written by its UTF-16 name is read back by its ANSI name and deleted by the UTF-16
// name again: the three reach the same file.
TEST(TempFolder, IsWritableAndWideAndAnsiNamesReachTheSameFile) {
  // The process id keeps test runs going on at the same time from sharing a file.
  std::wstring name = TempFolder() + L"\\psfx-caf\u00e9-" + std::to_wstring(GetCurrentProcessId());
  std::string ansi = Ansi(name);
  ASSERT_FALSE(ansi.empty()) << "code page " << GetACP() << " lacks U+00E9";
  if (GetACP() == 1252) {
    // Code page 1252 stores U+00E9 as the single byte E9. The hyphen also ends the hex escape,
    // which would take in a following hex digit.
    EXPECT_NE(ansi.find("caf\xE9-"), std::string::npos);
  }

  FILE* out = PlatformWfopen(name.c_str(), L"wb");
  ASSERT_NE(out, nullptr) << GetLastError();
  EXPECT_EQ(fwrite("same file", 1, 9, out), 9u);
  // Closing writes out what the stream still buffers, so its result is part of the check that the
  // text reached the file.
  EXPECT_EQ(fclose(out), 0);

  FILE* in = PlatformFopen(ansi.c_str(), "rb");
  ASSERT_NE(in, nullptr) << GetLastError();
  EXPECT_EQ(testsupport::ToString(ReadAll(in)), "same file");
  fclose(in);
  EXPECT_TRUE(DeleteFileW(name.c_str()));
  EXPECT_EQ(GetFileAttributesW(name.c_str()), INVALID_FILE_ATTRIBUTES);
}

// A name that the code page cannot hold is not silently turned into another file's name.
TEST(Streams, AnsiNameWithUnrepresentableCharacterOpensNothing) {
  TempDir dir;
  std::wstring wide = Wide(dir.Path()) + L"\\\u4e2d.txt";
  FILE* out = PlatformWfopen(wide.c_str(), L"wb");
  ASSERT_NE(out, nullptr);
  fclose(out);
  char narrow[MAX_PATH];
  // With no flag pointer the substitution of the default character goes unreported, so narrow now
  // holds a different name from the file's.
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, narrow, sizeof narrow, nullptr, nullptr);
  // Converting back shows whether the character survived. If it did, the narrow name is a correct
  // one and there is nothing to refuse.
  if (Wide(narrow) == wide) GTEST_SKIP() << "the code page holds U+4E2D";
  EXPECT_EQ(PlatformFopen(narrow, "rb"), nullptr);
  EXPECT_NE(GetLastError(), 0u);
  DeleteFileW(wide.c_str());
}

// The write mode creates the file through one of the two open functions, and the read mode opens
// it through the other.
struct ModeCase {
  const char* write;
  const char* read;
};

// Found by GoogleTest through the argument's type; failures then name the case as "wb/rb" instead
// of dumping the struct's bytes.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.write << "/" << c.read; }

class BinaryStreams : public ::testing::TestWithParam<ModeCase> {};

// Line feeds, carriage returns and Ctrl-Z are plain bytes both ways, with or without 'b'.
TEST_P(BinaryStreams, BytesRoundTripUntranslated) {
  TempDir dir;
  // Text mode would spoil these 11 bytes in both directions: writing would add a carriage return
  // to each of the three line feeds, making 14, and reading would stop at the first 0x1A.
  const Bytes data = {0x0A, 'a', 0x0D, 0x0A, 0x1A, 'b', 0x0D, 0x00, 0xFF, 0x1A, 0x0A};
  std::string path = dir.Join("bytes.bin");
  std::wstring widePath = Wide(path);
  std::wstring wideWrite = Wide(GetParam().write);
  std::wstring wideRead = Wide(GetParam().read);

  // Each function writes once and reads once. The second pass reuses the path, since a "w" mode
  // empties the existing file.
  for (bool wideFirst : {true, false}) {
    SCOPED_TRACE(wideFirst ? "written by PlatformWfopen" : "written by PlatformFopen");
    FILE* out = wideFirst ? PlatformWfopen(widePath.c_str(), wideWrite.c_str())
                          : PlatformFopen(path.c_str(), GetParam().write);
    ASSERT_NE(out, nullptr) << GetLastError();
    ASSERT_EQ(fwrite(data.data(), 1, data.size(), out), data.size());
    ASSERT_EQ(fclose(out), 0);
    // Checked on disk as well, because a translation on writing could be undone on reading and go
    // unnoticed in the comparison below.
    EXPECT_EQ(SizeOnDisk(widePath), (int64_t)data.size());

    FILE* in = wideFirst ? PlatformFopen(path.c_str(), GetParam().read)
                         : PlatformWfopen(widePath.c_str(), wideRead.c_str());
    ASSERT_NE(in, nullptr) << GetLastError();
    EXPECT_EQ(ReadAll(in), data);
    // Seeking also clears the end-of-file state that ReadAll left. In a binary stream the position
    // at the end is the byte count.
    ASSERT_EQ(fseek(in, 0, SEEK_END), 0);
    EXPECT_EQ(ftell(in), (long)data.size());
    fclose(in);
  }
}

// Covers the modes with no letter for the translation, and the plus sign both before and after the
// 'b'.
INSTANTIATE_TEST_SUITE_P(Modes, BinaryStreams,
                         ::testing::Values(ModeCase{"wb", "rb"}, ModeCase{"w", "r"},
                                           ModeCase{"w+b", "r+b"}, ModeCase{"wb+", "rb+"}));

// The counterpart of the round trips above: with 't' each of the two line feeds gains a carriage
// return, so four characters become six bytes.
TEST(Streams, TextModeOnlyWhenAskedFor) {
  TempDir dir;
  std::string path = dir.Join("text.txt");
  FILE* out = PlatformFopen(path.c_str(), "wt");
  ASSERT_NE(out, nullptr);
  fputs("a\nb\n", out);
  fclose(out);
  EXPECT_EQ(SizeOnDisk(Wide(path)), 6);  // "a\r\nb\r\n"
}

TEST(Streams, BadModesAndNamesAreRefused) {
  TempDir dir;
  std::string path = dir.Join("never.bin");
  // In order: empty, unknown first letter, second base letter, repeated 'b', 'b' together with
  // 't', unknown trailing letter, 'b' before the base letter, repeated plus, and an encoding
  // suffix.
  for (const char* mode : {"", "x", "rr", "rbb", "rbt", "r+q", "br", "w++", "wccs=UTF-8"}) {
    SCOPED_TRACE(mode);
    // Cleared in each round so that the code checked below cannot be left over from the round
    // before.
    SetLastError(0);
    EXPECT_EQ(PlatformFopen(path.c_str(), mode), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(PlatformWfopen(Wide(path).c_str(), Wide(mode).c_str()), nullptr);
  }
  EXPECT_EQ(PlatformFopen(path.c_str(), nullptr), nullptr);
  EXPECT_EQ(PlatformFopen(nullptr, "rb"), nullptr);
  EXPECT_EQ(PlatformFopen("", "rb"), nullptr);
  EXPECT_EQ(PlatformWfopen(nullptr, L"rb"), nullptr);
  // Two of the refused modes begin with 'w', so a check made after opening would already have
  // created the file.
  EXPECT_EQ(GetFileAttributesW(Wide(path).c_str()), INVALID_FILE_ATTRIBUTES);

  // The name alone is 300 characters, beyond MAX_PATH (260), whatever the length of the temporary
  // folder's path.
  std::string tooLong = dir.Path() + "\\" + std::string(300, 'n');
  EXPECT_EQ(PlatformFopen(tooLong.c_str(), "wb"), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILENAME_EXCED_RANGE);
}

TEST(Streams, MissingFileAndFolderGiveTheirErrors) {
  TempDir dir;
  SetLastError(0);
  EXPECT_EQ(PlatformFopen(dir.Join("absent.bin").c_str(), "rb"), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  SetLastError(0);
  // Here the parent folder is missing, not just the file. Even a mode that creates files must not
  // create folders, and the error differs from the one above.
  EXPECT_EQ(PlatformWfopen(Wide(dir.Join("no\\such.bin")).c_str(), L"wb"), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
}

// ---------------------------------------------------------------------------------------------
// Text conversion as the installer uses it: UTF-8 setup strings, ANSI paths
// ---------------------------------------------------------------------------------------------

struct Utf8Case {
  const char* utf8;
  std::wstring wide;
};

TEST(Conversion, Utf8ToUtf16AndBack) {
  const Utf8Case cases[] = {
      {"Setup", L"Setup"},
      {"K\xC3\xA4se \xE2\x82\xAC", L"K\u00e4se \u20ac"},
      {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"},  // outside the BMP: a surrogate pair
      {"", L""},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    wchar_t wide[64];
    // A length of -1 converts the terminator too and counts it: "Setup" gives 6, the empty string
    // 1, and the four-byte character 3, two surrogates and the terminator.
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.utf8, -1, wide, 64);
    ASSERT_EQ(n, (int)c.wide.size() + 1);
    EXPECT_EQ(std::wstring(wide), c.wide);
    char back[64];
    // For CP_UTF8 the last two arguments have to be null; the API refuses a default character or a
    // flag there.
    n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, back, sizeof back, nullptr, nullptr);
    ASSERT_GT(n, 0);
    EXPECT_STREQ(back, c.utf8);
  }
}

TEST(Conversion, Utf8FailuresReturnZero) {
  wchar_t wide[8];
  SetLastError(0);
  // C3 opens a two-byte sequence whose second byte must lie in 80 to BF, and 28 does not. Without
  // MB_ERR_INVALID_CHARS this would not be an error.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xC3\x28", -1, wide, 8), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_UNICODE_TRANSLATION);
  // The 15 characters and the terminator need 16 units where 8 are given. The result is 0, not the
  // count that did fit.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "too long for it", -1, wide, 8), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
}

TEST(Conversion, AnsiCodePageRoundTripsPathCharacters) {
  std::string all;
  // The 95 printable ASCII characters, which include the backslash, colon and blank that paths
  // use; with the terminator they fit the 128 units below.
  for (int c = 0x20; c < 0x7F; ++c) all += (char)c;
  wchar_t wide[128];
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, all.c_str(), -1, wide, 128), (int)all.size() + 1);
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(wide[i], (wchar_t)all[i]);
  char back[128];
  ASSERT_GT(WideCharToMultiByte(CP_ACP, 0, wide, -1, back, sizeof back, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(back), all);
  if (GetACP() == 1252) {
    // The byte 80 is the euro sign in code page 1252 but a control character in Latin-1, so this
    // tells the two apart.
    ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, "\xE9\x80", -1, wide, 128), 0);
    EXPECT_EQ(std::wstring(wide), L"\u00e9\u20ac");
  }
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"abcdef", -1, back, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
}

// ---------------------------------------------------------------------------------------------
// Files: delete and move
// ---------------------------------------------------------------------------------------------

TEST(Files, DeleteFileWRemovesOneFile) {
  TempDir dir;
  std::string path = dir.Join("gone.txt");
  ASSERT_TRUE(testsupport::WriteFile(path, "x"));
  EXPECT_TRUE(DeleteFileW(Wide(path).c_str()));
  EXPECT_FALSE(testsupport::FileExists(path));
  // The same path again: the folder is still there but the file is not, which must give a
  // different error from a missing folder.
  EXPECT_FALSE(DeleteFileW(Wide(path).c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(DeleteFileW(Wide(dir.Join("no\\such.txt")).c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
}

TEST(Files, MoveFileWMovesButNeverReplaces) {
  TempDir dir;
  std::string from = dir.Join("setup.ini"), to = dir.Join("moved.ini");
  ASSERT_TRUE(testsupport::WriteFile(from, "new"));
  EXPECT_TRUE(MoveFileW(Wide(from).c_str(), Wide(to).c_str()));
  EXPECT_FALSE(testsupport::FileExists(from));
  EXPECT_EQ(testsupport::ToString(testsupport::ReadFileOrDie(to)), "new");

  // The source is written again with another text, so that the contents show which of the two
  // files survived the refused move.
  ASSERT_TRUE(testsupport::WriteFile(from, "newer"));
  EXPECT_FALSE(MoveFileW(Wide(from).c_str(), Wide(to).c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  EXPECT_EQ(testsupport::ToString(testsupport::ReadFileOrDie(from)), "newer");
  EXPECT_EQ(testsupport::ToString(testsupport::ReadFileOrDie(to)), "new");
}

}  // namespace
