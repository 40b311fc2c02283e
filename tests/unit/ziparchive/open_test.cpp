// Opening and closing archives: handles and tags, the end-record search, the central-directory
// read with its limits, and the entry records it builds.
#include <climits>
#include <cstring>

#include "tests/unit/ziparchive/zip_fixture.h"

using namespace testsupport;
using namespace ziptest;

namespace {

// An end record whose directory offset is `directory`, with a comment length field of
// `commentLength` (the comment bytes themselves are not added).
Bytes EndRecord(uint32_t directory, uint16_t commentLength = 0) {
  Bytes b;
  PutLe32(b, 0x06054B50);
  PutLe16(b, 0);
  PutLe16(b, 0);
  PutLe16(b, 0);
  PutLe16(b, 0);
  PutLe32(b, 0);
  PutLe32(b, directory);
  PutLe16(b, commentLength);
  return b;
}

// A file of `size` zero bytes with an end record at `at` naming itself as the directory (so the
// directory read meets the end signature at once: an empty archive).
Bytes FileWithEndRecordAt(size_t size, size_t at) {
  Bytes file(size, 0);
  Bytes end = EndRecord((uint32_t)at);
  size_t n = std::min(end.size(), size - at);
  std::memcpy(&file[at], end.data(), n);
  return file;
}

TEST(ZipHash, MatchesTheDocumentedExamples) {
  struct Case {
    const char* name;
    int bucket;
  } cases[] = {{"", 0},        {"abc", 70},         {"setup.ini", 151}, {"a/", 52},
               {"a/b/", 109},  {"a/b/d.txt", 171},  {"a/b/c.txt", 186}};
  for (const Case& c : cases) EXPECT_EQ(ZipNameHash(c.name), c.bucket) << c.name;
  // Bytes above 127 count as unsigned.
  EXPECT_EQ(ZipNameHash("\xFF"), 255);
  EXPECT_EQ(ZipNameHash("\xFF\x01"), (255 * 37 + 1) % 256);
}

class ZipOpen : public ZipFixture {};

TEST_F(ZipOpen, HandleArgumentsAreChecked) {
  std::string path = Write(BuildZip({{"a.txt", ToBytes("hello"), 0}}));
  EXPECT_EQ(ZIP_OpenArchive(path.c_str(), nullptr), InvalidArgument);
  EXPECT_EQ(ZIP_OpenArchiveSfx(path.c_str(), 0, nullptr), InvalidArgument);

  // The caller's variable is nulled on failure, whatever it held.
  ZipArchive* handle = reinterpret_cast<ZipArchive*>(0x1234);
  EXPECT_EQ(ZIP_OpenArchive(dir_.Join("missing.zip").c_str(), &handle), FileError);
  EXPECT_EQ(handle, nullptr);
  handle = reinterpret_cast<ZipArchive*>(0x1234);
  EXPECT_EQ(ZIP_OpenArchive(Write(ToBytes("not an archive at all, no"), "bad.zip").c_str(), &handle),
            Corrupt);
  EXPECT_EQ(handle, nullptr);
  handle = reinterpret_cast<ZipArchive*>(0x1234);
  EXPECT_EQ(ZIP_OpenArchive(nullptr, &handle), FileError);
  EXPECT_EQ(handle, nullptr);

  ASSERT_EQ(ZIP_OpenArchive(path.c_str(), &handle), Ok);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->tag, 0x5A49505Fu);
  EXPECT_EQ(handle->baseOffset, 0);
  EXPECT_NE(handle->file, nullptr);
  EXPECT_EQ(handle->impliedDirectoriesBuilt, 0);

  // A finder is not an archive, and an archive is not a finder.
  ZipFinder* finder = ZIP_FindInit(handle, nullptr);
  ASSERT_NE(finder, nullptr);
  EXPECT_EQ(finder->tag, 0x5A495046u);
  ZipArchive* notArchive = reinterpret_cast<ZipArchive*>(finder);
  char buffer[64];
  EXPECT_EQ(ZIP_TestArchive(notArchive), InvalidArgument);
  EXPECT_EQ(ZIP_ExtractFile(notArchive, "a.txt", dir_.Join("x").c_str()), InvalidArgument);
  EXPECT_EQ(ZIP_FindInit(notArchive, nullptr), nullptr);
  EXPECT_EQ(ZIP_CloseArchive(&notArchive), InvalidArgument);
  EXPECT_EQ(notArchive, reinterpret_cast<ZipArchive*>(finder));
  EXPECT_EQ(ZIP_FindNext(reinterpret_cast<ZipFinder*>(handle), buffer, sizeof buffer),
            InvalidArgument);
  EXPECT_EQ(ZIP_FindFree(reinterpret_cast<ZipFinder*>(handle)), InvalidArgument);
  EXPECT_EQ(ZIP_FindFree(finder), Ok);

  // Close takes the variable's address; null address, null variable and a second close fail.
  EXPECT_EQ(ZIP_CloseArchive(nullptr), InvalidArgument);
  ZipArchive* copy = handle;
  EXPECT_EQ(ZIP_CloseArchive(&handle), Ok);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(ZIP_CloseArchive(&handle), InvalidArgument);
  (void)copy;  // dangling now; never used again

  // Null handles everywhere.
  EXPECT_EQ(ZIP_FindInit(nullptr, nullptr), nullptr);
  EXPECT_EQ(ZIP_FindNext(nullptr, buffer, sizeof buffer), InvalidArgument);
  EXPECT_EQ(ZIP_FindFree(nullptr), InvalidArgument);
  EXPECT_EQ(ZIP_ExtractFile(nullptr, "a.txt", dir_.Join("x").c_str()), InvalidArgument);
  EXPECT_EQ(ZIP_TestArchive(nullptr), InvalidArgument);
  EXPECT_FALSE(FileExists(dir_.Join("x")));
}

TEST_F(ZipOpen, WronglyTaggedRecordsAreRejected) {
  ZipArchive fake;
  std::memset(&fake, 0, sizeof fake);
  fake.tag = 0x5A495050;  // one bit off
  ZipArchive* variable = &fake;
  EXPECT_EQ(ZIP_CloseArchive(&variable), InvalidArgument);
  EXPECT_EQ(variable, &fake);
  EXPECT_EQ(ZIP_FindInit(&fake, nullptr), nullptr);
  EXPECT_EQ(ZIP_TestArchive(&fake), InvalidArgument);
  ZipFinder finder;
  std::memset(&finder, 0, sizeof finder);
  finder.tag = 0x5A495047;
  char buffer[8];
  EXPECT_EQ(ZIP_FindNext(&finder, buffer, sizeof buffer), InvalidArgument);
  EXPECT_EQ(ZIP_FindFree(&finder), InvalidArgument);
}

TEST_F(ZipOpen, ShortFilesAreCorrupt) {
  // 0 to 21 bytes can hold no end record, even when they begin with its signature.
  for (size_t size = 0; size <= 21; ++size) {
    for (bool signature : {false, true}) {
      Bytes file(size, 0);
      Bytes end = EndRecord(0);
      if (signature && size > 0) std::memcpy(file.data(), end.data(), std::min<size_t>(size, end.size()));
      EXPECT_EQ(Open(file), Corrupt) << size << " bytes, signature " << signature;
      EXPECT_EQ(archive_, nullptr);
    }
  }
}

TEST_F(ZipOpen, TwentyTwoByteEndRecordIsAnEmptyArchive) {
  ASSERT_EQ(Open(EndRecord(0)), Ok);
  EXPECT_EQ(EntryCount(), 0u);
  EXPECT_EQ(ZIP_TestArchive(archive_), Ok);
  ZipFinder* finder = ZIP_FindInit(archive_, nullptr);
  ASSERT_NE(finder, nullptr);
  char buffer[32];
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ZIP_FindNext(finder, buffer, sizeof buffer), NotFound);
  EXPECT_EQ(ZIP_FindFree(finder), Ok);
  EXPECT_EQ(Extract("anything"), NotFound);
}

TEST_F(ZipOpen, EndRecordSearchCoversEveryWindowPosition) {
  // Windows of at most 1024 bytes from the end, overlapping by 22. In a 5000-byte file they are
  // 3976..4999, 2974..3997, 1972..2995, 970..1993, 0..991.
  struct Case {
    size_t size;
    size_t at;  // where the record (or its first bytes) stands
    int expected;
  } cases[] = {
      {5000, 4978, Ok},       // last position of the first window
      {5000, 4979, Corrupt},  // fewer than 22 bytes follow: never tested
      {5000, 3976, Ok},       // first position of the first window
      {5000, 3970, Ok},       // across the first window's start: found in the second
      {5000, 3975, Ok},
      {5000, 2974, Ok},
      {5000, 2973, Ok},       // across the second window's start
      {5000, 960, Ok},        // across the fourth window's start: found in the last one
      {5000, 0, Ok},          // the search goes back to position 0
      {1024, 0, Ok},          // a single full window
      {1025, 0, Ok},
      {1025, 1003, Ok},
      {1046, 1, Ok},
      {22, 0, Ok},
      {23, 1, Ok},
      {23, 2, Corrupt},       // record cut off by the end of the file
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Open(FileWithEndRecordAt(c.size, c.at)), c.expected)
        << "size " << c.size << " record at " << c.at;
    if (archive_ != nullptr) {
      EXPECT_EQ(EntryCount(), 0u);
    }
  }
}

TEST_F(ZipOpen, TheSignatureNearestTheEndWins) {
  Bytes zip = BuildZip({{"a.txt", ToBytes("alpha"), 0}});
  Layout layout = LayoutOf(zip);
  uint32_t directory = testsupport::GetLe32(&zip[layout.end + 16]);

  // A second record inside the archive comment, naming a place with no directory.
  Bytes bogus = EndRecord(3);
  Bytes withComment = BuildZip({{"a.txt", ToBytes("alpha"), 0}},
                               "comment " + ToString(bogus) + " tail");
  EXPECT_EQ(Open(withComment), Corrupt);

  // The same record inside the comment, naming the real directory: that one is used.
  Bytes good = EndRecord(directory);
  Bytes withGood = BuildZip({{"a.txt", ToBytes("alpha"), 0}}, "x" + ToString(good));
  ASSERT_EQ(Open(withGood), Ok);
  EXPECT_NE(Entry("a.txt"), nullptr);

  // A record earlier in the file (inside a stored entry) does not matter.
  Bytes earlier = BuildZip({{"fake.bin", EndRecord(7), 0}, {"a.txt", ToBytes("alpha"), 0}});
  ASSERT_EQ(Open(earlier), Ok);
  EXPECT_EQ(EntryCount(), 2u);
}

TEST_F(ZipOpen, EntryRecordsHoldTheCentralHeaderValues) {
  Bytes data = PseudoRandom(3000, 1, true);
  FixtureEntry stored{"dir/stored.bin", data, 0};
  stored.externalAttributes = 0x81A40000u;  // Unix mode 0100644
  FixtureEntry deflated{"deflated.txt", data, 8};
  deflated.externalAttributes = 0x41ED0010u;  // 040755, MS-DOS directory bit
  FixtureEntry folder{"dir/", {}, 0};
  Bytes zip = BuildZip({stored, deflated, folder});
  Layout layout = LayoutOf(zip);
  Bytes prefixed(777, 0x55);
  prefixed.insert(prefixed.end(), zip.begin(), zip.end());
  ASSERT_EQ(Open(prefixed, 777), Ok);
  EXPECT_EQ(archive_->baseOffset, 777);
  ASSERT_EQ(EntryCount(), 3u);

  ZipEntry* s = Entry("dir/stored.bin");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->localHeaderOffset, 777u + layout.local[0]);
  EXPECT_EQ(s->dataOffset, 0u);
  EXPECT_EQ(s->compressedSize, 3000u);
  EXPECT_EQ(s->uncompressedSize, 3000u);
  EXPECT_EQ(s->crc, Crc32(data));
  EXPECT_EQ(s->time, 0x6000);
  EXPECT_EQ(s->date, 0x5A21);
  EXPECT_EQ(s->method, 0);
  EXPECT_EQ(s->mode, 0x1A4);  // low byte of 0100644, bit 8 set; the higher bits are dropped
  EXPECT_EQ(s->flags, 0);

  ZipEntry* d = Entry("deflated.txt");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->localHeaderOffset, 777u + layout.local[1]);
  EXPECT_EQ(d->compressedSize, (uint32_t)Deflate(data).size());
  EXPECT_EQ(d->uncompressedSize, 3000u);
  EXPECT_EQ(d->method, 8);
  EXPECT_EQ(d->mode, 0x1ED);

  ZipEntry* f = Entry("dir/");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->flags, kZipEntryDirectory);
  EXPECT_EQ(f->mode, 0x100);
}

TEST_F(ZipOpen, MethodsOf255AndAboveAreHeldAs255) {
  struct Case {
    uint16_t method;
    int held;
  } cases[] = {{0, 0}, {8, 8}, {12, 12}, {254, 254}, {255, 255}, {256, 255}, {264, 255},
               {65535, 255}};
  std::vector<FixtureEntry> entries;
  for (const Case& c : cases) {
    entries.push_back({"m" + std::to_string(c.method), ToBytes("payload"), c.method});
  }
  ASSERT_EQ(Open(BuildZip(entries)), Ok);
  for (const Case& c : cases) {
    ZipEntry* e = Entry("m" + std::to_string(c.method));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->method, c.held) << c.method;
  }
  // 264 (264 mod 256 = 8) is not taken for deflate.
  EXPECT_EQ(Extract("m264"), UnsupportedMethod);
  EXPECT_FALSE(FileExists(dir_.Join("out")));
}

TEST_F(ZipOpen, DirectoryFlagFollowsTheTrailingSlash) {
  struct Case {
    const char* name;
    bool directory;
  } cases[] = {{"docs/", true}, {"docs", false}, {"", false}, {"/", true},
               {"a\\b\\", false}, {"a/b/c/", true}, {"x/y", false}};
  std::vector<FixtureEntry> entries;
  for (const Case& c : cases) entries.push_back({c.name, {}, 0});
  ASSERT_EQ(Open(BuildZip(entries)), Ok);
  for (const Case& c : cases) {
    ZipEntry* e = Entry(c.name);
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ((e->flags & kZipEntryDirectory) != 0, c.directory) << c.name;
  }
}

TEST_F(ZipOpen, DuplicateNamesAreBothKeptTheLaterFirst) {
  std::string b = NameInBucket("z", 9);
  ASSERT_EQ(Open(BuildZip({{"dup.txt", ToBytes("first"), 0},
                           {b, ToBytes("other"), 0},
                           {"dup.txt", ToBytes("second"), 8}})),
            Ok);
  uint8_t bucket = ZipNameHash("dup.txt");
  ZipEntry* head = archive_->buckets[bucket];
  ASSERT_NE(head, nullptr);
  ASSERT_NE(head->next, nullptr);
  EXPECT_STREQ(head->name, "dup.txt");
  EXPECT_STREQ(head->next->name, "dup.txt");
  EXPECT_EQ(head->method, 8);
  EXPECT_EQ(head->next->method, 0);
  Bytes out;
  ASSERT_EQ(Extract("dup.txt", &out), Ok);
  EXPECT_EQ(ToString(out), "second");
  EXPECT_EQ(List("dup.txt"), (std::vector<std::string>{"dup.txt", "dup.txt"}));
}

TEST_F(ZipOpen, EntriesOfOneBucketStandInReverseDirectoryOrder) {
  std::string n1 = NameInBucket("p", 77), n2 = NameInBucket("q", 77), n3 = NameInBucket("r", 77);
  ASSERT_EQ(Open(BuildZip({{n1, {}, 0}, {n2, {}, 0}, {n3, {}, 0}})), Ok);
  ZipEntry* e = archive_->buckets[77];
  std::vector<std::string> chain;
  for (; e != nullptr; e = e->next) chain.push_back(e->name);
  EXPECT_EQ(chain, (std::vector<std::string>{n3, n2, n1}));
}

TEST_F(ZipOpen, LengthLimitsOfTheCentralHeader) {
  struct Case {
    size_t name, extra, comment;
    bool followed;  // another header comes after this one
    int expected;
  } cases[] = {
      {1024, 0, 0, true, Ok},
      {1025, 0, 0, true, Corrupt},
      {10, 1024, 0, true, Ok},
      {10, 1025, 0, true, Corrupt},
      {10, 0, 2048, true, Ok},
      {10, 0, 2049, true, Corrupt},
      // The variable part and the next fixed header must fit the 4096-byte buffer together.
      {1024, 1024, 2002, true, Ok},       // 4050
      {1024, 1024, 2003, true, Corrupt},  // 4051
      // The last header needs only the next signature behind it.
      {1024, 1024, 2003, false, Ok},
      {1024, 1024, 2044, false, Ok},       // 4092
      {1024, 1024, 2045, false, Corrupt},  // 4093
      {1024, 1024, 2048, false, Corrupt},
  };
  for (const Case& c : cases) {
    FixtureEntry big{std::string(c.name, 'n'), ToBytes("data"), 0};
    big.extra = std::string(c.extra, 'x');
    big.comment = std::string(c.comment, 'c');
    std::vector<FixtureEntry> entries{big};
    if (c.followed) entries.push_back({"next.txt", ToBytes("next"), 0});
    EXPECT_EQ(Open(BuildZip(entries)), c.expected)
        << c.name << "/" << c.extra << "/" << c.comment << " followed " << c.followed;
    if (c.expected == Ok) {
      EXPECT_EQ(EntryCount(), c.followed ? 2u : 1u);
      Bytes out;
      EXPECT_EQ(Extract(big.name, &out), Ok);
      EXPECT_EQ(ToString(out), "data");
    }
  }
}

TEST_F(ZipOpen, LongDirectoriesAreReadAcrossRefills) {
  // Many headers of varied lengths, so that headers straddle the buffer's refills everywhere.
  std::vector<FixtureEntry> entries;
  for (int i = 0; i < 400; ++i) {
    FixtureEntry e{"f" + std::to_string(i) + std::string(i % 97, 'k'), ToBytes(std::to_string(i)),
                   (uint16_t)(i % 2 ? 8 : 0)};
    e.extra = std::string(i % 13, 'e');
    e.comment = std::string((i * 7) % 31, 'c');
    entries.push_back(e);
  }
  ASSERT_EQ(Open(BuildZip(entries)), Ok);
  EXPECT_EQ(EntryCount(), 400u);
  EXPECT_EQ(ZIP_TestArchive(archive_), Ok);
  for (int i : {0, 1, 57, 198, 399}) {
    Bytes out;
    ASSERT_EQ(Extract(entries[i].name, &out), Ok);
    EXPECT_EQ(ToString(out), std::to_string(i));
  }
}

TEST_F(ZipOpen, DirectoryMustBeFollowedByTheEndRecord) {
  Bytes zip = BuildZip({{"a.txt", ToBytes("alpha"), 0}, {"b.txt", ToBytes("beta"), 8}});
  Layout layout = LayoutOf(zip);
  struct Case {
    const char* what;
    uint32_t signature;
  } cases[] = {{"zip64 end record", 0x06064B50u},
               {"zip64 locator", 0x07064B50u},
               {"digital signature", 0x05054B50u},
               {"junk", 0x12345678u}};
  for (const Case& c : cases) {
    Bytes bad(zip.begin(), zip.begin() + layout.end);
    PutLe32(bad, c.signature);
    for (int i = 0; i < 52; ++i) bad.push_back(0);
    bad.insert(bad.end(), zip.begin() + layout.end, zip.end());
    EXPECT_EQ(Open(bad), Corrupt) << c.what;
  }
}

TEST_F(ZipOpen, DirectoryPositionsOutsideTheFileAreCorrupt) {
  Bytes zip = BuildZip({{"a.txt", ToBytes("alpha"), 0}});
  Layout layout = LayoutOf(zip);
  struct Case {
    const char* what;
    uint32_t directory;
    int32_t base;
  } cases[] = {
      {"behind the end", (uint32_t)zip.size() + 100, 0},
      {"at the end", (uint32_t)zip.size(), 0},
      {"3 bytes before the end", (uint32_t)zip.size() - 3, 0},
      {"far away", 0xFFFFFFF0u, 0},
      {"overflowing a 32-bit position", 0x7FFFFFFFu, 0x7FFFFFFF},
      {"negative position", 0, -1},
      {"most negative base", 0x10u, INT32_MIN},
  };
  for (const Case& c : cases) {
    Bytes bad = zip;
    SetLe32(bad, layout.end + 16, c.directory);
    EXPECT_EQ(Open(bad, c.base), Corrupt) << c.what;
  }
}

TEST_F(ZipOpen, AppendedArchiveOpensOnlyAtItsOffset) {
  Bytes payload = PseudoRandom(20000, 3, true);
  Bytes zip = BuildZip({{"setup.ini", ToBytes("[Strings]\r\n"), 0}, {"app/data.bin", payload, 8}});
  Bytes stub = PseudoRandom(12345, 9);
  Bytes file = stub;
  file.insert(file.end(), zip.begin(), zip.end());

  EXPECT_EQ(Open(file, 0), Corrupt);
  ASSERT_EQ(Open(file, (int32_t)stub.size()), Ok);
  Bytes out;
  ASSERT_EQ(Extract("app/data.bin", &out), Ok);
  EXPECT_EQ(out, payload);
  EXPECT_EQ(ZIP_TestArchive(archive_), Ok);
  // Off by one either way.
  EXPECT_EQ(Open(file, (int32_t)stub.size() - 1), Corrupt);
  EXPECT_EQ(Open(file, (int32_t)stub.size() + 1), Corrupt);
}

// A heap that fails its n-th allocation (counting from 0), and counts what is still held.
int g_failAt = -1;
int g_allocations = 0;
int g_live = 0;
void* FailingAlloc(size_t size) {
  if (g_allocations++ == g_failAt) return nullptr;
  ++g_live;
  return std::malloc(size);
}
void CountingFree(void* block) {
  --g_live;
  std::free(block);
}

class ZipHeap : public ZipFixture {
 protected:
  void SetUp() override {
    g_failAt = -1;
    g_allocations = 0;
    g_live = 0;
    ZipSetHeap(FailingAlloc, CountingFree);
  }
  void TearDown() override {
    ZipFixture::TearDown();
    ZipSetHeap(nullptr, nullptr);
    EXPECT_EQ(g_live, 0) << "blocks left behind";
  }
};

TEST_F(ZipHeap, EveryAllocationFailureOfAnOpenReleasesEverything) {
  Bytes zip = BuildZip({{"a/one.txt", ToBytes("1"), 0}, {"a/two.txt", ToBytes("2"), 8},
                        {"b/three.txt", ToBytes("3"), 0}});
  std::string path = Write(zip);
  // The record plus one block per entry.
  for (int n = 0; n < 4; ++n) {
    g_failAt = n;
    g_allocations = 0;
    ZipArchive* handle = reinterpret_cast<ZipArchive*>(0x1);
    EXPECT_EQ(ZIP_OpenArchive(path.c_str(), &handle), OutOfMemory) << n;
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(g_live, 0) << n;
  }
  g_failAt = -1;
  g_allocations = 0;
  ZipArchive* handle = nullptr;
  ASSERT_EQ(ZIP_OpenArchive(path.c_str(), &handle), Ok);
  EXPECT_EQ(g_allocations, 4);
  EXPECT_EQ(ZIP_CloseArchive(&handle), Ok);
}

TEST_F(ZipHeap, FailedImpliedPassKeepsWhatItMadeAndIsNotRepeated) {
  ASSERT_EQ(Open(BuildZip({{"a/b/c.txt", ToBytes("c"), 0}})), Ok);
  // The pass makes a/b/ and then a/: let the second fail.
  g_failAt = g_allocations + 1;
  EXPECT_EQ(ZIP_FindInit(archive_, nullptr), nullptr);
  EXPECT_EQ(archive_->impliedDirectoriesBuilt, 1);
  EXPECT_NE(Entry("a/b/"), nullptr);
  EXPECT_EQ(Entry("a/"), nullptr);
  g_failAt = -1;
  EXPECT_EQ(List(), (std::vector<std::string>{"a/b/", "a/b/c.txt"}));

  // A failing pattern copy or finder leaves nothing behind either.
  for (int k = 0; k < 2; ++k) {
    g_failAt = g_allocations + k;
    EXPECT_EQ(ZIP_FindInit(archive_, "a/b/c.txt"), nullptr) << k;
  }
  g_failAt = -1;
}

TEST_F(ZipHeap, LookupOfADirectoryFindsNothingWhenThePassFails) {
  ASSERT_EQ(Open(BuildZip({{"dir/file.txt", ToBytes("f"), 0}})), Ok);
  g_failAt = g_allocations;
  EXPECT_EQ(Extract("dir/"), NotFound);
  g_failAt = -1;
  EXPECT_EQ(archive_->impliedDirectoriesBuilt, 1);
  EXPECT_EQ(Extract("dir/"), NotFound);  // the pass is not repeated
  EXPECT_EQ(Extract("dir/file.txt"), Ok);
}

}  // namespace
