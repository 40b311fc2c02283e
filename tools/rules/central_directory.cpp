// The end-record search and the one central-directory walk. ZIP structures are read
// little-endian, field by field, at the offsets of the published format (APPNOTE): end record 22
// bytes, central header 46, local header 30, each followed by its variable parts.
#include "tools/rules/central_directory.h"

#include "ziparchive/zip_tool.h"

namespace pocketsfx {

// Searches backwards in windows of at most 1 MiB, testing positions from high to low, so the first
// hit is the record nearest to the file's end. A file under 4 bytes gives false, as does a failed
// read.
bool FindEndRecord(const FileBytes& file, uint64_t* position) {
  const size_t kWindow = 1 << 20;
  std::vector<uint8_t> buffer;
  uint64_t end = file.size();
  while (end >= 4) {
    uint64_t start = end > kWindow ? end - kWindow : 0;
    buffer.resize((size_t)(end - start));
    if (!file.Read(start, buffer.data(), buffer.size())) return false;
    for (size_t p = buffer.size() >= 4 ? buffer.size() - 4 : 0;; --p) {
      // A signature with fewer than 22 bytes from its start to the file's end is passed over and
      // the search goes on: in a 100-byte file, 78 is the last position accepted.
      if (Le32(&buffer[p]) == kZipEndRecordSignature &&
          start + p + kZipEndRecordSize <= file.size()) {
        *position = start + p;
        return true;
      }
      // `p` is unsigned, so the loop must leave here, before the decrement wraps.
      if (p == 0) break;
    }
    if (start == 0) break;
    // The next window's last candidate is start - 1, the first position not yet tested: after a
    // window from 2097152, `end` is 2097155 and testing resumes at 2097151.
    end = start + 3;  // windows overlap so that a signature across them is found
  }
  return false;
}

bool ReadEndRecord(const FileBytes& file, EndRecord* record) {
  uint64_t at = 0;
  if (!FindEndRecord(file, &at)) return false;
  uint8_t b[kZipEndRecordSize];
  if (!file.Read(at, b, sizeof b)) return false;
  record->position = at;
  record->disk = Le16(b + 4);
  record->directoryDisk = Le16(b + 6);
  record->entriesOnDisk = Le16(b + 8);
  record->entries = Le16(b + 10);
  record->directorySize = Le32(b + 12);
  record->directoryOffset = Le32(b + 16);
  return true;
}

WalkEnd WalkCentralDirectory(const FileBytes& file, uint64_t position,
                             const std::function<bool(const CentralHeader&)>& visit,
                             uint64_t* next) {
  SequentialBytes directory(file);
  uint8_t h[kZipCentralHeaderSize];
  uint64_t p = position;
  // Stays the result when even the 4 signature bytes do not read, so a directory that runs exactly
  // to the file's end is not kCutShort.
  WalkEnd end = WalkEnd::kNoSignature;
  while (directory.Read(p, h, 4) && Le32(h) == kZipCentralHeaderSignature) {
    if (!directory.Read(p, h, sizeof h)) {
      end = WalkEnd::kCutShort;
      break;
    }
    CentralHeader c;
    c.position = p;
    c.versionMadeBy = Le16(h + 4);
    c.flags = Le16(h + 8);
    c.method = Le16(h + 10);
    c.crc = Le32(h + 16);
    c.compressedSize = Le32(h + 20);
    c.uncompressedSize = Le32(h + 24);
    c.nameLength = Le16(h + 28);
    c.extraLength = Le16(h + 30);
    c.commentLength = Le16(h + 32);
    c.localHeaderOffset = Le32(h + 42);
    c.name.assign(c.nameLength, '\0');
    c.extra.assign(c.extraLength, '\0');
    bool nameRead =
        c.nameLength == 0 || directory.Read(p + kZipCentralHeaderSize, &c.name[0], c.nameLength);
    bool extraRead =
        c.extraLength == 0 ||
        directory.Read(p + kZipCentralHeaderSize + c.nameLength, &c.extra[0], c.extraLength);
    c.partsRead = nameRead && extraRead;
    // Runs before `p` advances, which leaves `*next` at the header that `visit` refused.
    if (!visit(c)) {
      end = WalkEnd::kStopped;
      break;
    }
    // The entry comment is skipped unread. A step is at least 46 bytes, so the walk always moves
    // forward: a 9-byte name with no extra field or comment gives 55.
    p += kZipCentralHeaderSize + c.nameLength + c.extraLength + c.commentLength;
  }
  *next = p;
  return end;
}

bool ReadCentralDirectory(const FileBytes& file, uint64_t archiveOffset,
                          std::vector<RawEntry>* entries) {
  entries->clear();
  EndRecord end;
  if (!ReadEndRecord(file, &end)) return false;
  uint64_t next = 0;
  WalkEnd walked = WalkCentralDirectory(
      file, archiveOffset + end.directoryOffset,
      [&](const CentralHeader& c) {
        if (!c.partsRead) return false;
        RawEntry e;
        static_cast<CentralHeader&>(e) = c;
        e.readName = e.name.substr(0, ZipNameLengthAsRead(e.name.data(), e.name.size()));
        e.directory = ZipStoredNameIsDirectory(e.name.data(), e.name.size());
        // The local header's extra field matters only where a Zip64 field may stand: spare the
        // other entries a read of their local header.
        uint8_t l[kZipLocalHeaderSize];
        // If the offset is itself the 0xFFFFFFFF marker, this is no real position; the read and
        // signature tests below then leave `localExtra` empty unless a local header happens to
        // stand there.
        uint64_t local = archiveOffset + e.localHeaderOffset;
        if (e.HasZip64Marker() && file.Read(local, l, sizeof l) &&
            Le32(l) == kZipLocalHeaderSignature) {
          // The local header has its own name and extra lengths, which may differ from the central
          // header's.
          unsigned ln = Le16(l + 26), lx = Le16(l + 28);
          e.localExtra.resize(lx);
          if (lx > 0 && !file.Read(local + kZipLocalHeaderSize + ln, &e.localExtra[0], lx)) {
            e.localExtra.clear();
          }
        }
        entries->push_back(std::move(e));
        return true;
      },
      &next);
  // An unreadable name or extra field (kStopped) and a cut header both give false, with the
  // entries gathered so far left in `entries`.
  return walked == WalkEnd::kNoSignature;
}

}  // namespace pocketsfx
