// The archive reader's public interface: ZIP archives that are files of their own or lie inside a
// larger file at a known byte offset (a self-extracting stub with the archive appended).
//
// The executable exports these functions under exactly these names. Narrow strings are
// NUL-terminated bytes in the ANSI code page. Handles are opaque; each begins with a 32-bit tag
// that every function compares before use (0x5A49505F for an archive, 0x5A495046 for a finder).
#ifndef POCKETSFX_ZIPARCHIVE_ZIPARCHIVE_H
#define POCKETSFX_ZIPARCHIVE_ZIPARCHIVE_H

#include "platform/common/portable.h"

#ifdef _WIN32
#define ZIP_EXPORT __declspec(dllexport)
#else
#define ZIP_EXPORT
#endif

// Every exported function except ZIP_FindInit returns one of these. 0 is success.
enum ZipStatus {
  Ok = 0,
  Failed = -1,            // no open file (extraction, test), or the inflater cannot start
  OutOfMemory = -2,
  FileError = -3,         // archive cannot be opened, target cannot be created or written
  Corrupt = -4,           // a structure is missing or inconsistent, a limit exceeded, bad CRC
  InvalidArgument = -5,   // null or wrongly tagged handle, null result pointer, directory entry
  NotFound = -6,          // no entry of that name; an enumeration has no further entry
  UnsupportedMethod = -7, // compression method other than 0 and 8
  BufferTooSmall = -8     // the caller's buffer cannot hold a name and its NUL
};

struct ZipArchive;
struct ZipFinder;

#ifdef __cplusplus
extern "C" {
#endif

// Opens the archive in the file at `path` (offsets inside count from byte 0).
ZIP_EXPORT int ZIP_OpenArchive(const char* path, ZipArchive** handleOut);
// Opens the archive that begins at `baseOffset` inside the file at `path`. Whenever handleOut is
// not null it is set to null first, so it holds null after every failure.
ZIP_EXPORT int ZIP_OpenArchiveSfx(const char* path, int32_t baseOffset, ZipArchive** handleOut);
// Releases the archive and sets the caller's variable to null.
ZIP_EXPORT int ZIP_CloseArchive(ZipArchive** handleVariable);

// Starts an enumeration of the entries equal to `pattern` (every entry when null), implied
// directories included. Returns null on any failure.
ZIP_EXPORT ZipFinder* ZIP_FindInit(ZipArchive* archive, const char* pattern);
// Copies the next matching name with its NUL into `buffer` (capacity `size` bytes).
ZIP_EXPORT int ZIP_FindNext(ZipFinder* finder, char* buffer, uint32_t size);
ZIP_EXPORT int ZIP_FindFree(ZipFinder* finder);

// Writes the entry named exactly `name` to the file at `path`; a failed extraction leaves no
// file at `path`.
ZIP_EXPORT int ZIP_ExtractFile(ZipArchive* archive, const char* name, const char* path);
// Decompresses every file entry without writing anything and checks its CRC-32.
ZIP_EXPORT int ZIP_TestArchive(ZipArchive* archive);

#ifdef __cplusplus
}
#endif

#endif
