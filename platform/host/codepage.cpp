// Code-page tables built from the C library's iconv converters; see codepage.h for what they
// promise and where a device may differ.
#include "platform/host/codepage.h"

#include <errno.h>
#include <iconv.h>
#include <stdint.h>
#include <stdio.h>

#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace codepage {
namespace {

// What a code unit in a decode table holds when the byte (or pair) means nothing in the page.
const char16_t kUndefined = 0xFFFF;
// What an undefined byte or pair decodes to.
const char16_t kDecodeReplacement = u'?';
// Single-byte pages: undefined bytes in this range decode to the C1 control of the same number.
const unsigned kC1First = 0x80;
const unsigned kC1Last = 0x9F;

struct Page {
  bool doubleByte = false;
  // Single bytes: the UTF-16 unit, or kUndefined. In a double-byte page a lead byte is undefined
  // here and marked in `lead`.
  char16_t single[256];
  bool lead[256] = {};
  // Pairs, indexed lead * 256 + trail (double-byte pages only).
  std::unique_ptr<char16_t[]> pairs;
  // UTF-16 unit to its bytes: one byte (< 0x100) or lead << 8 | trail.
  std::unordered_map<char16_t, uint16_t> encode;
};

// Every known page and the name of its iconv converter, in increasing order.
struct PageName {
  unsigned codePage;
  const char* iconvName;
};
const PageName kPages[] = {
    {437, "CP437"},   {850, "CP850"},   {852, "CP852"},   {866, "CP866"},   {874, "CP874"},
    {932, "CP932"},   {936, "CP936"},   {949, "CP949"},   {950, "CP950"},   {1250, "CP1250"},
    {1251, "CP1251"}, {1252, "CP1252"}, {1253, "CP1253"}, {1254, "CP1254"}, {1255, "CP1255"},
    {1256, "CP1256"}, {1257, "CP1257"}, {1258, "CP1258"},
};

const char* IconvName(unsigned codePage) {
  for (const PageName& page : kPages) {
    if (page.codePage == codePage) return page.iconvName;
  }
  return nullptr;
}

// Decodes `count` bytes that must form exactly one character of the page; kUndefined otherwise.
// `*incomplete` tells that the bytes are the start of a longer character.
char16_t DecodeOne(iconv_t cd, const unsigned char* bytes, size_t count, bool* incomplete) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset the shift state
  char in[2] = {(char)bytes[0], count > 1 ? (char)bytes[1] : (char)0};
  char outBuffer[8];
  char* inPtr = in;
  size_t inLeft = count;
  char* outPtr = outBuffer;
  size_t outLeft = sizeof outBuffer;
  *incomplete = false;
  size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  if (rc == (size_t)-1) {
    if (errno == EINVAL) *incomplete = true;
    return kUndefined;
  }
  // Stateful converters (CP1258 holds a base letter back for a combining mark) deliver it now.
  iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  // Exactly one UTF-16 unit for all the bytes (no surrogate pairs in these pages).
  if (inLeft != 0 || sizeof outBuffer - outLeft != 2) return kUndefined;
  unsigned char lo = (unsigned char)outBuffer[0];
  unsigned char hi = (unsigned char)outBuffer[1];
  return (char16_t)(lo | hi << 8);
}

std::unique_ptr<Page> BuildPage(unsigned codePage) {
  const char* name = IconvName(codePage);
  if (name == nullptr) return nullptr;
  iconv_t cd = iconv_open("UTF-16LE", name);
  if (cd == (iconv_t)-1) return nullptr;
  std::unique_ptr<Page> page(new Page);
  page->doubleByte = IsDoubleByte(codePage);
  for (unsigned b = 0; b < 256; ++b) {
    unsigned char byte = (unsigned char)b;
    bool incomplete = false;
    char16_t unit = DecodeOne(cd, &byte, 1, &incomplete);
    page->single[b] = unit;
    if (page->doubleByte && incomplete) page->lead[b] = true;
  }
  if (page->doubleByte) {
    page->pairs.reset(new char16_t[256 * 256]);
    for (unsigned i = 0; i < 256 * 256; ++i) page->pairs[i] = kUndefined;
    for (unsigned leadByte = 0; leadByte < 256; ++leadByte) {
      if (!page->lead[leadByte]) continue;
      for (unsigned trail = 0; trail < 256; ++trail) {
        unsigned char pair[2] = {(unsigned char)leadByte, (unsigned char)trail};
        bool incomplete = false;
        page->pairs[leadByte * 256 + trail] = DecodeOne(cd, pair, 2, &incomplete);
      }
    }
  } else {
    for (unsigned b = kC1First; b <= kC1Last; ++b) {
      if (page->single[b] == kUndefined) page->single[b] = (char16_t)b;
    }
  }
  iconv_close(cd);

  // The reverse map. Where several byte forms decode to one character, the page's own encoder
  // decides which one a device writes.
  std::map<char16_t, int> forms;
  for (unsigned b = 0; b < 256; ++b) {
    if (page->single[b] != kUndefined) ++forms[page->single[b]];
  }
  if (page->doubleByte) {
    for (unsigned i = 0; i < 256 * 256; ++i) {
      if (page->pairs[i] != kUndefined) ++forms[page->pairs[i]];
    }
  }
  for (unsigned b = 0; b < 256; ++b) {
    char16_t unit = page->single[b];
    if (unit != kUndefined && forms[unit] == 1) page->encode[unit] = (uint16_t)b;
  }
  if (page->doubleByte) {
    for (unsigned i = 0; i < 256 * 256; ++i) {
      char16_t unit = page->pairs[i];
      if (unit != kUndefined && forms[unit] == 1) page->encode[unit] = (uint16_t)i;
    }
  }
  iconv_t back = iconv_open(name, "UTF-16LE");
  if (back == (iconv_t)-1) return nullptr;
  for (const auto& form : forms) {
    if (form.second == 1) continue;
    char in[2] = {(char)(form.first & 0xFF), (char)(form.first >> 8)};
    char out[4];
    char* inPtr = in;
    size_t inLeft = sizeof in;
    char* outPtr = out;
    size_t outLeft = sizeof out;
    iconv(back, nullptr, nullptr, nullptr, nullptr);
    if (iconv(back, &inPtr, &inLeft, &outPtr, &outLeft) == (size_t)-1) continue;
    iconv(back, nullptr, nullptr, &outPtr, &outLeft);
    size_t produced = sizeof out - outLeft;
    if (produced == 1) {
      page->encode[form.first] = (unsigned char)out[0];
    } else if (produced == 2) {
      page->encode[form.first] = (uint16_t)((unsigned char)out[0] << 8 | (unsigned char)out[1]);
    }
  }
  iconv_close(back);
  return page;
}

// The table of a page, built on first use; null for a page that is not known.
const Page* GetPage(unsigned codePage) {
  static std::mutex lock;
  static std::map<unsigned, std::unique_ptr<Page>> pages;
  std::lock_guard<std::mutex> guard(lock);
  auto found = pages.find(codePage);
  if (found != pages.end()) return found->second.get();
  std::unique_ptr<Page>& slot = pages[codePage];
  slot = BuildPage(codePage);
  return slot.get();
}

}  // namespace

bool Known(unsigned codePage) { return IconvName(codePage) != nullptr && GetPage(codePage); }

std::vector<unsigned> KnownPages() {
  std::vector<unsigned> pages;
  for (const PageName& page : kPages) {
    if (Known(page.codePage)) pages.push_back(page.codePage);
  }
  return pages;
}

std::string KnownPagesText() {
  std::string text;
  for (unsigned page : KnownPages()) {
    if (!text.empty()) text += ", ";
    text += std::to_string(page);
  }
  return text;
}

bool IsDoubleByte(unsigned codePage) {
  return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950;
}

bool Decode(unsigned codePage, const char* bytes, size_t length, std::u16string* out) {
  out->clear();
  const Page* page = GetPage(codePage);
  if (page == nullptr) return false;
  out->reserve(length);
  bool valid = true;
  const unsigned char* text = (const unsigned char*)bytes;
  for (size_t i = 0; i < length; ++i) {
    unsigned char b = text[i];
    char16_t unit;
    if (page->doubleByte && page->lead[b]) {
      // A lead byte at the end, or with a trail that makes no pair, is one invalid byte.
      unit = i + 1 < length ? page->pairs[b * 256 + text[i + 1]] : kUndefined;
      if (unit != kUndefined) ++i;
    } else {
      unit = page->single[b];
    }
    if (unit == kUndefined) {
      valid = false;
      unit = kDecodeReplacement;
    }
    out->push_back(unit);
  }
  return valid;
}

bool Encode(unsigned codePage, const char16_t* text, size_t length, std::string* out,
            char defaultChar) {
  out->clear();
  const Page* page = GetPage(codePage);
  if (page == nullptr) return false;
  out->reserve(length);
  bool valid = true;
  for (size_t i = 0; i < length; ++i) {
    auto found = page->encode.find(text[i]);
    if (found == page->encode.end()) {
      // A surrogate pair is one character without a form in these pages: one default byte.
      if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
          text[i + 1] <= 0xDFFF) {
        ++i;
      }
      valid = false;
      out->push_back(defaultChar);
    } else if (found->second < 0x100) {
      out->push_back((char)found->second);
    } else {
      out->push_back((char)(found->second >> 8));
      out->push_back((char)(found->second & 0xFF));
    }
  }
  return valid;
}

}  // namespace codepage
