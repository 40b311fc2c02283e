// The JSON form of check's report, written with nlohmann-json from the same CheckSummary and
// findings that the text report prints.
#include "tools/check_json.h"
#include "tools/support/files.h"

#include <nlohmann/json.hpp>

namespace pocketsfx {

namespace {

using json = nlohmann::ordered_json;

// A value that does not apply is null rather than left out, so that every member is always
// there.
json SummaryJson(const CheckSummary& s) {
  json out;
  out["file"] = s.file;
  out["file_bytes"] = s.fileBytes;
  out["kind"] = s.installer ? "installer" : "package";
  out["archive_offset"] = s.archiveOffset;

  json program = nullptr;
  if (s.program.kind != ProgramPart::kNone) {
    bool known = s.program.kind == ProgramPart::kKnown;
    json build = nullptr;
    // Only a shipped stub has a build to report; a known one that is not shipped keeps null.
    if (known && s.program.shipped) {
      build = s.program.build == StubBuild::kDevice ? "device" : "desktop";
    }
    // A braced list of pairs that each begin with a string becomes a JSON object. The json(...)
    // wrappers give both branches of a conditional the same type.
    program = {{"known", known},
               {"name", known ? json(s.program.name) : json(nullptr)},
               {"build", build},
               {"bytes", s.program.size},
               {"sha256", s.program.sha256.empty() ? json(nullptr) : json(s.program.sha256)}};
  }
  out["program"] = program;

  const SignatureSummary& sig = s.signature;
  json signature = nullptr;
  // A plain package has null for the whole signature, while an unsigned installer has an object
  // whose "present" is false.
  if (s.installer) {
    signature = json::object();
    signature["present"] = sig.present;
    signature["table_offset"] = sig.present ? json(sig.tableOffset) : json(nullptr);
    signature["table_bytes"] = sig.present ? json(sig.tableBytes) : json(nullptr);
    signature["signer"] = sig.present && !sig.signer.empty() ? json(sig.signer) : json(nullptr);
    signature["digest"] = sig.present && !sig.digest.empty() ? json(sig.digest) : json(nullptr);
    // Three outcomes: null when there is no signature or it was not verified, otherwise true or
    // false. A script must not read null as a mismatch.
    signature["matches"] = !sig.present || sig.match == SignatureSummary::kNotVerified
                               ? json(nullptr)
                               : json(sig.match == SignatureSummary::kMatches);
    signature["note"] = sig.matchNote.empty() ? json(nullptr) : json(sig.matchNote);
  }
  out["signature"] = signature;

  json entries = nullptr;
  // When the entries were not read, the whole object is null, so unread counts cannot be mistaken
  // for zeros.
  if (s.entriesRead) {
    entries = {{"total", s.entries},
               {"files", s.files},
               {"folders", s.folders},
               {"packed_bytes", s.packedBytes},
               {"installed_bytes", s.installedBytes}};
  }
  out["entries"] = entries;
  json room = nullptr;
  // A negative room means that the value does not apply. Zero is a real result and is written.
  if (s.cardNameRoom >= 0) {
    room = {{"bytes", s.cardNameRoom},
            {"longest_entry", s.longestEntry},
            {"longest_entry_bytes", s.longestEntryBytes}};
  }
  out["card_name_room"] = room;
  out["application_folders"] = s.applicationFolders;
  json texts = nullptr;
  if (s.dialogTextsRead) {
    // Once the texts were read, having none gives an empty array, which differs from the null for
    // texts not read.
    texts = json::array();
    for (const SummaryText& t : s.dialogTexts) {
      texts.push_back({{"control", t.control},
                       {"key", t.key.empty() ? json(nullptr) : json(t.key)},
                       {"text", t.text},
                       {"characters_fit", t.charactersFit >= 0 ? json(t.charactersFit)
                                                               : json(nullptr)}});
    }
  }
  out["dialog_texts"] = texts;
  json travel = nullptr;
  // Follows the same distinction: null when the setup was not loaded, an empty array when it holds
  // no such texts.
  if (s.setupLoaded) {
    travel = json::array();
    for (const SummaryKeyText& t : s.applicationTexts) {
      travel.push_back({{"key", t.key}, {"text", t.text}});
    }
  }
  out["application_texts"] = travel;
  return out;
}

}  // namespace

// Builds the document in the order its members are assigned, which ordered_json keeps in the
// output.
std::string CheckReportJson(const CheckReport& report) {
  json doc = json::object();
  doc["schema"] = kCheckJsonSchema;
  doc["format_version"] = kCheckJsonVersion;
  // A file that could not be read has a null summary, but its findings and reader error are still
  // written.
  doc["summary"] = report.summary.fileRead ? SummaryJson(report.summary) : json(nullptr);
  json findings = json::array();
  int errors = 0;
  for (const Finding& f : report.findings) {
    // Any severity other than kError is written and counted as a warning.
    bool error = f.severity == Finding::kError;
    errors += error ? 1 : 0;
    findings.push_back({{"rule", f.rule},
                        {"severity", error ? "error" : "warning"},
                        {"subject", f.subject},
                        {"problem", f.problem},
                        {"advice", f.advice}});
  }
  doc["findings"] = findings;
  doc["errors"] = errors;
  // Taken as the remainder, so both counts always add up to the number of findings: 5 findings
  // with 2 errors leave 3 warnings.
  doc["warnings"] = (int)report.findings.size() - errors;
  // "error: Corrupt (-4)" without its "error: ".
  const std::string& line = report.readerErrorLine;
  const std::string prefix = "error: ";
  // An empty line becomes null, and a line without the prefix is kept whole. compare accepts a
  // line shorter than the prefix and simply finds it different.
  doc["reader_error"] = line.empty() ? json(nullptr)
                        : line.compare(0, prefix.size(), prefix) == 0
                            ? json(line.substr(prefix.size()))
                            : json(line);
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace pocketsfx
