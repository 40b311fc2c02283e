// The installer's dialog as a Windows Mobile device shows it, for pocketsfx-preview-driver.exe.
//
// On the device the dialog's WM_INITDIALOG calls SHInitDialog with SHIDIF_DONEBUTTON,
// SHIDIF_SIZEDLGFULLSCREEN, SHIDIF_SIPDOWN and SHIDIF_EMPTYMENU. The shell then shows the
// dialog's title, with an OK button, in its navigation bar at the top of the screen, gives the
// dialog an empty menu bar at the bottom, and sizes the dialog to the screen's width and the
// height between the two bars; the dialog has no caption or frame of its own there, and its
// controls stay where the template's dialog units put them, so whatever lies past the screen's
// edge is cut. The desktop build runs where aygshell is missing, so the call fails and the dialog
// keeps the template's size; the driver gives it the device's geometry from outside instead
// (the installer's own code stays as it is), and draws the two bars as windows of its own.
//
// The screen's size and DPI are Wine's: its virtual desktop has the screen's size, and the
// prefix's LogPixels its DPI, so that the dialog's units and its font are those of the device.
#ifndef POCKETSFX_TOOLS_PREVIEW_DRIVER_DEVICE_SCREEN_H
#define POCKETSFX_TOOLS_PREVIEW_DRIVER_DEVICE_SCREEN_H

#include <windows.h>

#include <string>

namespace devicescreen {

struct DeviceScreen {
  int width = 0;   // pixels; 0: no device screen (the desktop dialog as it is)
  int height = 0;
  int bar = 0;     // the navigation bar's height, and the menu bar's

  bool active() const { return width > 0; }
  // Where the full-screen dialog lies: the screen's width, between the bars.
  RECT DialogRect() const {
    RECT r = {0, bar, width, height - bar};
    return r;
  }
};

// `size` "WIDTHxHEIGHT" and `bar` a number of pixels; false when either is malformed or the
// bars leave no room.
bool ParseDeviceScreen(const std::wstring& size, const std::wstring& bar, DeviceScreen* screen);

// Whether Wine's desktop has the screen's size; `*actual` receives the desktop's "WxH".
bool DesktopMatches(const DeviceScreen& screen, std::string* actual);

// Gives `dialog` (of any process) the device's full-screen geometry: no caption or frame, at
// DialogRect(). False when the window did not take it.
bool MakeFullScreen(HWND dialog, const DeviceScreen& screen);

// The shell's navigation bar (the title and its OK button) and the empty menu bar, as windows of
// this process that stay on top without taking the focus; removed when the object goes.
class ShellBars {
 public:
  ShellBars() = default;
  ShellBars(const ShellBars&) = delete;
  ShellBars& operator=(const ShellBars&) = delete;
  ~ShellBars();
  // Shows both bars and paints them; false when a window cannot be made.
  bool Show(const DeviceScreen& screen, const std::wstring& title);

 private:
  HWND navigation_ = nullptr;
  HWND menu_ = nullptr;
  HFONT font_ = nullptr;
  std::wstring title_;
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void Paint(HWND window, HDC dc) const;
};

// Handles this thread's queued messages (the bars' painting) for about `ms` milliseconds.
void PumpFor(DWORD ms);

// Of the rectangle `area` in `control`'s client coordinates, the extent that the dialog's client
// area shows, counted from `area`'s top left corner (left-aligned, top-aligned text): its width
// and height, 0 when nothing shows.
SIZE ShownFromCorner(HWND control, const RECT& area);
// The same for text centred in `area` (a push button's): twice the shorter distance from the
// centre to a shown edge, in each direction.
SIZE ShownAroundCentre(HWND control, const RECT& area);

}  // namespace devicescreen

#endif
