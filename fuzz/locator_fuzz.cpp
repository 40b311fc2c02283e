// Fuzzes the appended-archive locator with arbitrary files: it must return without reading or
// writing outside its buffers, whatever the headers claim. (On the host its message boxes go to
// standard error; run with -close_fd_mask=2 to keep them out of the fuzzer's output.)
//
// The walk reads one section header for each of NumberOfSections (up to 65,535) and ends at the
// first one that fails to read, so an input that claims more headers than the file holds costs
// one failed read and one message box, and the input is used as it stands.
#include <stdint.h>
#include <string.h>

#include <string>

#include "fuzz/fuzz_support.h"
#include "installer/locator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzzsupport::ScratchPath("stub.exe");
  static const std::u16string widePath(path.begin(), path.end());
  fuzzsupport::WriteWholeFile(path, data, size);
  volatile DWORD offset = FindArchiveOffset((const WCHAR*)widePath.c_str());
  (void)offset;
  return 0;
}
