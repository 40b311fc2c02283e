// Entry extraction and the archive test: the local header, the stored copy, the inflate loop with
// its message pump, and removal of a failed target.
#include <string.h>
#include <zlib.h>

#include "platform/platform.h"
#include "ziparchive/zip_internal.h"
#include "ziparchive/zip_tool.h"

namespace {

// The most bytes of entry data that one read or one write moves. 4095, not a power of two: an
// output file grows in pieces of exactly this size and one shorter last piece, and the number of
// writes an entry takes (which the fault sweeps and the write-size fault count) follows from it.
const unsigned kChunk = 4095;
const int kWideCapacity = 260;

bool IsArchive(const ZipArchive* archive) {
  return archive != NULL && archive->tag == kZipArchiveTag;
}

// Removes and dispatches every message queued for the thread, a quit message included.
void PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Converts a narrow target path to UTF-16; false when it does not fit 260 units with its NUL.
bool WidePath(const char* path, WCHAR* wide) {
  return MultiByteToWideChar(CP_ACP, 0, path, -1, wide, kWideCapacity) != 0;
}

// 0 when a file at `path` was deleted, -1 otherwise.
int DeleteTarget(const char* path) {
  WCHAR wide[kWideCapacity];
  if (!WidePath(path, wide)) return -1;
  return DeleteFileW(wide) ? 0 : -1;
}

// Leaves the stream at the entry's data, reading its local header the first time.
int SeekToData(FILE* file, ZipEntry* entry) {
  if ((entry->flags & kZipEntryResolved) == 0) {
    uint8_t header[kZipLocalHeaderSize];
    if (!ZipSeekAbsolute(file, entry->localHeaderOffset)) return Corrupt;
    if (fread(header, 1, sizeof header, file) != sizeof header) return Corrupt;
    if (Le32(header) != kZipLocalHeaderSignature) return Corrupt;
    // The local header's own lengths place the data.
    int64_t data = (int64_t)entry->localHeaderOffset + kZipLocalHeaderSize + Le16(header + 26) +
                   Le16(header + 28);
    if (data > kZipMaxPosition) return Corrupt;
    entry->dataOffset = (uint32_t)data;
    entry->flags |= kZipEntryResolved;
  }
  return ZipSeekAbsolute(file, entry->dataOffset) ? (int)Ok : (int)Corrupt;
}

int StoredCopy(FILE* file, const ZipEntry* entry, FILE* out) {
  uint8_t chunk[kChunk];
  uLong crc = crc32(0L, Z_NULL, 0);
  uint32_t done = 0;
  while (done < entry->compressedSize) {
    uint32_t n = entry->compressedSize - done;
    if (n > kChunk) n = kChunk;
    if (fread(chunk, 1, n, file) != n) return Corrupt;
    crc = crc32(crc, chunk, n);
    if (out != NULL && fwrite(chunk, 1, n, out) != n) return FileError;
    done += n;
  }
  return (uint32_t)crc == entry->crc ? (int)Ok : (int)Corrupt;
}

int InflateEntry(FILE* file, const ZipEntry* entry, FILE* out) {
  z_stream stream;
  memset(&stream, 0, sizeof stream);
  if (inflateInit2(&stream, -15) != Z_OK) return Failed;

  uint8_t input[kChunk];
  uint8_t output[kChunk];
  stream.next_out = output;
  stream.avail_out = kChunk;
  uLong crc = crc32(0L, Z_NULL, 0);
  uLong flushed = 0;  // the output total when the output buffer was last emptied
  int result = Z_OK;
  int failure = Ok;   // a read or write that fell short

  for (;;) {
    bool supplied = false;
    bool drained = false;
    if (stream.avail_in == 0 && stream.total_in < entry->compressedSize) {
      uLong left = entry->compressedSize - stream.total_in;
      unsigned n = left < kChunk ? (unsigned)left : kChunk;
      if (fread(input, 1, n, file) != n) {
        failure = Corrupt;
        break;
      }
      stream.next_in = input;
      stream.avail_in = n;
      supplied = true;
    }
    if (stream.avail_out == 0) {
      if (out != NULL && fwrite(output, 1, kChunk, out) != kChunk) {
        failure = FileError;
        break;
      }
      stream.next_out = output;
      stream.avail_out = kChunk;
      flushed = stream.total_out;
      drained = true;
    }
    if (!supplied && !drained) {
      // Nothing new to work on: the input is used up and the output has room.
      result = Z_STREAM_END;
    } else {
      Bytef* before = stream.next_out;
      result = inflate(&stream, Z_PARTIAL_FLUSH);
      crc = crc32(crc, before, (uInt)(stream.next_out - before));
    }
    PumpMessages();
    if (result != Z_OK) break;
  }

  int status;
  if (failure != Ok) {
    status = failure;
  } else if ((uint32_t)crc != entry->crc) {
    status = Corrupt;
  } else if (result == Z_STREAM_END) {
    // The last piece goes out only now that the CRC over all of the output has matched.
    size_t last = (size_t)(stream.total_out - flushed);
    status = Ok;
    if (out != NULL && last > 0 && fwrite(output, 1, last, out) != last) status = FileError;
  } else if (result == Z_MEM_ERROR) {
    status = OutOfMemory;
  } else {
    status = Corrupt;
  }
  inflateEnd(&stream);
  return status;
}

// Decompresses one file entry into `out`, or only checks it when `out` is null.
int ExtractEntry(ZipArchive* archive, ZipEntry* entry, FILE* out) {
  if (archive->file == NULL) return Failed;
  if (SeekToData(archive->file, entry) != Ok) return Corrupt;
  switch (entry->method) {
    case 0:
      return StoredCopy(archive->file, entry, out);
    case 8:
      return InflateEntry(archive->file, entry, out);
    default:
      return UnsupportedMethod;
  }
}

}  // namespace

extern "C" {

ZIP_EXPORT int ZIP_ExtractFile(ZipArchive* archive, const char* name, const char* path) {
  if (!IsArchive(archive)) return InvalidArgument;
  ZipEntry* entry = ZipLookup(archive, name);
  if (entry == NULL) return NotFound;
  if ((entry->flags & kZipEntryDirectory) != 0) return InvalidArgument;
  // A target that cannot be named in UTF-16 could not be removed again after a failure, so it is
  // refused before anything is touched.
  WCHAR wide[kWideCapacity];
  if (path == NULL || !WidePath(path, wide)) return FileError;
  DeleteFileW(wide);
  FILE* out = PlatformFopen(path, "wb");
  if (out == NULL) return FileError;
  int status = ExtractEntry(archive, entry, out);
  // Data still buffered in the stream reaches the file only now: a flush that fails lost it.
  if (PlatformCloseWritten(out) != 0 && status == Ok) status = FileError;
  if (status != Ok) DeleteTarget(path);
  return status;
}

ZIP_EXPORT int ZIP_TestArchive(ZipArchive* archive) {
  if (!IsArchive(archive)) return InvalidArgument;
  for (unsigned bucket = 0; bucket < kZipBucketCount; ++bucket) {
    for (ZipEntry* entry = archive->buckets[bucket]; entry != NULL; entry = entry->next) {
      if ((entry->flags & kZipEntryDirectory) != 0) continue;
      int status = ExtractEntry(archive, entry, NULL);
      if (status != Ok) return status;
      PumpMessages();
    }
  }
  return Ok;
}

}  // extern "C"

int ZipExtractEntryTo(ZipArchive* archive, const char* name, FILE* out) {
  if (!IsArchive(archive) || out == NULL) return InvalidArgument;
  ZipEntry* entry = ZipLookup(archive, name);
  if (entry == NULL) return NotFound;
  if ((entry->flags & kZipEntryDirectory) != 0) return InvalidArgument;
  return ExtractEntry(archive, entry, out);
}

int ZipTestEntry(ZipArchive* archive, const char* name) {
  if (!IsArchive(archive)) return InvalidArgument;
  ZipEntry* entry = ZipLookup(archive, name);
  if (entry == NULL) return NotFound;
  if ((entry->flags & kZipEntryDirectory) != 0) return InvalidArgument;
  return ExtractEntry(archive, entry, NULL);
}
