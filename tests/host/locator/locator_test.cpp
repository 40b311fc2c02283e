// The locator on hand-made PE headers: each case builds an image, runs FindArchiveOffset and
// checks the result and the message boxes it showed (the host prints them on standard error).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/locator.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

struct Section {
  uint32_t pointer;
  uint32_t size;
};

// DOS header with e_lfanew, PE signature, file header, optional header of `optionalSize` bytes
// (recorded as SizeOfOptionalHeader), the section table; the image is padded to `padTo` bytes.
Bytes MakeImage(const std::vector<Section>& sections, uint16_t optionalSize = 224,
                uint32_t lfanew = 0x80, size_t padTo = 0) {
  Bytes b(lfanew, 0);
  b[0] = 'M';
  b[1] = 'Z';
  b[60] = (uint8_t)lfanew;
  b[61] = (uint8_t)(lfanew >> 8);
  b[62] = (uint8_t)(lfanew >> 16);
  b[63] = (uint8_t)(lfanew >> 24);
  PutLe32(b, 0x00004550);
  PutLe16(b, 0x014C);  // i386
  PutLe16(b, (uint16_t)sections.size());
  for (int i = 0; i < 3; ++i) PutLe32(b, 0);
  PutLe16(b, optionalSize);
  PutLe16(b, 0x0102);
  Bytes optional(optionalSize, 0);
  if (optionalSize >= 2) {
    optional[0] = 0x0B;
    optional[1] = 0x01;
  }
  b.insert(b.end(), optional.begin(), optional.end());
  for (const Section& s : sections) {
    Bytes h(40, 0);
    memcpy(h.data(), ".sect", 5);
    for (int i = 0; i < 4; ++i) {
      h[16 + i] = (uint8_t)(s.size >> (8 * i));
      h[20 + i] = (uint8_t)(s.pointer >> (8 * i));
    }
    b.insert(b.end(), h.begin(), h.end());
  }
  if (b.size() < padTo) b.resize(padTo, 0xCC);
  return b;
}

struct Result {
  DWORD offset;
  std::string messages;  // what the message boxes printed
};

Result Locate(const std::string& path) {
  std::u16string wide(path.begin(), path.end());  // ASCII paths
  testing::internal::CaptureStderr();
  DWORD offset = FindArchiveOffset((const WCHAR*)wide.c_str());
  return {offset, testing::internal::GetCapturedStderr()};
}

Result LocateBytes(const Bytes& image) {
  TempDir dir;
  std::string path = dir.Join("stub.exe");
  EXPECT_TRUE(WriteFile(path, image));
  return Locate(path);
}

size_t Count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1)) ++n;
  return n;
}

struct Case {
  const char* name;
  Bytes image;
  DWORD expected;
  const char* message;  // expected message text, or "" for none
};

TEST(Locator, CasesOfHandMadeImages) {
  Bytes noMz = MakeImage({{0x400, 0x200}}, 224, 0x80, 0x600);
  noMz[0] = 'Z';
  noMz[1] = 'M';
  Bytes badSig = MakeImage({{0x400, 0x200}}, 224, 0x80, 0x600);
  badSig[0x80 + 2] = 'X';  // "PEX\0"
  Bytes peNoZeros = MakeImage({{0x400, 0x200}}, 224, 0x80, 0x600);
  peNoZeros[0x80 + 3] = 1;
  std::vector<Case> cases = {
      {"one section, nothing appended", MakeImage({{0x400, 0x200}}, 224, 0x80, 0x600), 0x600, ""},
      {"largest end is not the last entry",
       MakeImage({{0x400, 0x1000}, {0x1400, 0x200}, {0x200, 0x200}}, 224, 0x80, 0x1400), 0x1600, ""},
      {"empty section adds nothing", MakeImage({{0x400, 0x200}, {0, 0}}, 224, 0x80, 0x600), 0x600, ""},
      {"no sections", MakeImage({}, 224, 0x80, 0x400), 0, ""},
      {"sum wraps modulo 2^32",
       MakeImage({{0x400, 0x200}, {0xFFFFFF00u, 0x300}}, 224, 0x80, 0x600), 0x600, ""},
      {"wrapping sum that is still largest",
       MakeImage({{0x10, 0x20}, {0x80000000u, 0x7FFFFFFFu}}, 224, 0x80, 0x400), 0xFFFFFFFFu, ""},
      {"not MZ", noMz, 0, "Unknown file format."},
      {"bad PE signature", badSig, 0, "Missing NT signature. Unknown file type."},
      {"PE without its two zero bytes", peNoZeros, 0, "Missing NT signature. Unknown file type."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = LocateBytes(c.image);
    EXPECT_EQ(r.offset, c.expected);
    if (*c.message == 0) {
      EXPECT_EQ(r.messages, "");
    } else {
      EXPECT_EQ(Count(r.messages, c.message), 1u) << r.messages;
      EXPECT_NE(r.messages.find("Setup"), std::string::npos) << "caption";
    }
  }
}

TEST(Locator, OptionalHeaderIsAlwaysTakenAs224Bytes) {
  // SizeOfOptionalHeader says 240; the section table is still read 224 bytes after the file
  // header, so the 16 extra bytes are read as the start of the first section header.
  Bytes image = MakeImage({}, 240, 0x80, 0);
  // Place a section header at file header end + 224 (which lies inside the 240-byte header).
  size_t at = 0x80 + 4 + 20 + 224;
  image[0x80 + 4 + 2] = 1;  // NumberOfSections = 1
  Bytes h(40, 0);
  h[16] = 0x00; h[17] = 0x02;  // size 0x200
  h[20] = 0x00; h[21] = 0x30;  // pointer 0x3000
  image.resize(std::max(image.size(), at + 40), 0);
  std::copy(h.begin(), h.end(), image.begin() + (long)at);
  Result r = LocateBytes(image);
  EXPECT_EQ(r.offset, 0x3200u);
  EXPECT_EQ(r.messages, "");
}

TEST(Locator, MissingFileShowsOpenFailure) {
  TempDir dir;
  Result r = Locate(dir.Join("absent.exe"));
  EXPECT_EQ(r.offset, 0u);
  EXPECT_EQ(Count(r.messages, "Could not open the EXE"), 1u) << r.messages;
}

// The file ends inside the section table: the first header that comes short shows the one
// message and ends the walk, whatever the table still declares; the headers read give the result.
TEST(Locator, TableCutShortShowsOneMessageAndStopsReading) {
  const size_t tableStart = 0x80 + 4 + 20 + 224;
  std::vector<Section> twelve;
  for (uint32_t i = 0; i < 12; ++i) twelve.push_back({0x1000 * (i + 1), 0x200});
  struct Cut {
    const char* name;
    std::vector<Section> sections;
    size_t length;  // the file's length
    DWORD offset;
  } cuts[] = {
      // The short second header is zero-filled where nothing arrived and adds nothing.
      {"inside the second of three headers", {{0x1000, 0x200}, {0x2000, 0x200}, {0x3000, 0x200}},
       tableStart + 40 + 10, 0x1200},
      {"right after the optional header, twelve declared", twelve, tableStart, 0},
      {"after five of twelve headers", twelve, tableStart + 5 * 40, 0x5200},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.name);
    Bytes image = MakeImage(c.sections, 224, 0x80, 0);
    image.resize(c.length);
    Result r = LocateBytes(image);
    EXPECT_EQ(r.offset, c.offset);
    EXPECT_EQ(Count(r.messages, "Read the wrong number of bytes"), 1u) << r.messages;
    EXPECT_EQ(Count(r.messages, "Setup"), 1u) << "one box in all: " << r.messages;
  }
}

TEST(Locator, HeaderPointerBeyondTheFile) {
  // Seeking past the end succeeds; the read then comes short (zeros) and the signature fails.
  Bytes image = MakeImage({{0x400, 0x200}}, 224, 0x80, 0x600);
  image[60] = 0x00;
  image[61] = 0x00;
  image[62] = 0x10;  // e_lfanew = 0x100000
  Result r = LocateBytes(image);
  EXPECT_EQ(r.offset, 0u);
  EXPECT_EQ(Count(r.messages, "Read the wrong number of bytes"), 1u) << r.messages;
  EXPECT_EQ(Count(r.messages, "Missing NT signature. Unknown file type."), 1u) << r.messages;
}

TEST(Locator, NegativeHeaderPointerFailsTheSeekAndGoesOn) {
  Bytes image = MakeImage({{0x400, 0x200}}, 224, 0x80, 0x600);
  image[63] = 0x80;  // e_lfanew = 0x80000080, negative as a signed distance
  Result r = LocateBytes(image);
  EXPECT_EQ(r.offset, 0u);
  EXPECT_EQ(Count(r.messages, "SetFilePointer failed"), 1u) << r.messages;
  // The position stays after the DOS header, where no PE signature stands.
  EXPECT_EQ(Count(r.messages, "Missing NT signature. Unknown file type."), 1u) << r.messages;
}

TEST(Locator, TooShortForTheDosHeader) {
  // The DOS header read comes short; its zero-filled remainder gives e_lfanew 0, where the
  // signature read comes short too and "MZ\0\0" is no PE signature.
  Result r = LocateBytes(ToBytes("MZ"));
  EXPECT_EQ(r.offset, 0u);
  EXPECT_EQ(Count(r.messages, "Read the wrong number of bytes"), 2u) << r.messages;
  EXPECT_EQ(Count(r.messages, "Missing NT signature. Unknown file type."), 1u) << r.messages;
}

TEST(Locator, EmptyFileIsUnknownFormat) {
  Result r = LocateBytes(Bytes());
  EXPECT_EQ(r.offset, 0u);
  EXPECT_EQ(Count(r.messages, "Read the wrong number of bytes"), 1u) << r.messages;
  EXPECT_EQ(Count(r.messages, "Unknown file format."), 1u) << r.messages;
}

}  // namespace
