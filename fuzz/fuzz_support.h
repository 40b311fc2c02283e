// Scratch space for the fuzz targets. Every target hands its input to the code under test as a
// file, because that code opens files by path; the file lives in a private folder on a
// memory-backed file system (/dev/shm) where there is one, otherwise in $TMPDIR (or /tmp), and
// is rewritten in place for every input, so that an execution costs no disk I/O and no new
// directory entry. The folder and what is left in it are removed at exit.
#ifndef POCKETSFX_FUZZ_FUZZ_SUPPORT_H
#define POCKETSFX_FUZZ_FUZZ_SUPPORT_H

#include <fcntl.h>
#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace fuzzsupport {

inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

// Removes `path` and everything below it; no error when it does not exist.
inline void RemoveTree(const std::string& path) {
  nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// The target's private scratch folder, made on first use and removed at exit.
inline const std::string& ScratchFolder() {
  static std::string folder;
  if (folder.empty()) {
    const char* tmp = getenv("TMPDIR");
    std::string base = "/tmp";
    if (access("/dev/shm", W_OK) == 0) {
      base = "/dev/shm";
    } else if (tmp != nullptr && *tmp != 0) {
      base = tmp;
    }
    std::string pattern = base + "/pocketsfx-fuzz-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) abort();
    folder = pattern;
    atexit([] { RemoveTree(folder); });
  }
  return folder;
}

// A path below the scratch folder.
inline std::string ScratchPath(const char* name) { return ScratchFolder() + "/" + name; }

// Replaces the contents of the file at `path` with the `size` bytes at `data`; aborts when it
// cannot (the fuzz run must not go on with a stale file).
inline void WriteWholeFile(const std::string& path, const uint8_t* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) abort();
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) abort();
    done += (size_t)n;
  }
  if (close(fd) != 0) abort();
}

}  // namespace fuzzsupport

#endif
