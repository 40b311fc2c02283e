// Archive handles and the central directory: open, the end-record search, the directory read into
// the 256-bucket table, and close.
#include <stdlib.h>
#include <string.h>

#include "platform/platform.h"
#include "ziparchive/zip_internal.h"
#include "ziparchive/zip_tool.h"

namespace {

ZipAllocFunction g_Alloc = malloc;
ZipFreeFunction g_Free = free;

const long kSearchWindow = 1024;

// The absolute position of an offset recorded inside the archive, or kZipBadPosition when it
// does not fit.
uint32_t AbsolutePosition(int32_t baseOffset, uint32_t recorded) {
  int64_t position = (int64_t)baseOffset + (int64_t)recorded;
  if (position < 0 || position > kZipMaxPosition) return kZipBadPosition;
  return (uint32_t)position;
}

// Finds the end record nearest to the end of the file and leaves the stream at the directory it
// names. Ok or Corrupt.
int SeekToDirectory(ZipArchive* archive) {
  FILE* file = archive->file;
  if (fseek(file, 0, SEEK_END) != 0) return Corrupt;
  long size = ftell(file);
  if (size <= 0) return Corrupt;

  uint8_t window[kSearchWindow];
  long end = size;
  for (;;) {
    long length = end <= kSearchWindow ? end : kSearchWindow;
    long start = end - length;
    if (fseek(file, start, SEEK_SET) != 0) return Corrupt;
    if (fread(window, 1, (size_t)length, file) != (size_t)length) return Corrupt;
    for (long p = length - (long)kZipEndRecordSize; p >= 0; --p) {
      if (Le32(window + p) != kZipEndRecordSignature) continue;
      uint32_t directory = Le32(window + p + 16);
      int64_t position = (int64_t)archive->baseOffset + (int64_t)directory;
      return ZipSeekAbsolute(file, position) ? (int)Ok : (int)Corrupt;
    }
    if (start == 0) return Corrupt;
    // The next window reaches 22 bytes into this one, so a record across its start is found.
    end = start + (long)kZipEndRecordSize;
  }
}

// Reads the central directory from the stream's position into the table. Entries are inserted
// at the heads of their chains in directory order. Every access to the buffer lies within its V
// valid bytes: a fixed header is taken only when all 46 bytes are there, and the variable part
// only when it and the following signature are.
int ReadDirectory(ZipArchive* archive) {
  FILE* file = archive->file;
  uint8_t buffer[kZipDirectoryBufferSize];
  size_t valid = fread(buffer, 1, sizeof buffer, file);
  size_t header = 0;
  // Too few bytes for a signature: there is no directory at the recorded position.
  if (valid < 4) return Corrupt;
  uint32_t signature = Le32(buffer);

  while (signature == kZipCentralHeaderSignature) {
    if (valid - header < kZipCentralHeaderSize) return Corrupt;
    const uint8_t* h = buffer + header;
    size_t nameLength = Le16(h + 28);
    size_t extraLength = Le16(h + 30);
    size_t commentLength = Le16(h + 32);
    if (nameLength > kZipMaxNameLength || extraLength > kZipMaxExtraLength ||
        commentLength > kZipMaxCommentLength) {
      return Corrupt;
    }
    ZipEntry* entry = ZipAllocEntry(nameLength);
    if (entry == NULL) return OutOfMemory;
    uint16_t method = Le16(h + 10);
    entry->localHeaderOffset = AbsolutePosition(archive->baseOffset, Le32(h + 42));
    entry->dataOffset = 0;
    entry->compressedSize = Le32(h + 20);
    entry->uncompressedSize = Le32(h + 24);
    entry->crc = Le32(h + 16);
    entry->time = Le16(h + 12);
    entry->date = Le16(h + 14);
    entry->method = method < 255 ? (uint8_t)method : 255;
    entry->mode = (uint16_t)(h[40] | 0x100);
    entry->flags = 0;

    size_t variable = nameLength + extraLength + commentLength;
    size_t name = header + kZipCentralHeaderSize;
    size_t rest = valid - name;
    if (rest < variable + kZipCentralHeaderSize) {
      // Keep the unread bytes and fill the buffer behind them.
      memmove(buffer, buffer + name, rest);
      valid = rest + fread(buffer + rest, 1, sizeof buffer - rest, file);
      name = 0;
      if (valid < variable + 4) {
        ZipFreeEntry(entry);
        return Corrupt;
      }
    }
    memcpy(entry->name, buffer + name, nameLength);
    entry->name[nameLength] = 0;
    if (ZipStoredNameIsDirectory(entry->name, nameLength)) entry->flags |= kZipEntryDirectory;
    // The name as a string ends at its first NUL; lookups hash and compare that string.
    uint8_t bucket = ZipNameHashN(entry->name, ZipNameLengthAsRead(entry->name, nameLength));
    entry->next = archive->buckets[bucket];
    archive->buckets[bucket] = entry;

    header = name + variable;
    signature = Le32(buffer + header);
  }
  return signature == kZipEndRecordSignature ? (int)Ok : (int)Corrupt;
}

}  // namespace

bool ZipSeekAbsolute(FILE* file, int64_t position) {
  if (position < 0 || position > kZipMaxPosition) return false;
  return fseek(file, (long)position, SEEK_SET) == 0;
}

void ZipSetHeap(ZipAllocFunction alloc, ZipFreeFunction release) {
  g_Alloc = alloc != NULL ? alloc : malloc;
  g_Free = release != NULL ? release : free;
}

void* ZipHeapAlloc(size_t size) { return g_Alloc(size); }
void ZipHeapFree(void* block) {
  if (block != NULL) g_Free(block);
}

ZipEntry* ZipAllocEntry(size_t nameLength) {
  size_t size = offsetof(ZipEntry, name) + nameLength + 1;
  if (size < sizeof(ZipEntry)) size = sizeof(ZipEntry);
  ZipEntry* entry = (ZipEntry*)ZipHeapAlloc(size);
  if (entry != NULL) memset(entry, 0, size);
  return entry;
}

void ZipFreeEntry(ZipEntry* entry) { ZipHeapFree(entry); }

uint8_t ZipNameHashN(const char* name, size_t length) {
  uint8_t h = 0;
  for (size_t i = 0; i < length; ++i) h = (uint8_t)(h * 37u + (uint8_t)name[i]);
  return h;
}

uint8_t ZipNameHash(const char* name) { return ZipNameHashN(name, strlen(name)); }

size_t ZipNameLengthAsRead(const char* stored, size_t length) {
  // A plain loop: the device's runtime (coredll) exports no memchr.
  size_t n = 0;
  while (n < length && stored[n] != 0) ++n;
  return n;
}

bool ZipStoredNameIsDirectory(const char* stored, size_t length) {
  return length >= 1 && stored[length - 1] == '/';
}

void ZipClearArchive(ZipArchive* archive) {
  for (unsigned i = 0; i < kZipBucketCount; ++i) {
    ZipEntry* entry = archive->buckets[i];
    while (entry != NULL) {
      ZipEntry* next = entry->next;
      ZipFreeEntry(entry);
      entry = next;
    }
    archive->buckets[i] = NULL;
  }
  if (archive->file != NULL) {
    fclose(archive->file);
    archive->file = NULL;
  }
  archive->impliedDirectoriesBuilt = 0;
}

extern "C" {

ZIP_EXPORT int ZIP_OpenArchive(const char* path, ZipArchive** handleOut) {
  return ZIP_OpenArchiveSfx(path, 0, handleOut);
}

ZIP_EXPORT int ZIP_OpenArchiveSfx(const char* path, int32_t baseOffset, ZipArchive** handleOut) {
  if (handleOut == NULL) return InvalidArgument;
  *handleOut = NULL;
  ZipArchive* archive = (ZipArchive*)ZipHeapAlloc(sizeof(ZipArchive));
  if (archive == NULL) return OutOfMemory;
  memset(archive, 0, sizeof *archive);
  archive->tag = kZipArchiveTag;
  archive->file = path != NULL ? PlatformFopen(path, "rb") : NULL;
  if (archive->file == NULL) {
    ZipHeapFree(archive);
    return FileError;
  }
  archive->baseOffset = baseOffset;
  int status = SeekToDirectory(archive);
  if (status == Ok) status = ReadDirectory(archive);
  if (status != Ok) {
    ZipClearArchive(archive);
    archive->tag = 0;
    ZipHeapFree(archive);
    return status;
  }
  *handleOut = archive;
  return Ok;
}

ZIP_EXPORT int ZIP_CloseArchive(ZipArchive** handleVariable) {
  if (handleVariable == NULL || *handleVariable == NULL ||
      (*handleVariable)->tag != kZipArchiveTag) {
    return InvalidArgument;
  }
  ZipArchive* archive = *handleVariable;
  *handleVariable = NULL;
  ZipClearArchive(archive);
  // A stale copy of the pointer no longer passes the tag test while the block is unused.
  archive->tag = 0;
  ZipHeapFree(archive);
  return Ok;
}

}  // extern "C"
