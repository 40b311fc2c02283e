// The named handheld screens and the full-screen dialog geometry on them (screens.h).
#include "tools/preview/screens.h"

#include <algorithm>

namespace pocketsfx {

namespace {

struct NamedSize {
  const char* name;
  int width, height, dpi;  // portrait
};

// The common Windows Mobile screens, portrait.
const NamedSize kScreens[] = {
    {"qvga", 240, 320, 96},   {"vga", 480, 640, 192},    {"wqvga", 240, 400, 96},
    {"wvga", 480, 800, 192},  {"square", 240, 240, 96},  {"square-vga", 480, 480, 192},
};

}  // namespace

std::string Screen::Describe() const {
  return name + " " + std::to_string(width) + "x" + std::to_string(height) + " " +
         Orientation() + ", " + std::to_string(dpi) + " DPI";
}

bool ScreenOf(const std::string& name, int width, int height, int dpi, bool landscape,
              Screen* screen, std::string* why) {
  if (width < kMinScreenSide || width > kMaxScreenSide || height < kMinScreenSide ||
      height > kMaxScreenSide) {
    *why = "a screen of " + std::to_string(width) + "x" + std::to_string(height) +
           " pixels (each side must be " + std::to_string(kMinScreenSide) + " to " +
           std::to_string(kMaxScreenSide) + ")";
    return false;
  }
  if (dpi < kMinScreenDpi || dpi > kMaxScreenDpi) {
    *why = "a screen of " + std::to_string(dpi) + " DPI (it must be " +
           std::to_string(kMinScreenDpi) + " to " + std::to_string(kMaxScreenDpi) + ")";
    return false;
  }
  Screen s;
  s.name = name;
  s.dpi = dpi;
  // Landscape puts the longer side across; a square screen is the same both ways.
  s.landscape = landscape;
  s.width = landscape ? std::max(width, height) : std::min(width, height);
  s.height = landscape ? std::min(width, height) : std::max(width, height);
  if (s.DialogHeight() < kMinScreenSide / 2) {
    *why = "a screen of " + std::to_string(s.height) + " pixels in height at " +
           std::to_string(dpi) + " DPI, where the bars leave the dialog " +
           std::to_string(s.DialogHeight()) + " pixels";
    return false;
  }
  *screen = s;
  return true;
}

bool NamedScreen(const std::string& name, bool landscape, Screen* screen) {
  for (const NamedSize& n : kScreens) {
    std::string why;
    if (name == n.name) return ScreenOf(n.name, n.width, n.height, n.dpi, landscape, screen, &why);
  }
  return false;
}

std::vector<Screen> AllScreens(bool landscape) {
  std::vector<Screen> all;
  for (const NamedSize& n : kScreens) {
    Screen s;
    std::string why;
    if (ScreenOf(n.name, n.width, n.height, n.dpi, landscape, &s, &why)) all.push_back(s);
  }
  return all;
}

std::string ScreenNames() {
  std::string names;
  for (const NamedSize& n : kScreens) names += std::string(names.empty() ? "" : ", ") + n.name;
  return names;
}

}  // namespace pocketsfx
