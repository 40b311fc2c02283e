// The driver's first run when preview gives it --fonts: it writes the dialog's fonts into the Wine
// prefix's registry (font_links.h) and runs the driver again, in a process that reads them.
#ifndef POCKETSFX_TOOLS_PREVIEW_DRIVER_FONT_SETUP_H
#define POCKETSFX_TOOLS_PREVIEW_DRIVER_FONT_SETUP_H

#include <string>

namespace previewdriver {

// Sets up the fonts of `fonts` (--fonts' text): the template's face drawn by the face of its
// first line (Wine's default when it is empty), the fonts of the other lines linked to the face
// that then draws the dialog (that of its heading, in a hidden copy of `installer`'s template).
// Then runs this driver again with the arguments `argv` but --fonts and its value, on the same
// standard handles, and returns its exit status (1 after an "error" line of its own).
int SetUpFontsAndRun(const std::wstring& fonts, const std::wstring& installer, int argc,
                     wchar_t** argv);

}  // namespace previewdriver

#endif
