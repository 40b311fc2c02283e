// What both archive fuzz targets do with one input: write it to the scratch file, open the
// archive at the given base offset, enumerate it, extract every entry, test it and close it.
// Every call must return a status without touching memory outside its buffers, and a failed
// extraction must leave no file.
#ifndef POCKETSFX_FUZZ_ZIP_FUZZ_COMMON_H
#define POCKETSFX_FUZZ_ZIP_FUZZ_COMMON_H

#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fuzz/fuzz_support.h"
#include "ziparchive/ziparchive.h"

namespace {

inline bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

inline void Exercise(const uint8_t* data, size_t size, int32_t baseOffset) {
  static const std::string archivePath = fuzzsupport::ScratchPath("archive.zip");
  static const std::string targetPath = fuzzsupport::ScratchPath("target");
  fuzzsupport::WriteWholeFile(archivePath, data, size);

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
