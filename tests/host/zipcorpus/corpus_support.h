// Helpers of the reader's host tests: read a whole archive through the exported interface, and
// ask Info-ZIP unzip for an entry's content.
#ifndef POCKETSFX_TESTS_HOST_ZIPCORPUS_CORPUS_SUPPORT_H
#define POCKETSFX_TESTS_HOST_ZIPCORPUS_CORPUS_SUPPORT_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "ziparchive/ziparchive.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zipcorpus {

using testsupport::Bytes;

// What the reader made of an archive.
struct ReadResult {
  int open = Ok;
  int test = Ok;
  std::vector<std::string> names;         // enumeration order, directories included
  std::map<std::string, int> extraction;  // status per file entry (names not ending in '/')
  std::map<std::string, Bytes> content;   // content of the entries that extracted with Ok
};

// Opens the archive, enumerates it, tests it and extracts every file entry into `scratch`.
// Checks on the way that a failed extraction leaves no target file behind.
inline ReadResult ReadArchive(const std::string& path, int32_t baseOffset,
                              const testsupport::TempDir& scratch) {
  ReadResult r;
  ZipArchive* archive = nullptr;
  r.open = ZIP_OpenArchiveSfx(path.c_str(), baseOffset, &archive);
  if (r.open != Ok) {
    EXPECT_EQ(archive, nullptr);
    return r;
  }
  EXPECT_NE(archive, nullptr);
  ZipFinder* finder = ZIP_FindInit(archive, nullptr);
  EXPECT_NE(finder, nullptr);
  char name[300];
  int status;
  while (finder != nullptr && (status = ZIP_FindNext(finder, name, sizeof name)) != NotFound) {
    if (status == Ok) r.names.push_back(name);
  }
  if (finder != nullptr) {
    EXPECT_EQ(ZIP_FindFree(finder), Ok);
  }
  r.test = ZIP_TestArchive(archive);
  std::string target = scratch.Join("extracted");
  for (const std::string& n : r.names) {
    if (!n.empty() && n.back() == '/') continue;
    int x = ZIP_ExtractFile(archive, n.c_str(), target.c_str());
    r.extraction[n] = x;
    if (x == Ok) {
      r.content[n] = testsupport::ReadFileOrDie(target);
      testsupport::RemoveTree(target);
    } else {
      EXPECT_FALSE(testsupport::FileExists(target)) << "failed extraction of " << n << " left a file";
    }
  }
  EXPECT_EQ(ZIP_CloseArchive(&archive), Ok);
  EXPECT_EQ(archive, nullptr);
  return r;
}

// The content unzip gives for an entry (`unzip -p`); false when unzip fails to run.
inline bool UnzipContent(const std::string& archive, const std::string& name, Bytes* out) {
  std::string text;
  int rc = testsupport::Run("unzip -p " + testsupport::ShellQuote(archive) + " " +
                                testsupport::ShellQuote(name) + " 2>/dev/null",
                            &text);
  // 1: warnings (a prefix before the archive, for example), 2: a format error unzip compensated
  // for (a wrong directory size); the content is still delivered and compared by the caller.
  if (rc < 0 || rc > 2) return false;
  *out = testsupport::ToBytes(text);
  return true;
}

}  // namespace zipcorpus

#endif
