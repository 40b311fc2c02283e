// The extraction driver: unpacks every file entry of the archive appended to the stub below a
// destination root, creating the folders each file needs and reporting progress before each file.
// Narrow strings are NUL-terminated 8-bit text in the ANSI code page (CP_ACP), what the archive
// reader takes; composed paths live in 260-byte buffers.
#ifndef POCKETSFX_INSTALLER_EXTRACTOR_H
#define POCKETSFX_INSTALLER_EXTRACTOR_H

#include "installer/progress.h"
#include "platform/platform.h"

// Status values of ExtractAll and CreatePathDirectories; 0 is success. The numbers reach the user.
enum ExtractStatus {
  ExtractMissingPath = -602,       // no path given, or no destination root
  ExtractPathNotUnderRoot = -604,  // the path does not continue the root with the separator
  ExtractSourceNotFound = -615,    // the stub file does not exist
  ExtractArchiveFailed = -616,     // open, enumeration or extraction of an entry failed
  ExtractCancelled = -617          // the listener stopped the extraction; never shown to the user
};

const int kNarrowPathBytes = 260;

class ArchiveExtractor {
 public:
  // Copies whichever of the two strings are given (null leaves that field absent).
  ArchiveExtractor(const char* sourceDirectory, const char* destinationRoot);
  ~ArchiveExtractor();

  // Extracts every file entry of the archive at `archiveOffset` inside
  // SourceDirectory\sourceFileName into DestinationRoot, in the reader's enumeration order;
  // stops at the first failure. `listener` (may be null) hears of every file before it is
  // extracted, with the number of file entries counted first from the reader's table, and of
  // the end of a successful run; when it answers false before a file, the run ends there with
  // ExtractCancelled.
  int ExtractAll(const char* sourceFileName, ProgressListener* listener, DWORD archiveOffset);

  // Creates, outermost first, every missing folder that is a prefix of `path` ending just before
  // a `separator`, starting at the end of the destination root. Returns 0, ExtractMissingPath or
  // ExtractPathNotUnderRoot.
  int CreatePathDirectories(const char* path, char separator);

  const char* SourceDirectory() const { return SourceDirectory_; }
  const char* DestinationRoot() const { return DestinationRoot_; }

 private:
  char* SourceDirectory_;
  char* DestinationRoot_;

  // Not copyable: the copies would free the same strings. Declared, never defined.
  ArchiveExtractor(const ArchiveExtractor&);
  ArchiveExtractor& operator=(const ArchiveExtractor&);
};

// Whether a file entry's name may be extracted: it names a place below the destination root
// (relative, '/' as its only separator, no drive or stream colon, every component a real name,
// not empty and not made of dots and spaces only). The name is read in UTF-16 after its CP_ACP
// conversion, as the file system will see it; a name that does not convert is refused.
bool IsSafeEntryName(const char* name);
// The same test with the name read in code page `codePage` (CP_ACP for the installer itself; the
// PC tool asks for the code page of the device it checks a package for).
bool IsSafeEntryNameIn(UINT codePage, const char* name);

// Composes the destination of entry `name` below `root`, "<root>/<name>", into the 260-byte
// buffer `out`. False (with `out` empty) when it does not fit 259 bytes and its terminator.
bool ComposeEntryDestination(const char* root, const char* name, char* out);

// A status, not a truth value: 0 when something (file or folder) exists at the narrow path, -1
// when nothing does or the path cannot be converted. Test it with `PathExists(p) == 0`.
int PathExists(const char* path);
// 0 when the folder was created, -1 otherwise. `mode` is applied where the platform has modes.
int MakeDirectory(const char* path, int mode);
// CP_ACP conversions of whole NUL-terminated paths into 260-unit buffers; on failure the output
// holds an empty text and the result is FALSE.
BOOL WideToNarrowPath(const WCHAR* path, char* out);
BOOL NarrowToWidePath(const char* path, WCHAR* out);
// Replaces every '/' by a backslash in place; null is allowed.
void ToBackslashes(WCHAR* path);

#endif
