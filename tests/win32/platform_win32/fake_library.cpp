#include "tests/win32/platform_win32/fake_library.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace fakelib {
namespace {

const uint32_t kSectionRva = 0x1000;
const uint32_t kSectionFileOffset = 0x200;
const uint32_t kSectionSize = 0x400;
const uint32_t kCounterRva = kSectionRva + kSectionSize - 16;

void Put8(Bytes& b, uint8_t v) { b.push_back(v); }
void Put16(Bytes& b, uint16_t v) {
  b.push_back((uint8_t)v);
  b.push_back((uint8_t)(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, (uint16_t)v);
  Put16(b, (uint16_t)(v >> 16));
}
void Set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
}
void Set16(Bytes& b, size_t at, uint16_t v) {
  b[at] = (uint8_t)v;
  b[at + 1] = (uint8_t)(v >> 8);
}
void Append(Bytes& b, std::initializer_list<uint8_t> bytes) { b.insert(b.end(), bytes); }

// mov dword [eax+disp8], imm32
void MovToEax(Bytes& b, uint8_t disp, uint32_t value) {
  if (disp == 0) {
    Append(b, {0xC7, 0x00});
  } else {
    Append(b, {0xC7, 0x40, disp});
  }
  Put32(b, value);
}

uint32_t TwoUnits(char16_t a, char16_t b) { return (uint32_t)a | ((uint32_t)b << 16); }

// call $+5; pop ecx -> ecx holds the address of the pop, which lies at rva + 5.
void LoadOwnAddress(Bytes& b) { Append(b, {0xE8, 0x00, 0x00, 0x00, 0x00, 0x59}); }
uint32_t CounterDisplacement(uint32_t rva) { return kCounterRva - (rva + 5); }

}  // namespace

uint32_t CodeRva() { return kSectionRva; }

uint32_t NextCodeRva(uint32_t rva, const Bytes& code) {
  return (rva + (uint32_t)code.size() + 15) & ~15u;
}

Bytes MarkInitDialog() {
  Bytes b;
  Append(b, {0x8B, 0x44, 0x24, 0x04});        // mov eax, [esp+4]
  Append(b, {0x81, 0x48, 0x08});              // or dword [eax+8], 0x40000000
  Put32(b, 0x40000000);
  Append(b, {0xB8, 0x01, 0x00, 0x00, 0x00});  // mov eax, 1
  Append(b, {0xC2, 0x04, 0x00});              // ret 4
  return b;
}

Bytes FirstCard() {
  Bytes b;
  Append(b, {0x8B, 0x44, 0x24, 0x04});  // mov eax, [esp+4]
  MovToEax(b, 0, 0x10);                 // dwFileAttributes
  MovToEax(b, 36, 0x1111);              // dwOID
  MovToEax(b, 40, TwoUnits(u'S', u'D'));
  MovToEax(b, 44, TwoUnits(u' ', u'C'));
  MovToEax(b, 48, TwoUnits(u'a', u'r'));
  MovToEax(b, 52, TwoUnits(u'd', 0));
  Append(b, {0xB8});  // mov eax, 0x5678
  Put32(b, 0x5678);
  Append(b, {0xC2, 0x04, 0x00});
  return b;
}

Bytes NextCard(uint32_t rva) {
  Bytes found;
  Append(found, {0x8B, 0x44, 0x24, 0x08});  // mov eax, [esp+8]
  MovToEax(found, 40, TwoUnits(u'C', u'F'));
  MovToEax(found, 44, TwoUnits(u'2', 0));
  Append(found, {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC2, 0x08, 0x00});  // return TRUE
  Bytes none = {0x31, 0xC0, 0xC2, 0x08, 0x00};                      // return FALSE

  Bytes b;
  LoadOwnAddress(b);
  uint32_t disp = CounterDisplacement(rva);
  Append(b, {0xFF, 0x81});  // inc dword [ecx+disp32]
  Put32(b, disp);
  Append(b, {0x81, 0x7C, 0x24, 0x04});  // cmp dword [esp+4], 0x5678
  Put32(b, 0x5678);
  // jne none (over: cmp [ecx+disp], 1 (7 bytes), jne (2 bytes), found)
  Append(b, {0x75, (uint8_t)(7 + 2 + found.size())});
  Append(b, {0x83, 0xB9});  // cmp dword [ecx+disp32], 1
  Put32(b, disp);
  Put8(b, 1);
  Append(b, {0x75, (uint8_t)found.size()});  // jne none
  b.insert(b.end(), found.begin(), found.end());
  b.insert(b.end(), none.begin(), none.end());
  return b;
}

Bytes CountCall(uint32_t rva) {
  Bytes b;
  LoadOwnAddress(b);
  Append(b, {0xFF, 0x81});  // inc dword [ecx+disp32]
  Put32(b, CounterDisplacement(rva));
  Put8(b, 0xC3);
  return b;
}

Bytes ReadCounter(uint32_t rva) {
  Bytes b;
  LoadOwnAddress(b);
  Append(b, {0x8B, 0x81});  // mov eax, [ecx+disp32]
  Put32(b, CounterDisplacement(rva));
  Put8(b, 0xC3);
  return b;
}

Bytes AcceptQuotedTarget() {
  Bytes yes = {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC2, 0x08, 0x00};
  Bytes b;
  Append(b, {0x8B, 0x44, 0x24, 0x08});  // mov eax, [esp+8]
  Append(b, {0x66, 0x83, 0x38, 0x22});  // cmp word [eax], '"'
  Append(b, {0x75, (uint8_t)yes.size()});
  b.insert(b.end(), yes.begin(), yes.end());
  Append(b, {0x31, 0xC0, 0xC2, 0x08, 0x00});
  return b;
}

Bytes BuildLibrary(uint32_t imageBase, const std::string& libraryName,
                   const std::vector<Export>& exports) {
  // Section contents: the code, then the export directory and its tables, then one empty
  // base-relocation block (the code needs no fix-ups, so the image may load anywhere).
  Bytes section;
  std::vector<uint32_t> codeRva;
  uint32_t rva = kSectionRva;
  for (const Export& e : exports) {
    section.resize(rva - kSectionRva, 0xCC);
    codeRva.push_back(rva);
    section.insert(section.end(), e.code.begin(), e.code.end());
    rva = NextCodeRva(rva, e.code);
  }
  section.resize(rva - kSectionRva, 0xCC);

  uint16_t maxOrdinal = 0;
  std::vector<size_t> named;
  for (size_t i = 0; i < exports.size(); ++i) {
    maxOrdinal = std::max(maxOrdinal, exports[i].ordinal);
    if (!exports[i].name.empty()) named.push_back(i);
  }
  std::sort(named.begin(), named.end(),
            [&](size_t a, size_t b) { return exports[a].name < exports[b].name; });

  auto here = [&]() { return kSectionRva + (uint32_t)section.size(); };
  uint32_t directoryRva = here();
  section.resize(section.size() + 40, 0);
  uint32_t functionsRva = here();
  for (uint16_t ordinal = 1; ordinal <= maxOrdinal; ++ordinal) {
    uint32_t address = 0;
    for (size_t i = 0; i < exports.size(); ++i) {
      if (exports[i].ordinal == ordinal) address = codeRva[i];
    }
    Put32(section, address);
  }
  uint32_t namesRva = here();
  section.resize(section.size() + 4 * named.size(), 0);
  uint32_t ordinalsRva = here();
  for (size_t i : named) Put16(section, (uint16_t)(exports[i].ordinal - 1));
  uint32_t libraryNameRva = here();
  section.insert(section.end(), libraryName.begin(), libraryName.end());
  section.push_back(0);
  for (size_t k = 0; k < named.size(); ++k) {
    Set32(section, namesRva - kSectionRva + 4 * k, here());
    const std::string& name = exports[named[k]].name;
    section.insert(section.end(), name.begin(), name.end());
    section.push_back(0);
  }
  uint32_t directoryEnd = here();
  size_t d = directoryRva - kSectionRva;
  Set32(section, d + 12, libraryNameRva);
  Set32(section, d + 16, 1);  // ordinal base
  Set32(section, d + 20, maxOrdinal);
  Set32(section, d + 24, (uint32_t)named.size());
  Set32(section, d + 28, functionsRva);
  Set32(section, d + 32, namesRva);
  Set32(section, d + 36, ordinalsRva);

  while (section.size() % 4 != 0) section.push_back(0);
  uint32_t relocRva = here();
  Put32(section, kSectionRva);
  Put32(section, 8);
  if (section.size() > kCounterRva - kSectionRva) throw std::length_error("fake library too big");
  section.resize(kSectionSize, 0);

  Bytes image(kSectionFileOffset, 0);
  image[0] = 'M';
  image[1] = 'Z';
  Set32(image, 0x3C, 0x40);
  memcpy(&image[0x40], "PE\0\0", 4);
  size_t coff = 0x44;
  Set16(image, coff + 0, 0x014C);   // i386
  Set16(image, coff + 2, 1);        // sections
  Set16(image, coff + 16, 0xE0);    // optional header size
  Set16(image, coff + 18, 0x2102);  // executable image, 32-bit, DLL
  size_t opt = coff + 20;
  Set16(image, opt + 0, 0x10B);
  Set32(image, opt + 4, kSectionSize);  // size of code
  Set32(image, opt + 16, 0);            // no entry point
  Set32(image, opt + 20, kSectionRva);  // base of code
  Set32(image, opt + 24, kSectionRva);  // base of data
  Set32(image, opt + 28, imageBase);
  Set32(image, opt + 32, 0x1000);  // section alignment
  Set32(image, opt + 36, 0x200);   // file alignment
  Set16(image, opt + 40, 4);       // OS version
  Set16(image, opt + 48, 4);       // subsystem version
  Set32(image, opt + 56, kSectionRva + 0x1000);  // size of image
  Set32(image, opt + 60, kSectionFileOffset);    // size of headers
  Set16(image, opt + 68, 2);                     // GUI subsystem
  Set32(image, opt + 72, 0x100000);
  Set32(image, opt + 76, 0x1000);
  Set32(image, opt + 80, 0x100000);
  Set32(image, opt + 84, 0x1000);
  Set32(image, opt + 92, 16);  // data directories
  Set32(image, opt + 96, directoryRva);
  Set32(image, opt + 100, directoryEnd - directoryRva);
  Set32(image, opt + 96 + 5 * 8, relocRva);
  Set32(image, opt + 100 + 5 * 8, 8);
  size_t sec = opt + 0xE0;
  memcpy(&image[sec], ".text\0\0\0", 8);
  Set32(image, sec + 8, kSectionSize);  // virtual size
  Set32(image, sec + 12, kSectionRva);
  Set32(image, sec + 16, kSectionSize);  // raw size
  Set32(image, sec + 20, kSectionFileOffset);
  Set32(image, sec + 36, 0xE0000020);  // code, execute, read, write
  image.insert(image.end(), section.begin(), section.end());
  return image;
}

}  // namespace fakelib
