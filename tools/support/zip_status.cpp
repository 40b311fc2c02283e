/*
 * Turns the archive reader's status numbers into text for standard error and collects the entry
 * names of an open archive through the reader's finder.
 */
#include "tools/support/zip_status.h"

#include <cstdio>

namespace pocketsfx {

std::vector<std::string> EntryNames(ZipArchive* archive) {
  std::vector<std::string> names;
  // A null archive takes the same way out as a finder that could not be made: an empty list.
  ZipFinder* finder = archive != nullptr ? ZIP_FindInit(archive, nullptr) : nullptr;
  if (finder == nullptr) return names;
  char name[kEntryNameBytes];
  while (ZIP_FindNext(finder, name, sizeof name) == Ok) names.push_back(name);
  // Reached however the loop ended, so the finder is released once.
  ZIP_FindFree(finder);
  return names;
}

// The results are string literals: they stay valid and are not to be freed.
const char* ZipStatusName(int status) {
  switch (status) {
    case Ok: return "Ok";
    case Failed: return "Failed";
    case OutOfMemory: return "OutOfMemory";
    case FileError: return "FileError";
    case Corrupt: return "Corrupt";
    case InvalidArgument: return "InvalidArgument";
    case NotFound: return "NotFound";
    case UnsupportedMethod: return "UnsupportedMethod";
    case BufferTooSmall: return "BufferTooSmall";
    default: return "Unknown";
  }
}

std::string ZipStatusLine(int status) {
  return std::string("error: ") + ZipStatusName(status) + " (" + std::to_string(status) + ")";
}

int ReportZipStatus(int status) {
  fprintf(stderr, "%s\n", ZipStatusLine(status).c_str());
  return 1;
}

}  // namespace pocketsfx
