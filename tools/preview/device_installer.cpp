/*
 * Builds the program that preview runs in place of a device installer: one new file holding the
 * desktop stub and, straight behind it, the installer's bytes from its archive offset on. Both
 * parts go through AppendFrom to the same descriptor, so the order of the two calls is the order
 * of the bytes. Failures travel as errno from AppendFrom to WriteDesktopInstaller, which turns
 * them into the error text.
 */
#include "tools/preview/device_installer.h"
#include "tools/support/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>


namespace pocketsfx {

namespace {

// Files are copied in pieces of this size.
const size_t kCopyChunk = 1 << 16;

// Appends the bytes of the host file `from`, beginning at `offset`, to `to`. False (with errno
// set) when they cannot be read or written.
bool AppendFrom(int to, const std::string& from, uint64_t offset) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::vector<char> chunk(kCopyChunk);
  bool ok = lseek(in, (off_t)offset, SEEK_SET) == (off_t)offset;
  while (ok) {
    ssize_t n = read(in, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // write may take fewer bytes than offered, so the rest of the chunk is offered again from
    // `done`.
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = write(to, chunk.data() + done, (size_t)(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += w;
    }
  }
  // close can overwrite errno, which the caller still needs for its message.
  int saved = errno;
  close(in);
  errno = saved;
  return ok;
}

}  // namespace

bool RunsDesktopBuildInstead(const ProgramPart& program) {
  return program.kind == ProgramPart::kKnown && program.shipped &&
         program.build == StubBuild::kDevice;
}

bool WriteDesktopInstaller(const std::string& desktopStub, const std::string& installer,
                           uint64_t archiveOffset, const std::string& folder, std::string* path,
                           std::string* error) {
  std::string name = std::filesystem::path(installer).filename().string();
  // A path ending in a slash has an empty file name, and "." or ".." would name a folder.
  if (name.empty() || name == "." || name == "..") name = "Setup.exe";
  *path = folder + "/" + name;
  // O_EXCL refuses a name that already exists, so the unlink below removes only a file this call
  // created.
  int out = open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    *error = "cannot write " + *path + ": " + strerror(errno);
    return false;
  }
  bool stub = AppendFrom(out, desktopStub, 0);
  const std::string failed = stub ? installer : desktopStub;
  bool written = stub && AppendFrom(out, installer, archiveOffset);
  int saved = errno;
  // close can report a delayed write error. It counts only after a complete copy, so an earlier
  // error keeps its own errno.
  if (close(out) != 0 && written) {
    written = false;
    saved = errno;
  }
  if (!written) {
    unlink(path->c_str());
    *error = "cannot copy " + failed + " into " + *path + ": " + strerror(saved);
    return false;
  }
  return true;
}

std::string DesktopStandInLine(const ProgramPart& program) {
  return "program: " + DescribeProgram(program) +
         "; Wine runs its desktop build (x86) instead: the same sources, with the same package "
         "bytes";
}

}  // namespace pocketsfx
