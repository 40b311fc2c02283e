// Preview's pictures: import's cut, the one-step placing, montage's contact sheet (picture.h).
#include "tools/preview/picture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tools/preview/child_process.h"
#include "tools/preview/session.h"
#include "tools/support/files.h"

namespace pocketsfx {

namespace {

namespace fs = std::filesystem;

// The contact sheet: the gap around each picture, the colours and the labels' size.
const char kSheetSpacing[] = "+10+10";
const char kSheetBackground[] = "#404040";
const char kSheetLabelColour[] = "white";
const char kSheetPointSize[] = "14";
const char kSheetFont[] = "DejaVu-Sans";  // Debian's fonts-dejavu-core, known to ImageMagick
// Bound of one ImageMagick program, and the lines of montage's log that a failure shows.
const int kImageMagickS = 30;
const size_t kMontageLogLines = 5;
// No time chunks: the same dialog gives the same file.
const char kNoTimeChunks[] = "png:exclude-chunks=date,time";

}  // namespace

bool TakePicture(const std::string& import, const std::vector<std::string>& env, ScreenRect rect,
                 const std::string& picture) {
  long left = rect.left, top = rect.top, width = rect.width, height = rect.height;
  if (left < 0) width += left, left = 0;
  if (top < 0) height += top, top = 0;
  if (left + width > kXScreenSide) width = kXScreenSide - left;
  if (top + height > kXScreenSide) height = kXScreenSide - top;
  if (width <= 0 || height <= 0) return false;
  std::string crop = std::to_string(width) + "x" + std::to_string(height) + "+" +
                     std::to_string(left) + "+" + std::to_string(top);
  Child child;
  int status = -1;
  return child.Start({import, "-window", "root", "-crop", crop, "+repage", "-define",
                      kNoTimeChunks, "png:" + picture},
                     env, {}) &&
         child.Wait(kImageMagickS, &status) && status == 0;
}

bool PlacePicture(const std::string& picture, const std::string& output, std::string* why) {
  std::error_code error;
  fs::path target = fs::absolute(output, error);
  std::string bytes;
  struct stat taken;
  if (error || stat(picture.c_str(), &taken) != 0 || !ReadWholeFile(picture, &bytes)) {
    *why = error ? error.message() : "the picture taken cannot be read";
    return false;
  }
  std::string partial = target.string() + ".pocketsfx-XXXXXX";
  int fd = mkostemp(&partial[0], O_CLOEXEC);
  if (fd < 0) {
    *why = strerror(errno);
    return false;
  }
  // The mode import gave the picture (the umask applied), as a copy of it would have.
  bool ok = fchmod(fd, taken.st_mode & 0777) == 0 &&
            write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
  int saved = errno;
  if (close(fd) != 0 && ok) ok = false, saved = errno;
  if (ok && rename(partial.c_str(), target.c_str()) != 0) ok = false, saved = errno;
  if (!ok) {
    *why = strerror(saved);
    unlink(partial.c_str());
  }
  return ok;
}

bool MakeContactSheet(const std::string& montage, const std::vector<std::string>& env,
                      const std::vector<Screen>& screens, const std::vector<std::string>& tiles,
                      const std::string& output) {
  std::string folder = fs::path(tiles.front()).parent_path().string();
  std::string sheet = folder + "/sheet.png";
  std::vector<std::string> argv = {montage};
  for (size_t i = 0; i < tiles.size() && i < screens.size(); ++i) {
    argv.insert(argv.end(), {"-label", screens[i].Describe(), tiles[i]});
  }
  argv.insert(argv.end(), {"-tile", std::to_string(tiles.size()) + "x1", "-geometry",
                           kSheetSpacing, "-background", kSheetBackground, "-fill",
                           kSheetLabelColour, "-font", kSheetFont, "-pointsize", kSheetPointSize,
                           "-depth", "8", "-define", kNoTimeChunks, "png:" + sheet});
  int log = OpenLog(folder + "/montage.log", false);
  Child child;
  int status = -1;
  bool made = child.Start(argv, env, OutputTo(log)) && child.Wait(kImageMagickS, &status) &&
              status == 0;
  if (log >= 0) close(log);
  std::string why;
  if (!made) {
    fprintf(stderr, "error: ImageMagick's montage could not make the contact sheet\n%s",
            LastLines(folder + "/montage.log", kMontageLogLines).c_str());
    return false;
  }
  if (!PlacePicture(sheet, output, &why)) {
    fprintf(stderr, "error: cannot write %s: %s\n", output.c_str(), why.c_str());
    return false;
  }
  printf("contact sheet: %zu screens, written to %s\n", tiles.size(), output.c_str());
  return true;
}

}  // namespace pocketsfx
