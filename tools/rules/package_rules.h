// The rules of a package that only the PC side knows: what the installer's reader reports only
// as Corrupt (-4) or never looks at, named from the raw bytes (Zip64 records, offsets counted
// from the file's start, split archives, encryption, compression methods, the code page of entry
// names, the encoding and the line form of setup.ini, the width of the texts in the dialog).
// `check` and `pack` share them; every rule that the installer itself applies (entry-name safety,
// path lengths, the setup reader, the locator, the reader) is called from the installer's own
// code instead, in check.cpp and startup_diagnosis.cpp.
//
// Trade-offs: the raw walk reads the central directory as the reader does (from the end record
// nearest to the file's end, at the located offset) but only to name causes and to read the
// fields the reader ignores; it never decides whether the device can read the package.
#ifndef POCKETSFX_TOOLS_PACKAGE_RULES_H
#define POCKETSFX_TOOLS_PACKAGE_RULES_H

#include <cstdint>
#include <string>
#include <vector>

namespace pocketsfx {

// One problem an author can act on: the entry or key it concerns, what is wrong, what to do.
struct Finding {
  enum Severity { kError, kWarning };
  Severity severity = kError;
  std::string rule;     // short name of the rule, as the docs list it ("zip64", "method", ...)
  std::string subject;  // the entry name, "setup.ini", "setup.ini: <Key>", "archive", ...
  std::string problem;  // what is wrong
  std::string advice;   // what to do about it
};
Finding ErrorFinding(const std::string& rule, const std::string& subject,
                     const std::string& problem, const std::string& advice);
Finding WarningFinding(const std::string& rule, const std::string& subject,
                       const std::string& problem, const std::string& advice);
// "error [rule] subject: problem; advice" (or "warning ...").
std::string FormatFinding(const Finding& finding);
int CountErrors(const std::vector<Finding>& findings);

// Random access to a host file of any size.
class FileBytes {
 public:
  FileBytes() = default;
  ~FileBytes();
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  bool Open(const std::string& path);
  uint64_t size() const { return size_; }
  // False when the range is not wholly inside the file or the read fails.
  bool Read(uint64_t position, void* out, size_t count) const;
  uint32_t Le32At(uint64_t position) const;  // 0 when out of range
  bool StartsWithMz() const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// The largest position the reader can address: its stream positions are 32-bit signed.
const uint64_t kReaderMaxPosition = 0x7FFFFFFF;

// The ZIP records that check and pack read: their signatures (little-endian 32-bit values) and
// the sizes of their fixed parts; the general-purpose flag that marks a name UTF-8.
const uint32_t kLocalHeader = 0x04034B50;
const uint32_t kCentralHeader = 0x02014B50;
const uint32_t kEndRecord = 0x06054B50;
const unsigned kEndRecordSize = 22;
const unsigned kCentralHeaderSize = 46;
const unsigned kLocalHeaderSize = 30;
const uint16_t kFlagUtf8 = 0x0800;

// Little-endian fields.
inline uint16_t Le16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// A central-directory entry as stored, with the fields the reader ignores.
struct RawEntry {
  std::string name;      // the bytes as stored (they may hold NULs)
  std::string readName;  // the name as the reader reads it (ZipNameLengthAsRead): every rule
                         // of check works on this one
  bool directory = false;  // the reader's directory flag (ZipStoredNameIsDirectory)
  uint16_t versionMadeBy = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint32_t localHeaderOffset = 0;  // relative to the archive's first byte
  std::string extra;               // the central header's extra field
  std::string localExtra;          // the local header's, read only when HasZip64Marker()

  bool IsDirectory() const { return directory; }
  bool IsCut() const { return readName.size() != name.size(); }
  // A size or the offset is 0xFFFFFFFF: its value may stand in a Zip64 extra field.
  bool HasZip64Marker() const {
    return compressedSize == 0xFFFFFFFFu || uncompressedSize == 0xFFFFFFFFu ||
           localHeaderOffset == 0xFFFFFFFFu;
  }
};

// The position of the end record nearest to the file's end, as the reader searches for it (back
// through the whole file, whatever stands behind the record); false when there is none.
bool FindEndRecord(const FileBytes& file, uint64_t* position);

// Reads the central directory of the archive at `archiveOffset` into `entries`, in directory
// order, as the reader locates it. False when it cannot (the reader then fails to open too).
bool ReadCentralDirectory(const FileBytes& file, uint64_t archiveOffset,
                          std::vector<RawEntry>* entries);

// Names why ZIP_OpenArchiveSfx failed with `status` on the archive at `archiveOffset` of `file`
// (`isPe`: the file is an installer, the offset the locator's). Always gives one error.
Finding ExplainOpenFailure(const FileBytes& file, uint64_t archiveOffset, bool isPe, int status);

// The end-record fields the reader ignores (disk numbers and entry counts), for an archive that
// opens and whose directory the reader read as `entriesRead` entries. The reader reads the
// directory at the recorded offset whatever these fields say, so they decide nothing by
// themselves: when they name other disks and `someUnreadable` (an entry's data does not read),
// the archive is the last part of a split or spanned set, an error ("split"); otherwise fields
// that disagree with the directory are a warning ("end-counts"): the archiver that wrote them is
// broken, though the device reads every entry.
void CheckEndRecord(const FileBytes& file, int entriesRead, bool someUnreadable,
                    std::vector<Finding>* findings);

// A stored name as reports show it: its NUL bytes written as "\x00", other bytes as they are.
std::string StoredNameShown(const std::string& stored);

// The entry rules the reader does not apply itself: encryption, compression methods, Zip64
// fields, and names that the device's code page reads otherwise than another tool does.
void CheckRawEntry(const RawEntry& entry, unsigned codePage, std::vector<Finding>* findings);

// The name of compression method `method` ("bzip2", "LZMA", ...), or "method <n>".
std::string MethodName(unsigned method);

// Entry-name bytes in code page `codePage` as UTF-8, for messages ('?' for bytes without
// meaning).
std::string NameAsDeviceReadsIt(const std::string& name, unsigned codePage);

// The text rules of setup.ini (what its reader ignores or reads otherwise than an author
// expects): the encoding (UTF-8 only; a Latin-1 or UTF-16 file is named), blanks around '=',
// values over 199 bytes, keys that are none of the fifteen, headers that almost open [Strings].
// The reader's own verdict on missing and repeated keys comes from CountSetupKeys.
void CheckSetupText(const std::string& bytes, std::vector<Finding>* findings);

// A text of the dialog and the control that shows it, with the control's size from template 103.
struct DialogText {
  std::string control;  // "caption", "heading 1004", "button 1000", ...
  std::string key;      // the setup key, or "" for a composed text (a location)
  std::u16string text;
  int widthUnits = 0;  // the control's width in dialog units (0: wraps, no limit)
  int lines = 1;       // lines the control has room for
};
// The texts the dialog shows for the fifteen setup strings `strings` and the location items
// `locations`, in the order the user sees them. False when template 103 cannot be read.
bool DialogTexts(const std::u16string (&strings)[15], const std::vector<std::u16string>& locations,
                 std::vector<DialogText>* texts);
// Average characters that fit a control: 4 dialog units are one average character.
int CharactersThatFit(const DialogText& text);
// A warning for each text likely wider than its control.
void CheckTextWidths(const std::vector<DialogText>& texts, std::vector<Finding>* findings);

// `s` with its ASCII letters in lower case (other bytes as they are).
std::string LowerAscii(std::string s);

}  // namespace pocketsfx

#endif
