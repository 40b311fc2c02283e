// The PC-only rules of a package. ZIP structures are read little-endian, field by field, at
// the offsets of the published format (APPNOTE): end record 22 bytes, central header 46, local
// header 30, each followed by its variable parts.
#include "tools/rules/package_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "installer/installer_dialog.h"
#include "installer/setup_file.h"
#include "installer/setup_strings.h"
#include "platform/host/codepage.h"
#include "platform/host/device.h"
#include "platform/platform.h"
#include "tools/support/text.h"
#include "ziparchive/zip_tool.h"
#include "ziparchive/ziparchive.h"

namespace pocketsfx {

namespace {

// Signatures of the ZIP format (little-endian 32-bit values), beside those of package_rules.h.
const uint32_t kZip64EndRecord = 0x06064B50;
const uint32_t kZip64Locator = 0x07064B50;
const uint32_t kSpanMarker = 0x08074B50;      // first bytes of a split or spanned archive
const uint32_t kSpanMarkerOnce = 0x30304B50;  // "PK00": a spanned archive on one disk
const uint32_t kDigitalSignature = 0x05054B50;

// In a Zip64 archive the locator stands directly before the end record, so ExplainOpenFailure
// looks for its signature this many bytes ahead of that record.
const unsigned kZip64LocatorSize = 20;

// Limits of the reader's central-directory walk.
const unsigned kMaxNameLength = 1024;
const unsigned kMaxExtraLength = 1024;
// The three limits can hold one by one and still fail together: 1024 + 1024 + 2048 is 4096, while
// the buffer leaves 4096 - 46 = 4050 beside the next entry's header.
const unsigned kMaxCommentLength = 2048;
// The reader holds a central header's variable parts and the next entry's fixed header in one
// buffer of this size.
const unsigned kDirectoryBufferSize = 4096;

// Extra-field ids.
const uint16_t kExtraZip64 = 0x0001;
const uint16_t kExtraUnicodePath = 0x7075;
const uint16_t kExtraAes = 0x9901;

// General-purpose flags (beside kFlagUtf8).
const uint16_t kFlagEncrypted = 0x0001;

// This method number marks an AES entry, so CheckRawEntry takes it as encrypted even when the
// encryption flag is clear.
const unsigned kMethodAes = 99;

// The dialog's font is 8 points: a line of text is 8 vertical dialog units.
const int kLineUnits = 8;
// 4 horizontal dialog units are one average character.
const int kCharacterUnits = 4;

// The end record's fields in host byte order. `position` counts from the file's start, but
// `directoryOffset` is kept as stored, and callers add the archive's offset to it.
struct EndRecord {
  uint64_t position = 0;
  uint16_t disk = 0;
  uint16_t directoryDisk = 0;
  uint16_t entriesOnDisk = 0;
  uint16_t entries = 0;
  uint32_t directorySize = 0;
  uint32_t directoryOffset = 0;
};

// Fills the record from the end record nearest to the file's end. On false the record is left as
// the caller passed it, so its zeros say nothing about the file.
bool ReadEndRecord(const FileBytes& file, EndRecord* record) {
  uint64_t at = 0;
  if (!FindEndRecord(file, &at)) return false;
  uint8_t b[kEndRecordSize];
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

// The value of extra-field block `id` in `extra`, or false.
bool FindExtra(const std::string& extra, uint16_t id, std::string* value) {
  size_t p = 0;
  // Each block is a 2-byte id, a 2-byte size and then the data, so a block with 16 bytes of data
  // moves p by 20. The first block with the id wins.
  while (p + 4 <= extra.size()) {
    uint16_t blockId = Le16((const uint8_t*)extra.data() + p);
    uint16_t size = Le16((const uint8_t*)extra.data() + p + 2);
    // A size that runs past the field ends the search, as no later block can be located behind it.
    if (p + 4 + size > extra.size()) return false;
    if (blockId == id) {
      *value = extra.substr(p + 4, size);
      return true;
    }
    p += 4 + size;
  }
  return false;
}

bool IsAscii(const std::string& s) {
  // The unsigned loop variable matters: where plain char is signed, a byte such as 0xE9 would be
  // negative and pass for ASCII.
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::string Hex(unsigned value) {
  char text[16];
  snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// Counts a surrogate pair as one character by skipping a low surrogate that follows a high one:
// D83D DE00 gives 1. A surrogate without its partner still counts as one.
size_t CodePoints(const std::u16string& text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= 0xDC00 && text[i] <= 0xDFFF && i > 0 && text[i - 1] >= 0xD800 &&
        text[i - 1] <= 0xDBFF) {
      continue;
    }
    ++n;
  }
  return n;
}

std::string TrimBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  // A text of blanks alone has to return here, since substr throws when it is given npos as its
  // start.
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Compares with case, as the installer does; -1 means that the text is no setup key.
int KeyIndex(const std::string& key) {
  for (int32_t i = 0; i < SetupStringCount; ++i) {
    if (key == SetupKeyName(i)) return i;
  }
  return -1;
}

// Serves the advice text alone: it finds the key that a wrongly cased one was meant to be, and
// does not make that key valid.
int KeyIndexIgnoringCase(const std::string& key) {
  for (int32_t i = 0; i < SetupStringCount; ++i) {
    if (LowerAscii(key) == LowerAscii(SetupKeyName(i))) return i;
  }
  return -1;
}

}  // namespace

Finding ErrorFinding(const std::string& rule, const std::string& subject,
                     const std::string& problem, const std::string& advice) {
  Finding f;
  f.severity = Finding::kError;
  f.rule = rule;
  f.subject = subject;
  f.problem = problem;
  f.advice = advice;
  return f;
}

// Builds on ErrorFinding and changes the severity, so both kinds fill their fields in one place.
Finding WarningFinding(const std::string& rule, const std::string& subject,
                       const std::string& problem, const std::string& advice) {
  Finding f = ErrorFinding(rule, subject, problem, advice);
  f.severity = Finding::kWarning;
  return f;
}

// An empty advice leaves the line at "error [rule] subject: problem", without a trailing "; ".
std::string FormatFinding(const Finding& f) {
  std::string line = f.severity == Finding::kError ? "error" : "warning";
  line += " [" + f.rule + "] " + f.subject + ": " + f.problem;
  if (!f.advice.empty()) line += "; " + f.advice;
  return line;
}

int CountErrors(const std::vector<Finding>& findings) {
  int n = 0;
  for (const Finding& f : findings) {
    if (f.severity == Finding::kError) ++n;
  }
  return n;
}

FileBytes::~FileBytes() {
  if (fd_ >= 0) close(fd_);
}

// After a failure fd_ is -1 again, so a later Read returns false and the destructor closes
// nothing. Folders, pipes and devices are refused because their size does not bound what can be
// read.
bool FileBytes::Open(const std::string& path) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  struct stat st;
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd_);
    fd_ = -1;
    return false;
  }
  size_ = (uint64_t)st.st_size;
  return true;
}

bool FileBytes::Read(uint64_t position, void* out, size_t count) const {
  // Comparing the count with what is left, instead of adding it to the position, avoids a 64-bit
  // wrap when a damaged archive gives a huge offset.
  if (fd_ < 0 || position > size_ || count > size_ - position) return false;
  size_t done = 0;
  while (done < count) {
    ssize_t n = pread(fd_, (char*)out + done, count - done, (off_t)(position + done));
    // Zero bytes before `count` is reached means that the file became shorter after Open;
    // returning false also keeps the loop from running forever.
    if (n <= 0) return false;
    done += (size_t)n;
  }
  return true;
}

namespace {

// Reads of a file front to back through a buffer: one read of the file per kWindow bytes instead
// of one per field (the central directory, a few small fields per entry). Read answers as
// FileBytes::Read does.
class SequentialBytes {
 public:
  explicit SequentialBytes(const FileBytes& file) : file_(file), window_(kWindow) {}
  bool Read(uint64_t position, void* out, size_t count) {
    // A request larger than the buffer goes straight to the file and leaves the buffered range as
    // it was.
    if (count > kWindow) return file_.Read(position, out, count);
    if (position < start_ || position - start_ + count > length_) {
      if (position > file_.size() || count > file_.size() - position) return false;
      uint64_t rest = file_.size() - position;
      // At least `count` bytes are loaded here, since both the rest of the file and the window
      // hold that many; the memcpy below depends on it.
      size_t n = rest < kWindow ? (size_t)rest : kWindow;
      if (!file_.Read(position, window_.data(), n)) return false;
      start_ = position;
      length_ = n;
    }
    memcpy(out, window_.data() + (position - start_), count);
    return true;
  }

 private:
  static const size_t kWindow = 64 * 1024;
  const FileBytes& file_;
  std::vector<uint8_t> window_;
  uint64_t start_ = 0;
  size_t length_ = 0;
};

}  // namespace

// A failed read gives 0. Callers compare the result with non-zero signatures, so a position
// outside the file simply matches none of them.
uint32_t FileBytes::Le32At(uint64_t position) const {
  uint8_t b[4];
  return Read(position, b, 4) ? Le32(b) : 0;
}

bool FileBytes::StartsWithMz() const {
  uint8_t b[2];
  return Read(0, b, 2) && b[0] == 'M' && b[1] == 'Z';
}

// Searches backwards in windows of 1 MiB, so the record nearest to the file's end is the one found
// and a large file is not loaded whole. `position` is written on success alone.
bool FindEndRecord(const FileBytes& file, uint64_t* position) {
  const size_t kWindow = 1 << 20;
  std::vector<uint8_t> buffer;
  uint64_t end = file.size();
  while (end >= 4) {
    uint64_t start = end > kWindow ? end - kWindow : 0;
    buffer.resize((size_t)(end - start));
    if (!file.Read(start, buffer.data(), buffer.size())) return false;
    // p is unsigned, so the loop leaves through the break at 0; a condition such as p >= 0 would
    // always hold.
    for (size_t p = buffer.size() >= 4 ? buffer.size() - 4 : 0;; --p) {
      // The signature counts only if the whole fixed record fits in the file, so chance bytes in
      // the last few positions are passed over and the search goes on.
      if (Le32(&buffer[p]) == kEndRecord && start + p + kEndRecordSize <= file.size()) {
        *position = start + p;
        return true;
      }
      if (p == 0) break;
    }
    if (start == 0) break;
    // For a file of 2097152 bytes the windows start at 1048576, then at 3 (end 1048579), then at 0
    // (end 6). Each end is lower than the one before, so the search finishes.
    end = start + 3;  // windows overlap so that a signature across them is found
  }
  return false;
}

// Follows the headers by their signature and does not use the end record's count, which
// CheckEndRecord compares later. False means no end record, or a header, name or extra field that
// is cut off; entries read before that point stay in the list.
bool ReadCentralDirectory(const FileBytes& file, uint64_t archiveOffset,
                          std::vector<RawEntry>* entries) {
  entries->clear();
  EndRecord end;
  if (!ReadEndRecord(file, &end)) return false;
  // The stored offset counts from the archive's first byte, so the length of the stub in front has
  // to be added.
  uint64_t p = archiveOffset + end.directoryOffset;
  uint8_t h[kCentralHeaderSize];
  SequentialBytes directory(file);
  // Four bytes are read first because the end record usually follows the last header: it may have
  // just 22 bytes left in the file, and a read of all 46 would fail there.
  while (directory.Read(p, h, 4) && Le32(h) == kCentralHeader) {
    if (!directory.Read(p, h, sizeof h)) return false;
    RawEntry e;
    e.versionMadeBy = Le16(h + 4);
    e.flags = Le16(h + 8);
    e.method = Le16(h + 10);
    e.crc = Le32(h + 16);
    e.compressedSize = Le32(h + 20);
    e.uncompressedSize = Le32(h + 24);
    // Lengths of name, extra field and comment. They are kept in locals because they also give the
    // step to the next header, after `e` has been moved away.
    unsigned n = Le16(h + 28), x = Le16(h + 30), k = Le16(h + 32);
    e.localHeaderOffset = Le32(h + 42);
    e.name.resize(n);
    e.extra.resize(x);
    // The zero tests matter at the file's end as well as for empty strings: an absent part asks
    // for no bytes and cannot fail the walk.
    if ((n > 0 && !directory.Read(p + kCentralHeaderSize, &e.name[0], n)) ||
        (x > 0 && !directory.Read(p + kCentralHeaderSize + n, &e.extra[0], x))) {
      return false;
    }
    // `name` keeps the stored bytes, including any NUL, while `readName` is the part that the
    // device takes. CheckRawEntry works on the latter.
    e.readName = e.name.substr(0, ZipNameLengthAsRead(e.name.data(), e.name.size()));
    e.directory = ZipStoredNameIsDirectory(e.name.data(), e.name.size());
    // The local header's extra field matters only where a Zip64 field may stand: spare the
    // other entries a read of their local header.
    uint8_t l[kLocalHeaderSize];
    uint64_t local = archiveOffset + e.localHeaderOffset;
    // Goes through `file` and not the buffered reader: local headers lie elsewhere in the archive,
    // and reading them through the buffer would replace the directory's window for each such
    // entry.
    if (e.HasZip64Marker() && file.Read(local, l, sizeof l) && Le32(l) == kLocalHeader) {
      // The local header has its own name length, which need not equal the central one, so the
      // extra field is located with `ln` and not with `n`.
      unsigned ln = Le16(l + 26), lx = Le16(l + 28);
      e.localExtra.resize(lx);
      if (lx > 0 && !file.Read(local + kLocalHeaderSize + ln, &e.localExtra[0], lx)) {
        // Clearing drops the zero bytes left by the resize, so FindExtra sees an empty field
        // instead of made-up blocks.
        e.localExtra.clear();
      }
    }
    entries->push_back(std::move(e));
    // A header with a 9-byte name and no extra field or comment is 46 + 9 = 55 bytes long; the
    // next one starts directly behind it.
    p += kCentralHeaderSize + n + x + k;
  }
  return true;
}

// Finds one reason why the reader could not open the package. The tests run in a fixed order and
// the first match returns, because later ones assume what earlier ones have ruled out: a whole PE
// image, an end record, one disk, no Zip64.
Finding ExplainOpenFailure(const FileBytes& file, uint64_t archiveOffset, bool isPe, int status) {
  const std::string archive = "archive";
  const std::string repack = "make the package with pocketsfx pack";
  if (status == FileError) {
    return ErrorFinding("open", archive, "the file cannot be opened",
                        "check its path and permissions");
  }
  // Sections that end past the file must be tested before the archive is looked for, as nothing
  // can be read at that offset.
  if (isPe && archiveOffset > file.size()) {
    return ErrorFinding("pe-cut", "installer",
                        "the PE image is cut short: its sections end at byte " +
                            std::to_string(archiveOffset) + ", the file at byte " +
                            std::to_string(file.size()),
                        "copy the installer again, whole");
  }
  // Equality means that the stub is whole and nothing follows it; without this case the missing
  // end record would be reported instead.
  if (isPe && archiveOffset == file.size()) {
    return ErrorFinding(
        "bare-stub", archive,
        "nothing is appended to the stub: the file ends where its PE image ends (byte " +
            std::to_string(archiveOffset) + ")",
        "append a package to the stub: " + repack);
  }
  uint32_t first = file.Le32At(archiveOffset);
  // Tested before the end record because the first part of a split set normally has none, and
  // would otherwise be reported as "no-zip".
  if (first == kSpanMarker || first == kSpanMarkerOnce) {
    return ErrorFinding("split", archive,
                        "the archive is split or spanned (it begins with a spanning "
                        "signature)",
                        "make one archive in one file (no zip -s), or " + repack);
  }
  EndRecord end;
  if (!ReadEndRecord(file, &end)) {
    return ErrorFinding(
        "no-zip", archive,
        isPe ? "no ZIP end record follows the PE image: no package is appended, or it is "
               "cut short"
             : "no ZIP end record: the file is neither an installer (it does not begin "
               "with a PE image) nor a ZIP archive, or it is cut short",
        repack);
  }
  // Disks are numbered from 0, so an archive in one file has 0 in both fields.
  if (end.disk != 0 || end.directoryDisk != 0) {
    return ErrorFinding("split", archive,
                        "the archive is split or spanned (its end record is on disk " +
                            std::to_string(end.disk) + ")",
                        "make one archive in one file (no zip -s), or " + repack);
  }
  // A field with all bits set says that the real value stands in a Zip64 record. The locator is
  // looked for as well, since an archive can carry Zip64 records while its ordinary fields hold
  // real values; the position test keeps the subtraction from wrapping.
  bool zip64 = end.directoryOffset == 0xFFFFFFFFu || end.directorySize == 0xFFFFFFFFu ||
               end.entries == 0xFFFF ||
               (end.position >= kZip64LocatorSize &&
                file.Le32At(end.position - kZip64LocatorSize) == kZip64Locator);
  if (zip64) {
    return ErrorFinding(
        "zip64", archive,
        "the archive holds Zip64 records, which the installer's reader does not read",
        "make it without Zip64 (no zip -fz; at most 2 GiB), or " + repack);
  }
  // Guards the unsigned subtraction below, which would otherwise give a huge directory position.
  if (end.position < end.directorySize) {
    return ErrorFinding("damaged", archive, "the end record gives a directory larger than the file",
                        repack);
  }
  // Works out the directory's place from its size, without the stored offset, so that the two can
  // be compared. Example: an end record at 105200 with a directory of 200 bytes puts the directory
  // at 105000.
  uint64_t directory = end.position - end.directorySize;
  // The computed place is trusted only when a central header stands there. An archive without
  // entries has no header to find, so it is let through on its count.
  if (file.Le32At(directory) == kCentralHeader || end.entries == 0) {
    if (directory < end.directoryOffset) {
      return ErrorFinding("damaged", archive,
                          "the end record's directory offset lies before the file", repack);
    }
    // This is where the archive's offsets count from. With the directory at 105000 and a stored
    // offset of 5000 it is 100000, right for a stub of that length; a stored offset of 105000
    // gives 0, the "zip-A" case.
    uint64_t start = directory - end.directoryOffset;
    if (start != archiveOffset) {
      if (start == 0 && isPe) {
        return ErrorFinding(
            "zip-A", archive,
            "the archive's offsets count from the file's start (as zip -A writes them), "
            "not from the archive's first byte at " +
                std::to_string(archiveOffset),
            "append a package made without zip -A to the stub, or " + repack);
      }
      if (!isPe) {
        return ErrorFinding(
            "not-pe", archive,
            "the archive begins at byte " + std::to_string(start) +
                ", behind something that is not a PE image",
            "append the package to the installer stub (pocketsfx-stub.exe), or " + repack);
      }
      // Here the file has a PE image and the archive starts behind its end: a start of 100512 with
      // an image of 100000 bytes leaves a gap of 512.
      if (start > archiveOffset) {
        return ErrorFinding("gap", archive,
                            std::to_string(start - archiveOffset) +
                                " bytes stand between the end of the PE image (byte " +
                                std::to_string(archiveOffset) + ") and the archive",
                            "append the package directly to an unchanged stub (no signature, no "
                            "padding), or " +
                                repack);
      }
      // What remains is a start inside the PE image but not at byte 0, for which no single cause
      // can be named.
      return ErrorFinding(
          "offsets", archive,
          "the archive's recorded offsets do not fit where the PE image ends (byte " +
              std::to_string(archiveOffset) + ")",
          repack);
    }
  }
  // The structure is where the installer looks: name what the walk stops at.
  uint64_t p = archiveOffset + end.directoryOffset;
  uint8_t h[kCentralHeaderSize];
  unsigned index = 0;
  // Repeats the walk of ReadCentralDirectory, but stops at the first entry that breaks one of the
  // reader's limits, so that the finding can name it.
  while (file.Read(p, h, 4) && Le32(h) == kCentralHeader) {
    if (!file.Read(p, h, sizeof h)) break;
    unsigned n = Le16(h + 28), x = Le16(h + 30), k = Le16(h + 32);
    std::string name(n, '\0');
    if (n > 0) file.Read(p + kCentralHeaderSize, &name[0], n);
    // An entry without a name is shown by its number, counted from 1.
    std::string subject = n > 0 ? name : "entry " + std::to_string(index + 1);
    if (n > kMaxNameLength || x > kMaxExtraLength || k > kMaxCommentLength) {
      return ErrorFinding("limits", subject,
                          "its name (" + std::to_string(n) + " bytes), extra field (" +
                              std::to_string(x) + ") or comment (" + std::to_string(k) +
                              ") exceeds the reader's limits of 1024, 1024 and 2048 bytes",
                          "shorten it, or " + repack);
    }
    // 46 bytes are set aside for the next entry's fixed header. Parts of 1000, 1000 and 2048 bytes
    // make 4048 and fit in 4050; parts of 1024, 1024 and 2048 do not.
    if (n + x + k > kDirectoryBufferSize - kCentralHeaderSize) {
      return ErrorFinding(
          "limits", subject,
          "its name, extra field and comment together exceed what the reader's 4096-byte "
          "directory buffer holds",
          "shorten them, or " + repack);
    }
    p += kCentralHeaderSize + n + x + k;
    ++index;
  }
  uint32_t after = file.Le32At(p);
  // The walk should end at an end record. Comparing positions is not enough, since another end
  // record signature may stand nearer to the file's end than the one that closes the directory.
  if (p != end.position && after != kEndRecord) {
    std::string what = after == kDigitalSignature ? "a digital-signature record"
                       : after == kZip64EndRecord ? "a Zip64 end record"
                                                  : "other bytes";
    return ErrorFinding("directory-end", archive,
                        what + " stands between the central directory and its end record", repack);
  }
  // The sum is made in 64 bits because archiveOffset is 64-bit, so an archive past 4 GiB does not
  // wrap to a small value and slip under the limit.
  if (archiveOffset + end.directoryOffset + end.directorySize > kReaderMaxPosition) {
    return ErrorFinding("too-large", archive,
                        "the archive reaches past the 2 GiB that the reader "
                        "addresses",
                        "make the package smaller than 2 GiB");
  }
  // The last resort when no test above has matched. It shows the reader's status, by name for
  // Corrupt and by number for others, as the one clue left.
  return ErrorFinding("damaged", archive,
                      "the archive's structure is damaged (" +
                          std::string(status == Corrupt ? "Corrupt" : "status ") +
                          (status == Corrupt ? "" : std::to_string(status)) + ")",
                      repack);
}

// Compares the end record with what the reader found. It runs for a package that could be opened,
// so a disagreement is a warning, unless the disk numbers and unreadable data together point to a
// split set.
void CheckEndRecord(const FileBytes& file, int entriesRead, bool someUnreadable,
                    std::vector<Finding>* findings) {
  EndRecord end;
  if (!ReadEndRecord(file, &end)) return;
  bool otherDisks = end.disk != 0 || end.directoryDisk != 0;
  if (otherDisks && someUnreadable) {
    findings->push_back(
        ErrorFinding("split", "archive",
                     "the archive is the last part of a split or spanned set (its end "
                     "record is on disk " +
                         std::to_string(end.disk) + "): the data of its entries lies in other files",
                     "make one archive in one file (no zip -s), or make the package "
                     "with pocketsfx pack"));
    // One error explains the split archive; the count differences below would be further signs of
    // the same cause.
    return;
  }
  std::vector<std::string> odd;
  if (otherDisks) {
    odd.push_back("it is on disk " + std::to_string(end.disk) + " with the directory on disk " +
                  std::to_string(end.directoryDisk));
  }
  if (end.entriesOnDisk != end.entries) {
    odd.push_back("it counts " + std::to_string(end.entriesOnDisk) + " entries on this disk of " +
                  std::to_string(end.entries) + " in all");
  }
  // `entriesRead` must not be negative: the cast would turn it into a huge number that no 16-bit
  // count equals.
  if (end.entries != (unsigned)entriesRead) {
    odd.push_back("it counts " + std::to_string(end.entries) + " entries, the directory holds " +
                  std::to_string(entriesRead));
  }
  if (odd.empty()) return;
  std::string what;
  // Joins the remarks into one sentence, so a record with several odd fields still gives a single
  // finding.
  for (size_t i = 0; i < odd.size(); ++i) what += (i == 0 ? "" : ", and ") + odd[i];
  findings->push_back(WarningFinding(
      "end-counts", "archive",
      "the end record disagrees with the directory (" + what +
          "): the installer's reader ignores these fields and reads every entry, but the "
          "archiver that wrote them is broken, and other tools may refuse the package",
      "make the package with pocketsfx pack, or with another archiver"));
}

// Spells a NUL as the four characters \x00, so a name with a NUL inside shows whole in the report
// and is not cut where a C string would end.
std::string StoredNameShown(const std::string& stored) {
  std::string out;
  for (char c : stored) {
    if (c == 0) {
      out += "\\x00";
    } else {
      out += c;
    }
  }
  return out;
}

// Gives a readable name for the method number of a ZIP header. A number that is not listed still
// yields usable text: 5 becomes "method 5".
std::string MethodName(unsigned method) {
  switch (method) {
    case 0:
      return "stored";
    case 1:
      return "Shrink";
    case 6:
      return "Implode";
    case 8:
      return "deflate";
    case 9:
      return "Deflate64";
    case 12:
      return "bzip2";
    case 14:
      return "LZMA";
    case 19:
      return "LZ77";
    case 93:
      return "Zstandard";
    case 95:
      return "XZ";
    case 96:
      return "JPEG";
    case 97:
      return "WavPack";
    case 98:
      return "PPMd";
    case kMethodAes:
      return "AES encryption";
    default:
      return "method " + std::to_string(method);
  }
}

// Changes A to Z and leaves other bytes alone, so UTF-8 sequences stay intact and the result does
// not depend on the locale of the PC.
std::string LowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  }
  return s;
}

std::string NameAsDeviceReadsIt(const std::string& name, unsigned codePage) {
  std::u16string wide;
  // The result of Decode is not looked at: a name with bytes that the code page does not define
  // still has to appear in the report, as far as it decodes.
  codepage::Decode(codePage, name.data(), name.size(), &wide);
  return Utf8(wide);
}

// Applies the rules for one entry. The encryption, method and Zip64 findings are errors and can
// come together; of the name warnings an entry gets at most one, because each returns once it has
// matched.
void CheckRawEntry(const RawEntry& raw, unsigned codePage, std::vector<Finding>* findings) {
  // Every rule reads the name as the device does, up to its first NUL.
  RawEntry e = raw;
  e.name = raw.readName;
  const std::string page = "code page " + std::to_string(codePage);
  // Encryption is tested before the method, as an AES entry carries method 99 and would otherwise
  // be blamed on its compression.
  if ((e.flags & kFlagEncrypted) != 0 || e.method == kMethodAes) {
    findings->push_back(ErrorFinding("encrypted", e.name,
                                     "the entry is encrypted; the installer cannot decrypt it",
                                     "pack it without a password (no zip -P or -e)"));
  } else if (e.method != 0 && e.method != 8) {
    findings->push_back(ErrorFinding(
        "method", e.name,
        "compressed with " + MethodName(e.method) + " (method " + std::to_string(e.method) +
            "); the installer reads stored (0) and deflated (8) entries only",
        "pack it with deflate (7zz -mm=Deflate, or pocketsfx pack)"));
  }
  std::string zip64;
  // A Zip64 field without a marked size or offset is harmless here, so the marker is required
  // first. ReadCentralDirectory also fills `localExtra` for marked entries alone.
  if (e.HasZip64Marker() &&
      (FindExtra(e.extra, kExtraZip64, &zip64) || FindExtra(e.localExtra, kExtraZip64, &zip64))) {
    findings->push_back(
        ErrorFinding("zip64", e.name,
                     "its sizes or offset are in a Zip64 field, which the installer's "
                     "reader does not read",
                     "make the package without Zip64 (no zip -fz; at most 2 GiB)"));
  }
  // The remaining rules concern bytes of 0x80 and above, which depend on the code page.
  if (IsAscii(e.name)) return;
  std::u16string wide;
  bool defined = codepage::Decode(codePage, e.name.data(), e.name.size(), &wide);
  std::string device = Utf8(wide);
  std::u16string asUtf8;
  if ((e.flags & kFlagUtf8) != 0) {
    // Warns only if the two readings differ. In code page 1252 the UTF-8 bytes C3 A9 read as two
    // characters instead of one; in a device page that gives the same text there is nothing to
    // report.
    if (FromUtf8(e.name, &asUtf8) && Utf8(asUtf8) != device) {
      findings->push_back(WarningFinding(
          "utf8-flag", e.name,
          "the name is marked UTF-8, which the device ignores: it reads the name in " + page +
              " as '" + device + "'",
          "pack it with pocketsfx pack, which writes names in the device's code page"));
      return;
    }
  }
  std::string unicodePath;
  // The field begins with a version byte and a 4-byte checksum, so the UTF-8 name starts at offset
  // 5; a size of 5 or less holds no name.
  if (FindExtra(e.extra, kExtraUnicodePath, &unicodePath) && unicodePath.size() > 5 &&
      unicodePath.substr(5) != device) {
    findings->push_back(WarningFinding(
        "unicode-path", e.name,
        "another tool shows the name as '" + unicodePath.substr(5) +
            "' (its Unicode path field), the device as '" + device + "' (" + page + ")",
        "pack it with pocketsfx pack, which writes names in the device's "
        "code page"));
    return;
  }
  // Valid UTF-8 with non-ASCII bytes is rarely anything else. A name packed in code page 1252,
  // such as one with a lone E9, is not valid UTF-8 and passes this test without a warning.
  if ((e.flags & kFlagUtf8) == 0 && FromUtf8(e.name, &asUtf8) && Utf8(asUtf8) != device) {
    findings->push_back(WarningFinding(
        "utf8-name", e.name,
        "the name is UTF-8 without the UTF-8 mark (as zip on Linux writes it); the device reads "
        "it in " +
            page + " as '" + device + "'",
        "pack it with pocketsfx pack, which writes names in the device's code page"));
    return;
  }
  // Reached when no rule above could explain the name, so the undefined bytes themselves are
  // reported.
  if (!defined) {
    findings->push_back(WarningFinding("codepage", e.name,
                                       "the name holds bytes that " + page +
                                           " does not define; the device reads it as '" + device +
                                           "'",
                                       "rename the file, or pack with the device's --codepage"));
  }
}

// Checks the raw text of setup.ini in two passes: first the encoding of the whole file, then the
// lines. UTF-16 ends the check at once, since every line rule would then report nonsense.
void CheckSetupText(const std::string& bytes, std::vector<Finding>* findings) {
  const std::string file = "setup.ini";
  if (bytes.size() >= 2 && ((uint8_t)bytes[0] == 0xFF && (uint8_t)bytes[1] == 0xFE)) {
    findings->push_back(
        ErrorFinding("setup-encoding", file,
                     "the file is UTF-16 (little-endian, with a byte-order mark); the "
                     "installer reads UTF-8 only",
                     "save it as UTF-8 without a byte-order mark"));
    return;
  }
  if (bytes.size() >= 2 && ((uint8_t)bytes[0] == 0xFE && (uint8_t)bytes[1] == 0xFF)) {
    findings->push_back(ErrorFinding("setup-encoding", file,
                                     "the file is UTF-16 (big-endian, with a byte-order mark); the "
                                     "installer reads UTF-8 only",
                                     "save it as UTF-8 without a byte-order mark"));
    return;
  }
  size_t nul = bytes.find('\0');
  // The rest of the function sees the text as the installer does, up to the first NUL; without a
  // NUL, substr with npos keeps it whole.
  std::string text = bytes.substr(0, nul);
  if (nul != std::string::npos) {
    size_t zeros = (size_t)std::count(bytes.begin(), bytes.end(), '\0');
    // Tells UTF-16 from a stray NUL: "[Strings]" in UTF-16 has 9 zeros in 18 bytes, and 27 >= 18
    // holds. A single NUL in 300 bytes gives 3 >= 300, which fails, and is reported as
    // "setup-nul".
    if (zeros * 3 >= bytes.size()) {
      findings->push_back(ErrorFinding("setup-encoding", file,
                                       "the file looks like UTF-16 without a byte-order mark; the "
                                       "installer reads UTF-8 only",
                                       "save it as UTF-8"));
      return;
    }
    findings->push_back(
        ErrorFinding("setup-nul", file,
                     "a NUL byte at offset " + std::to_string(nul) +
                         " ends the text: the installer ignores everything after it",
                     "remove the NUL byte"));
  }
  bool bom = text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0;
  if (bom) {
    size_t lineEnd = text.find_first_of("\r\n");
    // `lineEnd` counts from the start of the text, mark included, so 3 is taken off to get the
    // length of the line behind the mark.
    std::string firstLine =
        TrimBlanks(text.substr(3, lineEnd == std::string::npos ? std::string::npos : lineEnd - 3));
    bool header = !firstLine.empty() && firstLine[0] == '[';
    Finding f =
        WarningFinding("setup-bom", file,
                       "the file begins with a UTF-8 byte-order mark, which the installer reads "
                       "as part of the first line",
                       "save it without the byte-order mark");
    // The mark does real damage when a header follows it, because the installer then no longer
    // sees '[' first on the line; in front of other lines it stays a warning.
    if (header) {
      f.severity = Finding::kError;
      f.problem += ": the header on that line does not open its section";
    }
    findings->push_back(f);
  }
  std::u16string ignored;
  if (!FromUtf8(text, &ignored)) {
    // Name the first line that is not UTF-8, and what its bytes are in Latin-1.
    size_t pos = 0, next = 0;
    // `next` runs ahead over the characters that decode and `pos` follows after each success, so
    // when decoding fails `pos` is at the first bad character.
    const unsigned char* b = (const unsigned char*)text.data();
    uint32_t c;
    while (next < text.size() && DecodeUtf8(b, text.size(), &next, &c)) pos = next;
    size_t lineStart = text.find_last_of("\r\n", pos) == std::string::npos
                           ? 0
                           : text.find_last_of("\r\n", pos) + 1;
    size_t lineEnd = text.find_first_of("\r\n", pos);
    std::string line = text.substr(
        lineStart, lineEnd == std::string::npos ? std::string::npos : lineEnd - lineStart);
    // The text before '=' names the finding's subject, but only if it is a real key; a bad byte in
    // a comment or a header is reported for the file as a whole.
    std::string key = TrimBlanks(line.substr(0, line.find('=')));
    // Latin-1 bytes equal their Unicode code points, so widening the byte is the whole conversion:
    // E9 becomes U+00E9.
    std::u16string latin1(1, (char16_t)b[pos]);
    findings->push_back(ErrorFinding(
        "setup-encoding", key.empty() || KeyIndex(key) < 0 ? file : file + ": " + key,
        "the file is not UTF-8: byte " + Hex(b[pos]) + " ('" + Utf8(latin1) +
            "' in Latin-1) reads as no character; it looks like Latin-1 (ISO 8859-1) or "
            "Windows-1252",
        "save it as UTF-8"));
  }

  // The lines, cut as the reader cuts them: any run of CR and LF ends a line.
  bool open = false;
  // Starts behind the mark, so a [Strings] header there opens the section for this check and the
  // keys below it are still examined; the "setup-bom" error has already covered the header.
  size_t p = bom ? 3 : 0;
  int lineNumber = 0;
  while (p < text.size()) {
    size_t e = text.find_first_of("\r\n", p);
    if (e == std::string::npos) e = text.size();
    std::string line = text.substr(p, e - p);
    ++lineNumber;
    // Skips the whole run of line ends, so CR LF closes one line and not two. At the end of the
    // text p becomes its size, which ends the loop.
    p = text.find_first_not_of("\r\n", e);
    if (p == std::string::npos) p = text.size();
    // Looks at the line before its blanks are skipped: '#' or ';' marks a comment in the first
    // column only, and an indented one is treated as an ordinary line.
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    size_t s = line.find_first_not_of(" \t");
    if (s == std::string::npos) continue;
    std::string rest = line.substr(s);
    if (rest[0] == '[') {
      std::string inner = rest.substr(1);
      size_t close = inner.find(']');
      // Accepts "[Strings" without a bracket, or "[Strings]" followed by blanks alone. Any other
      // header closes the section, so "[Strings] ; text" leaves it closed. The test for 7 also
      // makes substr(8) valid.
      open = inner == "Strings" || (close == 7 && inner.compare(0, 7, "Strings") == 0 &&
                                    TrimBlanks(inner.substr(8)).empty());
      std::string name = TrimBlanks(inner.substr(0, close));
      // Catches near misses such as "[strings]" or "[ Strings ]". A header with a different name
      // is a section of its own and gives no finding.
      if (!open && LowerAscii(name) == "strings") {
        findings->push_back(
            ErrorFinding("setup-header", file,
                         "line " + std::to_string(lineNumber) + " '" + TrimBlanks(line) +
                             "' does not open the [Strings] section",
                         "write exactly [Strings] on a line of its own (nothing after "
                         "the bracket, not even a comment)"));
      }
      continue;
    }
    if (!open) continue;
    // The first '=' splits the line, so a value may contain more of them: "A=b=c" has the value
    // "b=c".
    size_t equals = rest.find('=');
    if (equals == std::string::npos) {
      findings->push_back(ErrorFinding("setup-syntax", file,
                                       "line " + std::to_string(lineNumber) + " '" +
                                           TrimBlanks(rest) +
                                           "' in [Strings] has no '=': the installer ignores it",
                                       "write Key=Value"));
      continue;
    }
    std::string key = rest.substr(0, equals);
    std::string value = rest.substr(equals + 1);
    std::string bare = TrimBlanks(key);
    int index = KeyIndex(bare);
    // An unknown key ends the checks for its line, since a value that the installer ignores needs
    // no rules.
    if (index < 0) {
      int near = KeyIndexIgnoringCase(bare);
      findings->push_back(ErrorFinding(
          "setup-unknown-key", file + ": " + bare,
          "'" + bare + "' is not one of the fifteen keys; the installer ignores it",
          near >= 0 ? std::string("write ") + SetupKeyName(near) + " (keys are case-sensitive)"
                    : std::string("remove it, or use one of the keys pocketsfx template lists")));
      continue;
    }
    std::string subject = file + ": " + bare;
    // Blanks at the start of the line are gone already, so a difference means blanks between the
    // key and '='. The value is skipped because it does not reach the key.
    if (key != bare) {
      findings->push_back(ErrorFinding(
          "setup-blank", subject,
          "a blank stands before '=': the installer reads '" + key + "' as another key",
          "write " + bare + "=... without blanks"));
      continue;
    }
    // There is no `continue` after this finding: the installer keeps the blank, so it also counts
    // towards the length tested next.
    if (!value.empty() && (value[0] == ' ' || value[0] == '\t')) {
      findings->push_back(
          ErrorFinding("setup-blank", subject,
                       "a blank stands after '=': the installer keeps it as part of the "
                       "text",
                       "write " + bare + "=" + TrimBlanks(value)));
    }
    // One byte of the slot is left for the terminator. The limit is in bytes and not characters:
    // 100 letters of two UTF-8 bytes each are 200 bytes, one too many.
    if (value.size() > (size_t)SetupSlotSize - 1) {
      findings->push_back(ErrorFinding("setup-long-value", subject,
                                       "the value is " + std::to_string(value.size()) +
                                           " bytes; the installer keeps its first 199",
                                       "shorten it to 199 bytes of UTF-8 at most"));
    }
  }
}

// Pairs each text with the size of its control from the dialog template, for CheckTextWidths to
// judge. The list is cleared first, so it is empty when false is returned.
bool DialogTexts(const std::u16string (&strings)[15], const std::vector<std::u16string>& locations,
                 std::vector<DialogText>* texts) {
  texts->clear();
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_INSTALLER), RT_DIALOG);
  if (found == nullptr) return false;
  HGLOBAL loaded = LoadResource(nullptr, found);
  DWORD size = SizeofResource(nullptr, found);
  device::DialogInfo dialog;
  if (loaded == nullptr || !device::ParseTemplate(LockResource(loaded), size, &dialog)) {
    return false;
  }
  // Looks a control up by its id. A key of -1 leaves key and text empty for the caller to fill in;
  // an id that the template lacks keeps width 0, which CheckTextWidths skips.
  auto control = [&](int id, const char* kind, int key) {
    DialogText t;
    t.control = std::string(kind) + " " + std::to_string(id);
    t.key = key >= 0 ? SetupKeyName(key) : "";
    t.text = key >= 0 ? strings[key] : std::u16string();
    for (const device::ControlInfo& c : dialog.controls) {
      if (c.id == id) {
        t.widthUnits = c.cx;
        // A height of 20 units gives 20 / 8 = 2 lines; a control lower than 8 units still counts
        // as one line instead of none.
        t.lines = std::max(1, c.cy / kLineUnits);
      }
    }
    return t;
  };
  DialogText caption;
  caption.control = "caption";
  caption.key = "WindowCaption";
  caption.text = strings[SetupStringId::WindowCaption];
  // The caption is no control of the template, so the width of the dialog itself stands for its
  // room.
  caption.widthUnits = dialog.cx;
  texts->push_back(caption);
  texts->push_back(control(IDC_HEADING, "heading", SetupStringId::WindowCaption));
  texts->push_back(control(IDC_INSTALL_TO, "label", SetupStringId::InstallTo));
  for (const std::u16string& location : locations) {
    // Location texts are composed and have no setup key; the empty key later makes CheckTextWidths
    // point to AppShortName.
    DialogText t = control(IDC_LOCATIONS, "list", -1);
    t.lines = 1;  // a drop-down list shows one line per item
    t.text = location;
    texts->push_back(t);
  }
  // A push button shows its text on one line, however tall it is.
  struct Button {
    int control;
    int key;
  };
  for (Button button :
       {Button{IDC_INSTALL, SetupStringId::Install}, Button{IDCANCEL, SetupStringId::Cancel}}) {
    DialogText t = control(button.control, "button", button.key);
    t.lines = 1;
    texts->push_back(t);
  }
  texts->push_back(control(IDC_STATUS, "status", SetupStringId::CreatingUserProfile));
  for (int key : {SetupStringId::InstalledSuccessfully, SetupStringId::ExtractionError,
                  SetupStringId::ThereWereErrors}) {
    // The default width of 0 stays, so these texts are listed without being measured.
    DialogText t;
    t.control = "message box";
    t.key = SetupKeyName(key);
    t.text = strings[key];
    if (key == SetupStringId::ExtractionError) t.text += u" -616";
    texts->push_back(t);
  }
  return true;
}

int CharactersThatFit(const DialogText& text) {
  // Dividing first gives whole characters per line: 50 units and 2 lines fit 12 * 2 = 24, while
  // multiplying first would give 25, more than the two lines hold.
  return text.widthUnits / kCharacterUnits * text.lines;
}

void CheckTextWidths(const std::vector<DialogText>& texts, std::vector<Finding>* findings) {
  for (const DialogText& t : texts) {
    if (t.widthUnits == 0) continue;
    size_t length = CodePoints(t.text);
    int fit = CharactersThatFit(t);
    // A text that fills its room exactly passes. Both sides count characters, with a surrogate
    // pair as one.
    if (length <= (size_t)fit) continue;
    std::string room = std::to_string(t.widthUnits) + " dialog units wide" +
                       (t.lines > 1 ? ", " + std::to_string(t.lines) + " lines" : "") + ": about " +
                       std::to_string(fit) + " characters";
    if (t.key.empty()) {
      findings->push_back(WarningFinding(
          "text-width", "AppShortName",
          "the location '" + Utf8(t.text) + "' (" + std::to_string(length) +
              " characters) is likely wider than the " + t.control + " (" + room + ")",
          "a shorter AppShortName shows whole"));
    } else {
      findings->push_back(WarningFinding("text-width", "setup.ini: " + t.key,
                                         "'" + Utf8(t.text) + "' (" + std::to_string(length) +
                                             " characters) is likely wider than the " + t.control +
                                             " (" + room + ")",
                                         "shorten it"));
    }
  }
}

}  // namespace pocketsfx
