// Hostile input: every truncation of a small archive, and changed bytes at every offset of its
// headers. Each gives a status, never a crash, hang, leak or access outside a buffer (run in the
// host-asan preset too), and a failed extraction leaves no target file (ReadArchive checks it).
#include <algorithm>

#include "tests/host/zipcorpus/corpus_support.h"

using namespace testsupport;
using namespace zipcorpus;

namespace {

struct Header {
  size_t at;
  size_t size;
};

// A small archive (stored, deflated, directory, data descriptor) and where its headers stand.
struct Sample {
  Bytes zip;
  std::map<std::string, Bytes> content;
  std::vector<Header> headers;
};

Sample MakeSample() {
  Sample s;
  std::vector<FixtureEntry> entries = {
      {"setup.ini", ToBytes("[Strings]\r\nAppShortName=Quenlo\r\n"), 0},
      {"app/data.bin", PseudoRandom(6000, 17, true), 8},
      {"app/", {}, 0},
  };
  FixtureEntry dd{"app/dd.txt", PseudoRandom(300, 5, true), 8};
  dd.dataDescriptor = true;
  entries.push_back(dd);
  for (const FixtureEntry& e : entries) s.content[e.name] = e.data;
  s.zip = BuildZip(entries, "comment");
  const Bytes& z = s.zip;
  size_t end = z.size() - 22 - 7;
  size_t p = GetLe32(&z[end + 16]);
  while (GetLe32(&z[p]) == 0x02014B50u) {
    size_t n = GetLe16(&z[p + 28]), x = GetLe16(&z[p + 30]), k = GetLe16(&z[p + 32]);
    size_t local = GetLe32(&z[p + 42]);
    s.headers.push_back({local, (size_t)30 + GetLe16(&z[local + 26]) + GetLe16(&z[local + 28])});
    s.headers.push_back({p, 46 + n + x + k});
    p += 46 + n + x + k;
  }
  EXPECT_EQ(p, end);
  s.headers.push_back({end, 22});
  return s;
}

void CheckResult(const ReadResult& r, const Sample& s) {
  const int statuses[] = {Ok,      Failed,          OutOfMemory, FileError,        Corrupt,
                          InvalidArgument, NotFound, UnsupportedMethod, BufferTooSmall};
  auto known = [&](int v) { return std::find(std::begin(statuses), std::end(statuses), v) != std::end(statuses); };
  EXPECT_TRUE(known(r.open)) << r.open;
  if (r.open != Ok) return;
  EXPECT_TRUE(known(r.test)) << r.test;
  for (const auto& [name, status] : r.extraction) {
    EXPECT_TRUE(known(status)) << name << " " << status;
    if (status != Ok) continue;
    // What extracts is always some entry's true content: the CRC-32 checked it.
    bool matches = false;
    for (const auto& [original, data] : s.content) matches |= r.content.at(name) == data;
    EXPECT_TRUE(matches) << name;
  }
}

TEST(ZipBadInput, EveryTruncation) {
  Sample s = MakeSample();
  TempDir scratch;
  std::string path = scratch.Join("cut.zip");
  size_t opened = 0;
  for (size_t length = 0; length <= s.zip.size(); ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    ASSERT_TRUE(WriteFile(path, Bytes(s.zip.begin(), s.zip.begin() + length)));
    ReadResult r = ReadArchive(path, 0, scratch);
    CheckResult(r, s);
    if (r.open == Ok) ++opened;
    if (length == s.zip.size()) {
      ASSERT_EQ(r.open, Ok);
      EXPECT_EQ(r.test, Ok);
      for (const auto& [name, data] : s.content) {
        if (name.back() != '/') {
          EXPECT_EQ(r.content[name], data) << name;
        }
      }
    }
  }
  // Cutting into the comment only shortens it: the end record stays readable.
  EXPECT_EQ(opened, 8u);
}

TEST(ZipBadInput, ChangedByteAtEveryHeaderOffset) {
  Sample s = MakeSample();
  TempDir scratch;
  std::string path = scratch.Join("flipped.zip");
  const uint8_t xors[] = {0xFF, 0x01, 0x80, 0x7F, 0x10};
  size_t cases = 0;
  for (const Header& h : s.headers) {
    for (size_t at = h.at; at < h.at + h.size; ++at) {
      for (uint8_t x : xors) {
        SCOPED_TRACE("offset " + std::to_string(at) + " xor " + std::to_string(x));
        Bytes bad = s.zip;
        bad[at] ^= x;
        ASSERT_TRUE(WriteFile(path, bad));
        CheckResult(ReadArchive(path, 0, scratch), s);
        // The same archive appended behind 1000 bytes, opened at its offset.
        Bytes prefixed(1000 + bad.size(), 0xE8);
        std::copy(bad.begin(), bad.end(), prefixed.begin() + 1000);
        ASSERT_TRUE(WriteFile(path, prefixed));
        CheckResult(ReadArchive(path, 1000, scratch), s);
        ++cases;
      }
      // Extreme values of the byte itself.
      for (uint8_t v : {0x00, 0xFF}) {
        Bytes bad = s.zip;
        bad[at] = v;
        ASSERT_TRUE(WriteFile(path, bad));
        CheckResult(ReadArchive(path, 0, scratch), s);
      }
    }
  }
  EXPECT_GT(cases, 1000u);
}

TEST(ZipBadInput, LargeFieldValuesInEveryHeaderField) {
  // Every 16- and 32-bit field of every header set to its largest value, and to a value that
  // points just past the end of the file.
  Sample s = MakeSample();
  TempDir scratch;
  std::string path = scratch.Join("fields.zip");
  for (const Header& h : s.headers) {
    for (size_t at = h.at; at + 4 <= h.at + h.size && at < h.at + 46; at += 2) {
      for (uint32_t v : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, (uint32_t)s.zip.size(),
                         (uint32_t)s.zip.size() - 1}) {
        Bytes bad = s.zip;
        for (int i = 0; i < 4; ++i) bad[at + i] = (uint8_t)(v >> (8 * i));
        ASSERT_TRUE(WriteFile(path, bad));
        SCOPED_TRACE("offset " + std::to_string(at) + " value " + std::to_string(v));
        CheckResult(ReadArchive(path, 0, scratch), s);
      }
    }
  }
}

}  // namespace
