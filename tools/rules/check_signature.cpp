// The installer's Authenticode signature, as check reports it: where the certificate table lies
// against the PE image and the package (what the reader then takes for the package), and whether
// the signature matches the file.
#include <algorithm>

#include "tools/rules/authenticode.h"
#include "tools/rules/check_signature.h"

namespace pocketsfx {

namespace {

// A signer places the certificate table at the next multiple of this many bytes.
const uint64_t kCertificateAlignment = 8;

}  // namespace

// The installer's Authenticode signature: the summary's facts, and the findings on where the
// certificate table lies. The locator never looks at the table (it is no section), and the
// reader takes the end record nearest to the file's end, searching back through the whole file,
// so the table's size never matters to the device; what matters is which bytes the reader then
// takes for the package:
//   - an end record inside the table, or behind it, is what the reader reads: an error (it reads
//     bytes the signature does not sign as a package, or none at all);
//   - a table between the image's end and the package (a stub signed before the package was
//     appended) is where the installer looks for the package: an error;
//   - other odd places (inside the image, over the package's end, past the file's end, bytes
//     behind the table) leave the device's read alone: warnings, as the signature is then
//     damaged or does not cover those bytes.
// `start.findings` are already in `findings`.
void CheckSignature(const FileBytes& bytes, const StartupResult& start, SignatureSummary* summary,
                    std::vector<Finding>* findings) {
  CertificateTable table;
  if (!ReadCertificateTable(bytes, &table) || !table.present) return;
  summary->present = true;
  summary->tableOffset = table.offset;
  summary->tableBytes = table.size;
  const uint64_t size = bytes.size();
  const uint64_t tableEnd = table.offset + table.size;
  const std::string where = "the certificate table (" + Range(table.offset, table.size) + ")";
  const std::string resign =
      "sign the finished installer again (pocketsfx sign) and change nothing afterwards";

  uint64_t endRecord = 0;
  bool haveEnd = FindEndRecord(bytes, &endRecord);
  bool placeError = false;
  if (size > kReaderMaxPosition && table.offset <= kReaderMaxPosition) {
    // The reader cannot take the file's size: the "too-large" line would blame the package.
    placeError = true;
    DropFindings("too-large", findings);
    findings->push_back(ErrorFinding(
        "signature-place", "installer",
        where + " takes the file to " + std::to_string(size) +
            " bytes, past the 2147483647 that the reader addresses: the installer cannot open "
            "its package; a certificate table of at most " +
            std::to_string(kReaderMaxPosition - table.offset) + " bytes fits",
        "sign with fewer certificates"));
  } else if (start.located && !start.archiveOpens && table.offset >= start.archiveOffset &&
      table.offset < start.archiveOffset + kCertificateAlignment && haveEnd &&
      tableEnd <= endRecord) {
    placeError = true;
    // The "gap" the reader meets is this table: one line says it.
    DropFindings("gap", findings);
    findings->push_back(ErrorFinding(
        "signature-place", "installer",
        where + " stands between the PE image and the package: the stub was signed before the "
                "package was appended, and the installer looks for the package at byte " +
            std::to_string(start.archiveOffset),
        "append the package to the unsigned stub (pocketsfx pack), then sign the installer "
        "(pocketsfx sign)"));
  } else if (haveEnd && endRecord >= table.offset && start.located) {
    placeError = true;
    findings->push_back(ErrorFinding(
        "signature-place", "installer",
        "the ZIP end record the reader finds (at byte " + std::to_string(endRecord) + ") lies " +
            (endRecord < tableEnd ? "inside " : "behind ") + where +
            ": the installer reads its package from bytes the signature does not sign",
        "append nothing after signing; pack and sign again"));
  }
  if (!placeError) {
    uint64_t packageEnd = 0;
    if (haveEnd) {
      uint8_t commentLength[2] = {0, 0};
      bytes.Read(endRecord + 20, commentLength, 2);
      packageEnd = endRecord + kZipEndRecordSize + Le16(commentLength);
    }
    std::string problem;
    if (start.located && table.offset < start.archiveOffset) {
      problem = where + " lies inside the PE image, which ends at byte " +
                std::to_string(start.archiveOffset);
    } else if (haveEnd && table.offset < packageEnd) {
      problem = where + " overlaps the package, which ends at byte " + std::to_string(packageEnd);
    } else if (tableEnd > size) {
      problem = where + " reaches past the file's end (" + std::to_string(size) +
                " bytes): the file is cut short";
    } else if (tableEnd < size) {
      problem = std::to_string(size - tableEnd) + " bytes follow " + where +
                ": they were added after signing, and the signature does not cover them";
    }
    if (!problem.empty()) {
      findings->push_back(WarningFinding("signature-place", "installer",
                                         problem + "; the device still reads the package", resign));
    }
  }

  Authenticode signature = ReadAuthenticode(bytes, table);
  summary->signer = signature.signer;
  summary->digest = signature.digest;
  summary->match = signature.matches    ? SignatureSummary::kMatches
                   : signature.readable ? SignatureSummary::kDoesNotMatch
                                        : SignatureSummary::kNotVerified;
  summary->matchNote = signature.why;
  if (!signature.matches) {
    findings->push_back(WarningFinding(
        "signature", "installer",
        (signature.readable ? "the Authenticode signature no longer matches the file ("
                            : "the Authenticode signature cannot be read (") +
            signature.why +
            "): the device's loader treats the installer as unsigned, or refuses it",
        resign));
  }
}

}  // namespace pocketsfx
