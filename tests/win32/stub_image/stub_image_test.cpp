// The built PE32 images: the stub imports only what docs/win32-imports.md lists, and every
// stripped, static image of the win32 build ends exactly where its last section ends (an archive
// appended to the stub must begin at the offset its own headers give).
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

#include <windows.h>

#include <string.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::Bytes;

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char above 0x7F can have.
std::string Lower(std::string s) {
  for (char& c : s) c = (char)std::tolower((unsigned char)c);
  return s;
}

// The parts of a PE32 image that these checks read. `error` is empty when the image was read.
struct PeImage {
  // Callers must look at this first: an early return leaves the other fields at their defaults or
  // only partly filled.
  std::string error;
  // The largest file offset at which a section's raw data ends; it stays 0 when no section has raw
  // data.
  uint64_t sectionsEnd = 0;
  uint32_t symbolTable = 0;
  uint32_t symbolCount = 0;
  std::set<std::pair<std::string, std::string>> imports;  // (dll in lower case, function or #N)
};

PeImage ReadPe(const Bytes& file) {
  PeImage pe;
  // Both readers give 0 for a field that would run past the end of the file. The code below can
  // therefore follow offsets taken from the file itself: a bad one fails a signature check or ends
  // a loop.
  auto u16 = [&](size_t at) -> uint32_t {
    return at + 2 <= file.size() ? testsupport::GetLe16(&file[at]) : 0;
  };
  auto u32 = [&](size_t at) -> uint32_t {
    return at + 4 <= file.size() ? testsupport::GetLe32(&file[at]) : 0;
  };
  // 0x40 is the size of the MZ header, whose last field, at 0x3C, holds the offset of the PE
  // signature.
  if (file.size() < 0x40 || file[0] != 'M' || file[1] != 'Z') return pe.error = "no MZ header", pe;
  size_t nt = u32(0x3C);
  if (u32(nt) != 0x00004550) return pe.error = "no PE signature", pe;
  // The 20-byte COFF header follows the 4-byte signature. Its section count is at +2, the symbol
  // table's offset at +8, the symbol count at +12 and the optional header's size at +16.
  size_t coff = nt + 4;
  uint32_t sections = u16(coff + 2);
  pe.symbolTable = u32(coff + 8);
  pe.symbolCount = u32(coff + 12);
  size_t optional = coff + 20;
  if (u16(optional) != 0x10B) return pe.error = "not PE32", pe;
  // The section table follows the optional header, whose length the file states itself, so no
  // fixed size is assumed.
  size_t table = optional + u16(coff + 16);
  struct Section {
    uint32_t rva, virtualSize, raw, rawSize;
  };
  std::vector<Section> list;
  for (uint32_t i = 0; i < sections; ++i) {
    size_t s = table + 40 * i;
    if (s + 40 > file.size()) return pe.error = "section table cut short", pe;
    Section sec{u32(s + 12), u32(s + 8), u32(s + 20), u32(s + 16)};
    list.push_back(sec);
    // A section without raw data, such as .bss, takes no room in the file and must not move the
    // end. With raw 0x400 and rawSize 0x200 the end is 0x600; the 64-bit sum keeps large values
    // from wrapping.
    if (sec.rawSize != 0) pe.sectionsEnd = std::max<uint64_t>(pe.sectionsEnd, (uint64_t)sec.raw + sec.rawSize);
  }
  // Turns an address relative to the image base into a file offset. With a section at rva 0x1000
  // and raw 0x400, rva 0x1010 gives 0x410. 0 means "not in the file", which is unambiguous because
  // offset 0 holds the MZ header.
  auto offsetOf = [&](uint32_t rva) -> size_t {
    for (const Section& s : list) {
      uint32_t size = std::max(s.virtualSize, s.rawSize);
      // A section can be larger in memory than in the file. Addresses in that zero-filled tail
      // have no bytes to read, hence the extra test against rawSize.
      if (rva >= s.rva && rva < s.rva + size && rva - s.rva < s.rawSize) return s.raw + (rva - s.rva);
    }
    return 0;
  };
  // Reads a zero-terminated string; an address that maps to nothing gives an empty one, and the
  // end of the file ends it too.
  auto text = [&](uint32_t rva) {
    std::string out;
    for (size_t at = offsetOf(rva); at != 0 && at < file.size() && file[at] != 0; ++at) {
      out += (char)file[at];
    }
    return out;
  };
  // In PE32 the data directories start 96 bytes into the optional header, 8 bytes each; the import
  // directory is the second. An image without one is still read successfully, with an empty import
  // set.
  uint32_t importRva = u32(optional + 96 + 8);
  if (importRva == 0) return pe;
  for (size_t d = offsetOf(importRva); d != 0 && d + 20 <= file.size(); d += 20) {
    uint32_t lookup = u32(d), nameRva = u32(d + 12), thunks = u32(d + 16);
    // The descriptor table has no count; an entry without a DLL name closes it.
    if (nameRva == 0) break;
    std::string dll = Lower(text(nameRva));
    // Both tables list the same imports in a file that has not been loaded. The address table
    // serves when the linker left the lookup table out.
    size_t t = offsetOf(lookup != 0 ? lookup : thunks);
    for (; t != 0 && u32(t) != 0; t += 4) {
      uint32_t entry = u32(t);
      // The top bit marks an import by ordinal, held in the low 16 bits: 0x80000011 becomes "#17".
      if (entry & 0x80000000u) {
        pe.imports.insert({dll, "#" + std::to_string(entry & 0xFFFF)});
      } else {
        // The entry points to a 2-byte hint, and the name starts after it.
        pe.imports.insert({dll, text(entry + 2)});
      }
    }
  }
  return pe;
}

// Rows "| `DLL` | `Function` | ..." of the document.
std::set<std::pair<std::string, std::string>> ListedImports(const std::string& document) {
  std::set<std::pair<std::string, std::string>> out;
  std::istringstream lines(document);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("| `", 0) != 0) continue;
    // For "| `KERNEL32.dll` | `CreateFileW` |", a is 3, b 15, c 17 and d 31, so the cells are the
    // 12 characters from 3 and the 11 from 20.
    size_t a = 3, b = line.find('`', a);
    if (b == std::string::npos) continue;
    // Finds the next cell that opens with a backquote; plain cells between the two are passed
    // over.
    size_t c = line.find("| `", b);
    if (c == std::string::npos) continue;
    size_t d = line.find('`', c + 3);
    if (d == std::string::npos) continue;
    out.insert({Lower(line.substr(a, b - a)), line.substr(c + 3, d - (c + 3))});
  }
  return out;
}

std::string StubPath() { return testsupport::BinaryPath("installer/pocketsfx-stub.exe"); }

std::string OwnPath() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return std::string(path, n);
}

TEST(StubImage, ImportsOnlyWhatTheImportListAllows) {
  ASSERT_TRUE(testsupport::FileExists(StubPath())) << StubPath() << " was not built";
  PeImage stub = ReadPe(testsupport::ReadFileOrDie(StubPath()));
  ASSERT_EQ(stub.error, "");
  // With no imports the loop below would check nothing and the test would pass.
  ASSERT_FALSE(stub.imports.empty());
  Bytes doc;
  ASSERT_TRUE(testsupport::ReadFile(testsupport::SourcePath("docs/win32-imports.md"), &doc));
  auto listed = ListedImports(testsupport::ToString(doc));
  ASSERT_GT(listed.size(), 20u) << "the document's tables were not read";
  // DLL names are in lower case on both sides, but function names must match in case.
  for (const auto& import : stub.imports) {
    EXPECT_TRUE(listed.count(import) != 0)
        << import.first << " " << import.second
        << ": imported by the stub but not in docs/win32-imports.md (scripts/list-imports.sh)";
  }
}

TEST(StubImage, ParserReadsKnownImports) {
  // This very program imports GetModuleFileNameA and the C runtime's malloc.
  PeImage self = ReadPe(testsupport::ReadFileOrDie(OwnPath()));
  ASSERT_EQ(self.error, "");
  EXPECT_EQ(self.imports.count({"kernel32.dll", "GetModuleFileNameA"}), 1u);
  EXPECT_EQ(self.imports.count({"msvcrt.dll", "malloc"}), 1u);
  // The middle row names two quoted cells but does not start with one, so it must be left out.
  auto listed = ListedImports("| `KERNEL32.dll` | `CreateFileW` | CE |\n| x | `A` | `B` |\n"
                              "| `USER32.dll` | `MessageBoxW` |\n");
  EXPECT_EQ(listed, (std::set<std::pair<std::string, std::string>>{
                        {"kernel32.dll", "CreateFileW"}, {"user32.dll", "MessageBoxW"}}));
}

// --- the stub's own resources, read from the built image by the system's resource loader ---

std::wstring WidePath(const std::string& path) {
  std::wstring out(path.size() + 1, L'\0');
  // The length -1 converts the terminator as well, so n counts it and the resize drops it. A
  // failed conversion returns 0 and gives an empty path.
  int n = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &out[0], (int)out.size());
  out.resize(n > 0 ? (size_t)n - 1 : 0);
  return out;
}

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) {
  // param carries the address of the vector in Languages; returning TRUE keeps the enumeration
  // going.
  reinterpret_cast<std::vector<WORD>*>(param)->push_back(language);
  return TRUE;
}

// The stub loaded as a data file: its resources, never its code.
class StubResources : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::FileExists(StubPath())) << StubPath();
    module_ = LoadLibraryExW(WidePath(StubPath()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module_, nullptr) << GetLastError();
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a fatal failure in SetUp, when there may be no module
    // to free.
    if (module_ != nullptr) FreeLibrary(module_);
  }
  std::vector<WORD> Languages(LPCWSTR type, LPCWSTR name) const {
    std::vector<WORD> languages;
    // When the resource is missing the vector stays empty, so a comparison with {1033} fails for a
    // missing resource as well as for an extra language.
    EnumResourceLanguagesW(module_, type, name, CollectLanguage, (LONG_PTR)&languages);
    return languages;
  }
  // The data of a resource in language 1033; empty when there is none.
  Bytes Data(LPCWSTR type, LPCWSTR name) const {
    HRSRC found = FindResourceExW(module_, type, name, 1033);
    if (found == nullptr) return Bytes();
    const uint8_t* data = static_cast<const uint8_t*>(LockResource(LoadResource(module_, found)));
    DWORD size = SizeofResource(module_, found);
    // The locked pointer refers to memory of the loaded module, so the bytes are copied out.
    return data != nullptr ? Bytes(data, data + size) : Bytes();
  }

  HMODULE module_ = nullptr;
};

TEST_F(StubResources, EveryResourceIsInLanguage1033) {
  EXPECT_EQ(Languages(RT_DIALOG, MAKEINTRESOURCEW(103)), std::vector<WORD>{1033});
  EXPECT_EQ(Languages(RT_GROUP_ICON, MAKEINTRESOURCEW(101)), std::vector<WORD>{1033});
  EXPECT_EQ(Languages(L"CEUX", L"HI_RES_AWARE"), std::vector<WORD>{1033});
}

TEST_F(StubResources, Dialog103IsTheInstallerTemplate) {
  Bytes dialog = Data(RT_DIALOG, MAKEINTRESOURCEW(103));
  ASSERT_GE(dialog.size(), sizeof(DLGTEMPLATE));
  DLGTEMPLATE header;
  // Copying avoids reading the structure through a pointer that may not be aligned for it.
  memcpy(&header, dialog.data(), sizeof header);
  EXPECT_EQ(header.style, 0x90C00248u);
  EXPECT_EQ(header.dwExtendedStyle, 0x80000000u);
  EXPECT_EQ(header.cdit, 8);
  EXPECT_EQ(header.cx, 156);
  EXPECT_EQ(header.cy, 129);
}

// Icon group 101: three images, 16, 32 and 48 pixels square, 8 bits per pixel, each image there
// in the stub with the size and depth its group entry gives.
TEST_F(StubResources, IconGroup101HoldsThreeEightBitImages) {
  Bytes group = Data(RT_GROUP_ICON, MAKEINTRESOURCEW(101));
  ASSERT_GE(group.size(), 6u);
  EXPECT_EQ(testsupport::GetLe16(&group[0]), 0);  // reserved
  EXPECT_EQ(testsupport::GetLe16(&group[2]), 1);  // icons
  size_t count = testsupport::GetLe16(&group[4]);
  ASSERT_EQ(count, 3u);
  // A 6-byte header and 14 bytes per entry: 48 bytes for three images.
  ASSERT_EQ(group.size(), 6 + 14 * count);
  std::vector<int> sizes;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = &group[6 + 14 * i];
    // The width is a single byte, in which 0 stands for 256.
    int size = entry[0] == 0 ? 256 : entry[0];
    SCOPED_TRACE(size);
    sizes.push_back(size);
    EXPECT_EQ(entry[1], entry[0]) << "square";
    EXPECT_EQ(testsupport::GetLe16(entry + 6), 8) << "bits per pixel";
    // In a resource group the entry ends with the id of the RT_ICON resource that holds the image.
    WORD id = testsupport::GetLe16(entry + 12);
    Bytes image = Data(RT_ICON, MAKEINTRESOURCEW(id));
    ASSERT_GE(image.size(), 40u) << "icon image " << id;
    EXPECT_EQ(image.size(), testsupport::GetLe32(entry + 8));
    // A BITMAPINFOHEADER: the height counts the image and its mask.
    EXPECT_EQ(testsupport::GetLe32(&image[0]), 40u);
    EXPECT_EQ((int)testsupport::GetLe32(&image[4]), size);
    EXPECT_EQ((int)testsupport::GetLe32(&image[8]), 2 * size);
    EXPECT_EQ(testsupport::GetLe16(&image[14]), 8);
  }
  // The order of the images within the group does not matter.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48}));
}

TEST_F(StubResources, HighResolutionMarkerHoldsOne) {
  Bytes marker = Data(L"CEUX", L"HI_RES_AWARE");
  ASSERT_EQ(marker.size(), 2u);
  EXPECT_EQ(testsupport::GetLe16(marker.data()), 1);
}

class StrippedImage : public ::testing::TestWithParam<std::string> {};

TEST_P(StrippedImage, EndsAtItsLastSectionAndNeedsNoRuntimeLibraries) {
  std::string path = GetParam() == "stub" ? StubPath() : OwnPath();
  ASSERT_TRUE(testsupport::FileExists(path)) << path;
  Bytes file = testsupport::ReadFileOrDie(path);
  PeImage pe = ReadPe(file);
  ASSERT_EQ(pe.error, "");
  // Appended data, or a COFF symbol table left by the linker, would lie beyond the last section
  // and make the file longer than sectionsEnd.
  EXPECT_EQ(pe.sectionsEnd, (uint64_t)file.size()) << "data behind the sections of " << path;
  EXPECT_EQ(pe.symbolTable, 0u);
  EXPECT_EQ(pe.symbolCount, 0u);
  for (const auto& import : pe.imports) {
    // These are matched as parts of the name, so "libgcc" also catches names with a suffix, such
    // as libgcc_s_dw2-1.dll. They must be in lower case, as ReadPe stores DLL names.
    for (const char* dll : {"libstdc++", "libgcc", "libwinpthread", "zlib", "libz"}) {
      EXPECT_EQ(import.first.find(dll), std::string::npos) << import.first << " is not linked in";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Images, StrippedImage, ::testing::Values("stub", "this test program"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so the parameter with spaces cannot serve as its own name.
                           return info.param == "stub" ? std::string("Stub")
                                                       : std::string("TestProgram");
                         });

}  // namespace
