// The raw records of a package's ZIP archive, read as the installer's reader locates them: the end
// record nearest to the file's end, and one walk of the central directory from the recorded
// offset. Check and pack read here the fields the reader ignores (versions, flags, extra fields,
// the end record's disk numbers and counts) and name what stops the reader; this walk never
// decides whether the device can read the package (the reader's own open does).
//
// The signatures, fixed sizes and limits are the reader's (ziparchive/zip_format.h); the few
// records and fields the reader never reads are named here.
#ifndef POCKETSFX_TOOLS_RULES_CENTRAL_DIRECTORY_H
#define POCKETSFX_TOOLS_RULES_CENTRAL_DIRECTORY_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/common/byte_order.h"
#include "tools/rules/file_bytes.h"
#include "ziparchive/zip_format.h"

namespace pocketsfx {

// The largest position the reader can address: its stream positions are 32-bit signed.
const uint64_t kReaderMaxPosition = (uint64_t)kZipMaxPosition;

// The general-purpose flag that marks a name UTF-8 (the reader ignores it).
const uint16_t kFlagUtf8 = 0x0800;

// The end record's fields (the reader uses only the directory's offset).
struct EndRecord {
  uint64_t position = 0;
  uint16_t disk = 0;
  uint16_t directoryDisk = 0;
  uint16_t entriesOnDisk = 0;
  uint16_t entries = 0;
  uint32_t directorySize = 0;
  uint32_t directoryOffset = 0;
};

// The position of the end record nearest to the file's end, as the reader searches for it (back
// through the whole file, whatever stands behind the record); false when there is none.
bool FindEndRecord(const FileBytes& file, uint64_t* position);
// The end record that FindEndRecord finds, read; false when there is none.
bool ReadEndRecord(const FileBytes& file, EndRecord* record);

// A central header's fields as stored, as the walk hands them on.
struct CentralHeader {
  uint64_t position = 0;  // of its signature in the file
  uint16_t versionMadeBy = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint32_t localHeaderOffset = 0;
  unsigned nameLength = 0;
  unsigned extraLength = 0;
  unsigned commentLength = 0;
  std::string name;   // nameLength bytes; NULs where they could not be read
  std::string extra;  // extraLength bytes; NULs where they could not be read
  bool partsRead = false;  // the name and the extra field were read whole
};

// Why a walk ended.
enum class WalkEnd {
  kNoSignature,  // no central-header signature at the next position (the directory's end)
  kCutShort,     // a header's fixed part does not read (it runs past the file's end)
  kStopped,      // `visit` returned false
};

// Walks the central headers from `position` while each begins with the central-header signature
// and its fixed part reads, calling `visit` for each in directory order; `visit` returns false
// to stop. `*next` is the position after the last header visited and not stopped at (that of
// the one stopped at, or of whatever ends the walk).
WalkEnd WalkCentralDirectory(const FileBytes& file, uint64_t position,
                             const std::function<bool(const CentralHeader&)>& visit,
                             uint64_t* next);

// A central-directory entry: its header as stored (the name's bytes may hold NULs; the offset is
// relative to the archive's first byte), with what the reader makes of the name and the local
// header's extra field.
struct RawEntry : CentralHeader {
  std::string readName;  // the name as the reader reads it (ZipNameLengthAsRead): every rule
                         // of check works on this one
  bool directory = false;  // the reader's directory flag (ZipStoredNameIsDirectory)
  std::string localExtra;  // the local header's extra field, read only when HasZip64Marker()

  bool IsDirectory() const { return directory; }
  bool IsCut() const { return readName.size() != name.size(); }
  // A size or the offset is 0xFFFFFFFF: its value may stand in a Zip64 extra field.
  bool HasZip64Marker() const {
    return compressedSize == 0xFFFFFFFFu || uncompressedSize == 0xFFFFFFFFu ||
           localHeaderOffset == 0xFFFFFFFFu;
  }
};

// Reads the central directory of the archive at `archiveOffset` into `entries`, in directory
// order, as the reader locates it. False when it cannot (the reader then fails to open too).
bool ReadCentralDirectory(const FileBytes& file, uint64_t archiveOffset,
                          std::vector<RawEntry>* entries);

}  // namespace pocketsfx

#endif
