// The fonts with which preview shows scripts that the dialog's own font lacks, chosen from the
// characters of the texts the dialog shows (never from a code page: setup.ini is UTF-8, and its
// texts may be in any script whatever code page the device's file names use).
//
// Wine's dialog font (MS Shell Dlg, drawn by Tahoma or fontconfig's Latin fallback) covers Latin,
// Greek and Cyrillic. For the others the tool names fonts from Debian's packages, which the
// driver links to the dialog's font (font_links.h); they fill in only the characters the dialog's
// font lacks, so a Latin text and the dialog's layout stay as they are. A shaped script (Thai)
// is drawn by its font as the dialog's font instead (PreviewFont::shaped), as on a device of that
// language, whose dialog font is its own:
//   - WenQuanYi Micro Hei (fonts-wqy-microhei, wqy-microhei.ttc): Chinese (simplified and
//     traditional), Japanese kana and kanji, Korean hangul, CJK punctuation and full-width forms.
//     One 5 MB file for all of them, a sans-serif (hei / gothic) design like the devices' own UI
//     fonts (MS UI Gothic, Gulim, the sans-serif system fonts of Chinese Windows Mobile), made
//     from Droid Sans Fallback, a font drawn for handheld screens. Its Han characters have the
//     Chinese forms; Japanese kanji differ from a Japanese device in a few strokes, not in size.
//   - Loma (fonts-tlwg-loma-ttf, Loma.ttf): Thai, TLWG's sans-serif Thai UI font with loops,
//     close to the Thai of Tahoma, the Thai devices' UI font; TrueType outlines, hinted for small
//     sizes.
// A character that neither the dialog's font nor these fonts have is reported as one that cannot
// be drawn (an ancient script, a private-use character).
#ifndef POCKETSFX_TOOLS_PREVIEW_FONTS_H
#define POCKETSFX_TOOLS_PREVIEW_FONTS_H

#include <string>
#include <vector>

namespace pocketsfx {

struct PreviewFont {
  const char* face;     // the font's family name, as Windows names it
  const char* file;     // its file's name, which Wine's font links match
  const char* package;  // the Debian package that installs it
  const char* scripts;  // what it is for, in words
  // Whether its script is shaped (Thai: marks placed on their base letters). Wine shapes such a
  // text with the glyphs of the font it draws in alone, not with its linked fonts, so this font
  // must be the dialog's font itself, in place of the template's face.
  bool shaped;
};

// The fonts that the characters of `texts` (UTF-16) need beyond the dialog's own font, each once,
// in the order in which the texts first need them; none for texts in Latin, Greek and Cyrillic.
std::vector<const PreviewFont*> FontsForTexts(const std::vector<std::u16string>& texts);

// What the driver is to do with `fonts` (--fonts): a first line with the face that draws the
// template's face (the first shaped font; empty: Wine's own choice), then "file,face" lines of
// the fonts to link to the dialog's font, the others in their order.
std::string FontSetup(const std::vector<const PreviewFont*>& fonts);

// The font preview uses for the character `c` (a code point), null when it has none beyond the
// dialog's own font.
const PreviewFont* FontForCharacter(char32_t c);

}  // namespace pocketsfx

#endif
