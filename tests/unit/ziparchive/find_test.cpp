// Lookup by name, the implied-directory pass and enumeration order.
#include <algorithm>
#include <cstring>

#include "tests/unit/ziparchive/zip_fixture.h"
#include "ziparchive/zip_tool.h"

using namespace testsupport;
using namespace ziptest;

namespace {

using Names = std::vector<std::string>;

class ZipFind : public ZipFixture {
 protected:
  int OpenNames(const Names& names) {
    std::vector<FixtureEntry> entries;
    for (const std::string& n : names) entries.push_back({n, ToBytes("x"), 0});
    return Open(BuildZip(entries));
  }
};

TEST_F(ZipFind, ImpliedDirectoriesAndExactEnumerationOrder) {
  ASSERT_EQ(OpenNames({"a/b/c.txt", "a/b/d.txt"}), Ok);
  EXPECT_EQ(EntryCount(), 2u);
  EXPECT_EQ(List(), (Names{"a/", "a/b/", "a/b/d.txt", "a/b/c.txt"}));
  EXPECT_EQ(EntryCount(), 4u);
  for (const char* name : {"a/", "a/b/"}) {
    ZipEntry* e = Entry(name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(e->flags, kZipEntryDirectory | kZipEntryImplied);
    EXPECT_EQ(e->method, 0);
    EXPECT_EQ(e->mode, 493);
    EXPECT_EQ(e->date, 33);
    EXPECT_EQ(e->time, 0);
    EXPECT_EQ(e->compressedSize, 0u);
    EXPECT_EQ(e->uncompressedSize, 0u);
    EXPECT_EQ(e->crc, 0u);
    EXPECT_EQ(e->localHeaderOffset, 0u);
    EXPECT_EQ(e->dataOffset, 0u);
  }
  // A second enumeration adds nothing.
  EXPECT_EQ(List(), (Names{"a/", "a/b/", "a/b/d.txt", "a/b/c.txt"}));
  EXPECT_EQ(EntryCount(), 4u);
}

TEST_F(ZipFind, ImpliedDirectoryCases) {
  struct Case {
    const char* what;
    Names names;
    Names implied;  // sorted
  } cases[] = {
      {"listed directory is not implied again", {"docs/", "docs/readme.txt"}, {}},
      {"listed directory stops the ancestors", {"x/y/", "x/y/z.txt"}, {"x/"}},
      {"backslash does not separate", {"dir\\file.txt"}, {}},
      {"leading slash", {"/abs.txt"}, {"/"}},
      {"double slash", {"a//b"}, {"a/", "a//"}},
      {"directory's own slash does not count", {"top/"}, {}},
      {"deep", {"1/2/3/4/5.txt"}, {"1/", "1/2/", "1/2/3/", "1/2/3/4/"}},
      {"shared ancestors once", {"p/q/r.txt", "p/s.txt", "p/q/t/u.txt"}, {"p/", "p/q/", "p/q/t/"}},
      {"single bytes", {"a", "/"}, {}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(OpenNames(c.names), Ok) << c.what;
    Names listed = List();
    Names implied;
    for (ZipEntry* head : archive_->buckets) {
      for (ZipEntry* e = head; e != nullptr; e = e->next) {
        if (e->flags & kZipEntryImplied) implied.push_back(e->name);
      }
    }
    std::sort(implied.begin(), implied.end());
    EXPECT_EQ(implied, c.implied) << c.what;
    EXPECT_EQ(listed.size(), c.names.size() + c.implied.size()) << c.what;
  }
}

TEST_F(ZipFind, EnumerationIsBucketOrderThenChainOrder) {
  // Three names in bucket 5 and one in bucket 4; enumeration: bucket 4, then bucket 5 from the
  // last read to the first.
  std::string b5a = NameInBucket("f", 5), b5b = NameInBucket("g", 5), b5c = NameInBucket("h", 5);
  std::string b4 = NameInBucket("k", 4);
  ASSERT_EQ(OpenNames({b5a, b4, b5b, b5c}), Ok);
  EXPECT_EQ(List(), (Names{b4, b5c, b5b, b5a}));
}

TEST_F(ZipFind, ImpliedEntriesStandAheadOfTheirBucket) {
  // An implied directory goes to the head of its bucket, before the listed entries there.
  const std::string implied = "ab/";
  std::string sameBucket = NameInBucket("m", ZipNameHash(implied.c_str()));
  ASSERT_EQ(OpenNames({sameBucket, implied + "file.txt"}), Ok);
  Names listed = List();
  ASSERT_EQ(listed.size(), 3u);
  auto at = [&](const std::string& n) {
    return std::find(listed.begin(), listed.end(), n) - listed.begin();
  };
  EXPECT_EQ(at(implied) + 1, at(sameBucket));
}

TEST_F(ZipFind, AnExistingAncestorEndsTheWalkUpTheName) {
  // Listed: directory A = "p/s/", file F = A + "f", and file G = "g/h" whose implied "g/" shares
  // the bucket of "p/". The pass reaches F first and stops at the listed A; G then makes "g/";
  // only A itself makes "p/", which therefore stands ahead of "g/" in their bucket.
  std::string a, f, g, implied, other;
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  for (char p : letters) {
    for (char s : letters) {
      std::string dir = std::string(1, p) + "/" + s + "/";
      std::string file = dir + "f";
      std::string parent = std::string(1, p) + "/";
      uint8_t hf = ZipNameHash(file.c_str()), ha = ZipNameHash(dir.c_str());
      if (hf >= ha) continue;
      for (char q : letters) {
        for (char h : letters) {
          std::string gDir = std::string(1, q) + std::string(1, h) + "/";
          std::string gFile = gDir + "h";
          uint8_t hg = ZipNameHash(gFile.c_str());
          if (ZipNameHash(gDir.c_str()) == ZipNameHash(parent.c_str()) && hf < hg && hg < ha) {
            a = dir, f = file, g = gFile, implied = parent, other = gDir;
          }
        }
      }
    }
  }
  ASSERT_FALSE(a.empty());
  ASSERT_EQ(OpenNames({a, f, g}), Ok);
  Names listed = List();
  auto at = [&](const std::string& n) {
    return std::find(listed.begin(), listed.end(), n) - listed.begin();
  };
  EXPECT_EQ(listed.size(), 5u);
  EXPECT_EQ(at(implied) + 1, at(other)) << implied << " " << other;
}

TEST_F(ZipFind, PatternsMatchWholeNamesExactly) {
  ASSERT_EQ(OpenNames({"Setup.ini", "setup.ini", "dir/setup.ini", "setup.ini"}), Ok);
  struct Case {
    const char* pattern;
    Names expected;
  } cases[] = {
      {"setup.ini", {"setup.ini", "setup.ini"}},
      {"Setup.ini", {"Setup.ini"}},
      {"SETUP.INI", {}},
      {"*.ini", {}},
      {"dir/", {"dir/"}},  // implied entries are enumerated too
      {"dir", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(List(c.pattern), c.expected) << c.pattern;
}

TEST_F(ZipFind, BufferMustHoldTheNameAndItsNul) {
  std::string n259(259, 'a'), n260(260, 'b'), shortName = NameInBucket("s", 250);
  ASSERT_EQ(OpenNames({n259, n260, shortName}), Ok);
  // Bucket order of the three, to know what follows what.
  Names order = List();
  ASSERT_EQ(order.size(), 3u);

  ZipFinder* finder = ZIP_FindInit(archive_, nullptr);
  ASSERT_NE(finder, nullptr);
  char buffer[261];
  Names got;
  for (const std::string& expected : order) {
    std::memset(buffer, '#', sizeof buffer);
    int status = ZIP_FindNext(finder, buffer, 260);
    if (expected == n260) {
      EXPECT_EQ(status, BufferTooSmall);
      EXPECT_EQ(buffer[0], '#');  // untouched
    } else {
      ASSERT_EQ(status, Ok);
      EXPECT_EQ(std::string(buffer), expected);
      EXPECT_EQ(buffer[expected.size()], 0);
      EXPECT_EQ(buffer[expected.size() + 1], '#');
    }
  }
  EXPECT_EQ(ZIP_FindNext(finder, buffer, 260), NotFound);
  EXPECT_EQ(ZIP_FindNext(finder, buffer, 260), NotFound);
  EXPECT_EQ(ZIP_FindFree(finder), Ok);

  // Size 0 holds nothing, not even the empty name; a null buffer is refused without consuming.
  ASSERT_EQ(OpenNames({""}), Ok);
  finder = ZIP_FindInit(archive_, nullptr);
  ASSERT_NE(finder, nullptr);
  EXPECT_EQ(ZIP_FindNext(finder, nullptr, 10), InvalidArgument);
  EXPECT_EQ(ZIP_FindNext(finder, buffer, 0), BufferTooSmall);
  EXPECT_EQ(ZIP_FindNext(finder, buffer, 1), NotFound);
  EXPECT_EQ(ZIP_FindFree(finder), Ok);
  finder = ZIP_FindInit(archive_, nullptr);
  ASSERT_NE(finder, nullptr);
  EXPECT_EQ(ZIP_FindNext(finder, nullptr, 10), InvalidArgument);
  buffer[0] = '#';
  EXPECT_EQ(ZIP_FindNext(finder, buffer, 1), Ok);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(ZIP_FindFree(finder), Ok);
}

TEST_F(ZipFind, FindersAreIndependent) {
  ASSERT_EQ(OpenNames({"one", "two", "three"}), Ok);
  ZipFinder* f1 = ZIP_FindInit(archive_, nullptr);
  ZipFinder* f2 = ZIP_FindInit(archive_, nullptr);
  ASSERT_NE(f1, nullptr);
  ASSERT_NE(f2, nullptr);
  char a[16], b[16];
  Names n1, n2;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(ZIP_FindNext(f1, a, sizeof a), Ok);
    n1.push_back(a);
    ASSERT_EQ(ZIP_FindNext(f2, b, sizeof b), Ok);
    n2.push_back(b);
  }
  EXPECT_EQ(n1, n2);
  EXPECT_EQ(ZIP_FindNext(f1, a, sizeof a), NotFound);
  EXPECT_EQ(ZIP_FindFree(f1), Ok);
  EXPECT_EQ(ZIP_FindNext(f2, b, sizeof b), NotFound);
  EXPECT_EQ(ZIP_FindFree(f2), Ok);
}

TEST_F(ZipFind, OnlyADirectoryLookupRunsThePass) {
  ASSERT_EQ(OpenNames({"dir/file.txt", "dir"}), Ok);
  // A name without a trailing slash never runs the pass.
  EXPECT_EQ(Extract("dir/file"), NotFound);
  EXPECT_EQ(Extract("nothing"), NotFound);
  EXPECT_EQ(archive_->impliedDirectoriesBuilt, 0);
  Bytes out;
  EXPECT_EQ(Extract("dir", &out), Ok);  // an entry named exactly "dir"
  EXPECT_EQ(archive_->impliedDirectoriesBuilt, 0);
  EXPECT_EQ(Entry("dir/"), nullptr);
  // "dir/" runs it and finds the implied directory, which cannot be extracted.
  EXPECT_EQ(Extract("dir/"), InvalidArgument);
  EXPECT_EQ(archive_->impliedDirectoriesBuilt, 1);
  ASSERT_NE(Entry("dir/"), nullptr);
  EXPECT_NE(Entry("dir/")->flags & kZipEntryImplied, 0);
  // The test never runs it.
  ASSERT_EQ(OpenNames({"x/y.txt"}), Ok);
  EXPECT_EQ(ZIP_TestArchive(archive_), Ok);
  EXPECT_EQ(archive_->impliedDirectoriesBuilt, 0);
  EXPECT_EQ(EntryCount(), 1u);
}

TEST_F(ZipFind, EmbeddedNulEndsTheName) {
  // A stored name with a NUL inside reads as the string before it.
  ASSERT_EQ(OpenNames({std::string("ab\0cd", 5), "abc"}), Ok);
  // "ab" is bucket 103 (97 * 37 + 98 = 3687), "abc" bucket 70.
  ASSERT_EQ(ZipNameHash("ab"), 103);
  EXPECT_EQ(List(), (Names{"abc", "ab"}));
  Bytes out;
  EXPECT_EQ(Extract("ab", &out), Ok);
  EXPECT_EQ(Extract("ab\xff"), NotFound);
  EXPECT_EQ(Extract(std::string(1030, 'a')), NotFound);
}

}  // namespace

namespace {

// A stored name that holds a NUL byte is read up to it: the lookup, the enumeration and the
// extraction know the entry by that string only, in the bucket of its hash; the directory flag
// comes from the last stored byte. ZipNameLengthAsRead and ZipStoredNameIsDirectory say so for
// the PC tool, which reads every name through them.
TEST_F(ZipFind, ANameEndsAtItsFirstNul) {
  const std::string nul(1, '\0');
  ASSERT_EQ(Open(BuildZip({{"a.txt", ToBytes("first"), 0},
                           {"a.txt" + nul + ".bak", ToBytes("second"), 0},
                           {"d/" + nul + "x", ToBytes("lost"), 0},
                           {"e" + nul + "/", {}, 0}})),
            Ok);
  Names names = List();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Names{"a.txt", "a.txt", "d/", "e"}));
  ZipEntry* later = ZipLookup(archive_, "a.txt");
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->compressedSize, 6u);  // the later entry, "second"
  ZipEntry* folder = ZipLookup(archive_, "d/");
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->flags & kZipEntryDirectory, 0);  // its last stored byte is 'x'
  ZipEntry* e = ZipLookup(archive_, "e");
  ASSERT_NE(e, nullptr);
  EXPECT_NE(e->flags & kZipEntryDirectory, 0);  // its last stored byte is a slash

  struct Case {
    std::string stored;
    size_t read;
    bool directory;
  } cases[] = {{"a.txt", 5, false},     {"a.txt" + nul + ".bak", 5, false}, {nul + "x", 0, false},
               {"e" + nul + "/", 1, true}, {"dir/", 4, true},              {"", 0, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(ZipNameLengthAsRead(c.stored.data(), c.stored.size()), c.read);
    EXPECT_EQ(ZipStoredNameIsDirectory(c.stored.data(), c.stored.size()), c.directory);
  }
}

}  // namespace
