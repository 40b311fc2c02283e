// The extraction driver. Every composed path is built with FormatA into a 260-byte buffer; a path
// that does not fit is rejected (ExtractArchiveFailed) and never used cut short. Entry names come
// from the package: a name that could place a file anywhere but below the destination root is
// rejected before anything is created or written for it.
#include "installer/extractor.h"

#include <stdlib.h>
#include <string.h>

#include "ziparchive/ziparchive.h"

namespace {

char* CopyString(const char* s) {
  if (s == NULL) return NULL;
  size_t n = strlen(s) + 1;
  char* copy = (char*)malloc(n);
  if (copy != NULL) memcpy(copy, s, n);
  return copy;
}

// An entry whose name ends in '/' is a directory, listed or implied; every other one is a file.
bool IsDirectoryName(const char* name) {
  size_t length = strlen(name);
  return length > 0 && name[length - 1] == '/';
}

// The number of file entries the enumeration yields, from the reader's in-memory table (the
// archive is not read again). Counting ends where the enumeration fails; the extraction ends
// there too.
int32_t CountFileEntries(ZipArchive* archive) {
  ZipFinder* finder = ZIP_FindInit(archive, NULL);
  if (finder == NULL) return 0;
  int32_t files = 0;
  char name[kNarrowPathBytes];
  while (ZIP_FindNext(finder, name, sizeof name) == Ok) {
    if (!IsDirectoryName(name)) ++files;
  }
  ZIP_FindFree(finder);
  return files;
}

}  // namespace

ArchiveExtractor::ArchiveExtractor(const char* sourceDirectory, const char* destinationRoot)
    : SourceDirectory_(CopyString(sourceDirectory)), DestinationRoot_(CopyString(destinationRoot)) {}

ArchiveExtractor::~ArchiveExtractor() {
  free(SourceDirectory_);
  free(DestinationRoot_);
}

int ArchiveExtractor::CreatePathDirectories(const char* path, char separator) {
  if (path == NULL || DestinationRoot_ == NULL) return ExtractMissingPath;
  size_t rootLength = strlen(DestinationRoot_);
  size_t pathLength = strlen(path);
  // A path shorter than the root cannot continue it.
  if (pathLength < rootLength) return ExtractPathNotUnderRoot;

  size_t cut;
  if (pathLength == rootLength) {
    // The path is the root: its first character is never a cut, so a leading separator gives
    // no empty prefix and the root itself is not created, only its ancestors.
    if (pathLength < 2) return 0;
    const char* found = strchr(path + 1, separator);
    if (found == NULL) return 0;
    cut = (size_t)(found - path);
  } else {
    cut = rootLength;
    if (path[cut] != separator) return ExtractPathNotUnderRoot;
  }

  for (;;) {
    // A prefix that cannot be held is not created, as a folder that could not be made; the file
    // below it then fails to extract.
    if (cut >= (size_t)kNarrowPathBytes) return 0;
    char prefix[kNarrowPathBytes];
    memset(prefix, 0, sizeof prefix);
    memcpy(prefix, path, cut);
    if (PathExists(prefix) != 0) MakeDirectory(prefix, 0755);
    const char* next = strchr(path + cut + 1, separator);
    if (next == NULL) return 0;
    cut = (size_t)(next - path);
  }
}

int ArchiveExtractor::ExtractAll(const char* sourceFileName, ProgressListener* listener,
                                 DWORD archiveOffset) {
  int status = CreatePathDirectories(DestinationRoot_, '\\');
  if (status != 0) return status;

  // Without a source folder or file name there is no stub path to look at.
  if (SourceDirectory_ == NULL || sourceFileName == NULL) return ExtractSourceNotFound;
  char stubPath[kNarrowPathBytes];
  int length = FormatA(stubPath, sizeof stubPath, "%s%c%s", SourceDirectory_, '\\', sourceFileName);
  if (length < 0 || length >= kNarrowPathBytes) return ExtractArchiveFailed;
  if (PathExists(stubPath) != 0) return ExtractSourceNotFound;

  ZipArchive* archive = NULL;
  if (ZIP_OpenArchiveSfx(stubPath, (int32_t)archiveOffset, &archive) != Ok) {
    return ExtractArchiveFailed;
  }
  int32_t total = listener != NULL ? CountFileEntries(archive) : 0;
  ZipFinder* finder = ZIP_FindInit(archive, NULL);
  if (finder == NULL) {
    status = ExtractArchiveFailed;
  } else {
    int32_t files = 0;
    for (;;) {
      char name[kNarrowPathBytes];
      memset(name, 0, sizeof name);
      int found = ZIP_FindNext(finder, name, sizeof name);
      if (found == NotFound) {
        if (listener != NULL) listener->ReportProgress(files, files);
        status = 0;
        break;
      }
      if (found != Ok) {
        status = ExtractArchiveFailed;
        break;
      }
      if (IsDirectoryName(name)) continue;
      if (!IsSafeEntryName(name)) {
        status = ExtractArchiveFailed;
        break;
      }
      if (listener != NULL && !listener->ReportProgress(files, total)) {
        status = ExtractCancelled;
        break;
      }
      char destination[kNarrowPathBytes];
      if (!ComposeEntryDestination(DestinationRoot_, name, destination)) {
        status = ExtractArchiveFailed;
        break;
      }
      status = CreatePathDirectories(destination, '/');
      if (status != 0) break;
      if (ZIP_ExtractFile(archive, name, destination) != Ok) {
        status = ExtractArchiveFailed;
        break;
      }
      ++files;
    }
    ZIP_FindFree(finder);
  }
  ZIP_CloseArchive(&archive);
  return status;
}

// The test looks at the name's characters in UTF-16, so that a trail byte of a double-byte
// character in the ANSI code page is never taken for a backslash. A component made of dots and
// spaces only would be read by the file system as "." or "..".
bool IsSafeEntryName(const char* name) { return IsSafeEntryNameIn(CP_ACP, name); }

bool IsSafeEntryNameIn(UINT codePage, const char* name) {
  WCHAR wide[kNarrowPathBytes];
  if (name[0] == 0 || MultiByteToWideChar(codePage, 0, name, -1, wide, kNarrowPathBytes) == 0) {
    return false;
  }
  const WCHAR* component = wide;
  for (const WCHAR* p = wide;; ++p) {
    WCHAR c = *p;
    if (c == '\\' || c == ':') return false;
    if (c == '/' || c == 0) {
      bool real = false;
      for (const WCHAR* q = component; q < p; ++q) {
        if (*q != '.' && *q != ' ') {
          real = true;
          break;
        }
      }
      if (!real) return false;  // empty, ".", "..", "...", ". " and the like
      if (c == 0) return true;
      component = p + 1;
    }
  }
}

bool ComposeEntryDestination(const char* root, const char* name, char* out) {
  int length = FormatA(out, kNarrowPathBytes, "%s/%s", root, name);
  if (length < 0 || length >= kNarrowPathBytes) {
    out[0] = 0;
    return false;
  }
  return true;
}

int PathExists(const char* path) {
  WCHAR wide[MAX_PATH];
  if (!NarrowToWidePath(path, wide)) return -1;
  ToBackslashes(wide);
  return GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES ? 0 : -1;
}

int MakeDirectory(const char* path, int mode) {
  // The mode applies where the platform has permission modes; Windows CE has none.
  WCHAR wide[MAX_PATH];
  if (!NarrowToWidePath(path, wide)) return -1;
  ToBackslashes(wide);
  return PlatformCreateDirectory(wide, mode) ? 0 : -1;
}

BOOL WideToNarrowPath(const WCHAR* path, char* out) {
  if (out == NULL) return FALSE;
  if (path == NULL ||
      WideCharToMultiByte(CP_ACP, 0, path, -1, out, kNarrowPathBytes, NULL, NULL) == 0) {
    out[0] = 0;
    return FALSE;
  }
  return TRUE;
}

BOOL NarrowToWidePath(const char* path, WCHAR* out) {
  if (out == NULL) return FALSE;
  if (path == NULL || MultiByteToWideChar(CP_ACP, 0, path, -1, out, MAX_PATH) == 0) {
    out[0] = 0;
    return FALSE;
  }
  return TRUE;
}

void ToBackslashes(WCHAR* path) {
  if (path == NULL) return;
  for (; *path != 0; ++path) {
    if (*path == '/') *path = '\\';
  }
}
