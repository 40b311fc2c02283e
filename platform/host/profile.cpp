// The device profile reader and writer (profile.h; the format in docs/device-profile.md).
//
// One pass over the lines: the text checks (size, UTF-8, control characters) come first for the
// line at hand, then its syntax (header, section, key = value, comment), then the value by the
// key's own rule. A section is checked for its required keys when the next one begins or the
// file ends, so that a file cut short names the line where it ends and what it still lacks.
#include "platform/host/profile.h"

#include <stdio.h>

#include <map>
#include <set>

#include "platform/host/codepage.h"
#include "platform/host/host_internal.h"

namespace device {

namespace {

// The longest line the reader takes, and the longest folder and card name (UTF-16 units).
const size_t kMaxLineBytes = 4096;
const size_t kMaxFolderUnits = 259;
const size_t kMaxCardUnits = 255;
// Bounds of the numbers.
const unsigned long kMaxScreenPixels = 65535;
const unsigned long kMaxDpi = 10000;
// Upper bound for both max-name and max-path, in UTF-16 units.
const unsigned long kMaxNameLimit = 32767;

// One key of a section. A repeating key skips the duplicate test in Reader::Key, so Reader::Value
// must find its duplicates itself.
struct KeyRule {
  const char* name;
  bool repeats;   // card, card-free, char
  bool required;  // must appear (once) in its section
};

struct SectionRule {
  const char* name;
  std::vector<KeyRule> keys;
};

// The table that drives the reader, built on the first call and kept for the life of the program.
// Its order decides which missing key or section is reported first. A new key here also needs its
// own branch in Reader::Value, whose last branches take whatever key is left (an extra [screen]
// number would be stored as the dpi), and its line in WriteProfile.
const std::vector<SectionRule>& Sections() {
  static const std::vector<SectionRule> sections = {
      {"system",
       {{"os-version", false, true},
        {"platform", false, true},
        {"oem", false, true},
        {"ansi-codepage", false, true},
        {"oem-codepage", false, true}}},
      {"screen",
       {{"width", false, true},
        {"height", false, true},
        {"dpi", false, true},
        {"orientation", false, true}}},
      {"folders",
       {{"program-files", false, true}, {"programs", false, true}, {"temp", false, true}}},
      {"cards", {{"card", true, false}, {"card-free", true, false}}},
      {"services", {{"aygshell", false, true}, {"note_prj", false, true}}},
      {"names",
       {{"char", true, false},
        {"trailing-dot", false, true},
        {"trailing-blank", false, true},
        {"folder-trailing-dot", false, true},
        {"case-ascii", false, true},
        {"case-latin1", false, true},
        {"case-greek", false, true},
        {"max-name", false, true},
        {"max-path", false, true}}},
  };
  return sections;
}

// Returns a pointer into the static table, so it stays valid and Reader can hold it as the current
// section. The match is exact, case included.
const SectionRule* FindSection(const std::string& name) {
  for (const SectionRule& s : Sections()) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

const KeyRule* FindKey(const SectionRule& section, const std::string& name) {
  for (const KeyRule& k : section.keys) {
    if (name == k.name) return &k;
  }
  return nullptr;
}

// The prefix of error messages; ReadProfile counts lines from 1.
std::string Line(size_t number) { return "line " + std::to_string(number) + ": "; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Strips spaces and tabs only; a string of nothing but blanks gives an empty one.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// A value without its comment: a '#' at its start or after a blank begins one.
std::string ValueOf(const std::string& raw) {
  std::string v = raw;
  // A '#' directly after another character belongs to the value: "Storage#2 # main" is cut at the
  // second '#', and Trim then leaves "Storage#2".
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '#' && (i == 0 || IsBlank(v[i - 1]))) {
      v.resize(i);
      break;
    }
  }
  return Trim(v);
}

// Quotes a value for a message, cut to 60 bytes since a line may have up to 4096.
std::string Shown(const std::string& value) {
  std::string s = value.size() > 60 ? value.substr(0, 60) + "..." : value;
  return "'" + s + "'";
}

// A decimal number from `low` to `high`, digits only.
bool Number(const std::string& v, unsigned long long low, unsigned long long high,
            unsigned long long* out) {
  // Twenty digits are enough for the largest 64-bit number, 18446744073709551615. Leading zeros
  // are allowed within that length.
  if (v.empty() || v.size() > 20) return false;
  unsigned long long n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    // Tests before multiplying, so n neither passes high nor wraps, even with high at the 64-bit
    // maximum. With high 65535 and "65536", n is 6553 at the last digit and (65535 - 6) / 10 is
    // 6552, so it is refused; a last digit of 5 gives 6553 and passes. The subtraction is
    // unsigned, so high must be at least 9.
    if (n > (high - (unsigned)(c - '0')) / 10) return false;  // beyond high
    n = n * 10 + (unsigned)(c - '0');
  }
  if (n < low) return false;
  *out = n;
  return true;
}

// Reads the run of digits at *at and leaves *at on the first character after it, where OsVersion
// looks for the dot. An empty run fails, and so does one of more than ten digits, the length of
// 4294967295.
bool NumberPart(const std::string& v, size_t* at, unsigned long long* out) {
  size_t b = *at;
  while (*at < v.size() && v[*at] >= '0' && v[*at] <= '9') ++*at;
  return *at > b && *at - b <= 10 && Number(v.substr(b, *at - b), 0, 0xFFFFFFFFull, out);
}

// major.minor.build
bool OsVersion(const std::string& v) {
  size_t at = 0;
  unsigned long long n = 0;
  // For "5.2.21139" the parts end at 1, 3 and 9; from the second part on, a dot must be stepped
  // over first.
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      if (at >= v.size() || v[at] != '.') return false;
      ++at;
    }
    if (!NumberPart(v, &at, &n)) return false;
  }
  // Anything left after the third part, such as a fourth number, makes the version invalid.
  return at == v.size();
}

// Length in UTF-16 units, the measure of the name limits: a character above U+FFFF counts as two,
// whatever its length in UTF-8.
size_t Units(const std::string& utf8) { return hostdev::ToUtf16(utf8.c_str()).size(); }

// A device folder: empty, or an absolute path ("\..." or a drive "X:\..."), no '/', no control
// character, no empty name inside.
bool FolderValue(const std::string& v, std::string* why) {
  // An empty value means that the device reports no such folder; DescribeProfile shows it as
  // "(none)", and ApplyProfile puts a default in place of an empty temp.
  if (v.empty()) return true;
  std::string rest = v;
  // The drive is taken off a copy, so that one set of checks serves both forms. "C:Temp" then
  // fails below, as "Temp" does not begin with a backslash.
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    rest = rest.substr(2);
  }
  if (rest.empty() || rest[0] != '\\') {
    *why = "is not a device path (it begins with a backslash, or a drive letter and one)";
    return false;
  }
  if (rest.find('/') != std::string::npos) {
    *why = "holds a '/': device paths are written with backslashes";
    return false;
  }
  // One closing backslash is allowed and left out of the checks; the root "\" itself stays as it
  // is.
  std::string inner = rest.size() > 1 && rest.back() == '\\' ? rest.substr(0, rest.size() - 1)
                                                             : rest;
  if (inner.find("\\\\") != std::string::npos) {
    *why = "holds an empty folder name";
    return false;
  }
  // A device reports its folders as they are: a "." or ".." among the names is no such report.
  for (size_t at = 0; at < inner.size();) {
    // Each pass starts with `at` on a backslash. In "\Windows\Temp" the first has at 0 and end 8
    // and gives "Windows", the second starts at 8 and gives "Temp". The root gives one empty name,
    // which passes.
    size_t end = inner.find('\\', at + 1);
    if (end == std::string::npos) end = inner.size();
    std::string name = inner.substr(at + 1, end - at - 1);
    if (name == "." || name == "..") {
      *why = "holds a '" + name + "' folder name";
      return false;
    }
    at = end;
  }
  // The whole value is measured, with its drive letter and closing backslash.
  if (Units(v) > kMaxFolderUnits) {
    *why = "is longer than " + std::to_string(kMaxFolderUnits) + " characters";
    return false;
  }
  return true;
}

// A card is a single folder name, hence no separators. Refusing the colon also lets a card-free
// line be split at its ": " without doubt about where the name ends.
bool CardName(const std::string& v, std::string* why) {
  if (v.empty() || v == "." || v == ".." || v.find_first_of("\\/:") != std::string::npos) {
    *why = "is not a folder name of the device's root";
    return false;
  }
  if (Units(v) > kMaxCardUnits) {
    *why = "is longer than " + std::to_string(kMaxCardUnits) + " characters";
    return false;
  }
  return true;
}

// Writes *out only for one of the three known words; TrailingName is the way back for the writer.
bool Trailing(const std::string& v, NameRules::Trailing* out) {
  if (v == "kept") *out = NameRules::kKept;
  else if (v == "removed") *out = NameRules::kRemoved;
  else if (v == "refused") *out = NameRules::kRefused;
  else return false;
  return true;
}

const char* TrailingName(NameRules::Trailing t) {
  return t == NameRules::kKept ? "kept" : t == NameRules::kRemoved ? "removed" : "refused";
}

bool HexDigit(char c, unsigned* v) {
  if (c >= '0' && c <= '9') *v = (unsigned)(c - '0');
  else if (c >= 'A' && c <= 'F') *v = (unsigned)(c - 'A' + 10);
  else if (c >= 'a' && c <= 'f') *v = (unsigned)(c - 'a' + 10);
  else return false;
  return true;
}

// "U+XXXX accepted" | "U+XXXX refused N"
bool CharValue(const std::string& v, ProfileChar* out, std::string* why) {
  *why = "is not 'U+XXXX accepted' or 'U+XXXX refused <error>'";
  // Until a more exact reason replaces it, each failure in here returns the general message set
  // above.
  if (v.size() < 3 || v[0] != 'U' || v[1] != '+') return false;
  size_t at = 2;
  uint32_t cp = 0;
  unsigned d = 0;
  while (at < v.size() && HexDigit(v[at], &d)) {
    // at - 2 is the count of digits read so far. A seventh is refused before it is added, so cp
    // stays within 24 bits.
    if (at - 2 >= 6) return false;
    cp = cp * 16 + d;
    ++at;
  }
  // Fewer than four digits is refused, as Hex writes at least four.
  if (at - 2 < 4) return false;
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    *why = "names no character a file name can hold (U+0001 to U+10FFFF, no surrogate)";
    return false;
  }
  // A blank must end the digits, so "U+00E9accepted" fails: its 'a' is itself a hex digit and is
  // read as part of the number.
  if (at >= v.size() || !IsBlank(v[at])) return false;
  std::string rest = Trim(v.substr(at));
  // Set before the state is known, so *out has a meaning only when the function returns true.
  out->codePoint = cp;
  if (rest == "accepted") {
    out->refused = false;
    out->error = 0;
    return true;
  }
  // "refused" fills positions 0 to 6, the blank is at 7 and the number starts at 8 or later. As
  // rest is trimmed, a length of 9 or more means that something other than a blank follows.
  if (rest.compare(0, 7, "refused") != 0 || rest.size() < 9 || !IsBlank(rest[7])) return false;
  unsigned long long error = 0;
  // Error 0 is not taken, because in Win32 it stands for success.
  if (!Number(Trim(rest.substr(8)), 1, 0xFFFFFFFFull, &error)) {
    *why = "gives no Win32 error number (1 up) after 'refused'";
    return false;
  }
  out->refused = true;
  out->error = (uint32_t)error;
  return true;
}

// Whether the text of one line is text: valid UTF-8 without control characters but the tab.
// `*why` says what is wrong.
bool TextLine(const std::string& line, std::string* why) {
  bool valid = true;
  // The verdict on the encoding is kept until after the loop, so a line with both defects is
  // reported by its control character and the place of it.
  hostdev::ToUtf16(line.data(), line.size(), &valid);
  for (size_t i = 0; i < line.size(); ++i) {
    unsigned char c = (unsigned char)line[i];
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      char text[96];
      snprintf(text, sizeof text,
               "holds the control character 0x%02X at column %zu: this is not a text file", c,
               i + 1);
      *why = text;
      return false;
    }
  }
  if (!valid) {
    *why = "is not UTF-8 text: this is not a text file, or not in UTF-8";
    return false;
  }
  return true;
}

// The state of one reading, made by ReadProfile for a single text. It fills the caller's profile
// and message through pointers it does not own. ReadProfile calls Header and Key line by line and
// EndSection once more after the last line; the first failure ends the reading.
struct Reader {
  Reader(Profile* profile, std::string* message) : p(profile), error(message) {}
  Profile* p;
  std::string* error;
  // Null until the first header; Key refuses any key while it is.
  const SectionRule* section = nullptr;
  size_t sectionLine = 0;
  std::map<std::string, size_t> sectionsSeen;  // name -> line
  // Holds key -> line, like sectionsSeen; Header clears it for the next section.
  std::map<std::string, size_t> keysSeen;      // in the current section
  // The code points given so far by char lines, since the table marks char as repeating and
  // keysSeen does not guard it.
  std::set<uint32_t> chars;

  // Returns false in every case, so that a caller can report and stop in one return statement.
  bool Fail(size_t line, const std::string& what) {
    *error = Line(line) + what;
    return false;
  }

  // The end of the current section at line `line` (a new header, or the end of the file).
  bool EndSection(size_t line, bool endOfFile) {
    // Before the first header there is no section to check.
    if (section == nullptr) return true;
    for (const KeyRule& k : section->keys) {
      // Repeating keys are not required, so a [cards] section without a single line is complete.
      if (!k.required || keysSeen.count(k.name) != 0) continue;
      if (endOfFile) {
        return Fail(line, std::string("the file ends here, and [") + section->name +
                              "] (line " + std::to_string(sectionLine) + ") has no '" + k.name +
                              "' yet: the profile is cut short");
      }
      return Fail(line, std::string("[") + section->name + "] (line " +
                            std::to_string(sectionLine) + ") ends here without its key '" +
                            k.name + "'");
    }
    return true;
  }

  // The caller has made sure that text is "[...]" with at least one character between the
  // brackets. Sections may come in any order, but each just once. The name is not trimmed, so "[
  // system ]" is unknown.
  bool Header(size_t line, const std::string& text) {
    std::string name = text.substr(1, text.size() - 2);
    const SectionRule* found = FindSection(name);
    if (found == nullptr) {
      std::string known;
      for (const SectionRule& s : Sections()) known += std::string(known.empty() ? "" : ", ") + s.name;
      return Fail(line, "unknown section [" + name + "] (the sections are " + known + ")");
    }
    // Must run before section and keysSeen change below, as it checks the section being left
    // against them.
    if (!EndSection(line, false)) return false;
    auto seen = sectionsSeen.find(name);
    if (seen != sectionsSeen.end()) {
      return Fail(line, "a second [" + name + "] (the first is on line " +
                            std::to_string(seen->second) + ")");
    }
    sectionsSeen[name] = line;
    section = found;
    sectionLine = line;
    keysSeen.clear();
    return true;
  }

  bool Key(size_t line, const std::string& key, const std::string& v) {
    if (section == nullptr) return Fail(line, "the key '" + key + "' comes before any [section]");
    const KeyRule* rule = FindKey(*section, key);
    if (rule == nullptr) {
      std::string known;
      for (const KeyRule& k : section->keys) known += std::string(known.empty() ? "" : ", ") + k.name;
      return Fail(line, "unknown key '" + key + "' in [" + section->name + "] (its keys are " +
                            known + ")");
    }
    // The message names the line of the first one, which is why keysSeen holds lines and not just
    // names.
    if (!rule->repeats) {
      auto seen = keysSeen.find(key);
      if (seen != keysSeen.end()) {
        return Fail(line, "a second '" + key + "' in [" + section->name + "] (the first is on line " +
                              std::to_string(seen->second) + ")");
      }
    }
    // For a repeating key, emplace leaves the entry of its first line as it is.
    keysSeen.emplace(key, line);
    return Value(line, key, v);
  }

  bool Bad(size_t line, const std::string& key, const std::string& v, const std::string& want) {
    return Fail(line, key + " = " + Shown(v) + ": " + want);
  }

  // Checks one value by its key's rule and stores it in the profile. Key has already matched the
  // key to the current section, so the last branch of each section can stand for its remaining
  // keys without testing the name. On failure the profile keeps what earlier lines stored.
  bool Value(size_t line, const std::string& key, const std::string& v) {
    unsigned long long n = 0;
    std::string why;
    const std::string s = section->name;
    if (s == "system") {
      if (key == "os-version") {
        if (!OsVersion(v)) return Bad(line, key, v, "expected major.minor.build, for example 5.2.21139");
        p->osVersion = v;
      } else if (key == "platform") {
        if (v.empty()) return Bad(line, key, v, "expected the platform type, or 'unknown'");
        p->platform = v;
      } else if (key == "oem") {
        p->oem = v;
      } else {
        // Only the range is checked here; whether the ANSI page is one the simulated device knows
        // is for ApplyProfile to find out.
        if (!Number(v, 1, 65535, &n)) return Bad(line, key, v, "expected a code page number from 1 to 65535");
        (key == "ansi-codepage" ? p->ansiCodePage : p->oemCodePage) = (unsigned)n;
      }
    } else if (s == "screen") {
      if (key == "orientation") {
        if (v != "portrait" && v != "landscape") return Bad(line, key, v, "expected portrait or landscape");
        p->landscape = v == "landscape";
        // The comparison needs both sizes, so it is made when they are already set, which is the
        // order WriteProfile uses. A square screen such as 240x240 counts as portrait, because
        // width > height is false.
        if (p->width != 0 && p->height != 0 && p->landscape != (p->width > p->height)) {
          return Bad(line, key, v,
                     "the screen is " + std::to_string(p->width) + "x" + std::to_string(p->height) +
                         ", which is " + (p->width > p->height ? "landscape" : "portrait"));
        }
      } else {
        unsigned long long high = key == "dpi" ? kMaxDpi : kMaxScreenPixels;
        if (!Number(v, 1, high, &n)) {
          return Bad(line, key, v, "expected a number from 1 to " + std::to_string(high));
        }
        (key == "width" ? p->width : key == "height" ? p->height : p->dpi) = (unsigned)n;
      }
    } else if (s == "folders") {
      // `why` is the rest of a sentence: the helpers begin it with a verb, and the caller puts the
      // subject before it.
      if (!FolderValue(v, &why)) return Bad(line, key, v, "the folder " + why);
      (key == "program-files" ? p->programFiles : key == "programs" ? p->programs : p->temp) = v;
    } else if (s == "cards") {
      if (key == "card") {
        if (!CardName(v, &why)) return Bad(line, key, v, "the card's name " + why);
        for (const ProfileCard& c : p->cards) {
          if (c.name == v) return Bad(line, key, v, "this card is named twice");
        }
        // Tested before the card is added, so the list never grows past the limit.
        if (p->cards.size() >= kMaxProfileCards) {
          return Fail(line, "more than " + std::to_string(kMaxProfileCards) + " cards");
        }
        ProfileCard card;
        card.name = v;
        p->cards.push_back(card);
      } else {
        // Split at the last ": ", as in "Storage Card: 1048576", which gives the name "Storage
        // Card" and 1048576 bytes. The number may take the full 64-bit range, 0 included.
        size_t colon = v.rfind(": ");
        unsigned long long bytes = 0;
        if (colon == std::string::npos || !Number(Trim(v.substr(colon + 2)), 0, ~0ull, &bytes)) {
          return Bad(line, key, v, "expected '<card>: <free bytes>'");
        }
        std::string name = v.substr(0, colon);
        ProfileCard* card = nullptr;
        // The card must already be in the list, so its card line has to come first. The pointer
        // stays good because nothing is added to the list in this branch.
        for (ProfileCard& c : p->cards) {
          if (c.name == name) card = &c;
        }
        if (card == nullptr) return Bad(line, key, v, "no card line before it names '" + name + "'");
        // card-free may repeat in the section, so the flag on the card itself shows a second value
        // for the same card.
        if (card->freeKnown) return Bad(line, key, v, "the card's free space is given twice");
        card->freeKnown = true;
        card->freeBytes = bytes;
      }
    } else if (s == "services") {
      if (v != "yes" && v != "no") return Bad(line, key, v, "expected yes or no");
      (key == "aygshell" ? p->aygshell : p->notePrj) = v == "yes";
    } else {  // names
      if (key == "char") {
        ProfileChar c;
        if (!CharValue(v, &c, &why)) return Bad(line, key, v, "the value " + why);
        // insert reports false when the code point is already there. Comparing numbers and not
        // text makes "U+00e9" and "U+00E9" the same character.
        if (!chars.insert(c.codePoint).second) return Bad(line, key, v, "this character is given twice");
        if (p->chars.size() >= kMaxProfileChars) {
          return Fail(line, "more than " + std::to_string(kMaxProfileChars) + " char lines");
        }
        p->chars.push_back(c);
      } else if (key == "trailing-dot" || key == "trailing-blank" || key == "folder-trailing-dot") {
        NameRules::Trailing t;
        if (!Trailing(v, &t)) return Bad(line, key, v, "expected kept, removed or refused");
        (key == "trailing-dot" ? p->trailingDot
                               : key == "trailing-blank" ? p->trailingBlank : p->folderTrailingDot) = t;
      } else if (key.compare(0, 5, "case-") == 0) {
        if (v != "folded" && v != "distinct") return Bad(line, key, v, "expected folded or distinct");
        (key == "case-ascii" ? p->caseAscii : key == "case-latin1" ? p->caseLatin1 : p->caseGreek) =
            v == "folded";
      } else {
        // What remains in [names] is max-name and max-path.
        if (!Number(v, 1, kMaxNameLimit, &n)) {
          return Bad(line, key, v, "expected a number of UTF-16 units from 1 to " +
                                       std::to_string(kMaxNameLimit));
        }
        (key == "max-name" ? p->maxName : p->maxPath) = (unsigned)n;
      }
    }
    return true;
  }
};

// Tests the spelling alone: lower-case letters, digits, '-' and '_'. Whether the section has such
// a key is decided by Reader::Key, so a garbled line and an unknown key get different messages.
bool IsKeyName(const std::string& key) {
  if (key.empty()) return false;
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
  }
  return true;
}

// At least four digits, more where needed: U+0041, U+1F600. The buffer holds even eight digits
// with the prefix and the closing zero.
std::string Hex(uint32_t cp) {
  char text[16];
  snprintf(text, sizeof text, "U+%04X", (unsigned)cp);
  return text;
}

}  // namespace

// Resets *profile, then reads until the first fault. On false, *error holds the message and
// *profile may be partly filled, so it is not to be used; on success *error is left alone.
bool ReadProfile(const std::string& text, Profile* profile, std::string* error) {
  *profile = Profile();
  if (text.empty()) {
    *error = "the file is empty: a profile begins with the line 'pocketsfx-device-profile 1'";
    return false;
  }
  if (text.size() > kMaxProfileBytes) {
    *error = "the file is larger than " + std::to_string(kMaxProfileBytes) +
             " bytes: no profile is so large";
    return false;
  }
  Reader r(profile, error);
  bool magicSeen = false;
  size_t number = 0, at = 0;
  while (at < text.size()) {
    // A last line without a newline runs to the end of the text. A newline at the very end starts
    // no further line: "a\nb\n" is two lines.
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    // Takes lines that end in CR LF. A carriage return anywhere else in the line is refused by
    // TextLine as a control character.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      return r.Fail(number, "the file begins with a byte-order mark; a profile is UTF-8 without one");
    }
    // The length is checked ahead of TextLine, so an overlong line is not converted first.
    if (line.size() > kMaxLineBytes) {
      return r.Fail(number, "longer than " + std::to_string(kMaxLineBytes) + " bytes");
    }
    std::string why;
    if (!TextLine(line, &why)) return r.Fail(number, "the line " + why);
    std::string t = Trim(line);
    // Until the version line is found, only blank lines may pass; even a comment before it is
    // refused.
    if (!magicSeen) {
      if (t.empty()) continue;
      std::string magic = std::string(kProfileMagic) + " ";
      if (t.compare(0, magic.size(), magic) == 0) {
        std::string version = t.substr(magic.size());
        unsigned long long v = 0;
        if (version == std::to_string(kProfileVersion)) {
          magicSeen = true;
          continue;
        }
        // A proper number that is not the supported version gets a message about versions.
        // Anything else falls through to "not a device profile".
        if (Number(version, 0, 0xFFFFFFFFull, &v)) {
          return r.Fail(number, "a device profile of version " + version +
                                    "; this pocketsfx reads version " +
                                    std::to_string(kProfileVersion));
        }
      }
      return r.Fail(number, "not a device profile: the first line is " + Shown(t) + ", not '" +
                                kProfileMagic + " " + std::to_string(kProfileVersion) + "'");
    }
    if (t.empty()) continue;
    if (t[0] == '#') {
      // Comments before the first section become the header, without their first '#' and the
      // blanks around them; WriteProfile puts "# " back. Later comments are dropped.
      if (r.section == nullptr && r.sectionsSeen.empty()) profile->header.push_back(Trim(t.substr(1)));
      continue;
    }
    if (t[0] == '[') {
      // The closing bracket must be the last character, so a comment behind a header ("[system] #
      // x") is refused, and so is an empty "[]".
      if (t.back() != ']' || t.size() < 3) return r.Fail(number, "a section header is '[name]'");
      if (!r.Header(number, t)) return false;
      continue;
    }
    // The first '=' divides the line; further ones belong to the value.
    size_t eq = t.find('=');
    if (eq == std::string::npos) {
      return r.Fail(number, "expected 'key = value', a '[section]' or a '# comment', not " + Shown(t));
    }
    std::string key = Trim(t.substr(0, eq));
    if (!IsKeyName(key)) return r.Fail(number, "the key " + Shown(key) + " is not a key name");
    if (!r.Key(number, key, ValueOf(t.substr(eq + 1)))) return false;
  }
  // The line after the last one read, used to report what is missing at the end of the file.
  size_t endLine = number + 1;
  if (!magicSeen) {
    *error = "the file holds only blank lines: a profile begins with the line '" +
             std::string(kProfileMagic) + " " + std::to_string(kProfileVersion) + "'";
    return false;
  }
  // The open section comes first: a file cut inside [screen] is reported by its missing key, not
  // by the sections that would follow. With no section at all this passes, and the loop below
  // names the first one.
  if (!r.EndSection(endLine, true)) return false;
  for (const SectionRule& s : Sections()) {
    if (r.sectionsSeen.count(s.name) == 0) {
      return r.Fail(endLine, std::string("the file ends here without the section [") + s.name +
                                 "]: the profile is cut short, or not complete");
    }
  }
  return true;
}

// Loads the whole file and leaves every check of its content to ReadProfile. The file is opened in
// binary mode, so line ends and stray bytes arrive unchanged.
bool ReadProfileFile(const std::string& path, Profile* profile, std::string* error) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *error = "cannot read " + path;
    return false;
  }
  std::string text;
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) {
    text.append(buffer, got);
    // Stops once the limit is passed, so at most one buffer beyond it is held in memory;
    // ReadProfile then refuses the text by its size.
    if (text.size() > kMaxProfileBytes) break;
  }
  // fread returns 0 at the end of the file and on an error alike, so ferror has to tell them
  // apart, and before fclose, after which f may not be used.
  bool failed = ferror(f) != 0;
  fclose(f);
  if (failed) {
    *error = "cannot read " + path;
    return false;
  }
  return ReadProfile(text, profile, error);
}

// Writes the sections and keys in the order of the Sections table. ProfileDifferences splits this
// text again and counts on its form: "[section]" lines, " = " between key and value, and a newline
// after every line.
std::string WriteProfile(const Profile& p) {
  std::string out = std::string(kProfileMagic) + " " + std::to_string(kProfileVersion) + "\n";
  for (const std::string& h : p.header) out += "# " + h + "\n";
  auto kv = [&out](const char* key, const std::string& value) {
    out += std::string(key) + " = " + value + "\n";
  };
  out += "[system]\n";
  kv("os-version", p.osVersion);
  kv("platform", p.platform);
  kv("oem", p.oem);
  kv("ansi-codepage", std::to_string(p.ansiCodePage));
  kv("oem-codepage", std::to_string(p.oemCodePage));
  out += "[screen]\n";
  // Width and height go before the orientation, so that the reader can compare the three.
  kv("width", std::to_string(p.width));
  kv("height", std::to_string(p.height));
  kv("dpi", std::to_string(p.dpi));
  kv("orientation", p.landscape ? "landscape" : "portrait");
  out += "[folders]\n";
  kv("program-files", p.programFiles);
  kv("programs", p.programs);
  kv("temp", p.temp);
  out += "[cards]\n";
  for (const ProfileCard& c : p.cards) kv("card", c.name);
  // A second loop, after all card lines, since the reader takes a card-free line only for a card
  // it already knows. Cards with unknown free space get no such line.
  for (const ProfileCard& c : p.cards) {
    if (c.freeKnown) kv("card-free", c.name + ": " + std::to_string(c.freeBytes));
  }
  out += "[services]\n";
  kv("aygshell", p.aygshell ? "yes" : "no");
  kv("note_prj", p.notePrj ? "yes" : "no");
  out += "[names]\n";
  for (const ProfileChar& c : p.chars) {
    kv("char", Hex(c.codePoint) + (c.refused ? " refused " + std::to_string(c.error) : " accepted"));
  }
  kv("trailing-dot", TrailingName(p.trailingDot));
  kv("trailing-blank", TrailingName(p.trailingBlank));
  kv("folder-trailing-dot", TrailingName(p.folderTrailingDot));
  kv("case-ascii", p.caseAscii ? "folded" : "distinct");
  kv("case-latin1", p.caseLatin1 ? "folded" : "distinct");
  kv("case-greek", p.caseGreek ? "folded" : "distinct");
  kv("max-name", std::to_string(p.maxName));
  kv("max-path", std::to_string(p.maxPath));
  return out;
}

// Turns the names part of a profile into the rules for the simulated device. Accepted characters
// are left out: the rules list just what is refused, with the error for each.
NameRules NameRulesOf(const Profile& p) {
  NameRules rules;
  for (const ProfileChar& c : p.chars) {
    if (c.refused) rules.refused.push_back({(char32_t)c.codePoint, (DWORD)c.error});
  }
  rules.trailingDot = p.trailingDot;
  rules.trailingBlank = p.trailingBlank;
  rules.folderTrailingDot = p.folderTrailingDot;
  rules.foldAscii = p.caseAscii;
  rules.foldLatin1 = p.caseLatin1;
  rules.foldGreek = p.caseGreek;
  rules.maxName = p.maxName;
  rules.maxPath = p.maxPath;
  return rules;
}

// Brings a folder to the form used on the simulated device's single volume: "C:\Program Files\"
// becomes "\Program Files", "D:\" becomes "\", and an empty value stays empty. The text before the
// colon is not checked here; FolderValue does that when a profile is read.
std::string DeviceFolderOf(const std::string& folder) {
  std::string f = folder;
  if (f.size() >= 2 && f[1] == ':') f = f.substr(2);
  while (f.size() > 1 && f.back() == '\\') f.pop_back();
  return f;
}

// Copies into the settings the ANSI code page, the card names, the folders and the name rules. The
// code page is checked before anything is written, so a failure leaves the settings as they were.
bool ApplyProfile(const Profile& p, Settings* settings, std::string* error) {
  if (!codepage::Known(p.ansiCodePage)) {
    *error = "the profile's ANSI code page " + std::to_string(p.ansiCodePage) +
             " is not one the simulated device knows (" + codepage::KnownPagesText() + ")";
    return false;
  }
  settings->codePage = p.ansiCodePage;
  // The profile's cards replace those already in the settings and are not added to them.
  settings->storageCards.clear();
  for (const ProfileCard& c : p.cards) settings->storageCards.push_back(c.name);
  settings->programFiles = DeviceFolderOf(p.programFiles);
  settings->programs = DeviceFolderOf(p.programs);
  // Of the three folders, only an empty temp gets a default; the other two stay empty.
  settings->temp = p.temp.empty() ? "\\Temp" : DeviceFolderOf(p.temp);
  settings->names = NameRulesOf(p);
  return true;
}

namespace {

// The code point, followed by the character itself in quotes. The control ranges, U+0000 to U+001F
// and U+007F to U+009F, are shown by number alone, since printing them could upset a terminal.
std::string CharShown(uint32_t cp) {
  std::string s = Hex(cp);
  if (cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0)) {
    std::u16string u;
    if (cp >= 0x10000) {
      // Splits a character above U+FFFF into a surrogate pair. For U+1F600 the offset is 0xF600:
      // its upper bits 0x3D give 0xD83D, its lower ten bits 0x200 give 0xDE00.
      u += (char16_t)(0xD800 + ((cp - 0x10000) >> 10));
      u += (char16_t)(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      u += (char16_t)cp;
    }
    s += " '" + hostdev::ToUtf8((const WCHAR*)u.data(), u.size()) + "'";
  }
  return s;
}

std::string Folder(const std::string& f) { return f.empty() ? "(none)" : f; }

// Refused characters as ranges of code points with one error: "U+0001-U+001F (123)".
std::string RefusedList(const Profile& p) {
  // The map sorts by code point, so neighbours form a range whatever their order in the profile.
  std::map<uint32_t, uint32_t> refused;
  for (const ProfileChar& c : p.chars) {
    if (c.refused) refused[c.codePoint] = c.error;
  }
  std::string out;
  // `it` is the first of a range, `last` its end so far, and `next` the candidate, which joins if
  // it follows directly and has the same error. U+003A and U+003B with error 123 and U+003C with
  // error 5 give "U+003A-U+003B (123), U+003C '<' (5)". The loop goes on from `next`, so it has no
  // step of its own.
  for (auto it = refused.begin(); it != refused.end();) {
    auto last = it;
    auto next = std::next(it);
    while (next != refused.end() && next->first == last->first + 1 && next->second == it->second) {
      last = next;
      ++next;
    }
    if (!out.empty()) out += ", ";
    out += last == it ? CharShown(it->first)
                      : Hex(it->first) + "-" + Hex(last->first);
    out += " (" + std::to_string(it->second) + ")";
    it = next;
  }
  return out.empty() ? "none" : out;
}

std::string CaseText(bool folded) { return folded ? "folded" : "distinct"; }

}  // namespace

// Describes the profile for a reader, one string per line without line ends. It shows the folders
// as the profile has them; the last line, added just when a drive letter is lost, tells what the
// simulated device makes of them.
std::vector<std::string> DescribeProfile(const Profile& p) {
  std::vector<std::string> lines;
  std::string header = "profile: version " + std::to_string(kProfileVersion);
  std::string comment;
  // The header lines are joined with blanks into one line.
  for (const std::string& h : p.header) comment += (comment.empty() ? "" : " ") + h;
  if (!comment.empty()) header += ": " + comment;
  lines.push_back(header);
  lines.push_back("system: OS " + p.osVersion + ", platform " + p.platform + ", OEM " +
                  (p.oem.empty() ? std::string("(none)") : "\"" + p.oem + "\"") +
                  "; ANSI code page " + std::to_string(p.ansiCodePage) + ", OEM code page " +
                  std::to_string(p.oemCodePage));
  lines.push_back("screen: " + std::to_string(p.width) + "x" + std::to_string(p.height) + " at " +
                  std::to_string(p.dpi) + " DPI, " + (p.landscape ? "landscape" : "portrait"));
  lines.push_back("folders: program files " + Folder(p.programFiles) + "; Start-menu programs " +
                  Folder(p.programs) + "; temporary " + Folder(p.temp));
  std::string cards;
  for (const ProfileCard& c : p.cards) {
    if (!cards.empty()) cards += ", ";
    cards += c.name;
    if (c.freeKnown) cards += " (" + std::to_string(c.freeBytes) + " bytes free)";
  }
  lines.push_back("cards: " + (cards.empty() ? std::string("none") : cards));
  lines.push_back(std::string("services: aygshell ") + (p.aygshell ? "yes" : "no") +
                  ", note_prj " + (p.notePrj ? "yes" : "no"));
  size_t accepted = 0;
  for (const ProfileChar& c : p.chars) accepted += c.refused ? 0 : 1;
  lines.push_back("names: refused " + RefusedList(p) + "; " + std::to_string(accepted) +
                  " more characters tried and taken (every character not listed is taken)");
  lines.push_back(std::string("names: a trailing dot is ") + TrailingName(p.trailingDot) +
                  ", a trailing blank " + TrailingName(p.trailingBlank) +
                  ", a folder's trailing dot " + TrailingName(p.folderTrailingDot));
  lines.push_back("names: case pairs ASCII " + CaseText(p.caseAscii) + ", Latin-1 " +
                  CaseText(p.caseLatin1) + ", Greek " + CaseText(p.caseGreek));
  lines.push_back("names: the longest name " + std::to_string(p.maxName) +
                  " and the longest path " + std::to_string(p.maxPath) + " UTF-16 units");
  std::vector<std::string> dropped;
  for (const std::string* f : {&p.programFiles, &p.programs, &p.temp}) {
    // The colon test leaves out folders that DeviceFolderOf changes merely by taking off a closing
    // backslash.
    if (DeviceFolderOf(*f) != *f && f->size() >= 2 && (*f)[1] == ':') dropped.push_back(*f);
  }
  if (!dropped.empty()) {
    lines.push_back("simulated device: one volume, so " + dropped.front() +
                    (dropped.size() > 1 ? " and the other folders" : std::string()) +
                    " lose their drive letter (" + DeviceFolderOf(dropped.front()) + ")");
  }
  return lines;
}

// Lists where p departs from the reference, one string per difference; equal profiles give an
// empty list. Header comments and the free space of cards are not compared.
std::vector<std::string> ProfileDifferences(const Profile& p, const Profile& reference) {
  // Key by key, from the written form of both; the repeating keys apart.
  auto keys = [](const Profile& profile) {
    std::map<std::string, std::string> out;
    std::string text = WriteProfile(profile), section;
    size_t at = 0;
    while (at < text.size()) {
      // WriteProfile ends every line with a newline, so the search finds one each time.
      size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      at = end + 1;
      if (line.empty() || line[0] == '#') continue;
      if (line[0] == '[') {
        section = line.substr(1, line.size() - 2);
        continue;
      }
      // Key names hold no blanks, so the first " = " is the divider even when the value contains
      // another.
      size_t eq = line.find(" = ");
      if (eq == std::string::npos) continue;
      std::string key = line.substr(0, eq);
      // A map keeps one value per key, so repeating keys would overwrite each other; cards and
      // characters are compared separately below.
      if (key == "char" || key == "card" || key == "card-free") continue;
      out["[" + section + "] " + key] = line.substr(eq + 3);
    }
    return out;
  };
  std::map<std::string, std::string> mine = keys(p), theirs = keys(reference);
  std::vector<std::string> lines;
  for (const auto& k : mine) {
    // Both maps come from the same writer and have the same keys, so this lookup finds its entry
    // and one pass over `mine` covers both sides.
    const std::string& other = theirs[k.first];
    if (k.second != other) {
      lines.push_back(k.first + " = " + (k.second.empty() ? "(empty)" : k.second) +
                      " (default: " + (other.empty() ? "(empty)" : other) + ")");
    }
  }
  // The names are joined in list order, so the same cards in another order count as a difference.
  std::string cards, defaultCards;
  for (const ProfileCard& c : p.cards) cards += (cards.empty() ? "" : ", ") + c.name;
  for (const ProfileCard& c : reference.cards) defaultCards += (defaultCards.empty() ? "" : ", ") + c.name;
  if (cards != defaultCards) {
    lines.push_back("[cards] " + (cards.empty() ? std::string("none") : cards) + " (default: " +
                    (defaultCards.empty() ? std::string("none") : defaultCards) + ")");
  }
  // The pointers refer to elements of the two profiles, which do not change during the call.
  std::map<uint32_t, const ProfileChar*> mineChars, theirChars;
  for (const ProfileChar& c : p.chars) mineChars[c.codePoint] = &c;
  for (const ProfileChar& c : reference.chars) theirChars[c.codePoint] = &c;
  auto state = [](const ProfileChar* c) {
    if (c == nullptr) return std::string("not tried, so taken");
    return c->refused ? "refused " + std::to_string(c->error) : std::string("accepted");
  };
  // The union of both sides in ascending order, so that a character given in just one profile is
  // looked at too.
  std::set<uint32_t> all;
  for (const auto& c : mineChars) all.insert(c.first);
  for (const auto& c : theirChars) all.insert(c.first);
  for (uint32_t cp : all) {
    // Testing with count first keeps operator[] from adding a null entry for a character that this
    // side lacks.
    const ProfileChar* a = mineChars.count(cp) ? mineChars[cp] : nullptr;
    const ProfileChar* b = theirChars.count(cp) ? theirChars[cp] : nullptr;
    bool aRefused = a != nullptr && a->refused, bRefused = b != nullptr && b->refused;
    // What counts is the effect: a character not tried and one accepted are both taken, so that
    // pair is skipped. Refused against taken is listed, and so is refused with 123 against refused
    // with 5.
    if (aRefused == bRefused && (!aRefused || a->error == b->error)) continue;
    lines.push_back("[names] char " + CharShown(cp) + ": " + state(a) + " (default: " + state(b) + ")");
  }
  return lines;
}

}  // namespace device
