// The preview driver's font links and glyph checks (font_links.h).
#include "tools/preview/driver/font_links.h"

namespace fontlinks {

std::wstring FaceOf(HDC dc) {
  WCHAR face[kMaxFace] = {0};
  int n = GetTextFaceW(dc, kMaxFace, face);
  return n > 0 ? std::wstring(face) : std::wstring();
}

// Copies the selected font's description, changes only its face name and selects the result for a
// moment, so that FaceOf can tell which face GDI really chose.
std::wstring FaceDrawing(HDC dc, const std::wstring& face) {
  LOGFONTW font;
  ZeroMemory(&font, sizeof font);
  // The length test keeps wcscpy inside lfFaceName, which has room for kMaxFace units with the
  // terminator, so a name may have at most kMaxFace - 1.
  if (face.size() >= (size_t)kMaxFace ||
      GetObjectW(GetCurrentObject(dc, OBJ_FONT), sizeof font, &font) == 0) {
    return L"";
  }
  wcscpy(font.lfFaceName, face.c_str());
  HFONT created = CreateFontIndirectW(&font);
  if (created == nullptr) return L"";
  HGDIOBJ old = SelectObject(dc, created);
  std::wstring drawing = FaceOf(dc);
  // The old font must go back first: a font should not be deleted while it is selected into a
  // device context.
  SelectObject(dc, old);
  DeleteObject(created);
  return drawing;
}

std::wstring Substitute(const std::wstring& face) {
  HKEY key = nullptr;
  std::wstring out = face;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSubstitutesKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return out;
  }
  WCHAR value[kMaxFace] = {0};
  // One unit is held back from the size, so the value stays terminated even when the registry data
  // has no terminator of its own. A value too long for the buffer makes the query fail, and the
  // face then counts as having no substitute.
  DWORD type = 0, size = sizeof value - sizeof(WCHAR);
  if (RegQueryValueExW(key, face.c_str(), nullptr, &type, (BYTE*)value, &size) ==
          ERROR_SUCCESS &&
      type == REG_SZ && value[0] != 0) {
    out = value;
  }
  RegCloseKey(key);
  return out;
}

// Reads the value in two queries, the first for its type and size and the second for its data. A
// missing key, a missing value or one of another type gives an empty list.
std::vector<std::wstring> LinkedFaces(const std::wstring& shown) {
  const std::wstring face = Substitute(shown);
  std::vector<std::wstring> faces;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSystemLinkKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return faces;
  }
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, face.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      type == REG_MULTI_SZ && size > 0) {
    // The two extra zero units end the list even when the stored data lacks its terminators; the
    // loop below relies on them to stop.
    std::vector<WCHAR> data(size / sizeof(WCHAR) + 2, 0);
    if (RegQueryValueExW(key, face.c_str(), nullptr, &type, (BYTE*)data.data(), &size) ==
        ERROR_SUCCESS) {
      // Each step passes one string and its terminator; an empty string marks the end of the list.
      for (const WCHAR* p = data.data(); *p != 0; p += wcslen(p) + 1) {
        std::wstring entry = p;
        size_t comma = entry.find(L',');
        // From "a.ttf,Foo" the comma at 5 gives "Foo". An entry without a comma, or with nothing
        // after it, is skipped.
        if (comma != std::wstring::npos && comma + 1 < entry.size()) {
          faces.push_back(entry.substr(comma + 1));
        }
      }
    }
  }
  RegCloseKey(key);
  return faces;
}

bool WriteLinks(const std::wstring& face, const std::vector<std::wstring>& entries) {
  std::wstring data;
  // Each entry keeps its own terminator and one more closes the list: "a,b" and "c,d" become
  // a,b,0,c,d,0,0 in memory, where only the zeros are added. The size written below must therefore
  // come from data.size(), not from a string length that stops at the first zero.
  for (const std::wstring& e : entries) data += e + L'\0';
  data += L'\0';
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSystemLinkKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  bool ok = RegSetValueExW(key, face.c_str(), 0, REG_MULTI_SZ, (const BYTE*)data.data(),
                           (DWORD)(data.size() * sizeof(WCHAR))) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

bool SubstituteShellFont(const std::wstring& face) {
  const std::wstring value = face.empty() ? std::wstring(kWineShellFace) : face;
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSubstitutesKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  bool ok = true;
  for (const wchar_t* shell : kShellFaces) {
    // After the first failure the remaining names are not written, but those already written stay.
    // The size includes the terminator: "Tahoma" is 7 units, 14 bytes.
    ok = ok && RegSetValueExW(key, shell, 0, REG_SZ, (const BYTE*)value.c_str(),
                              (DWORD)((value.size() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return ok;
}

std::vector<bool> HasGlyphs(HDC dc, const std::wstring& units) {
  std::vector<WORD> glyphs(units.size() + 1, 0);
  std::vector<bool> has(units.size(), false);
  if (units.empty()) return has;
  if (GetGlyphIndicesW(dc, units.c_str(), (int)units.size(), glyphs.data(),
                       GGI_MARK_NONEXISTING_GLYPHS) == GDI_ERROR) {
    // When the lookup fails, every unit counts as lacking a glyph.
    return has;
  }
  // GGI_MARK_NONEXISTING_GLYPHS makes GDI return 0xFFFF for a unit without a glyph, instead of the
  // index of the font's default glyph.
  for (size_t i = 0; i < units.size(); ++i) has[i] = glyphs[i] != 0xFFFF;
  return has;
}

// Asks the selected font about the whole text in one call, then tries the linked fonts, in link
// order, for each unit it lacks. The font selected on entry is selected again on return.
UINT FirstMissingCharacter(HDC dc, const std::wstring& text) {
  std::vector<bool> has = HasGlyphs(dc, text);
  std::vector<std::wstring> linked;
  bool linkedRead = false;
  LOGFONTW base;
  ZeroMemory(&base, sizeof base);
  GetObjectW(GetCurrentObject(dc, OBJ_FONT), sizeof base, &base);
  for (size_t i = 0; i < text.size(); ++i) {
    WCHAR c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      return 0x10000 + (((UINT)c - 0xD800) << 10) + ((UINT)text[i + 1] - 0xDC00);
    }
    if (c < 0x20 || has[i]) continue;
    if (!linkedRead) {
      // The links are read at most once, and only when a unit is lacking. FaceOf must be asked
      // here, while the control's own font is still selected, since the loop below selects others.
      linked = LinkedFaces(FaceOf(dc));
      linkedRead = true;
    }
    bool found = false;
    for (const std::wstring& face : linked) {
      if (face.size() >= (size_t)kMaxFace) continue;
      LOGFONTW other = base;
      wcscpy(other.lfFaceName, face.c_str());
      // The dialog's font may carry its script's character set, which the linked font lacks.
      other.lfCharSet = DEFAULT_CHARSET;
      HFONT font = CreateFontIndirectW(&other);
      if (font == nullptr) continue;
      HGDIOBJ old = SelectObject(dc, font);
      // A face that is not installed gives another font: it would not be the one linked.
      found = _wcsicmp(FaceOf(dc).c_str(), face.c_str()) == 0 &&
              HasGlyphs(dc, std::wstring(1, c))[0];
      SelectObject(dc, old);
      DeleteObject(font);
      if (found) break;
    }
    if (!found) return c;
  }
  return 0;
}

}  // namespace fontlinks
