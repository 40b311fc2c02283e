// The reader against the archives of Go's archive/zip test data: every file gives the status the
// reader's rules give for it, and every file entry of those that open extracts byte-identical to
// what Info-ZIP unzip gives.
#include <dirent.h>

#include <algorithm>
#include <set>

#include "tests/host/zipcorpus/corpus_support.h"

using namespace testsupport;
using namespace zipcorpus;

namespace {

// Runs the reader over a folder of ready-made archives and holds each result against a fixed
// table. One test keeps the table and the folder in step, and the next walks the table, comparing
// statuses and then extracted bytes with unzip's output. The last two handle archives that the
// table lists as Corrupt: one opens when given its real base offset, the others stay Corrupt after
// their directory offset is repaired. Reading goes through ReadArchive, and temporary files live
// in a TempDir that must outlast the paths made from it.
const char kGoTestdata[] = "/usr/share/go-1.19/src/archive/zip/testdata";

// One row of the table. The reason only labels failures through SCOPED_TRACE; no check depends on
// it.
struct Expectation {
  const char* file;
  int open;
  int test;  // when the open succeeds
  const char* reason;
};

// The rows must match the folder's file names exactly, or TableCoversEveryFile fails. A file
// stored as base64 is listed without that suffix. In rows whose open is Corrupt, the Ok under test
// is a filler that is never compared.
const Expectation kExpectations[] = {
    {"crc32-not-streamed.zip", Ok, Ok, "CRC-32 and sizes only in the central directory"},
    {"dd.zip", Ok, Ok, "data descriptor; the central directory's values count"},
    {"dupdir.zip", Ok, Ok, "listed directories a/ and a/b/ beside files; nothing implied"},
    {"go-no-datadesc-sig.zip", Ok, Ok, "data descriptors without their signature (decoded from base64)"},
    {"go-with-datadesc-sig.zip", Ok, Ok, "data descriptors with their signature"},
    {"gophercolor16x16.png", Corrupt, Ok, "a PNG image: no end-record signature anywhere"},
    {"readme.notzip", Corrupt, Ok, "no end-record signature anywhere in the file"},
    {"readme.zip", Ok, Ok, "one deflated entry"},
    {"subdir.zip", Ok, Ok, "a/b/c with listed a/ and a/b/"},
    {"symlink.zip", Ok, Ok, "a symbolic link is a plain entry holding the link text"},
    {"test-baddirsz.zip", Ok, Ok, "the directory size in the end record is wrong; it is not read"},
    {"test-prefix.zip", Corrupt, Ok,
     "43 bytes stand before the archive and its offsets count from its first byte: with base "
     "offset 0 the directory read starts 43 bytes in front of the directory (with 43 it opens, "
     "below)"},
    {"test-trailing-junk.zip", Ok, Ok, "junk behind the end record holds no signature"},
    {"test.zip", Ok, Ok, "stored and deflated entries, archive comment"},
    {"time-22738.zip", Ok, Ok, "odd time fields are stored, never interpreted"},
    {"time-7zip.zip", Ok, Ok, "extra timestamp fields are skipped"},
    {"time-go.zip", Ok, Ok, "extra timestamp fields are skipped"},
    {"time-infozip.zip", Ok, Ok, "extra timestamp fields are skipped"},
    {"time-osx.zip", Ok, Ok, "extra fields and data descriptor"},
    {"time-win7.zip", Ok, Ok, "NTFS extra field is skipped"},
    {"time-winrar.zip", Ok, Ok, "extra timestamp fields are skipped"},
    {"time-winzip.zip", Ok, Ok, "extra timestamp fields are skipped"},
    {"unix.zip", Ok, Ok, "listed directories and files; Unix modes"},
    {"utf8-7zip.zip", Ok, Ok, "UTF-8 name bytes are kept exactly"},
    {"utf8-infozip.zip", Ok, Ok, "UTF-8 name bytes are kept exactly"},
    {"utf8-osx.zip", Ok, Ok, "UTF-8 name bytes are kept exactly"},
    {"utf8-winrar.zip", Ok, Ok, "UTF-8 name bytes are kept exactly"},
    {"utf8-winzip.zip", Ok, Ok, "UTF-8 name bytes are kept exactly"},
    {"winxp.zip", Ok, Ok, "listed directories and files made on Windows XP"},
    {"zip64-2.zip", Corrupt, Ok,
     "the end record's directory offset is 0xFFFFFFFF (the real one is in the Zip64 end "
     "record), a position no 32-bit stream reaches"},
    {"zip64.zip", Corrupt, Ok, "as zip64-2.zip"},
};

// Gives a path the reader can open. The base64 file is decoded into `dir`, so that path is valid
// only while `dir` exists; other files are read in place.
std::string LocalCopy(const std::string& file, const TempDir& dir) {
  if (file == "go-no-datadesc-sig.zip") {
    std::string out = dir.Join(file);
    std::string source = std::string(kGoTestdata) + "/" + file + ".base64";
    EXPECT_EQ(Run("base64 -d " + ShellQuote(source) + " > " + ShellQuote(out)), 0);
    return out;
  }
  return std::string(kGoTestdata) + "/" + file;
}

TEST(GoTestdata, TableCoversEveryFile) {
  DIR* d = opendir(kGoTestdata);
  ASSERT_NE(d, nullptr) << "golang-1.19-src is not installed";
  std::set<std::string> present;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // The suffix is 7 characters long, so "go-no-datadesc-sig.zip.base64" becomes
    // "go-no-datadesc-sig.zip", the name its row uses.
    if (name.size() > 7 && name.substr(name.size() - 7) == ".base64") {
      name = name.substr(0, name.size() - 7);
    }
    present.insert(name);
  }
  closedir(d);
  std::set<std::string> listed;
  for (const Expectation& e : kExpectations) listed.insert(e.file);
  // Comparing whole sets catches both directions: a file without a row and a row without a file.
  EXPECT_EQ(present, listed);
}

TEST(GoTestdata, StatusesAndContentMatchUnzip) {
  ASSERT_TRUE(HaveProgram("unzip"));
  for (const Expectation& e : kExpectations) {
    SCOPED_TRACE(std::string(e.file) + ": " + e.reason);
    TempDir scratch;
    std::string path = LocalCopy(e.file, scratch);
    ReadResult r = ReadArchive(path, 0, scratch);
    EXPECT_EQ(r.open, e.open);
    if (r.open != Ok) continue;
    EXPECT_EQ(r.test, e.test);
    // Without this check, an archive that opened but listed no files would pass the loop below
    // without comparing anything.
    EXPECT_FALSE(r.extraction.empty());
    for (const auto& [name, status] : r.extraction) {
      EXPECT_EQ(status, Ok) << name;
      Bytes expected;
      // A failed unzip run ends the whole test here, so later rows are not tried.
      ASSERT_TRUE(UnzipContent(path, name, &expected)) << name;
      EXPECT_EQ(r.content[name], expected) << name;
    }
  }
}

TEST(GoTestdata, PrefixedArchiveOpensAtItsOffset) {
  TempDir scratch;
  std::string path = std::string(kGoTestdata) + "/test-prefix.zip";
  Bytes bytes = ReadFileOrDie(path);
  // The archive begins at its first local header.
  const uint8_t sig[] = {'P', 'K', 3, 4};
  // When the signature is absent, search returns the end and `at` becomes the file size, which the
  // next assertion rejects.
  auto at = std::search(bytes.begin(), bytes.end(), sig, sig + 4) - bytes.begin();
  ASSERT_EQ(at, 43);
  ReadResult r = ReadArchive(path, (int32_t)at, scratch);
  ASSERT_EQ(r.open, Ok);
  EXPECT_EQ(r.test, Ok);
  // A vector comparison also fixes the enumeration order and shows that no directory entries were
  // added.
  EXPECT_EQ(r.names, (std::vector<std::string>{"gophercolor16x16.png", "test.txt"}));
  EXPECT_EQ(ToString(r.content["test.txt"]), "This is a test text file.\n");
  Bytes png = ReadFileOrDie(std::string(kGoTestdata) + "/gophercolor16x16.png");
  EXPECT_EQ(r.content["gophercolor16x16.png"], png);
}

TEST(GoTestdata, Zip64EndRecordBehindTheDirectoryIsCorrupt) {
  // With the end record pointing at the real directory, the Zip64 end record that follows the
  // last central header still makes the archive unreadable.
  for (const char* file : {"zip64.zip", "zip64-2.zip"}) {
    SCOPED_TRACE(file);
    TempDir scratch;
    Bytes bytes = ReadFileOrDie(std::string(kGoTestdata) + "/" + file);
    const uint8_t z64[] = {'P', 'K', 6, 6};
    size_t zip64 = std::search(bytes.begin(), bytes.end(), z64, z64 + 4) - bytes.begin();
    // A missing signature would leave zip64 equal to the file size; stopping here keeps the read
    // below inside the buffer.
    ASSERT_LT(zip64, bytes.size());
    // Byte 48 of the Zip64 end record starts its 8-byte directory offset. The low four bytes are
    // enough for an offset that fits in 32 bits.
    uint32_t directory = GetLe32(&bytes[zip64 + 48]);
    const uint8_t end[] = {'P', 'K', 5, 6};
    // The last match is taken, since the end record stands behind the entries and the directory.
    size_t record = std::find_end(bytes.begin(), bytes.end(), end, end + 4) - bytes.begin();
    // Writes the offset low byte first into the end record's directory offset field: 0x01020304
    // would be stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) bytes[record + 16 + i] = (uint8_t)(directory >> (8 * i));
    // Proves that the patched offset lands on a central header, so the Corrupt expected below
    // cannot come from a wrong directory position.
    ASSERT_EQ(GetLe32(&bytes[directory]), 0x02014B50u);
    std::string path = scratch.Join("patched.zip");
    ASSERT_TRUE(WriteFile(path, bytes));
    EXPECT_EQ(ReadArchive(path, 0, scratch).open, Corrupt);
  }
}

}  // namespace
