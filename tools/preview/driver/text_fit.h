// Whether the dialog's texts fit their controls, measured as the installer draws them.
//
// The installer's dialog template is loaded from the installer file itself and created a second
// time, hidden, in the driver's process (TemplateCopy), so that every control has the same size
// and font as in the installer's dialog; each text is measured there with the control's own font
// (Measure), the way the control draws it: a static control wraps at word breaks within its width
// and is clipped at its height; a push button draws one line inside its edge; the location list
// shows one line in its selection field. On a device screen only what the full-screen dialog
// shows of a control counts (device_screen.h).
#ifndef POCKETSFX_TOOLS_PREVIEW_DRIVER_TEXT_FIT_H
#define POCKETSFX_TOOLS_PREVIEW_DRIVER_TEXT_FIT_H

#include <windows.h>

#include <string>
#include <vector>

namespace previewdriver {

// A push button's text is drawn inside its 3-D edge and the focus rectangle's gap.
const int kButtonTextMargin = 3;

struct Fit {
  SIZE needed;
  SIZE available;
  bool clipped;
  UINT missing;  // the first character without a glyph, 0 when there is none
};

// The installer's dialog template (IDD_INSTALLER), loaded from the installer file and created
// hidden in this process; window() is null when the file has no such template.
class TemplateCopy {
 public:
  explicit TemplateCopy(const std::wstring& installer);
  ~TemplateCopy();
  TemplateCopy(const TemplateCopy&) = delete;
  TemplateCopy& operator=(const TemplateCopy&) = delete;
  HWND window() const { return window_; }

 private:
  std::vector<DWORD> bytes_;
  HWND window_ = nullptr;
};

// A device context of `control` with the control's font selected, for measuring texts.
class Measure {
 public:
  explicit Measure(HWND control);
  ~Measure();
  Measure(const Measure&) = delete;
  Measure& operator=(const Measure&) = delete;
  HDC dc() const { return dc_; }
  // The size of `text` wrapped at word breaks within `width`.
  SIZE Wrapped(const std::wstring& text, int width, UINT flags) const;
  // The size of `text` on one line.
  SIZE Line(const std::wstring& text, UINT flags) const;
  // The first character of `text` that the control's font cannot draw (0: none).
  UINT Missing(const std::wstring& text) const;

 private:
  HWND control_;
  HDC dc_;
  HGDIOBJ old_ = nullptr;
};

// Measures `text` in control `id` of the hidden copy `copy` and says whether it fits and which
// character, if any, no font draws.
Fit MeasureAndCheck(HWND copy, int id, const std::wstring& text);

// Measures `text` in control `id` of `copy` and writes its "fit" line; nothing when there is no
// copy or no such control.
void ReportFit(HWND copy, int id, const std::wstring& text);

}  // namespace previewdriver

#endif
