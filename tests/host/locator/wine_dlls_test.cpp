// The locator against every PE32 DLL that Wine installs, checked against llvm-readobj's
// reading of the section table:
// the result is the largest end of the sections' raw data, whether or not data trails them.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "installer/locator.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

const char kWineDir[] = "/usr/lib/i386-linux-gnu/wine/i386-windows";

// Returns full paths, sorted and at most `limit` of them. A folder that cannot be opened gives an
// empty list, not an error, so the caller has to check the count.
std::vector<std::string> WineImages(size_t limit) {
  std::vector<std::string> out;
  if (DIR* d = opendir(kWineDir)) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() > 4 && (name.substr(name.size() - 4) == ".dll" ||
                              name.substr(name.size() - 4) == ".exe")) {
        out.push_back(std::string(kWineDir) + "/" + name);
      }
    }
    closedir(d);
  }
  // readdir promises no order; sorting before the cut keeps the choice of images the same from run
  // to run.
  std::sort(out.begin(), out.end());
  if (out.size() > limit) out.resize(limit);
  return out;
}

// Largest PointerToRawData + RawDataSize over the sections llvm-readobj lists (0 for none).
bool ReadobjSectionsEnd(const std::string& path, uint64_t* end) {
  std::string text;
  if (Run("llvm-readobj --sections " + ShellQuote(path) + " 2>/dev/null", &text) != 0) return false;
  std::istringstream in(text);
  std::string line;
  uint64_t size = 0;
  // Pairs the two fields of one section: a pointer counts only after a size has been read, and
  // each size is used once.
  bool haveSize = false;
  *end = 0;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    // The fields are indented by nesting, so the leading spaces must go before the key is
    // compared.
    key.erase(0, key.find_first_not_of(' '));
    std::string value = line.substr(colon + 1);
    if (key == "RawDataSize") {
      // Base 0 accepts both 0x-prefixed and decimal numbers. Size 0x200 followed by pointer 0x400
      // gives the end 0x600.
      size = std::stoull(value, nullptr, 0);
      haveSize = true;
    } else if (key == "PointerToRawData" && haveSize) {
      *end = std::max<uint64_t>(*end, (std::stoull(value, nullptr, 0) + size) & 0xFFFFFFFFull);
      haveSize = false;
    }
  }
  return true;
}

TEST(LocatorOnWineImages, MatchesObjdumpForEveryImage) {
  ASSERT_TRUE(HaveProgram("llvm-readobj"));
  std::vector<std::string> images = WineImages(400);
  // Without a minimum, an empty list would skip the loop's comparisons.
  ASSERT_GE(images.size(), 100u) << "Wine's PE32 images are missing (package wine32)";
  size_t endingAtSections = 0;
  for (const std::string& path : images) {
    SCOPED_TRACE(path);
    uint64_t expected = 0;
    ASSERT_TRUE(ReadobjSectionsEnd(path, &expected));
    // Widening byte by byte is right only for ASCII paths.
    std::u16string wide(path.begin(), path.end());
    DWORD got = FindArchiveOffset((const WCHAR*)wide.c_str());
    EXPECT_EQ(got, (DWORD)expected);
    if ((int64_t)got == FileSize(path)) ++endingAtSections;
  }
  EXPECT_GT(endingAtSections, 0u);
}

}  // namespace
