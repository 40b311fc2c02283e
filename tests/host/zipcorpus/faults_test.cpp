// Extraction against injected faults of the simulated device: writes that fall short, and a
// target that is replaced rather than overwritten.
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/device.h"
#include "tests/host/zipcorpus/corpus_support.h"

using namespace testsupport;
using namespace zipcorpus;

namespace {

class ZipFaults : public ::testing::Test {
 protected:
  void TearDown() override {
    device::SetFaults(device::Faults());
    if (archive_ != nullptr) ZIP_CloseArchive(&archive_);
  }
  void OpenArchive(const Bytes& zip) {
    std::string path = dir_.Join("archive.zip");
    ASSERT_TRUE(WriteFile(path, zip));
    ASSERT_EQ(ZIP_OpenArchive(path.c_str(), &archive_), Ok);
  }
  TempDir dir_;
  ZipArchive* archive_ = nullptr;
};

TEST_F(ZipFaults, ShortWritesAreFileErrorAndLeaveNoTarget) {
  Bytes data = PseudoRandom(10000, 21, true);
  OpenArchive(BuildZip({{"stored", data, 0}, {"deflated", data, 8}}));
  std::string target = dir_.Join("out.bin");
  struct Case {
    const char* entry;
    int64_t budget;  // bytes that still fit
    int expected;
  } cases[] = {
      // Full pieces of 4095 bytes, then the rest: 4095 + 4095 + 1810.
      {"stored", 0, FileError},    {"stored", 4094, FileError}, {"stored", 4095, FileError},
      {"stored", 8190, FileError}, {"stored", 9999, FileError}, {"stored", 10000, Ok},
      // The last piece of inflated output is written after the CRC matched.
      {"deflated", 0, FileError},    {"deflated", 4095, FileError}, {"deflated", 8190, FileError},
      {"deflated", 9999, FileError}, {"deflated", 10000, Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " budget " + std::to_string(c.budget));
    ASSERT_TRUE(WriteFile(target, std::string("old")));
    device::Faults faults;
    faults.shortWriteAfter = c.budget;
    faults.shortWritePath = "out.bin";
    device::SetFaults(faults);
    EXPECT_EQ(ZIP_ExtractFile(archive_, c.entry, target.c_str()), c.expected);
    device::SetFaults(device::Faults());
    if (c.expected == Ok) {
      EXPECT_EQ(ReadFileOrDie(target), data);
    } else {
      EXPECT_FALSE(FileExists(target));
    }
  }
  // The test writes nothing, so a write fault does not touch it.
  device::Faults faults;
  faults.shortWriteAfter = 0;
  device::SetFaults(faults);
  EXPECT_EQ(ZIP_TestArchive(archive_), Ok);
}

TEST_F(ZipFaults, OldTargetIsDeletedNotOverwritten) {
  // The target is a second name of another file: the extraction replaces the name and leaves
  // the other file's content alone, on success and on failure.
  FixtureEntry bad{"bad", ToBytes("bad data"), 0};
  bad.corruptCrc = true;
  OpenArchive(BuildZip({{"good", ToBytes("new content"), 8}, bad}));
  for (const char* entry : {"good", "bad"}) {
    SCOPED_TRACE(entry);
    std::string original = dir_.Join(std::string("original-") + entry);
    std::string target = dir_.Join(std::string("target-") + entry);
    ASSERT_TRUE(WriteFile(original, std::string("original content")));
    ASSERT_EQ(link(original.c_str(), target.c_str()), 0);
    int status = ZIP_ExtractFile(archive_, entry, target.c_str());
    EXPECT_EQ(status, std::string(entry) == "good" ? Ok : Corrupt);
    EXPECT_EQ(ToString(ReadFileOrDie(original)), "original content");
    if (status == Ok) {
      EXPECT_EQ(ToString(ReadFileOrDie(target)), "new content");
    } else {
      EXPECT_FALSE(FileExists(target));
    }
  }
}

}  // namespace
