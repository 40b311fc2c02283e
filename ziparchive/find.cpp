// Entry lookup by exact name, the implied-directory pass, and enumeration (ZIP_FindInit,
// ZIP_FindNext, ZIP_FindFree).
#include <string.h>

#include "ziparchive/zip_internal.h"

namespace {

// The entry named by the `length` bytes at `name` (no NUL among them; their hash is `bucket`),
// or null.
ZipEntry* FindInChain(const ZipArchive* archive, uint8_t bucket, const char* name, size_t length) {
  for (ZipEntry* entry = archive->buckets[bucket]; entry != NULL; entry = entry->next) {
    // strncmp stops at the NUL of a shorter entry name, so no byte past it is read.
    if (strncmp(entry->name, name, length) == 0 && entry->name[length] == 0) return entry;
  }
  return NULL;
}

ZipEntry* MakeImpliedDirectory(const char* name, size_t length) {
  ZipEntry* entry = ZipAllocEntry(length);
  if (entry == NULL) return NULL;
  memcpy(entry->name, name, length);
  entry->name[length] = 0;
  entry->flags = kZipEntryDirectory | kZipEntryImplied;
  entry->method = 0;
  entry->mode = kZipImpliedMode;
  entry->date = kZipImpliedDate;
  entry->time = 0;
  return entry;
}

bool IsFinder(const ZipFinder* finder) {
  return finder != NULL && finder->tag == kZipFinderTag;
}

}  // namespace

ZipEntry* ZipLookup(ZipArchive* archive, const char* name) {
  if (name == NULL) return NULL;
  size_t length = strlen(name);
  if (!archive->impliedDirectoriesBuilt && length >= 1 && name[length - 1] == '/') {
    if (ZipBuildImpliedDirectories(archive) != Ok) return NULL;
  }
  return FindInChain(archive, ZipNameHashN(name, length), name, length);
}

int ZipBuildImpliedDirectories(ZipArchive* archive) {
  if (archive->impliedDirectoriesBuilt) return Ok;
  archive->impliedDirectoriesBuilt = 1;
  // prefixHash[i] is the hash of the first i bytes of the name being examined.
  uint8_t prefixHash[kZipMaxNameLength + 1];
  for (unsigned bucket = 0; bucket < kZipBucketCount; ++bucket) {
    ZipEntry* entry = archive->buckets[bucket];
    while (entry != NULL) {
      // New entries go to the heads of their chains, so the one after `entry` is taken as it
      // stands now and new entries never serve as sources.
      ZipEntry* next = entry->next;
      if ((entry->flags & kZipEntryImplied) == 0) {
        const char* name = entry->name;
        size_t length = strlen(name);
        // Names read from a directory are at most kZipMaxNameLength bytes long.
        if (length > kZipMaxNameLength) length = kZipMaxNameLength;
        uint8_t h = 0;
        prefixHash[0] = 0;
        for (size_t i = 0; i < length; ++i) {
          h = (uint8_t)(h * 37u + (uint8_t)name[i]);
          prefixHash[i + 1] = h;
        }
        // Positions len-2 down to 0; the last byte (a directory's own slash) does not count.
        for (size_t j = length >= 2 ? length - 1 : 0; j-- > 0;) {
          if (name[j] != '/') continue;
          size_t prefixLength = j + 1;
          uint8_t prefixBucket = prefixHash[prefixLength];
          if (FindInChain(archive, prefixBucket, name, prefixLength) != NULL) break;
          ZipEntry* implied = MakeImpliedDirectory(name, prefixLength);
          if (implied == NULL) return OutOfMemory;
          implied->next = archive->buckets[prefixBucket];
          archive->buckets[prefixBucket] = implied;
        }
      }
      entry = next;
    }
  }
  return Ok;
}

extern "C" {

ZIP_EXPORT ZipFinder* ZIP_FindInit(ZipArchive* archive, const char* pattern) {
  if (archive == NULL || archive->tag != kZipArchiveTag) return NULL;
  if (ZipBuildImpliedDirectories(archive) != Ok) return NULL;
  char* copy = NULL;
  if (pattern != NULL) {
    size_t length = strlen(pattern);
    copy = (char*)ZipHeapAlloc(length + 1);
    if (copy == NULL) return NULL;
    memcpy(copy, pattern, length + 1);
  }
  ZipFinder* finder = (ZipFinder*)ZipHeapAlloc(sizeof(ZipFinder));
  if (finder == NULL) {
    ZipHeapFree(copy);
    return NULL;
  }
  finder->tag = kZipFinderTag;
  finder->archive = archive;
  finder->pattern = copy;
  finder->current = NULL;
  finder->bucketIndex = 0;
  finder->matchAll = 0;
  return finder;
}

ZIP_EXPORT int ZIP_FindNext(ZipFinder* finder, char* buffer, uint32_t size) {
  if (!IsFinder(finder) || finder->archive == NULL) return InvalidArgument;
  // The name is copied only into a buffer that exists.
  if (buffer == NULL) return InvalidArgument;
  while (finder->bucketIndex < kZipBucketCount) {
    ZipEntry* candidate = finder->current == NULL
                              ? finder->archive->buckets[finder->bucketIndex]
                              : finder->current->next;
    finder->current = candidate;
    if (candidate == NULL) {
      ++finder->bucketIndex;
      continue;
    }
    if (finder->pattern != NULL && !finder->matchAll &&
        strcmp(finder->pattern, candidate->name) != 0) {
      continue;
    }
    size_t length = strlen(candidate->name);
    if (length >= size) return BufferTooSmall;
    memcpy(buffer, candidate->name, length + 1);
    return Ok;
  }
  return NotFound;
}

ZIP_EXPORT int ZIP_FindFree(ZipFinder* finder) {
  if (!IsFinder(finder)) return InvalidArgument;
  finder->tag = 0;
  ZipHeapFree(finder->pattern);
  ZipHeapFree(finder);
  return Ok;
}

}  // extern "C"
