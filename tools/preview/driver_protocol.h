// The tool's side of the conversation with pocketsfx-preview-driver.exe (tools/preview/driver),
// which runs under Wine and drives the installer's dialog.
//
// The driver's command line carries every text in hexadecimal UTF-8 (DriverArguments), so that
// no command line has to carry it in the Unix locale's encoding. It answers on its standard
// output, one line per event, fields separated by tabs, with \\, \t, \n and \r escaped in a field:
//   dialog   LEFT TOP WIDTH HEIGHT      the dialog is up (its rectangle on the X screen)
//   fit      ID fits|clipped NEEDED HAS TEXT
//   fit      ID missing NEEDED HAS TEXT CODEPOINT   (hexadecimal; no font draws it)
//   ready                              the picture may be taken; the tool answers "go"
//   location PATH new|existing          Install was pressed
//   message  CAPTION TEXT               a message box, answered
//   file     SIZE NAME                  a file below the installation folder
//   registry NAME VALUE|-               shortcut NAME TARGET|- [ARGUMENTS]
//   exit     CODE                       the installer's exit code; the last line
//   error    TEXT                       the driver failed; the last line
// FollowDriver reads those lines, takes the picture when the dialog is up and prints the report.
#ifndef POCKETSFX_TOOLS_PREVIEW_DRIVER_PROTOCOL_H
#define POCKETSFX_TOOLS_PREVIEW_DRIVER_PROTOCOL_H

#include <string>
#include <vector>

#include "tools/preview/screens.h"

namespace pocketsfx {

// What the driver is asked to do in one run of the installer.
struct DriverRequest {
  std::string driver;     // the driver's Windows path
  std::string installer;  // the installer's Windows path
  std::string shortName;  // AppShortName: names the registry key and the shortcut
  std::string statusText; // CreatingUserProfile: measured in the status line
  std::string fontSetup;  // FontSetup's text: the fonts the dialog's texts need
  int timeoutS = 0;
  bool install = false;          // press Install, not Cancel
  const Screen* screen = nullptr;  // a device screen's geometry; null: the desktop dialog
};

// The driver's command line for `request`, its Windows path first.
std::vector<std::string> DriverArguments(const DriverRequest& request);

// Where and how the picture of the dialog is taken.
struct PictureTaking {
  std::string import;            // ImageMagick's import
  std::vector<std::string> env;  // the session's environment
  std::string taken;             // the scratch file import writes
  std::string output;            // where the picture goes (PlacePicture)
  const Screen* screen = nullptr;  // the whole screen is the picture; null: the dialog alone
  bool tile = false;             // a tile of the contact sheet: its file is not reported
};

// What one run of the driver came to.
struct Report {
  bool sawDialog = false;
  bool pictureWritten = false;
  int clipped = 0;
  int missing = 0;  // texts with a character that no font of the session can draw
  bool ended = false;
  int exitCode = 0;
  std::string error;  // "" unless the run failed
};

// Follows the driver's lines on `driverOut` until its exit line, its error, its end or an
// interruption, each line at most `timeoutS` plus a grace away from the previous one: takes the
// picture when the dialog is up, answers "go" on `driverIn` when it is ready, and prints the
// report's lines (the picture, the texts, the installation) on standard output as they come.
void FollowDriver(int driverOut, int driverIn, int timeoutS, const PictureTaking& picture,
                  Report* report);

}  // namespace pocketsfx

#endif
