// Extraction and the archive test: stored and deflated data, CRC checks, damaged structures, and
// the target file on success and failure.
#include <zlib.h>

#include <cstring>

#include "tests/unit/ziparchive/zip_fixture.h"

using namespace testsupport;
using namespace ziptest;

namespace {

class ZipExtract : public ZipFixture {
 protected:
  std::string Target() const { return dir_.Join("out"); }
};

TEST_F(ZipExtract, StoredAndDeflatedSizesAcrossChunkBoundaries) {
  const size_t sizes[] = {0, 1, 4094, 4095, 4096, 8190, 8191, 10000, 100000};
  for (uint16_t method : {0, 8}) {
    for (bool compressible : {false, true}) {
      std::vector<FixtureEntry> entries;
      for (size_t size : sizes) {
        entries.push_back({"f" + std::to_string(size),
                         PseudoRandom(size, (uint32_t)size + method, compressible), method});
      }
      ASSERT_EQ(Open(BuildZip(entries)), Ok);
      EXPECT_EQ(ZIP_TestArchive(archive_), Ok);
      for (const FixtureEntry& s : entries) {
        Bytes out;
        ASSERT_EQ(Extract(s.name, &out), Ok) << s.name << " method " << method;
        EXPECT_EQ(out, s.data) << s.name << " method " << method;
      }
    }
  }
}

TEST_F(ZipExtract, DeflatedEntryWithNoCompressedDataIsEmpty) {
  // Compressed size 0 and CRC 0: the loop ends without calling inflate.
  Bytes zip = BuildZip({{"empty", {}, 0}});
  Layout layout = LayoutOf(zip);
  SetLe16(zip, layout.central[0] + 10, 8);
  ASSERT_EQ(Open(zip), Ok);
  Bytes out{1};
  ASSERT_EQ(Extract("empty", &out), Ok);
  EXPECT_TRUE(out.empty());
}

TEST_F(ZipExtract, EveryDeflateLevelAndDataDescriptors) {
  Bytes data = PseudoRandom(50000, 11, true);
  std::vector<FixtureEntry> entries;
  for (int level = 0; level <= 9; ++level) {
    FixtureEntry e{"level" + std::to_string(level), data, 8};
    e.level = level;
    entries.push_back(e);
  }
  FixtureEntry ddDeflated{"dd-deflated", data, 8};
  ddDeflated.dataDescriptor = true;
  FixtureEntry ddStored{"dd-stored", data, 0};
  ddStored.dataDescriptor = true;
  entries.push_back(ddDeflated);
  entries.push_back(ddStored);
  ASSERT_EQ(Open(BuildZip(entries)), Ok);
  EXPECT_EQ(ZIP_TestArchive(archive_), Ok);
  for (const FixtureEntry& s : entries) {
    Bytes out;
    ASSERT_EQ(Extract(s.name, &out), Ok) << s.name;
    EXPECT_EQ(out, data) << s.name;
  }
}

// Ways to damage the single entry of an archive, each with the status extraction gives.
struct Damage {
  const char* what;
  uint16_t method;
  int expected;
  void (*apply)(Bytes& zip, const Layout& layout);
};

const Damage kDamages[] = {
    {"wrong CRC, stored", 0, Corrupt,
     [](Bytes& z, const Layout& l) { z[l.central[0] + 16] ^= 1; }},
    {"wrong CRC, deflated", 8, Corrupt,
     [](Bytes& z, const Layout& l) { z[l.central[0] + 19] ^= 0x80; }},
    {"damaged deflate data", 8, Corrupt,
     [](Bytes& z, const Layout& l) {
       size_t data = l.local[0] + 30 + testsupport::GetLe16(&z[l.local[0] + 26]);
       for (size_t i = data + 10; i < data + 40; ++i) z[i] = 0xFF;
     }},
    {"deflate stream cut short", 8, Corrupt,
     [](Bytes& z, const Layout& l) {
       uint32_t size = testsupport::GetLe32(&z[l.central[0] + 20]);
       SetLe32(z, l.central[0] + 20, size / 2);
     }},
    {"deflate data running past the file", 8, Corrupt,
     [](Bytes& z, const Layout& l) { SetLe32(z, l.central[0] + 20, 0x7FFFFFF0u); }},
    {"stored data running past the file", 0, Corrupt,
     [](Bytes& z, const Layout& l) { SetLe32(z, l.central[0] + 20, 0x00FFFFFFu); }},
    {"stored size one short", 0, Corrupt,
     [](Bytes& z, const Layout& l) {
       SetLe32(z, l.central[0] + 20, testsupport::GetLe32(&z[l.central[0] + 20]) - 1);
     }},
    {"method 12", 12, UnsupportedMethod, [](Bytes&, const Layout&) {}},
    {"method 1", 1, UnsupportedMethod, [](Bytes&, const Layout&) {}},
    {"local signature missing", 8, Corrupt,
     [](Bytes& z, const Layout& l) { z[l.local[0] + 3] = 0x05; }},
    {"local header offset behind the file", 8, Corrupt,
     [](Bytes& z, const Layout& l) { SetLe32(z, l.central[0] + 42, (uint32_t)z.size() + 5); }},
    {"local header offset past 2 GiB", 8, Corrupt,
     [](Bytes& z, const Layout& l) { SetLe32(z, l.central[0] + 42, 0x80000000u); }},
    {"local header cut off by the end of the file", 0, Corrupt,
     [](Bytes& z, const Layout& l) { SetLe32(z, l.central[0] + 42, (uint32_t)z.size() - 20); }},
    {"local lengths pointing behind the file", 0, Corrupt,
     [](Bytes& z, const Layout& l) {
       SetLe16(z, l.local[0] + 26, 0xFFFF);
       SetLe16(z, l.local[0] + 28, 0xFFFF);
     }},
    {"encrypted flag is not looked at: plain data still reads", 8, Ok,
     [](Bytes& z, const Layout& l) {
       z[l.local[0] + 6] |= 1;
       z[l.central[0] + 8] |= 1;
     }},
};

TEST_F(ZipExtract, DamagedEntriesFailAndLeaveNoTarget) {
  Bytes data = PseudoRandom(20000, 5, true);
  for (const Damage& d : kDamages) {
    Bytes zip = BuildZip({{"entry", data, d.method}});
    d.apply(zip, LayoutOf(zip));
    ASSERT_EQ(Open(zip), Ok) << d.what;
    for (bool existing : {false, true}) {
      if (existing) {
        ASSERT_TRUE(WriteFile(Target(), std::string("old content")));
      }
      Bytes out;
      EXPECT_EQ(Extract("entry", &out), d.expected) << d.what;
      if (d.expected == Ok) {
        EXPECT_EQ(out, data) << d.what;
      } else {
        EXPECT_FALSE(FileExists(Target())) << d.what << (existing ? " (over a file)" : "");
      }
    }
    EXPECT_EQ(ZIP_TestArchive(archive_), d.expected) << d.what;
  }
}

// Raw deflate data of `data` that stops after a sync flush: every byte of output is there, but
// the final block is missing.
Bytes DeflateWithoutFinalBlock(const Bytes& data) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&zs, (uLong)data.size()) + 64);
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = (uInt)data.size();
  zs.next_out = out.data();
  zs.avail_out = (uInt)out.size();
  EXPECT_EQ(deflate(&zs, Z_SYNC_FLUSH), Z_OK);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

TEST_F(ZipExtract, InflateOutcomesWithAMatchingCrc) {
  Bytes data = PseudoRandom(12000, 6, true);
  Bytes open = DeflateWithoutFinalBlock(data);
  // A final block of the reserved type 3 behind the complete output: inflate reports a data
  // error although the CRC-32 over what it produced matches.
  Bytes reserved = open;
  reserved.push_back(0x07);
  reserved.push_back(0x00);
  struct Case {
    const char* what;
    Bytes payload;
    int expected;
  } cases[] = {
      // The input runs out with room left for output: the end of the stream is taken as
      // reached, and the CRC-32 decides.
      {"stream without its final block", open, Ok},
      {"reserved block type after the output", reserved, Corrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Recorded as stored data, then marked deflated in both headers.
    Bytes zip = BuildZip({{"entry", c.payload, 0}});
    Layout layout = LayoutOf(zip);
    SetLe16(zip, layout.local[0] + 8, 8);
    SetLe16(zip, layout.central[0] + 10, 8);
    SetLe32(zip, layout.central[0] + 16, Crc32(data));
    ASSERT_EQ(Open(zip), Ok);
    Bytes out;
    EXPECT_EQ(Extract("entry", &out), c.expected);
    if (c.expected == Ok) {
      EXPECT_EQ(out, data);
    } else {
      EXPECT_FALSE(FileExists(Target()));
    }
    EXPECT_EQ(ZIP_TestArchive(archive_), c.expected);
  }
}

TEST_F(ZipExtract, LocalHeaderLengthsPlaceTheData) {
  // The local header carries a 10-byte extra field that the central header does not.
  Bytes data = PseudoRandom(5000, 8, true);
  FixtureEntry e{"entry.bin", data, 8};
  e.extra = "0123456789";
  Bytes zip = BuildZip({e, {"second", ToBytes("2"), 0}});
  Layout layout = LayoutOf(zip);
  // Cut the extra field out of the first central header.
  size_t extraAt = layout.central[0] + 46 + e.name.size();
  zip.erase(zip.begin() + extraAt, zip.begin() + extraAt + 10);
  SetLe16(zip, layout.central[0] + 30, 0);
  layout.end -= 10;
  SetLe32(zip, layout.end + 12, testsupport::GetLe32(&zip[layout.end + 12]) - 10);
  ASSERT_EQ(Open(zip), Ok);
  Bytes out;
  ASSERT_EQ(Extract("entry.bin", &out), Ok);
  EXPECT_EQ(out, data);
  ZipEntry* entry = Entry("entry.bin");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->dataOffset, layout.local[0] + 30 + e.name.size() + 10);

  // And the other way round: a local name longer than the central one.
  Bytes zip2 = BuildZip({{"name-in-local-header", data, 0}});
  Layout l2 = LayoutOf(zip2);
  // The central header keeps only "name" (shortening it moves nothing before it).
  size_t nameAt = l2.central[0] + 46;
  zip2.erase(zip2.begin() + nameAt + 4, zip2.begin() + nameAt + 20);
  SetLe16(zip2, l2.central[0] + 28, 4);
  l2.end -= 16;
  ASSERT_EQ(Open(zip2), Ok);
  ASSERT_EQ(Extract("name", &out), Ok);
  EXPECT_EQ(out, data);
}

TEST_F(ZipExtract, LocalHeaderIsReadOnceAndTheCentralValuesCount) {
  Bytes data = PseudoRandom(9000, 4, true);
  FixtureEntry e{"entry", data, 8};
  e.dataDescriptor = true;  // zeros for sizes and CRC in the local header
  Bytes zip = BuildZip({e});
  Layout layout = LayoutOf(zip);
  // The local method says stored; only the central one counts.
  SetLe16(zip, layout.local[0] + 8, 0);
  ASSERT_EQ(Open(zip), Ok);
  ZipEntry* entry = Entry("entry");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->flags & kZipEntryResolved, 0);
  Bytes out;
  ASSERT_EQ(Extract("entry", &out), Ok);
  EXPECT_EQ(out, data);
  EXPECT_NE(entry->flags & kZipEntryResolved, 0);
  EXPECT_EQ(entry->dataOffset, layout.local[0] + 30 + 5);

  // Destroy the local header on disk: the second extraction does not look at it again.
  {
    FILE* f = fopen(path_.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fseek(f, (long)layout.local[0], SEEK_SET), 0);
    const uint8_t junk[30] = {0};
    ASSERT_EQ(fwrite(junk, 1, sizeof junk, f), sizeof junk);
    ASSERT_EQ(fclose(f), 0);
  }
  ASSERT_EQ(Extract("entry", &out, "again"), Ok);
  EXPECT_EQ(out, data);
  EXPECT_EQ(ZIP_TestArchive(archive_), Ok);
}

TEST_F(ZipExtract, ExistingTargetIsReplaced) {
  ASSERT_EQ(Open(BuildZip({{"short", ToBytes("new"), 0}, {"deflated", ToBytes("deflated new"), 8}})),
            Ok);
  for (const char* name : {"short", "deflated"}) {
    ASSERT_TRUE(WriteFile(Target(), std::string(10000, 'o')));
    Bytes out;
    ASSERT_EQ(Extract(name, &out), Ok);
    EXPECT_EQ(ToString(out), std::string(name) == "short" ? "new" : "deflated new");
  }
}

TEST_F(ZipExtract, DirectoriesAndUnknownNamesLeaveTheTargetAlone) {
  ASSERT_EQ(Open(BuildZip({{"docs/", {}, 0}, {"docs/readme.txt", ToBytes("r"), 0},
                           {"a/b/c.txt", ToBytes("c"), 0}})),
            Ok);
  struct Case {
    const char* name;
    int expected;
  } cases[] = {{"docs/", InvalidArgument}, {"a/", InvalidArgument}, {"a/b/", InvalidArgument},
               {"a", NotFound},            {"docs", NotFound},       {"A/B/C.TXT", NotFound},
               {"a\\b\\c.txt", NotFound},  {"/a/b/c.txt", NotFound}, {"", NotFound}};
  ASSERT_TRUE(WriteFile(Target(), std::string("keep me")));
  for (const Case& c : cases) {
    EXPECT_EQ(Extract(c.name), c.expected) << c.name;
    Bytes kept;
    ASSERT_TRUE(ReadFile(Target(), &kept)) << c.name;
    EXPECT_EQ(ToString(kept), "keep me") << c.name;
  }
  EXPECT_EQ(ZIP_ExtractFile(archive_, nullptr, Target().c_str()), NotFound);
  EXPECT_EQ(ZIP_ExtractFile(archive_, "docs/readme.txt", nullptr), FileError);
}

TEST_F(ZipExtract, TargetThatCannotBeCreatedIsFileError) {
  ASSERT_EQ(Open(BuildZip({{"f.txt", ToBytes("data"), 8}})), Ok);
  std::string missing = dir_.Join("no-such-folder/f.txt");
  EXPECT_EQ(ZIP_ExtractFile(archive_, "f.txt", missing.c_str()), FileError);
  EXPECT_FALSE(FileExists(dir_.Join("no-such-folder")));
  // A folder in the way.
  EXPECT_EQ(ZIP_ExtractFile(archive_, "f.txt", dir_.Path().c_str()), FileError);
  // A path that does not fit 260 UTF-16 units with its NUL is refused before anything happens.
  std::string longPath = dir_.Join(std::string(300, 'L'));
  EXPECT_EQ(ZIP_ExtractFile(archive_, "f.txt", longPath.c_str()), FileError);
}

TEST_F(ZipExtract, TestReportsTheFirstFailureInBucketOrder) {
  std::string in10 = NameInBucket("t", 10), in200 = NameInBucket("u", 200);
  std::string good = NameInBucket("v", 5);
  FixtureEntry badCrc{in10, PseudoRandom(3000, 1, true), 8};
  badCrc.corruptCrc = true;
  FixtureEntry unsupported{in200, ToBytes("zzz"), 12};
  // The one in bucket 200 comes first in the directory.
  ASSERT_EQ(Open(BuildZip({unsupported, {good, ToBytes("ok"), 8}, badCrc})), Ok);
  EXPECT_EQ(ZIP_TestArchive(archive_), Corrupt);
  EXPECT_NE(Entry(good)->flags & kZipEntryResolved, 0);
  EXPECT_NE(Entry(in10)->flags & kZipEntryResolved, 0);
  EXPECT_EQ(Entry(in200)->flags & kZipEntryResolved, 0) << "tested after the first failure";

  // Swapped damages: the unsupported one in bucket 10 now decides.
  FixtureEntry unsupported10{in10, ToBytes("zzz"), 12};
  FixtureEntry badCrc200{in200, PseudoRandom(3000, 1, true), 0};
  badCrc200.corruptCrc = true;
  ASSERT_EQ(Open(BuildZip({badCrc200, unsupported10})), Ok);
  EXPECT_EQ(ZIP_TestArchive(archive_), UnsupportedMethod);
  EXPECT_EQ(Entry(in200)->flags & kZipEntryResolved, 0);
}

TEST_F(ZipExtract, TestSkipsDirectories) {
  // A directory entry whose local header is missing: never read by the test.
  Bytes zip = BuildZip({{"d1/", {}, 0}, {"d2/", {}, 0}});
  Layout layout = LayoutOf(zip);
  SetLe32(zip, layout.central[0] + 42, 0x7FFFFF00u);
  ASSERT_EQ(Open(zip), Ok);
  EXPECT_EQ(ZIP_TestArchive(archive_), Ok);
  ASSERT_EQ(Open(BuildZip({})), Ok);
  EXPECT_EQ(ZIP_TestArchive(archive_), Ok);
}

TEST_F(ZipExtract, ArchiveWithoutStreamFails) {
  ASSERT_EQ(Open(BuildZip({{"f", ToBytes("data"), 0}, {"d/", {}, 0}})), Ok);
  FILE* file = archive_->file;
  archive_->file = nullptr;
  EXPECT_EQ(Extract("f"), Failed);
  EXPECT_FALSE(FileExists(Target()));
  EXPECT_EQ(ZIP_TestArchive(archive_), Failed);
  archive_->file = file;
  EXPECT_EQ(Extract("f"), Ok);
}

}  // namespace
