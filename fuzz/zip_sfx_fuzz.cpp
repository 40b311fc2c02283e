// The archive reader at a base offset taken from the input: the first byte chooses how the next
// four are read (odd: the raw signed 32-bit value, to reach overflowing and negative offsets;
// even: a position inside the rest of the input), and the rest is the file. Then as
// zip_open_fuzz: open, enumerate, extract every entry, test, close.
#include "fuzz/zip_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  uint32_t raw = (uint32_t)data[1] | ((uint32_t)data[2] << 8) | ((uint32_t)data[3] << 16) |
                 ((uint32_t)data[4] << 24);
  size_t rest = size - 5;
  int32_t base = (data[0] & 1) != 0 ? (int32_t)raw : (int32_t)(raw % (rest + 1));
  Exercise(data + 5, rest, base);
  return 0;
}
