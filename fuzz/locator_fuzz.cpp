// Fuzzes the appended-archive locator with arbitrary files: it must return without reading or
// writing outside its buffers, whatever the headers claim. (On the host its message boxes go to
// standard error; run with -close_fd_mask=2 to keep them out of the fuzzer's output.)
//
// The walk reads one section header for each of NumberOfSections (up to 65,535), and every
// header beyond the end of the file costs a failed read and a message box: an input of a few
// hundred bytes could ask for 65,535 of them and run at a few dozen executions per second. So
// the count in the input is lowered to the headers that the file holds plus kMissingHeaders;
// the walk past the end of the file is still taken, by kMissingHeaders headers at most.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "installer/locator.h"

namespace {

const size_t kDosHeaderSize = 64;
const size_t kSignatureSize = 4;
const size_t kFileHeaderSize = 20;
const size_t kOptionalHeaderSize = 224;
const size_t kSectionHeaderSize = 40;
const uint32_t kMissingHeaders = 4;

// Lowers NumberOfSections in `file` as described above, where the file header lies within it.
void CapSectionCount(std::vector<uint8_t>* file) {
  std::vector<uint8_t>& f = *file;
  if (f.size() < kDosHeaderSize) return;
  uint32_t lfanew = (uint32_t)f[60] | ((uint32_t)f[61] << 8) | ((uint32_t)f[62] << 16) |
                    ((uint32_t)f[63] << 24);
  // A negative e_lfanew makes the seek fail, and the reads go on behind the DOS header.
  size_t signatureAt = (int32_t)lfanew < 0 ? kDosHeaderSize : (size_t)lfanew;
  size_t countAt = signatureAt + kSignatureSize + 2;
  if (signatureAt > f.size() || countAt + 2 > f.size()) return;
  size_t table = signatureAt + kSignatureSize + kFileHeaderSize + kOptionalHeaderSize;
  size_t present = table < f.size() ? (f.size() - table) / kSectionHeaderSize : 0;
  uint32_t count = (uint32_t)f[countAt] | ((uint32_t)f[countAt + 1] << 8);
  uint32_t cap = (uint32_t)present + kMissingHeaders;
  if (count > cap) {
    f[countAt] = (uint8_t)cap;
    f[countAt + 1] = (uint8_t)(cap >> 8);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzzsupport::ScratchPath("stub.exe");
  static const std::u16string widePath(path.begin(), path.end());
  std::vector<uint8_t> file(data, data + size);
  CapSectionCount(&file);
  fuzzsupport::WriteWholeFile(path, file.data(), file.size());
  volatile DWORD offset = FindArchiveOffset((const WCHAR*)widePath.c_str());
  (void)offset;
  return 0;
}
