// A fixed, minimal PE32 image for the fuzz targets that place their input behind an installer
// stub: the locator accepts it and reports the archive at the image's end, so that whatever
// follows is read as an appended package.
#ifndef POCKETSFX_FUZZ_FIXED_IMAGE_H
#define POCKETSFX_FUZZ_FIXED_IMAGE_H

#include <stdint.h>
#include <string.h>

#include <vector>

namespace fuzzsupport {

// The size of FixedImage(): the offset at which the locator finds the appended archive.
const size_t kFixedImageSize = 1024;

// A PE32 image of kFixedImageSize bytes that ends exactly at its one section: the DOS header,
// the PE signature at 64, the file header, a 224-byte optional header, one section header, and
// the section's 512 bytes of raw data at 512.
inline std::vector<uint8_t> FixedImage() {
  std::vector<uint8_t> image(kFixedImageSize, 0);
  auto put16 = [&](size_t at, uint16_t v) {
    image[at] = (uint8_t)v;
    image[at + 1] = (uint8_t)(v >> 8);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    put16(at, (uint16_t)v);
    put16(at + 2, (uint16_t)(v >> 16));
  };
  put16(0, 0x5A4D);          // "MZ"
  put32(60, 64);             // e_lfanew
  put32(64, 0x00004550);     // "PE\0\0"
  put16(68, 0x014C);         // i386
  put16(70, 1);              // NumberOfSections
  put16(84, 224);            // SizeOfOptionalHeader
  put16(86, 0x0102);         // executable, 32-bit
  put16(88, 0x010B);         // PE32
  memcpy(&image[312], ".text", 5);
  put32(312 + 8, 0x200);     // VirtualSize
  put32(312 + 12, 0x1000);   // VirtualAddress
  put32(312 + 16, 0x200);    // SizeOfRawData
  put32(312 + 20, 0x200);    // PointerToRawData
  image[0x200] = 0xC3;       // ret
  return image;
}

}  // namespace fuzzsupport

#endif
