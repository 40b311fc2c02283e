// The archive reader over arbitrary files: open, enumerate, extract every entry, test, close.
#include "fuzz/zip_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Exercise(data, size, 0);
  return 0;
}
