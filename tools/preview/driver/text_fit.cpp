// Measuring the dialog's texts in a hidden copy of the installer's template (text_fit.h).
#include "tools/preview/driver/text_fit.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "installer/installer_dialog.h"  // the control ids of template 103
#include "tools/preview/driver/device_screen.h"
#include "tools/preview/driver/dialog_driving.h"
#include "tools/preview/driver/driver_lines.h"
#include "tools/preview/driver/font_links.h"

namespace previewdriver {

namespace {

// Returning FALSE leaves each message to the dialog manager's default handling; the copy needs no
// behaviour of its own.
INT_PTR CALLBACK HiddenDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

Fit Fits(SIZE needed, SIZE available) {
  // Too much in either direction is enough: 120x13 in 118x20 is clipped, while an exact match
  // fits. The last field, the missing character, starts at 0 and is filled in by MeasureAndCheck.
  return Fit{needed, available, needed.cx > available.cx || needed.cy > available.cy, 0};
}

// The size `text` needs in control `id` of `copy`, and the size the control shows of it.
Fit MeasureText(HWND copy, int id, const std::wstring& text) {
  // The control must exist, which ReportFit checks before measuring. Its kind then decides how the
  // text is laid out: one line in a combo box or button, wrapped lines in any other control.
  HWND control = GetDlgItem(copy, id);
  RECT client = {0, 0, 0, 0};
  GetClientRect(control, &client);
  Measure measure(control);
  if (id == IDC_LOCATIONS) {
    COMBOBOXINFO info;
    ZeroMemory(&info, sizeof info);
    info.cbSize = sizeof info;
    RECT field = client;
    // rcItem is the part of the combo box that shows the selected item, without the drop-down
    // button; the whole client area stands in when it cannot be had.
    if (GetComboBoxInfo(control, &info)) field = info.rcItem;
    SIZE available = devicescreen::ShownFromCorner(control, field);
    SIZE needed = measure.Line(text, DT_NOPREFIX);
    // With the height capped, only the width can make an item count as clipped.
    needed.cy = std::min(needed.cy, available.cy);  // the field's height is the font's own
    return Fits(needed, available);
  }
  if (dialogdriving::ClassOf(control) == L"Button") {
    RECT inside = {kButtonTextMargin, kButtonTextMargin, client.right - kButtonTextMargin,
                   client.bottom - kButtonTextMargin};
    SIZE available = devicescreen::ShownAroundCentre(control, inside);
    // Without DT_NOPREFIX an ampersand marks the access key and takes no width, so "&Install" is
    // measured as "Install".
    return Fits(measure.Line(text, 0), available);
  }
  LONG style = GetWindowLongW(control, GWL_STYLE);
  // The flags follow the control's own style, so that an ampersand is measured as a character only
  // where the control draws it as one.
  UINT flags = DT_EXPANDTABS | ((style & SS_NOPREFIX) != 0 ? DT_NOPREFIX : 0);
  SIZE available = devicescreen::ShownFromCorner(control, client);
  // Wrapping turns extra length into height. The needed width goes beyond the wrapping width only
  // when a single word is wider than that.
  return Fits(measure.Wrapped(text, client.right, flags), available);
}

}  // namespace

// Each step depends on the one before, and a failure leaves the object without a window; callers
// must test window() before using the copy.
TemplateCopy::TemplateCopy(const std::wstring& installer) {
  // Loaded as data only: the resources can be read, but none of the installer's code runs.
  HMODULE file = LoadLibraryExW(installer.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (file == nullptr) return;
  HRSRC found = FindResourceW(file, MAKEINTRESOURCEW(IDD_INSTALLER), (LPCWSTR)RT_DIALOG);
  HGLOBAL loaded = found == nullptr ? nullptr : LoadResource(file, found);
  const BYTE* data = loaded == nullptr ? nullptr : (const BYTE*)LockResource(loaded);
  DWORD size = found == nullptr ? 0 : SizeofResource(file, found);
  if (data != nullptr && size >= sizeof(DLGTEMPLATE)) {
    // DWORD-aligned copy with WS_VISIBLE taken off the style (DLGTEMPLATEEX: signature 0xFFFF
    // in its second word, style at byte 12; DLGTEMPLATE: style first).
    bytes_.assign((size + 3) / 4, 0);
    memcpy(bytes_.data(), data, size);
    BYTE* copy = (BYTE*)bytes_.data();
    // The size test makes sure that the style at bytes 12 to 15 lies inside the copy.
    bool extended = size >= 16 && copy[2] == 0xFF && copy[3] == 0xFF;
    DWORD* style = (DWORD*)(copy + (extended ? 12 : 0));
    *style &= ~(DWORD)WS_VISIBLE;
    // Creation fails when the template names a window class that is not registered, so wmain
    // initializes the common controls before any copy is made.
    window_ = CreateDialogIndirectParamW(GetModuleHandleW(nullptr),
                                         (LPCDLGTEMPLATEW)bytes_.data(), nullptr,
                                         HiddenDialogProc, 0);
  }
  // The file can go now, since the dialog was built from bytes_ and not from the mapped resource.
  FreeLibrary(file);
}

TemplateCopy::~TemplateCopy() {
  if (window_ != nullptr) DestroyWindow(window_);
}

Measure::Measure(HWND control) : control_(control), dc_(GetDC(control)) {
  // A fresh device context holds the system font, so measuring without this step would give sizes
  // in the wrong font. A null answer means that the control itself uses the system font, and
  // nothing needs selecting.
  HFONT font = (HFONT)SendMessageW(control, WM_GETFONT, 0, 0);
  if (font != nullptr) old_ = SelectObject(dc_, font);
}

Measure::~Measure() {
  if (old_ != nullptr) SelectObject(dc_, old_);
  ReleaseDC(control_, dc_);
}

SIZE Measure::Wrapped(const std::wstring& text, int width, UINT flags) const {
  RECT r = {0, 0, width, 0};
  // DT_CALCRECT only computes the rectangle and draws nothing; the width passed in is where lines
  // break, and the height grows with their number.
  DrawTextW(dc_, text.c_str(), (int)text.size(), &r, flags | DT_CALCRECT | DT_WORDBREAK);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

UINT Measure::Missing(const std::wstring& text) const {
  return fontlinks::FirstMissingCharacter(dc_, text);
}

SIZE Measure::Line(const std::wstring& text, UINT flags) const {
  RECT r = {0, 0, 0, 0};
  DrawTextW(dc_, text.c_str(), (int)text.size(), &r, flags | DT_CALCRECT | DT_SINGLELINE);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

Fit MeasureAndCheck(HWND copy, int id, const std::wstring& text) {
  Fit fit = MeasureText(copy, id, text);
  // This temporary Measure selects the control's font again, as the lookup must ask the font that
  // draws the text, and gives the device context back at the end of the statement.
  fit.missing = Measure(GetDlgItem(copy, id)).Missing(text);
  return fit;
}

void ReportFit(HWND copy, int id, const std::wstring& text) {
  // A control that the template lacks gets no line at all.
  if (copy == nullptr || GetDlgItem(copy, id) == nullptr) return;
  Fit fit = MeasureAndCheck(copy, id, text);
  // Enough for the tab, the eight hexadecimal digits a UINT can have and the terminator.
  char missing[16];
  snprintf(missing, sizeof missing, "\t%X", fit.missing);
  // A missing glyph takes precedence over clipping, since the measured size then says little about
  // the text; the sizes are still written.
  Say("fit\t" + std::to_string(id) + "\t" +
      (fit.missing != 0 ? "missing" : fit.clipped ? "clipped" : "fits") + "\t" +
      std::to_string(fit.needed.cx) + "x" + std::to_string(fit.needed.cy) + "\t" +
      std::to_string(fit.available.cx) + "x" + std::to_string(fit.available.cy) + "\t" +
      Field(text) + (fit.missing != 0 ? missing : ""));
}

}  // namespace previewdriver
