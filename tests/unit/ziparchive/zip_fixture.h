// Helpers shared by the archive reader's unit tests: archives written into a scratch folder,
// opened, listed and extracted, and small surgery on BuildZip output.
#ifndef POCKETSFX_TESTS_UNIT_ZIPARCHIVE_ZIP_FIXTURE_H
#define POCKETSFX_TESTS_UNIT_ZIPARCHIVE_ZIP_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "ziparchive/zip_internal.h"
#include "ziparchive/ziparchive.h"

// Fixtures are written as brace lists naming only the first fields of FixtureEntry.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace ziptest {

using testsupport::Bytes;
using testsupport::FixtureEntry;

// Positions of the structures of an archive made by BuildZip (no prefix).
struct Layout {
  std::vector<size_t> local;    // local header of each entry
  std::vector<size_t> central;  // central header of each entry
  size_t end = 0;               // end record
};

// Walks the central directory the end record names (the last end-record signature).
inline Layout LayoutOf(const Bytes& zip) {
  Layout layout;
  size_t end = zip.size() - 22;
  while (testsupport::GetLe32(&zip[end]) != 0x06054B50u) --end;
  layout.end = end;
  size_t p = testsupport::GetLe32(&zip[end + 16]);
  while (p + 46 <= zip.size() && testsupport::GetLe32(&zip[p]) == 0x02014B50u) {
    layout.central.push_back(p);
    layout.local.push_back(testsupport::GetLe32(&zip[p + 42]));
    p += 46 + testsupport::GetLe16(&zip[p + 28]) + testsupport::GetLe16(&zip[p + 30]) +
         testsupport::GetLe16(&zip[p + 32]);
  }
  return layout;
}

inline void SetLe16(Bytes& b, size_t at, uint16_t v) {
  b[at] = (uint8_t)v;
  b[at + 1] = (uint8_t)(v >> 8);
}

inline void SetLe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
}

// A name of `prefix` plus letters whose bucket is `bucket`.
inline std::string NameInBucket(const std::string& prefix, uint8_t bucket) {
  for (char a = 'a'; a <= 'z'; ++a) {
    for (char b = 'a'; b <= 'z'; ++b) {
      std::string name = prefix + a + b;
      if (ZipNameHash(name.c_str()) == bucket) return name;
    }
  }
  ADD_FAILURE() << "no name for bucket " << (int)bucket;
  return prefix;
}

// Scratch folder with an archive file in it.
class ZipFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    if (archive_ != nullptr) {
      EXPECT_EQ(ZIP_CloseArchive(&archive_), Ok);
    }
  }

  std::string Write(const Bytes& bytes, const std::string& name = "archive.zip") {
    std::string path = dir_.Join(name);
    EXPECT_TRUE(testsupport::WriteFile(path, bytes));
    return path;
  }

  // Writes the archive and opens it; the fixture closes it.
  int Open(const Bytes& bytes, int32_t baseOffset = 0) {
    if (archive_ != nullptr) ZIP_CloseArchive(&archive_);
    path_ = Write(bytes);
    return ZIP_OpenArchiveSfx(path_.c_str(), baseOffset, &archive_);
  }

  // Every name of a full enumeration, in order.
  std::vector<std::string> List(const char* pattern = nullptr) {
    std::vector<std::string> names;
    ZipFinder* finder = ZIP_FindInit(archive_, pattern);
    EXPECT_NE(finder, nullptr);
    if (finder == nullptr) return names;
    char buffer[2048];
    while (ZIP_FindNext(finder, buffer, sizeof buffer) == Ok) names.push_back(buffer);
    EXPECT_EQ(ZIP_FindFree(finder), Ok);
    return names;
  }

  // Extracts `name` to a file in the scratch folder; the content goes to *data on Ok.
  int Extract(const std::string& name, Bytes* data = nullptr, const std::string& target = "out") {
    std::string path = dir_.Join(target);
    int status = ZIP_ExtractFile(archive_, name.c_str(), path.c_str());
    if (status == Ok && data != nullptr) *data = testsupport::ReadFileOrDie(path);
    return status;
  }

  ZipEntry* Entry(const std::string& name) {
    uint8_t bucket = ZipNameHash(name.c_str());
    for (ZipEntry* e = archive_->buckets[bucket]; e != nullptr; e = e->next) {
      if (name == e->name) return e;
    }
    return nullptr;
  }

  size_t EntryCount() const {
    size_t n = 0;
    for (ZipEntry* head : archive_->buckets) {
      for (ZipEntry* e = head; e != nullptr; e = e->next) ++n;
    }
    return n;
  }

  testsupport::TempDir dir_;
  std::string path_;
  ZipArchive* archive_ = nullptr;
};

}  // namespace ziptest

#endif
