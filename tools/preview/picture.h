// Preview's pictures, made with ImageMagick on the host, outside the sandbox (whose programs
// cannot write where the pictures are kept): a rectangle cut out of the session's X screen, the
// finished picture put at the caller's file name in one step, and the contact sheet that puts
// the pictures of several screens side by side. PNG files carry no time chunks, so that the same
// dialog gives the same bytes.
#ifndef POCKETSFX_TOOLS_PREVIEW_PICTURE_H
#define POCKETSFX_TOOLS_PREVIEW_PICTURE_H

#include <string>
#include <vector>

#include "tools/preview/screens.h"

namespace pocketsfx {

// A rectangle of the X screen, in pixels; it may reach past the screen's edges.
struct ScreenRect {
  long left = 0, top = 0, width = 0, height = 0;
};

// Cuts `rect` (clipped to the X screen) out of the X screen with ImageMagick's `import` into
// `picture` (a PNG file); `env` is the session's environment (its DISPLAY). False when nothing
// of the rectangle is on the screen or import fails.
bool TakePicture(const std::string& import, const std::vector<std::string>& env, ScreenRect rect,
                 const std::string& picture);

// Puts the finished picture at `output` in one step, so that no half-written file is left. The
// bytes go into a file of a fresh name that this call creates (O_EXCL) beside `output` and then
// takes its name, so that no link waiting there, nor a file that another process put in place,
// is written through. The file keeps the mode `picture` has. False with `*why`.
bool PlacePicture(const std::string& picture, const std::string& output, std::string* why);

// Puts the pictures `tiles` of `screens` side by side on one contact sheet at `output`, each at
// its own size in a cell of the largest one's, labelled below with its screen; the sheet is
// made beside the tiles and then takes its name (PlacePicture). Prints the sheet's line, or says
// on standard error what failed.
bool MakeContactSheet(const std::string& montage, const std::vector<std::string>& env,
                      const std::vector<Screen>& screens, const std::vector<std::string>& tiles,
                      const std::string& output);

}  // namespace pocketsfx

#endif
