// The archive reader's records and the operations its parts share. Not part of the exported
// interface: callers outside ziparchive/ see only the opaque handles of ziparchive.h (the unit
// tests include this header to look at the table an open builds).
#ifndef POCKETSFX_ZIPARCHIVE_ZIP_INTERNAL_H
#define POCKETSFX_ZIPARCHIVE_ZIP_INTERNAL_H

#include <stddef.h>
#include <stdio.h>

#include "platform/common/byte_order.h"
#include "platform/common/portable.h"
#include "ziparchive/zip_format.h"
#include "ziparchive/ziparchive.h"

const uint32_t kZipArchiveTag = 0x5A49505Fu;  // 'Z' 'I' 'P' '_'
const uint32_t kZipFinderTag = 0x5A495046u;   // 'Z' 'I' 'P' 'F'
const unsigned kZipBucketCount = 256;

// A recorded offset whose absolute position would fall outside 0..kZipMaxPosition (zip_format.h)
// (baseOffset + offset overflowing, or a negative baseOffset reaching in front of the file) is
// kept as kZipBadPosition and fails when it is used.
const uint32_t kZipBadPosition = 0xFFFFFFFFu;

// ZipEntry::flags
const uint8_t kZipEntryResolved = 1;   // dataOffset holds the data position
const uint8_t kZipEntryDirectory = 2;  // the name ends in a slash
const uint8_t kZipEntryImplied = 4;    // made by the implied-directory pass

// Values of an implied directory entry.
const uint16_t kZipImpliedMode = 0755;  // 493
const uint16_t kZipImpliedDate = 33;    // MS-DOS date 1980-01-01

// One central-directory entry or implied directory: a single heap block holding the fixed fields,
// the name bytes and their NUL. Allocate with ZipAllocEntry, release with ZipFreeEntry.
struct ZipEntry {
  ZipEntry* next;              // next entry in the same bucket
  uint32_t localHeaderOffset;  // absolute position of the local header (kZipBadPosition: none)
  uint32_t dataOffset;         // absolute position of the data once resolved, else 0
  uint32_t compressedSize;
  uint32_t uncompressedSize;
  uint32_t crc;
  uint16_t time;    // MS-DOS time as stored
  uint16_t date;    // MS-DOS date as stored
  uint16_t mode;    // bits 16..23 of the external attributes, with 0x100 set
  uint8_t method;   // compression method, 255 for every method of 255 and above
  uint8_t flags;    // kZipEntry* bits
  char name[1];     // NUL-terminated, exactly as stored; the block extends past the struct
};

struct ZipArchive {
  uint32_t tag;                          // kZipArchiveTag
  ZipEntry* buckets[kZipBucketCount];    // hash chains, newest entry first
  FILE* file;                            // the archive file ("rb"), null when none is open
  uint8_t impliedDirectoriesBuilt;
  int32_t baseOffset;                    // position of the archive's first byte in the file
};

struct ZipFinder {
  uint32_t tag;         // kZipFinderTag
  ZipArchive* archive;  // borrowed
  char* pattern;        // own copy, or null for every entry
  ZipEntry* current;    // last entry visited in bucket bucketIndex, null before its head
  uint16_t bucketIndex; // 0..255, 256 once exhausted
  uint8_t matchAll;     // when 1, every entry matches; ZIP_FindInit always makes it 0
};

// The heap the reader takes its records from. Tests may replace it to make allocations fail;
// the default is malloc/free.
typedef void* (*ZipAllocFunction)(size_t size);
typedef void (*ZipFreeFunction)(void* block);
void ZipSetHeap(ZipAllocFunction alloc, ZipFreeFunction release);
void* ZipHeapAlloc(size_t size);
void ZipHeapFree(void* block);

// An entry with room for `nameLength` name bytes and the NUL; every field zero. Null on failure.
ZipEntry* ZipAllocEntry(size_t nameLength);
void ZipFreeEntry(ZipEntry* entry);

// The bucket of a name: h = (h * 37 + byte) mod 256 over the bytes before the NUL, from 0.
uint8_t ZipNameHash(const char* name);
uint8_t ZipNameHashN(const char* name, size_t length);

// The entry named exactly `name`, or null. A name ending in a slash runs the implied-directory
// pass first (once per archive); a failed pass finds nothing. A null name finds nothing.
ZipEntry* ZipLookup(ZipArchive* archive, const char* name);

// Adds an entry for every directory the names imply but the archive does not list. Runs at most
// once per archive (the flag is set before any work). Ok or OutOfMemory.
int ZipBuildImpliedDirectories(ZipArchive* archive);

// Seeks `file` to a position the reader computed; a position outside 0..kZipMaxPosition fails
// without moving it. True on success.
bool ZipSeekAbsolute(FILE* file, int64_t position);

// Releases every entry of every chain, closes the stream and clears the implied flag; the tag and
// baseOffset stay.
void ZipClearArchive(ZipArchive* archive);

#endif
