// Small PE32 libraries written by the tests themselves, standing in for the Windows CE system
// libraries (aygshell, note_prj, commctrl, coredll) that desktop Windows and Wine lack. Each
// exported function is a few bytes of i386 code (stdcall) that records what it was given.
#ifndef POCKETSFX_TESTS_WIN32_FAKE_LIBRARY_H
#define POCKETSFX_TESTS_WIN32_FAKE_LIBRARY_H

#include <cstdint>
#include <string>
#include <vector>

namespace fakelib {

using Bytes = std::vector<uint8_t>;

struct Export {
  uint16_t ordinal;
  std::string name;  // empty: exported by ordinal only
  Bytes code;        // position-independent; see the makers below
};

// A DLL image (no entry point, no imports) with the given exports, preferring `imageBase`.
Bytes BuildLibrary(uint32_t imageBase, const std::string& libraryName,
                   const std::vector<Export>& exports);

// Code makers. The library has one 32-bit counter in its data; counter code finds it relative to
// its own position, so each maker needs the position (RVA) at which its code will be placed;
// BuildLibrary places the exports' code in the order given, starting at CodeRva(), each at a
// 16-byte boundary. Use NextCodeRva to work the positions out.
uint32_t CodeRva();
uint32_t NextCodeRva(uint32_t rva, const Bytes& code);

// BOOL WINAPI f(SHINITDLGINFO* info): sets bit 0x40000000 in info->dwFlags, returns TRUE.
Bytes MarkInitDialog();
// HANDLE WINAPI f(CE find record*): fills attributes 0x10, dwOID 0x1111 and the name "SD Card"
// at the Windows CE offsets; returns the handle 0x5678.
Bytes FirstCard();
// BOOL WINAPI f(HANDLE, CE find record*): for handle 0x5678 and the first call only, writes the
// name "CF2" and returns TRUE; otherwise FALSE. Counts its calls in the counter.
Bytes NextCard(uint32_t rva);
// void WINAPI f(void): adds one to the counter.
Bytes CountCall(uint32_t rva);
// DWORD WINAPI f(void): returns the counter.
Bytes ReadCounter(uint32_t rva);
// BOOL WINAPI f(LPWSTR shortcut, LPWSTR target): TRUE when target begins with a double quote.
Bytes AcceptQuotedTarget();

}  // namespace fakelib

#endif
