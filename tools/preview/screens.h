// The handheld screens that `pocketsfx preview` shows the installer's dialog on, and the
// geometry the device's shell gives a full-screen dialog there.
//
// A Windows Mobile screen is its size in pixels and its DPI. The Pocket PC shell keeps a
// navigation bar at the top (the window's title, and the OK button that SHIDIF_DONEBUTTON asks
// for) and a menu bar at the bottom (SHIDIF_EMPTYMENU gives the dialog an empty one), each 26
// pixels high at 96 DPI and in proportion at other DPIs (52 at 192). SHInitDialog with
// SHIDIF_SIZEDLGFULLSCREEN sizes the dialog to the screen's width and to the height between the
// two bars; its controls stay where the template's dialog units put them at that DPI, so a control
// that reaches past the screen's edge is cut there.
//
// The named screens are the common ones; ScreenOf makes one from any size and DPI (a device
// profile's screen, for example), so that every screen goes through the same checks.
#ifndef POCKETSFX_TOOLS_PREVIEW_SCREENS_H
#define POCKETSFX_TOOLS_PREVIEW_SCREENS_H

#include <string>
#include <vector>

namespace pocketsfx {

// The limits a screen must keep: pixels per side and DPI.
const int kMinScreenSide = 120;
const int kMaxScreenSide = 2048;
const int kMinScreenDpi = 72;
const int kMaxScreenDpi = 480;
// The height of the navigation bar and of the menu bar at 96 DPI, in pixels.
const int kBarHeightAt96Dpi = 26;

struct Screen {
  std::string name;  // "qvga", ..., or what the caller names a screen of its own
  int width = 0;     // pixels, as shown (landscape already swapped)
  int height = 0;
  int dpi = 96;
  bool landscape = false;

  // The navigation bar's height, the same as the menu bar's, in pixels.
  int BarHeight() const { return (kBarHeightAt96Dpi * dpi + 48) / 96; }
  // The full-screen dialog's height: between the navigation bar and the menu bar.
  int DialogHeight() const { return height - 2 * BarHeight(); }
  // "portrait" or "landscape".
  const char* Orientation() const { return landscape ? "landscape" : "portrait"; }
  // "qvga 240x320 portrait, 96 DPI".
  std::string Describe() const;
};

// A screen from its portrait size and DPI; `landscape` swaps width and height when the screen
// is taller than wide. False, with `*why` saying which value is out of range, when a side is not
// within kMinScreenSide..kMaxScreenSide, the DPI not within kMinScreenDpi..kMaxScreenDpi, or the
// bars leave the dialog less than kMinScreenSide / 2 pixels.
bool ScreenOf(const std::string& name, int width, int height, int dpi, bool landscape,
              Screen* screen, std::string* why);

// The named screen (qvga, vga, wqvga, wvga, square, square-vga), portrait unless `landscape`.
// False for an unknown name.
bool NamedScreen(const std::string& name, bool landscape, Screen* screen);

// Every named screen, in the table's order, portrait unless `landscape`.
std::vector<Screen> AllScreens(bool landscape);

// The names of the named screens, joined by ", " (for messages).
std::string ScreenNames();

}  // namespace pocketsfx

#endif
