// check: CheckPackageBytes, which takes the steps of check_steps.h in order, the summary's lines,
// and the report's texts made UTF-8.
#include "tools/rules/check.h"

#include <algorithm>

#include "installer/extractor.h"
#include "installer/setup_strings.h"
#include "platform/host/codepage.h"
#include "platform/host/device.h"
#include "platform/platform.h"
#include "tools/support/files.h"
#include "tools/support/text.h"
#include "tools/support/zip_status.h"
#include "tools/rules/authenticode.h"
#include "tools/rules/check_application.h"
#include "tools/rules/check_entries.h"
#include "tools/rules/check_signature.h"
#include "tools/rules/check_steps.h"
#include "tools/rules/program_rules.h"
#include "tools/rules/startup_diagnosis.h"
#include "ziparchive/ziparchive.h"

namespace pocketsfx {

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Pad(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// Reading: opens the file and runs the installer's start-up on it; the summary's first facts.
// False when the file cannot be read (the report then holds that error alone).
bool ReadPackage(PackageCheck& c) {
  std::vector<Finding>& findings = c.report.findings;
  if (!c.bytes.Open(c.path)) {
    findings.push_back(ErrorFinding("open", c.path, "the file cannot be read", "check its path"));
    c.report.readerErrorLine = ZipStatusLine(FileError);
    return false;
  }
  c.start = RunStartup(c.path, -1);
  CheckSummary& summary = c.report.summary;
  summary.fileRead = true;
  summary.file = c.path;
  summary.fileBytes = c.bytes.size();
  summary.installer = c.start.isPe;
  summary.archiveOffset = c.start.archiveOffset;
  return true;
}

// Program: for an installer, whether the locator finds the PE image whole, and which program
// stands in front of the package.
void CheckInstallerImage(PackageCheck& c) {
  std::vector<Finding>& findings = c.report.findings;
  const StartupResult& start = c.start;
  CheckSummary& summary = c.report.summary;
  const CheckOptions& options = c.options;
  const FileBytes& bytes = c.bytes;
  if (start.isPe) {
    std::string shown = QuotedMessages(start.locatorMessages);
    if (!start.located) {
      findings.push_back(
          ErrorFinding("pe", "installer",
                       "the PE image is not found" +
                           (shown.empty() ? std::string() : ": the installer shows " + shown) +
                           " and reads its archive at offset 0",
                       "append the package to the pocketsfx stub (pocketsfx pack)"));
    } else if (!start.locatorMessages.empty()) {
      findings.push_back(ErrorFinding("pe-headers", "installer",
                                      "the PE headers are cut short: the installer shows " +
                                          std::to_string(start.locatorMessages.size()) +
                                          " message boxes at start-up (" + shown + ")",
                                      "use the stub unchanged (pocketsfx pack)"));
    }
    if (start.located) {
      std::vector<KnownStub> stubs;
      std::string unused;
      KnownStubs(options.stub, &stubs, &unused);
      summary.program = IdentifyProgram(bytes, true, start.archiveOffset, stubs);
      ProgramFindings(summary.program, &findings);
    }
  }
}

// Size: a file past what the reader addresses; the start-up's own findings; the signature.
void CheckSizeAndSignature(PackageCheck& c) {
  std::vector<Finding>& findings = c.report.findings;
  const StartupResult& start = c.start;
  const FileBytes& bytes = c.bytes;
  if (bytes.size() > kReaderMaxPosition) {
    findings.push_back(
        ErrorFinding("too-large", "archive",
                     "the file is " + std::to_string(bytes.size()) +
                         " bytes; the reader addresses positions up to 2147483647 (2 GiB)",
                     "make the package smaller"));
  }
  findings.insert(findings.end(), start.findings.begin(), start.findings.end());
  if (start.isPe) CheckSignature(bytes, start, &c.report.summary.signature, &findings);
}

// The summary of the entries: their counts and sizes, and the room left for card names.
void SummarizeEntries(PackageCheck& c) {
  CheckSummary& summary = c.report.summary;
  summary.entriesRead = true;
  summary.entries = (int)c.names.size();
  summary.files = c.files;
  summary.folders = c.folders;
  summary.packedBytes = c.packed;
  summary.installedBytes = c.installed;
  if (!c.longestName.empty()) {
    // The longest card name that still places the longest entry within 259 bytes.
    int margin = -1;
    for (int length = 0; length < (int)kNarrowPathBytes; ++length) {
      std::string root = "\\" + std::string((size_t)length, 'x') + c.programFolder;
      char destination[kNarrowPathBytes];
      if (!ComposeEntryDestination(root.c_str(), c.longestName.c_str(), destination)) break;
      margin = length;
    }
    summary.cardNameRoom = margin;
    summary.longestEntry = Shown(c.longestName, c.cp);
    summary.longestEntryBytes = c.longest;
  }
}

// The report, its subjects still the bytes of the package (entry names in the device's code
// page): the rules match findings by them.
CheckReport CheckPackageBytes(const std::string& path, const CheckOptions& options) {
  PackageCheck c(path, options);
  if (!ReadPackage(c)) return c.report;
  CheckInstallerImage(c);
  CheckSizeAndSignature(c);
  if (!c.start.archiveOpens) {
    c.report.readerErrorLine = c.start.errorLine;
    return c.report;
  }
  CheckStoredEntries(c);
  ComposePlacementFolders(c);
  CheckEntryNames(c);
  CheckEntryData(c);
  SummarizeEntries(c);
  CheckEntryLayout(c);
  if (c.start.setupExtracted) CheckSetupText(c.start.setupBytes, &c.report.findings);
  if (!c.start.setupLoaded) return c.report;
  CheckApplicationFolder(c);
  CheckLocations(c);
  CheckDialogTexts(c);
  return c.report;
}

}  // namespace

std::vector<std::string> SummaryLines(const CheckSummary& s) {
  std::vector<std::string> lines;
  if (!s.fileRead) return lines;
  lines.push_back("file: " + s.file + " (" + std::to_string(s.fileBytes) + " bytes)");
  if (s.installer) {
    lines.push_back("installer: the archive begins at offset " + std::to_string(s.archiveOffset) +
                    ", where the PE image ends");
    lines.push_back("program: " + DescribeProgram(s.program));
    const SignatureSummary& sig = s.signature;
    if (!sig.present) {
      lines.push_back("signature: none");
    } else {
      std::string match = sig.match == SignatureSummary::kMatches ? "matches the file"
                          : sig.match == SignatureSummary::kDoesNotMatch
                              ? "does NOT match the file (" + sig.matchNote + ")"
                              : "not verified (" + sig.matchNote + ")";
      lines.push_back("signature: Authenticode" +
                      (sig.digest.empty() ? std::string() : " " + sig.digest) + ", signed by " +
                      (sig.signer.empty() ? std::string("(unreadable)") : sig.signer) + "; " +
                      match + "; certificate table " + Range(sig.tableOffset, sig.tableBytes));
    }
  } else {
    lines.push_back(
        "package: a plain ZIP archive, read at offset 0 (an installer is "
        "the pocketsfx stub with it appended)");
    lines.push_back("program: " + DescribeProgram(s.program));
  }
  if (!s.entriesRead) return lines;
  lines.push_back("entries: " + std::to_string(s.entries) + " (" + std::to_string(s.files) +
                  " files, " + std::to_string(s.folders) + " folders)");
  lines.push_back("size: " + std::to_string(s.packedBytes) + " bytes packed, " +
                  std::to_string(s.installedBytes) + " bytes installed");
  if (s.cardNameRoom >= 0) {
    lines.push_back("room for storage-card names: " + std::to_string(s.cardNameRoom) +
                    " bytes (the longest entry name, " + s.longestEntry + ", is " +
                    std::to_string(s.longestEntryBytes) + " bytes)");
  }
  if (!s.applicationFolders.empty()) {
    std::string folders;
    for (const std::string& f : s.applicationFolders) folders += (folders.empty() ? "" : ", ") + f;
    lines.push_back("application folder: " + folders);
  }
  if (s.dialogTextsRead) {
    lines.push_back("texts, where the user sees them:");
    for (const SummaryText& t : s.dialogTexts) {
      std::string room = t.charactersFit >= 0
                             ? " (about " + std::to_string(t.charactersFit) + " characters fit)"
                             : "";
      lines.push_back("  " + Pad(t.control, 13) + Pad(t.key.empty() ? "(location)" : t.key, 23) +
                      Quoted(t.text) + room);
    }
  }
  if (s.setupLoaded) {
    lines.push_back(
        "texts that travel with the application (the installer loads them "
        "and shows none):");
    for (const SummaryKeyText& t : s.applicationTexts) {
      lines.push_back("  " + Pad(t.key, 36) + Quoted(t.text));
    }
  }
  return lines;
}

CheckReport CheckPackageFile(const std::string& path, const CheckOptions& options) {
  CheckReport report = CheckPackageBytes(path, options);
  // Every text of the report is UTF-8. A problem or advice may quote bytes of the package as
  // they stand (a line of a Latin-1 setup.ini, a Unicode path field): a byte that is not UTF-8
  // shows as U+FFFD.
  for (Finding& f : report.findings) {
    f.subject = Shown(f.subject, options.codePage);
    for (std::string* text : {&f.problem, &f.advice}) {
      if (IsUtf8(*text)) continue;
      std::u16string decoded;
      FromUtf8(*text, &decoded);
      *text = Utf8(decoded);
    }
  }
  return report;
}

}  // namespace pocketsfx
