// What both archive fuzz targets do with one input: write it to a scratch file, open the archive
// at the given base offset, enumerate it, extract every entry, test it and close it. Every call
// must return a status without touching memory outside its buffers, and a failed extraction must
// leave no file.
#ifndef POCKETSFX_FUZZ_ZIP_FUZZ_COMMON_H
#define POCKETSFX_FUZZ_ZIP_FUZZ_COMMON_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ziparchive/ziparchive.h"

namespace {

inline std::string ScratchPath(const char* what) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/psfx-" + what + "-XXXXXX";
  char buffer[4096];
  snprintf(buffer, sizeof buffer, "%s", pattern.c_str());
  int fd = mkstemp(buffer);
  if (fd < 0) abort();
  close(fd);
  return buffer;
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

inline void Exercise(const uint8_t* data, size_t size, int32_t baseOffset) {
  static std::string archivePath = ScratchPath("zip-fuzz-archive");
  static std::string targetPath = ScratchPath("zip-fuzz-target");
  FILE* f = fopen(archivePath.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);

  ZipArchive* archive = nullptr;
  if (ZIP_OpenArchiveSfx(archivePath.c_str(), baseOffset, &archive) != Ok) {
    if (archive != nullptr) abort();
    return;
  }
  char name[300];
  ZipFinder* finder = ZIP_FindInit(archive, nullptr);
  if (finder == nullptr) abort();
  int status;
  while ((status = ZIP_FindNext(finder, name, sizeof name)) != NotFound) {
    if (status == BufferTooSmall) continue;
    if (status != Ok) abort();
    unlink(targetPath.c_str());
    int x = ZIP_ExtractFile(archive, name, targetPath.c_str());
    if (x != Ok && Exists(targetPath)) abort();  // a failed extraction left its target
  }
  if (ZIP_FindFree(finder) != Ok) abort();
  (void)ZIP_TestArchive(archive);
  if (ZIP_CloseArchive(&archive) != Ok || archive != nullptr) abort();
}

}  // namespace

#endif
