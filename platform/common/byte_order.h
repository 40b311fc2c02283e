// Little-endian fields of the binary formats that the stub and the tools read: PE headers, ZIP
// records, compiled resources. Each reads its bytes one by one, so it needs neither alignment
// nor a little-endian processor.
#ifndef POCKETSFX_PLATFORM_COMMON_BYTE_ORDER_H
#define POCKETSFX_PLATFORM_COMMON_BYTE_ORDER_H

#include "platform/common/portable.h"

// The 16-bit little-endian value at p[0..1].
inline uint16_t Le16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

// The 32-bit little-endian value at p[0..3].
inline uint32_t Le32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

#endif
