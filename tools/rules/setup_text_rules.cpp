// The setup.ini text rules, in the order the reader meets the file: its encoding and NUL bytes,
// its byte-order mark, its UTF-8, then each line of [Strings] as the reader cuts and reads it.
#include "tools/rules/setup_text_rules.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "installer/setup_file.h"
#include "installer/setup_strings.h"
#include "platform/platform.h"
#include "tools/rules/text.h"

namespace pocketsfx {

namespace {

const char kSetupFile[] = "setup.ini";

std::string Hex(unsigned value) {
  char text[16];
  snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

std::string TrimBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

int KeyIndex(const std::string& key) {
  for (int32_t i = 0; i < SetupStringCount; ++i) {
    if (key == SetupKeyName(i)) return i;
  }
  return -1;
}

int KeyIndexIgnoringCase(const std::string& key) {
  for (int32_t i = 0; i < SetupStringCount; ++i) {
    if (LowerAscii(key) == LowerAscii(SetupKeyName(i))) return i;
  }
  return -1;
}

// The text the reader reads from `bytes`: all of it up to the first NUL. False when the file is
// UTF-16 (with or without a byte-order mark), which is named and ends the checks; a NUL in a
// file that is not UTF-16 is named too.
bool SetupTextRead(const std::string& bytes, std::string* text, std::vector<Finding>* findings) {
  const std::string file = kSetupFile;
  if (bytes.size() >= 2 && ((uint8_t)bytes[0] == 0xFF && (uint8_t)bytes[1] == 0xFE)) {
    findings->push_back(
        ErrorFinding("setup-encoding", file,
                     "the file is UTF-16 (little-endian, with a byte-order mark); the "
                     "installer reads UTF-8 only",
                     "save it as UTF-8 without a byte-order mark"));
    return false;
  }
  if (bytes.size() >= 2 && ((uint8_t)bytes[0] == 0xFE && (uint8_t)bytes[1] == 0xFF)) {
    findings->push_back(ErrorFinding("setup-encoding", file,
                                     "the file is UTF-16 (big-endian, with a byte-order mark); the "
                                     "installer reads UTF-8 only",
                                     "save it as UTF-8 without a byte-order mark"));
    return false;
  }
  size_t nul = bytes.find('\0');
  *text = bytes.substr(0, nul);
  if (nul != std::string::npos) {
    size_t zeros = (size_t)std::count(bytes.begin(), bytes.end(), '\0');
    if (zeros * 3 >= bytes.size()) {
      findings->push_back(ErrorFinding("setup-encoding", file,
                                       "the file looks like UTF-16 without a byte-order mark; the "
                                       "installer reads UTF-8 only",
                                       "save it as UTF-8"));
      return false;
    }
    findings->push_back(
        ErrorFinding("setup-nul", file,
                     "a NUL byte at offset " + std::to_string(nul) +
                         " ends the text: the installer ignores everything after it",
                     "remove the NUL byte"));
  }
  return true;
}

// Whether `text` begins with a UTF-8 byte-order mark, named when it does: a warning, or an error
// when the first line is a header (the mark keeps it from opening its section).
bool CheckSetupBom(const std::string& text, std::vector<Finding>* findings) {
  bool bom = text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0;
  if (!bom) return false;
  size_t lineEnd = text.find_first_of("\r\n");
  std::string firstLine =
      TrimBlanks(text.substr(3, lineEnd == std::string::npos ? std::string::npos : lineEnd - 3));
  bool header = !firstLine.empty() && firstLine[0] == '[';
  Finding f = WarningFinding("setup-bom", kSetupFile,
                             "the file begins with a UTF-8 byte-order mark, which the installer "
                             "reads as part of the first line",
                             "save it without the byte-order mark");
  if (header) {
    f.severity = Finding::kError;
    f.problem += ": the header on that line does not open its section";
  }
  findings->push_back(f);
  return true;
}

// An error when `text` is not UTF-8: it names the first line that is not, its key when that line
// holds one of the fifteen, and what the offending byte is in Latin-1.
void CheckSetupUtf8(const std::string& text, std::vector<Finding>* findings) {
  const std::string file = kSetupFile;
  std::u16string ignored;
  if (FromUtf8(text, &ignored)) return;
  size_t pos = 0, next = 0;
  const unsigned char* b = (const unsigned char*)text.data();
  uint32_t c;
  while (next < text.size() && DecodeUtf8(b, text.size(), &next, &c)) pos = next;
  size_t lineStart = text.find_last_of("\r\n", pos) == std::string::npos
                         ? 0
                         : text.find_last_of("\r\n", pos) + 1;
  size_t lineEnd = text.find_first_of("\r\n", pos);
  std::string line = text.substr(
      lineStart, lineEnd == std::string::npos ? std::string::npos : lineEnd - lineStart);
  std::string key = TrimBlanks(line.substr(0, line.find('=')));
  std::u16string latin1(1, (char16_t)b[pos]);
  findings->push_back(ErrorFinding(
      "setup-encoding", key.empty() || KeyIndex(key) < 0 ? file : file + ": " + key,
      "the file is not UTF-8: byte " + Hex(b[pos]) + " ('" + Utf8(latin1) +
          "' in Latin-1) reads as no character; it looks like Latin-1 (ISO 8859-1) or "
          "Windows-1252",
      "save it as UTF-8"));
}

// A header line `rest` (from its '['; `line` is the whole line, number `lineNumber`): whether it
// opens [Strings] as the reader decides, and an error for one that only almost does.
bool CheckSetupHeader(const std::string& rest, const std::string& line, int lineNumber,
                      std::vector<Finding>* findings) {
  std::string inner = rest.substr(1);
  size_t close = inner.find(']');
  bool open = inner == "Strings" || (close == 7 && inner.compare(0, 7, "Strings") == 0 &&
                                     TrimBlanks(inner.substr(8)).empty());
  std::string name = TrimBlanks(inner.substr(0, close));
  if (!open && LowerAscii(name) == "strings") {
    findings->push_back(
        ErrorFinding("setup-header", kSetupFile,
                     "line " + std::to_string(lineNumber) + " '" + TrimBlanks(line) +
                         "' does not open the [Strings] section",
                     "write exactly [Strings] on a line of its own (nothing after "
                     "the bracket, not even a comment)"));
  }
  return open;
}

// A line `rest` of [Strings] (from its first non-blank), number `lineNumber`: a line without
// '=', a key that is none of the fifteen, blanks around '=', a value longer than a slot holds.
void CheckSetupEntry(const std::string& rest, int lineNumber, std::vector<Finding>* findings) {
  const std::string file = kSetupFile;
  size_t equals = rest.find('=');
  if (equals == std::string::npos) {
    findings->push_back(ErrorFinding("setup-syntax", file,
                                     "line " + std::to_string(lineNumber) + " '" +
                                         TrimBlanks(rest) +
                                         "' in [Strings] has no '=': the installer ignores it",
                                     "write Key=Value"));
    return;
  }
  std::string key = rest.substr(0, equals);
  std::string value = rest.substr(equals + 1);
  std::string bare = TrimBlanks(key);
  int index = KeyIndex(bare);
  if (index < 0) {
    int near = KeyIndexIgnoringCase(bare);
    findings->push_back(ErrorFinding(
        "setup-unknown-key", file + ": " + bare,
        "'" + bare + "' is not one of the fifteen keys; the installer ignores it",
        near >= 0 ? std::string("write ") + SetupKeyName(near) + " (keys are case-sensitive)"
                  : std::string("remove it, or use one of the keys pocketsfx template lists")));
    return;
  }
  std::string subject = file + ": " + bare;
  if (key != bare) {
    findings->push_back(ErrorFinding(
        "setup-blank", subject,
        "a blank stands before '=': the installer reads '" + key + "' as another key",
        "write " + bare + "=... without blanks"));
    return;
  }
  if (!value.empty() && (value[0] == ' ' || value[0] == '\t')) {
    findings->push_back(
        ErrorFinding("setup-blank", subject,
                     "a blank stands after '=': the installer keeps it as part of the "
                     "text",
                     "write " + bare + "=" + TrimBlanks(value)));
  }
  if (value.size() > (size_t)SetupSlotSize - 1) {
    findings->push_back(ErrorFinding("setup-long-value", subject,
                                     "the value is " + std::to_string(value.size()) +
                                         " bytes; the installer keeps its first 199",
                                     "shorten it to 199 bytes of UTF-8 at most"));
  }
}

// The lines of `text` from `start` (past a byte-order mark), cut as the reader cuts them: any run
// of CR and LF ends a line; comments (# and ;) and blank lines are skipped, headers open and
// close [Strings], and only the lines inside it are read as keys.
void CheckSetupLines(const std::string& text, size_t start, std::vector<Finding>* findings) {
  bool open = false;
  size_t p = start;
  int lineNumber = 0;
  while (p < text.size()) {
    size_t e = text.find_first_of("\r\n", p);
    if (e == std::string::npos) e = text.size();
    std::string line = text.substr(p, e - p);
    ++lineNumber;
    p = text.find_first_not_of("\r\n", e);
    if (p == std::string::npos) p = text.size();
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    size_t s = line.find_first_not_of(" \t");
    if (s == std::string::npos) continue;
    std::string rest = line.substr(s);
    if (rest[0] == '[') {
      open = CheckSetupHeader(rest, line, lineNumber, findings);
      continue;
    }
    if (open) CheckSetupEntry(rest, lineNumber, findings);
  }
}

}  // namespace

void CheckSetupText(const std::string& bytes, std::vector<Finding>* findings) {
  std::string text;
  if (!SetupTextRead(bytes, &text, findings)) return;
  bool bom = CheckSetupBom(text, findings);
  CheckSetupUtf8(text, findings);
  CheckSetupLines(text, bom ? 3 : 0, findings);
}

}  // namespace pocketsfx
