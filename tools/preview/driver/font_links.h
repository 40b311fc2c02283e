// Fonts of the preview driver: the font links that let the dialog's own font show scripts it has
// no glyphs for, and the check that every character of a text has a glyph in the font that draws
// it.
//
// Wine draws a text in a font and, for a character that font lacks, in the fonts linked to the
// font's face under HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink
// (a REG_MULTI_SZ of "file,face" entries, matched by the font file's name), as Windows does; the
// template's face "MS Shell Dlg" is drawn by its substitute (FontSubstitutes). Wine reads both
// once, when a process first uses a font; so they are written by one driver process
// (font_setup.h) and used by a second one that it starts, and by the installer that the
// second one starts. GetGlyphIndicesW answers for one font alone, without its links, so
// a character counts as drawable when the font or one of its linked fonts has a glyph for it.
#ifndef POCKETSFX_TOOLS_PREVIEW_DRIVER_FONT_LINKS_H
#define POCKETSFX_TOOLS_PREVIEW_DRIVER_FONT_LINKS_H

#include <windows.h>

#include <string>
#include <vector>

namespace fontlinks {

const wchar_t kSystemLinkKey[] =
    L"Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink";
const wchar_t kSubstitutesKey[] =
    L"Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes";
// No face name (with its terminator) is longer than LOGFONTW's field.
const int kMaxFace = LF_FACESIZE;

// The face name of the font selected into `dc`.
std::wstring FaceOf(HDC dc);

// The face of the font that Wine gives for `face` in the size and style of the font selected
// into `dc` ("" when it gives none).
std::wstring FaceDrawing(HDC dc, const std::wstring& face);

// The substitute of `face` (FontSubstitutes), or `face` itself when it has none.
std::wstring Substitute(const std::wstring& face);

// The faces linked to the font of the face `shown` (GetTextFaceW's answer: the requested name
// when a substitute drew it, as Wine links by the substitute's name), in link order.
std::vector<std::wstring> LinkedFaces(const std::wstring& shown);

// Links the fonts of `entries` ("file,face" each) to `face`, replacing what was linked to it.
bool WriteLinks(const std::wstring& face, const std::vector<std::wstring>& entries);

// The faces that a dialog template's "MS Shell Dlg" stands for, and Wine's own substitute of both.
const wchar_t* const kShellFaces[] = {L"MS Shell Dlg", L"MS Shell Dlg 2"};
const wchar_t kWineShellFace[] = L"Tahoma";

// Makes `face` draw the shell dialog faces (Wine's own substitute when `face` is empty), so that
// a reused prefix shows each package with its own fonts.
bool SubstituteShellFont(const std::wstring& face);

// Whether the font selected into `dc` has a glyph for each of `units` (UTF-16 code units).
std::vector<bool> HasGlyphs(HDC dc, const std::wstring& units);

// The first character of `text` (a code point; a surrogate pair counts as one) for which neither
// the font selected into `dc` nor a font linked to its face has a glyph; 0 when every one has
// one. Control characters are layout, not glyphs, and always count as drawable. A surrogate pair
// (a character beyond U+FFFF) counts as missing: GDI looks glyphs up one code unit at a time.
UINT FirstMissingCharacter(HDC dc, const std::wstring& text);

}  // namespace fontlinks

#endif
