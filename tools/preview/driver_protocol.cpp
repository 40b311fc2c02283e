// The tool's side of the driver's protocol: its command line, its lines, the report
// (driver_protocol.h).
#include "tools/preview/driver_protocol.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "installer/installer_dialog.h"
#include "tools/preview/child_process.h"
#include "tools/preview/fonts.h"
#include "tools/preview/picture.h"
#include "tools/support/text.h"

namespace pocketsfx {

namespace {

// The driver's answers may lag behind its own time limit by this much before it counts as hung.
const int kDriverGraceS = 30;

// `text`'s bytes as lower-case hexadecimal digits, two a byte.
std::string Hex(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Undoes the driver's escapes (\\, \t, \n, \r) in one field.
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    char c = field[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// The tab-separated fields of one line, unescaped; at least one.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    out.push_back(Unescape(line.substr(start, tab == std::string::npos ? tab : tab - start)));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

// The report's name of the dialog's control `id`, with the setup string it shows.
const char* ControlName(int id) {
  switch (id) {
    case IDC_HEADING: return "heading (WindowCaption)";
    case IDC_INSTALL_TO: return "location label (InstallTo)";
    case IDC_INSTALL: return "Install button (Install)";
    case IDCANCEL: return "Cancel button (Cancel)";
    case IDC_LOCATIONS: return "location list";
    case IDC_STATUS: return "status line (CreatingUserProfile)";
    default: return "control";
  }
}

// "U+XXXX 'c'" for the code point `hex` (hexadecimal digits), with the character itself when it
// is printable.
std::string DescribeCharacter(const std::string& hex) {
  unsigned long c = strtoul(hex.c_str(), nullptr, 16);
  char name[16];
  snprintf(name, sizeof name, "U+%04lX", c);
  std::u16string units;
  if (c >= 0x10000 && c <= 0x10FFFF) {
    units.push_back((char16_t)(0xD800 + ((c - 0x10000) >> 10)));
    units.push_back((char16_t)(0xDC00 + ((c - 0x10000) & 0x3FF)));
  } else if (c >= 0x20 && (c < 0xD800 || c > 0xDFFF) && c <= 0xFFFF) {
    units.push_back((char16_t)c);
  }
  return units.empty() ? name : std::string(name) + " '" + ToNarrow(units) + "'";
}

// Prints the report's line of one "fit" line `f` and counts it; a line of another shape is
// passed over.
void PrintFit(const std::vector<std::string>& f, Report* report) {
  if (f.size() == 7 && f[2] == "missing") {
    int id = atoi(f[1].c_str());
    ++report->missing;
    const PreviewFont* font = FontForCharacter((char32_t)strtoul(f[6].c_str(), nullptr, 16));
    std::string why = font != nullptr ? std::string("preview draws ") + font->scripts +
                                            " with " + font->face + ", Debian package " +
                                            font->package + ": is it installed?"
                                      : "no font that preview has covers it";
    printf("  missing  %-34s \"%s\" cannot be drawn: no glyph for %s (%s)\n", ControlName(id),
           f[5].c_str(), DescribeCharacter(f[6]).c_str(), why.c_str());
    return;
  }
  if (f.size() != 6) return;
  int id = atoi(f[1].c_str());
  bool clipped = f[2] == "clipped";
  if (clipped) {
    ++report->clipped;
    printf("  clipped  %-34s \"%s\" needs %s px, has %s\n", ControlName(id), f[5].c_str(),
           f[3].c_str(), f[4].c_str());
  } else {
    printf("  fits     %-34s \"%s\" (%s of %s px)\n", ControlName(id), f[5].c_str(), f[3].c_str(),
           f[4].c_str());
  }
}

// The rectangle of the picture: the whole screen when there is one, else the dialog's own of
// the "dialog" line `f`. False for a line without one.
bool PictureRect(const std::vector<std::string>& f, const Screen* screen, ScreenRect* rect) {
  if (screen != nullptr) {
    rect->width = screen->width;
    rect->height = screen->height;
    return true;
  }
  if (f.size() != 5) return false;
  rect->left = strtol(f[1].c_str(), nullptr, 10);
  rect->top = strtol(f[2].c_str(), nullptr, 10);
  rect->width = strtol(f[3].c_str(), nullptr, 10);
  rect->height = strtol(f[4].c_str(), nullptr, 10);
  return true;
}

// The dialog is up (the "dialog" line `f`): takes its picture and prints its line.
void TakeDialogPicture(const std::vector<std::string>& f, const PictureTaking& picture,
                       Report* report) {
  report->sawDialog = true;
  std::string why;
  const Screen* screen = picture.screen;
  ScreenRect rect;
  if (!PictureRect(f, screen, &rect) ||
      !TakePicture(picture.import, picture.env, rect, picture.taken)) {
    report->error = "ImageMagick's import could not take the picture of the dialog";
  } else if (!PlacePicture(picture.taken, picture.output, &why)) {
    report->error = "cannot write " + picture.output + ": " + why;
  } else if (screen != nullptr) {
    report->pictureWritten = true;
    printf("screen: %s: the dialog %sx%s pixels between %d-pixel bars%s%s\n",
           screen->Describe().c_str(), f.size() > 4 ? f[3].c_str() : "?",
           f.size() > 4 ? f[4].c_str() : "?", screen->BarHeight(),
           picture.tile ? "" : ", written to ", picture.tile ? "" : picture.output.c_str());
  } else {
    report->pictureWritten = true;
    printf("dialog: %sx%s pixels, written to %s\n", f.size() > 4 ? f[3].c_str() : "?",
           f.size() > 4 ? f[4].c_str() : "?", picture.output.c_str());
  }
}

// Prints a message box's line: a text of several lines (the collected failures) is indented
// below its first line.
void PrintMessage(const std::vector<std::string>& f) {
  std::string text = f[2];
  while (!text.empty() && text.back() == '\n') text.pop_back();
  for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 3) {
    text.replace(at, 1, "\n  ");
  }
  printf("message box \"%s\": %s\n", f[1].c_str(), text.c_str());
}

}  // namespace

std::vector<std::string> DriverArguments(const DriverRequest& request) {
  std::vector<std::string> argv = {request.driver,           "--timeout",
                                   std::to_string(request.timeoutS), "--installer",
                                   Hex(request.installer),   "--short-name",
                                   Hex(request.shortName),   "--status-text",
                                   Hex(request.statusText)};
  if (request.install) argv.push_back("--install");
  if (request.screen != nullptr) {
    argv.insert(argv.end(), {"--screen",
                             std::to_string(request.screen->width) + "x" +
                                 std::to_string(request.screen->height),
                             "--bar", std::to_string(request.screen->BarHeight())});
  }
  argv.insert(argv.end(), {"--fonts", Hex(request.fontSetup)});
  return argv;
}

void FollowDriver(int driverOut, int driverIn, int timeoutS, const PictureTaking& picture,
                  Report* report) {
  LineReader reader(driverOut);
  std::string line;
  bool timedOut = false;
  bool texts = false;
  std::string location;  // until the first file line
  while (reader.Next(timeoutS + kDriverGraceS, &line, &timedOut)) {
    std::vector<std::string> f = Fields(line);
    const std::string& kind = f[0];
    if (kind == "dialog") {
      TakeDialogPicture(f, picture, report);
    } else if (kind == "fit") {
      if (!texts) printf("texts:\n");
      texts = true;
      PrintFit(f, report);
    } else if (kind == "ready") {
      // The picture is taken (or failed); let the driver go on.
      if (write(driverIn, "go\n", 3) != 3) {
        report->error = "the driver stopped listening";
        return;
      }
      if (!report->error.empty()) return;
    } else if (kind == "location" && f.size() >= 3) {
      printf("install: Install pressed, location %s\n", f[1].c_str());
      if (f[2] == "existing") {
        printf("note: %s existed before (an earlier installation in the reused prefix); the "
               "files below include what it left\n",
               f[1].c_str());
      }
      location = f[1];
    } else if (kind == "message" && f.size() >= 3) {
      PrintMessage(f);
    } else if (kind == "file" && f.size() >= 3) {
      if (!location.empty()) printf("files below %s:\n", location.c_str());
      location.clear();
      printf("  %10s  %s\n", f[1].c_str(), f[2].c_str());
    } else if (kind == "registry" && f.size() >= 3) {
      if (f[2] == "-") {
        printf("registry: %s is missing\n", f[1].c_str());
      } else {
        printf("registry: %s = \"%s\"\n", f[1].c_str(), f[2].c_str());
      }
    } else if (kind == "shortcut" && f.size() >= 3) {
      if (f[2] == "-") {
        printf("shortcut: %s is missing\n", f[1].c_str());
      } else {
        printf("shortcut: %s -> %s%s%s\n", f[1].c_str(), f[2].c_str(),
               f.size() > 3 && !f[3].empty() ? " " : "", f.size() > 3 ? f[3].c_str() : "");
      }
    } else if (kind == "exit" && f.size() >= 2) {
      report->ended = true;
      report->exitCode = atoi(f[1].c_str());
      return;
    } else if (kind == "error") {
      report->error = f.size() >= 2 ? f[1] : "the driver failed";
      return;
    }
    fflush(stdout);
  }
  if (Interrupted()) {
    report->error = "interrupted";
  } else if (timedOut) {
    report->error = "the driver gave no answer for " + std::to_string(timeoutS + kDriverGraceS) +
                    " s";
  } else {
    report->error = "the driver ended without a result";
  }
}

}  // namespace pocketsfx
