// The fonts of preview: see fonts.h for which fonts, and why.
#include "tools/preview/fonts.h"

#include <algorithm>

namespace pocketsfx {

namespace {

const PreviewFont kCjk = {"WenQuanYi Micro Hei", "wqy-microhei.ttc", "fonts-wqy-microhei",
                          "Chinese, Japanese and Korean", false};
const PreviewFont kThai = {"Loma", "Loma.ttf", "fonts-tlwg-loma-ttf", "Thai", true};

// The Unicode blocks each font is chosen for (first and last code point).
struct Range {
  char32_t first, last;
  const PreviewFont* font;
};
const Range kRanges[] = {
    {0x0E00, 0x0E7F, &kThai},    // Thai
    {0x1100, 0x11FF, &kCjk},     // Hangul Jamo
    {0x2E80, 0x2FDF, &kCjk},     // CJK and Kangxi radicals
    {0x3000, 0x303F, &kCjk},     // CJK symbols and punctuation
    {0x3040, 0x30FF, &kCjk},     // Hiragana, Katakana
    {0x3100, 0x312F, &kCjk},     // Bopomofo
    {0x3130, 0x318F, &kCjk},     // Hangul compatibility Jamo
    {0x31F0, 0x31FF, &kCjk},     // Katakana phonetic extensions
    {0x3200, 0x33FF, &kCjk},     // enclosed CJK letters, CJK compatibility
    {0x3400, 0x4DBF, &kCjk},     // CJK unified ideographs extension A
    {0x4E00, 0x9FFF, &kCjk},     // CJK unified ideographs
    {0xAC00, 0xD7AF, &kCjk},     // Hangul syllables
    {0xF900, 0xFAFF, &kCjk},     // CJK compatibility ideographs
    {0xFE30, 0xFE4F, &kCjk},     // CJK compatibility forms
    {0xFF00, 0xFFEF, &kCjk},     // half-width and full-width forms
};

}  // namespace

const PreviewFont* FontForCharacter(char32_t c) {
  for (const Range& r : kRanges) {
    if (c >= r.first && c <= r.last) return r.font;
  }
  return nullptr;
}

std::vector<const PreviewFont*> FontsForTexts(const std::vector<std::u16string>& texts) {
  std::vector<const PreviewFont*> fonts;
  for (const std::u16string& text : texts) {
    for (char16_t unit : text) {
      // Every font of the table is for characters below U+10000: a surrogate chooses none.
      const PreviewFont* font = FontForCharacter(unit);
      if (font != nullptr && std::find(fonts.begin(), fonts.end(), font) == fonts.end()) {
        fonts.push_back(font);
      }
    }
  }
  return fonts;
}

std::string FontSetup(const std::vector<const PreviewFont*>& fonts) {
  const PreviewFont* dialog = nullptr;
  for (const PreviewFont* font : fonts) {
    if (font->shaped) {
      dialog = font;
      break;
    }
  }
  std::string setup = std::string(dialog != nullptr ? dialog->face : "") + "\n";
  for (const PreviewFont* font : fonts) {
    if (font != dialog) setup += std::string(font->file) + "," + font->face + "\n";
  }
  return setup;
}

}  // namespace pocketsfx
