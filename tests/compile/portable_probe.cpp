// Compiled, never run, by the portable_header tests (tests/extra.cmake): the stub's language
// base must compile as C++03 with the host's own C library, give the limits its sources use, and
// stop the compile when an assertion is false, also where no -pedantic-errors makes the
// compiler strict.
#include "platform/common/portable.h"

PSFX_STATIC_ASSERT(INT32_MAX == 2147483647, int32_limit);
PSFX_STATIC_ASSERT(SIZE_MAX == (size_t)-1, size_limit);
PSFX_STATIC_ASSERT((uint32_t)-1 == 0xFFFFFFFFu && (uint16_t)-1 == 0xFFFFu, unsigned_wrap);

#ifdef PORTABLE_PROBE_FALSE_ASSERTION
PSFX_STATIC_ASSERT(sizeof(uint32_t) == 2, this_must_not_compile);
#endif

int main() {
  uint64_t wide = 0;
  return (int)wide;
}
