// The check of an installer or a plain package ZIP, read exactly as the device reads it: the
// locator, ZIP_OpenArchiveSfx at the located offset, the reader's enumeration and test, the
// setup reader; then every rule of the installer (entry-name safety, path lengths, AppShortName)
// through the installer's own functions, and the PC-only rules of package_rules.h. `check`
// prints the report; `pack` refuses a package whose report holds an error.
#ifndef POCKETSFX_TOOLS_CHECK_H
#define POCKETSFX_TOOLS_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/device.h"
#include "tools/rules/package_rules.h"
#include "tools/rules/stub_identity.h"

namespace pocketsfx {

struct CheckOptions {
  unsigned codePage = 1252;                        // the device's ANSI code page
  std::vector<std::string> cards{"Storage Card"};  // storage-card folder names to fit paths below
  std::string stub;  // a stub the author names as known (--stub), beside the shipped one
  // How the device takes file names (a device profile's rules): the characters it refuses, its
  // trailing dots and blanks, its case folding.
  device::NameRules names = device::DefaultNameRules();
  // The device's program-files and Start-menu programs folders (UTF-8), for the lengths of the
  // paths below them; empty: the installer's fallback texts, which these are by default.
  std::string programFolder = hostdev::ToUtf8(device::kProgramFilesFolder);
  std::string programsFolder = hostdev::ToUtf8(device::kProgramsFolder);
};

// A text of the dialog, where the user sees it.
struct SummaryText {
  std::string control;     // "caption", "heading 1004", "button 1000", ...
  std::string key;         // the setup key, or "" for a composed text (a location)
  std::string text;        // UTF-8
  int charactersFit = -1;  // about how many average characters fit; -1: the control wraps
};

// A setup text that travels with the application (the installer loads it and shows none).
struct SummaryKeyText {
  std::string key;
  std::string text;  // UTF-8
};

// The Authenticode signature of an installer: the certificate table that PE data directory 4
// names (a file offset and a size).
struct SignatureSummary {
  enum Match { kNotVerified, kMatches, kDoesNotMatch };
  bool present = false;
  uint64_t tableOffset = 0;
  uint64_t tableBytes = 0;
  std::string signer;      // the signer's subject ("CN = ..., O = ..."); "" when unreadable
  std::string digest;      // the digest algorithm of the signature ("SHA-1", "SHA-256", ...)
  Match match = kNotVerified;
  std::string matchNote;   // why it does not match, or why it could not be verified
};

// The facts the summary states. The text report and the JSON document are both rendered from
// these fields; a field that does not apply keeps its default.
struct CheckSummary {
  bool fileRead = false;  // the file could be opened; nothing else is set otherwise
  std::string file;       // the path as given
  uint64_t fileBytes = 0;
  bool installer = false;      // the file begins with MZ: an installer, else a plain package
  uint32_t archiveOffset = 0;  // where the reader opens the archive
  ProgramPart program;         // the program in front of the package (kNone for a plain ZIP,
                               // and for an installer whose PE image is not found)
  SignatureSummary signature;  // installers only
  bool entriesRead = false;    // the archive opened: the counts below are set
  int entries = 0, files = 0, folders = 0;
  uint64_t packedBytes = 0, installedBytes = 0;
  int cardNameRoom = -1;        // bytes left for a storage-card name; -1 without a file entry
  std::string longestEntry;     // the longest entry name (UTF-8), which sets cardNameRoom
  size_t longestEntryBytes = 0;
  std::vector<std::string> applicationFolders;  // the default location, then each card's
  bool dialogTextsRead = false;
  std::vector<SummaryText> dialogTexts;          // in the order the user sees them
  bool setupLoaded = false;
  std::vector<SummaryKeyText> applicationTexts;  // when setupLoaded
};

// The summary as the text report prints it, one line each.
std::vector<std::string> SummaryLines(const CheckSummary& summary);

struct CheckReport {
  CheckSummary summary;
  std::vector<Finding> findings;     // every problem, in the order met
  std::string readerErrorLine;       // "error: <Status> (<n>)" when the archive does not open
};

CheckReport CheckPackageFile(const std::string& path, const CheckOptions& options);

}  // namespace pocketsfx

#endif
