// The locator on real PE32 images: the win32 build of the stub itself, plain and with a ZIP
// appended. Under Wine this is the stub's own check that nothing trails its sections.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "installer/locator.h"
#include "tests/support/test_support.h"
#include "ziparchive/ziparchive.h"

using namespace testsupport;

namespace {

DWORD Locate(const std::string& path) {
  std::u16string wide(path.begin(), path.end());
  return FindArchiveOffset((const WCHAR*)wide.c_str());
}

std::string StubPath() {
#ifdef _WIN32
  return BinaryPath("installer/pocketsfx-stub.exe");
#else
  const char* env = getenv("POCKETSFX_STUB_EXE");
  return env != nullptr ? env : "";
#endif
}

TEST(LocatorOnStub, EndsExactlyAtItsSectionsAndFindsAnAppendedArchive) {
  std::string stub = StubPath();
  if (stub.empty()) GTEST_SKIP() << "POCKETSFX_STUB_EXE not set (the win32 run covers this)";
  Bytes image = ReadFileOrDie(stub);
  ASSERT_GT(image.size(), 1024u);
  EXPECT_EQ(Locate(stub), (DWORD)image.size()) << "something trails the stub's sections";

  Bytes payload = PseudoRandom(20000, 7, true);
  Bytes zip = BuildZip({{"setup.ini", ToBytes("[Strings]\r\n"), 0},
                        {"App/data.bin", payload, 8}});
  Bytes combined = image;
  combined.insert(combined.end(), zip.begin(), zip.end());
  TempDir dir;
  std::string sfx = dir.Join("installer.exe");
  ASSERT_TRUE(WriteFile(sfx, combined));
  DWORD offset = Locate(sfx);
  ASSERT_EQ(offset, (DWORD)image.size());

  ZipArchive* archive = nullptr;
  ASSERT_EQ(ZIP_OpenArchiveSfx(sfx.c_str(), (int32_t)offset, &archive), Ok);
  std::string out = dir.Join("data.bin");
  EXPECT_EQ(ZIP_ExtractFile(archive, "App/data.bin", out.c_str()), Ok);
  EXPECT_EQ(ReadFileOrDie(out), payload);
  EXPECT_EQ(ZIP_CloseArchive(&archive), Ok);
}

}  // namespace
