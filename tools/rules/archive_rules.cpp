// Why the installer's reader does not open an archive, and what the end record's ignored fields
// say once it does: the causes that the reader reports only as Corrupt (-4), named from the raw
// bytes (split or spanned archives, Zip64 records, offsets counted from the file's start, bytes
// between the PE image and the archive, the directory's limits, records the reader does not
// expect). The causes are tried in the order the reader meets them, so the one named is the
// first that stops it.
#include "tools/rules/archive_rules.h"

#include <optional>

#include "ziparchive/ziparchive.h"

namespace pocketsfx {

namespace {

// Signatures of records the reader does not read (little-endian 32-bit values).
const uint32_t kZip64EndRecord = 0x06064B50;
const uint32_t kZip64Locator = 0x07064B50;
const uint32_t kSpanMarker = 0x08074B50;      // first bytes of a split or spanned archive
const uint32_t kSpanMarkerOnce = 0x30304B50;  // "PK00": a spanned archive on one disk
const uint32_t kDigitalSignature = 0x05054B50;

const unsigned kZip64LocatorSize = 20;

const char kArchive[] = "archive";
const char kRepack[] = "make the package with pocketsfx pack";

// The causes a look at the file's size and first bytes names: the file does not open, the PE
// image is cut short or has nothing behind it, the archive begins with a spanning signature.
std::optional<Finding> ExplainFileShape(const FileBytes& file, uint64_t archiveOffset, bool isPe,
                                        int status) {
  const std::string archive = kArchive;
  const std::string repack = kRepack;
  if (status == FileError) {
    return ErrorFinding("open", archive, "the file cannot be opened",
                        "check its path and permissions");
  }
  if (isPe && archiveOffset > file.size()) {
    return ErrorFinding("pe-cut", "installer",
                        "the PE image is cut short: its sections end at byte " +
                            std::to_string(archiveOffset) + ", the file at byte " +
                            std::to_string(file.size()),
                        "copy the installer again, whole");
  }
  if (isPe && archiveOffset == file.size()) {
    return ErrorFinding(
        "bare-stub", archive,
        "nothing is appended to the stub: the file ends where its PE image ends (byte " +
            std::to_string(archiveOffset) + ")",
        "append a package to the stub: " + repack);
  }
  uint32_t first = file.Le32At(archiveOffset);
  if (first == kSpanMarker || first == kSpanMarkerOnce) {
    return ErrorFinding("split", archive,
                        "the archive is split or spanned (it begins with a spanning "
                        "signature)",
                        "make one archive in one file (no zip -s), or " + repack);
  }
  return std::nullopt;
}

// The causes the end record names (`haveEnd`: there is one, `end`): none at all, a split set,
// Zip64 records, a directory that does not fit the file, or an archive that does not begin
// where the installer looks for it.
std::optional<Finding> ExplainEndRecord(const FileBytes& file, uint64_t archiveOffset, bool isPe,
                                        bool haveEnd, const EndRecord& end) {
  const std::string archive = kArchive;
  const std::string repack = kRepack;
  if (!haveEnd) {
    return ErrorFinding(
        "no-zip", archive,
        isPe ? "no ZIP end record follows the PE image: no package is appended, or it is "
               "cut short"
             : "no ZIP end record: the file is neither an installer (it does not begin "
               "with a PE image) nor a ZIP archive, or it is cut short",
        repack);
  }
  if (end.disk != 0 || end.directoryDisk != 0) {
    return ErrorFinding("split", archive,
                        "the archive is split or spanned (its end record is on disk " +
                            std::to_string(end.disk) + ")",
                        "make one archive in one file (no zip -s), or " + repack);
  }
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
  if (end.position < end.directorySize) {
    return ErrorFinding("damaged", archive, "the end record gives a directory larger than the file",
                        repack);
  }
  uint64_t directory = end.position - end.directorySize;
  if (file.Le32At(directory) == kZipCentralHeaderSignature || end.entries == 0) {
    if (directory < end.directoryOffset) {
      return ErrorFinding("damaged", archive,
                          "the end record's directory offset lies before the file", repack);
    }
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
      if (start > archiveOffset) {
        return ErrorFinding("gap", archive,
                            std::to_string(start - archiveOffset) +
                                " bytes stand between the end of the PE image (byte " +
                                std::to_string(archiveOffset) + ") and the archive",
                            "append the package directly to an unchanged stub (no signature, no "
                            "padding), or " +
                                repack);
      }
      return ErrorFinding(
          "offsets", archive,
          "the archive's recorded offsets do not fit where the PE image ends (byte " +
              std::to_string(archiveOffset) + ")",
          repack);
    }
  }
  return std::nullopt;
}

// The structure is where the installer looks: names the first central header whose variable
// parts exceed the reader's limits. `*after` is the position where the walk stopped otherwise.
std::optional<Finding> ExplainDirectoryLimits(const FileBytes& file, uint64_t archiveOffset,
                                              const EndRecord& end, uint64_t* after) {
  const std::string repack = kRepack;
  std::optional<Finding> why;
  unsigned index = 0;
  WalkCentralDirectory(
      file, archiveOffset + end.directoryOffset,
      [&](const CentralHeader& c) {
        unsigned n = c.nameLength, x = c.extraLength, k = c.commentLength;
        std::string subject = n > 0 ? c.name : "entry " + std::to_string(index + 1);
        if (n > kZipMaxNameLength || x > kZipMaxExtraLength || k > kZipMaxCommentLength) {
          why = ErrorFinding("limits", subject,
                             "its name (" + std::to_string(n) + " bytes), extra field (" +
                                 std::to_string(x) + ") or comment (" + std::to_string(k) +
                                 ") exceeds the reader's limits of 1024, 1024 and 2048 bytes",
                             "shorten it, or " + repack);
          return false;
        }
        if (n + x + k > kZipDirectoryBufferSize - kZipCentralHeaderSize) {
          why = ErrorFinding(
              "limits", subject,
              "its name, extra field and comment together exceed what the reader's 4096-byte "
              "directory buffer holds",
              "shorten them, or " + repack);
          return false;
        }
        ++index;
        return true;
      },
      after);
  return why;
}

// What stands where the walk stopped, at `stopped`, when that is not the end record; else the
// archive's reach past 2 GiB; else the reader's own status.
Finding ExplainDirectoryEnd(const FileBytes& file, uint64_t archiveOffset, const EndRecord& end,
                            uint64_t stopped, int status) {
  const std::string archive = kArchive;
  const std::string repack = kRepack;
  uint64_t p = stopped;
  uint32_t after = file.Le32At(p);
  if (p != end.position && after != kZipEndRecordSignature) {
    std::string what = after == kDigitalSignature ? "a digital-signature record"
                       : after == kZip64EndRecord ? "a Zip64 end record"
                                                  : "other bytes";
    return ErrorFinding("directory-end", archive,
                        what + " stands between the central directory and its end record", repack);
  }
  if (archiveOffset + end.directoryOffset + end.directorySize > kReaderMaxPosition) {
    return ErrorFinding("too-large", archive,
                        "the archive reaches past the 2 GiB that the reader "
                        "addresses",
                        "make the package smaller than 2 GiB");
  }
  return ErrorFinding("damaged", archive,
                      "the archive's structure is damaged (" +
                          std::string(status == Corrupt ? "Corrupt" : "status ") +
                          (status == Corrupt ? "" : std::to_string(status)) + ")",
                      repack);
}
}  // namespace

Finding ExplainOpenFailure(const FileBytes& file, uint64_t archiveOffset, bool isPe, int status) {
  std::optional<Finding> why = ExplainFileShape(file, archiveOffset, isPe, status);
  if (why) return *why;
  EndRecord end;
  bool haveEnd = ReadEndRecord(file, &end);
  why = ExplainEndRecord(file, archiveOffset, isPe, haveEnd, end);
  if (why) return *why;
  uint64_t stopped = 0;
  why = ExplainDirectoryLimits(file, archiveOffset, end, &stopped);
  if (why) return *why;
  return ExplainDirectoryEnd(file, archiveOffset, end, stopped, status);
}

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
  if (end.entries != (unsigned)entriesRead) {
    odd.push_back("it counts " + std::to_string(end.entries) + " entries, the directory holds " +
                  std::to_string(entriesRead));
  }
  if (odd.empty()) return;
  std::string what;
  for (size_t i = 0; i < odd.size(); ++i) what += (i == 0 ? "" : ", and ") + odd[i];
  findings->push_back(WarningFinding(
      "end-counts", "archive",
      "the end record disagrees with the directory (" + what +
          "): the installer's reader ignores these fields and reads every entry, but the "
          "archiver that wrote them is broken, and other tools may refuse the package",
      "make the package with pocketsfx pack, or with another archiver"));
}

}  // namespace pocketsfx
