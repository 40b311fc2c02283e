// The setup.ini reader: tokenizer, line kinds, section headers, key/value splitting, the slot
// limit, key counting and status codes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "installer/setup_file.h"
#include "tests/support/test_support.h"
#include "tests/unit/setup/setup_test_util.h"

using namespace std::string_literals;
using setuptest::Wide;
using testsupport::TempDir;

namespace {

// ------------------------------------------------------------------------------------------
// Tokenizer
// ------------------------------------------------------------------------------------------

TEST(SkipDelimiters, Cases) {
  // Each row gives the number of leading bytes to skip. In " \t " the count stops at 3, on the
  // terminator, so the end of the text never counts as a delimiter, and an empty delimiter set
  // skips nothing.
  struct Case {
    const char* delimiters;
    const char* text;
    size_t skipped;
  } cases[] = {
      {" \t", "  \tab c", 3}, {" \t", "abc", 0},   {" \t", " \t ", 3},  {"", "  abc", 0},
      {"=", "==a=b", 2},      {"\r\n", "\r\n\n\rx", 4}, {"ab", "", 0}, {"ab", "abab", 4},
  };
  for (const Case& c : cases) {
    // The result is compared as an address, not as text, so it has to point into the string that
    // was passed in.
    const char* result = SkipDelimiters(c.delimiters, c.text);
    EXPECT_EQ(result, c.text + c.skipped) << '"' << c.text << "\" / \"" << c.delimiters << '"';
  }
}

// Walks `text` with NextToken and records every token and where the cursor ended.
std::vector<std::string> Tokens(const char* delimiters, std::string text, bool* endedNull) {
  // NextToken writes NULs into the text it walks, so it gets a private copy. The added terminator
  // also gives an empty text one valid byte for the cursor to stand on.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back(0);
  char* cursor = buffer.data();
  std::vector<std::string> out;
  while (char* token = NextToken(delimiters, &cursor)) out.push_back(token);
  *endedNull = cursor == nullptr;
  // The loop can end in two ways. Either the last token ran up to the terminator and the cursor
  // became null, or only delimiters were left and the cursor stopped on the terminator.
  if (cursor != nullptr) {
    EXPECT_EQ(*cursor, 0) << "a non-null cursor ends at the text's end";
  }
  return out;
}

// The two endings, traced: in "a\r\nb\r\n" the token "b" is cut at its '\r', the next call skips
// the '\n', finds nothing more and returns null with the cursor on the terminator. In
// "a\r\nb\n\nc" no delimiter follows "c", so the cursor is null as soon as "c" is returned.
TEST(NextToken, Cases) {
  using V = std::vector<std::string>;
  struct Case {
    const char* delimiters;
    std::string text;
    V tokens;
    bool endsNull;  // the last token ran to the text's end
  } cases[] = {
      {"\r\n", "a\r\nb\n\nc", V{"a", "b", "c"}, true},
      {"\r\n", "a\r\nb\r\n", V{"a", "b"}, false},
      {"\r\n", "\r\n\r\n", V{}, false},
      {"\r\n", "", V{}, false},
      {"=", "key=value=more", V{"key", "value", "more"}, true},
      {"=", "==x", V{"x"}, true},
      {" \t", " a \t b ", V{"a", "b"}, false},
      {"", "a b", V{"a b"}, true},
  };
  for (const Case& c : cases) {
    bool endedNull = false;
    EXPECT_EQ(Tokens(c.delimiters, c.text, &endedNull), c.tokens) << c.text;
    EXPECT_EQ(endedNull, c.endsNull) << c.text;
  }
}

TEST(NextToken, CutsOnlyTheFirstDelimiterAndKeepsNoState) {
  // The first newline is at offset 5 and becomes the NUL that ends "k1=v1", which leaves the
  // cursor at offset 6.
  char lines[] = "k1=v1\n\nk2=v2=x";
  char* lineCursor = lines;
  char* first = NextToken("\r\n", &lineCursor);
  ASSERT_STREQ(first, "k1=v1");
  EXPECT_EQ(lineCursor, lines + 6) << "the cursor stands right behind the one NUL written";
  EXPECT_EQ(lines[6], '\n') << "the second newline is left for the next call";

  // A second walk over the current line, interleaved with the walk over the lines.
  char* inner = first;
  EXPECT_STREQ(NextToken("=", &inner), "k1");
  // The line walk resumes at offset 6, skips the remaining newline and returns the text from
  // offset 7. The cut the inner walk made at the '=' lies inside the first line and does not
  // disturb it.
  char* second = NextToken("\r\n", &lineCursor);
  EXPECT_STREQ(second, "k2=v2=x");
  EXPECT_EQ(lineCursor, nullptr);
  // The inner walk is still confined to the first line, because the NUL that the line walk wrote
  // at offset 5 ends "v1".
  EXPECT_STREQ(inner, "v1");
  EXPECT_STREQ(NextToken("=", &inner), "v1");
  EXPECT_EQ(inner, nullptr);

  // A null cursor is what a finished walk leaves behind, so calling again has to keep returning
  // null. A null pointer to the cursor is accepted in the same way.
  char* none = nullptr;
  EXPECT_EQ(NextToken("=", &none), nullptr);
  EXPECT_EQ(NextToken("=", nullptr), nullptr);
}

TEST(FindKeyIndex, Cases) {
  // Names are separated by NULs and the list ends at an empty name, which the literal's own
  // terminator supplies here. The repeated "Alpha" still takes up position 2, so "Gamma" is at 3.
  const char list[] = "Alpha\0Beta\0Alpha\0Gamma\0";
  struct Case {
    const char* keyList;
    const char* name;
    int32_t index;
  } cases[] = {
      {list, "Alpha", 0}, {list, "Beta", 1},    {list, "Gamma", 3}, {list, "alpha", -1},
      {list, "Alph", -1}, {list, "AlphaX", -1}, {list, "", -1},     {nullptr, "Alpha", -1},
      {"\0", "Alpha", -1}, {"", "", -1},        {list, nullptr, -1},
  };
  // A name must match whole and in the same case, and the first match wins. The empty name is not
  // found, although an empty entry is what closes the list.
  for (const Case& c : cases) {
    EXPECT_EQ(FindKeyIndex(c.keyList, c.name), c.index) << (c.name ? c.name : "(null)");
  }
}

// ------------------------------------------------------------------------------------------
// ReadSetupFile
// ------------------------------------------------------------------------------------------

const char kKeys[] = "AppShortName\0WindowCaption\0Install\0";
// Must equal the number of names in kKeys, since the slot arrays and the expectations are sized by
// it.
const int32_t kKeyCount = 3;
// Filler put into the slots before a read. A slot still full of it was not written, which tells a
// missing key from one with an empty value, whose slot is zeroed.
const uint8_t kUntouched = 0xAB;

using Slot = std::optional<std::string>;  // nullopt: the slot must keep its earlier bytes
using Slots = std::array<Slot, kKeyCount>;

// The reader receives one flat buffer and puts key i at i * SetupSlotSize. The nested arrays lie
// back to back, so slots[i] is exactly that part of the buffer.
struct ReadResult {
  SetupFileStatus status;
  std::array<std::array<char, SetupSlotSize>, kKeyCount> slots;
};

// Writes the text to a fresh setup.ini and runs the real reader on it. The count may be lower than
// kKeyCount but not higher, because the result holds only kKeyCount slots.
ReadResult ReadText(const std::string& text, const char* keyList = kKeys,
                    int32_t count = kKeyCount) {
  TempDir dir;
  std::string path = dir.Join("setup.ini");
  EXPECT_TRUE(testsupport::WriteFile(path, text));
  ReadResult result;
  memset(result.slots.data(), kUntouched, sizeof result.slots);
  result.status = ReadSetupFile(Wide(path).c_str(), keyList, count, result.slots[0].data());
  return result;
}

// Checks whole slots, not just their strings: one expected as nullopt must hold the filler in each
// byte, while a written one must hold the value followed by zeros to its end. Each loop stops at
// the first wrong byte, so a bad slot is reported once and not once per byte.
void ExpectSlots(const ReadResult& result, const Slots& expected, const std::string& what) {
  for (int i = 0; i < kKeyCount; ++i) {
    const auto& slot = result.slots[(size_t)i];
    if (!expected[(size_t)i]) {
      for (int b = 0; b < SetupSlotSize; ++b) {
        if ((uint8_t)slot[(size_t)b] != kUntouched) {
          ADD_FAILURE() << what << ": slot " << i << " was written";
          break;
        }
      }
      continue;
    }
    const std::string& value = *expected[(size_t)i];
    // A value has to leave room for at least one zero byte in its slot; an expectation that is too
    // long is a mistake in the test table and ends this check.
    ASSERT_LT(value.size(), (size_t)SetupSlotSize);
    EXPECT_EQ(std::string(slot.data(), value.size()), value) << what << ": slot " << i;
    for (size_t b = value.size(); b < (size_t)SetupSlotSize; ++b) {
      if (slot[b] != 0) {
        ADD_FAILURE() << what << ": slot " << i << " is not zero-filled from byte " << b;
        break;
      }
    }
  }
}

// These strings are used to build kReaderCases below. Objects in one source file are initialised
// in the order of their definition, so they have to stay above that table.
const std::string kHeader = "[Strings]\n";
const std::string kBody = "AppShortName=MyApp\nWindowCaption=My App Setup\nInstall=Install now\n";
// The body without its AppShortName line, so that a case can put its own variant of that line in
// front.
const std::string kLastTwo = "WindowCaption=My App Setup\nInstall=Install now\n";
const Slots kBodySlots = {"MyApp"s, "My App Setup"s, "Install now"s};

struct ReaderCase {
  const char* name;
  std::string text;
  SetupFileStatus status;
  Slots slots;
};

const std::string k250(250, 'v');

// The status is Ok only if each wanted key occurs exactly once in an open [Strings] section. A
// total would not do: AppShortName twice plus Install makes three key lines for three keys, yet
// WindowCaption is missing. A repeated key overwrites its slot, so the last value stays even
// though the status is KeysIncomplete. Values are cut by bytes, not characters: after 198 letters,
// the first byte of the two-byte sequence is byte 199 and is kept, the second is dropped. A NUL
// ends the whole text, not just its line.
const ReaderCase kReaderCases[] = {
    {"all keys", kHeader + kBody, SetupFileOk, kBodySlots},
    {"no newline at the end", kHeader + kBody.substr(0, kBody.size() - 1), SetupFileOk, kBodySlots},
    {"header only", kHeader, SetupFileKeysIncomplete, {}},
    {"only comments", "# one\n; two\n#[Strings]\n", SetupFileKeysIncomplete, {}},
    {"a NUL byte only", "\0"s, SetupFileKeysIncomplete, {}},
    {"comment lines are not key lines", kHeader + "#AppShortName=X\n;Install=Y\n" + kBody,
     SetupFileOk, kBodySlots},
    {"blank lines of spaces and tabs", kHeader + " \t \n\t\n" + kBody, SetupFileOk, kBodySlots},
    {"key line before any header", "AppShortName=Early\n" + kHeader + kLastTwo,
     SetupFileKeysIncomplete, {std::nullopt, "My App Setup"s, "Install now"s}},
    {"key line under another section", "[Other]\nAppShortName=Other\n" + kHeader + kLastTwo,
     SetupFileKeysIncomplete, {std::nullopt, "My App Setup"s, "Install now"s}},
    {"another header closes, a second [Strings] reopens",
     kHeader + "AppShortName=MyApp\n[Other]\nWindowCaption=Hidden\n" + kHeader + kLastTwo,
     SetupFileOk, kBodySlots},
    {"indented key line", kHeader + " \tAppShortName=MyApp\n" + kLastTwo, SetupFileOk, kBodySlots},
    {"blank before the '='", kHeader + "AppShortName =MyApp\n" + kLastTwo,
     SetupFileKeysIncomplete, {std::nullopt, "My App Setup"s, "Install now"s}},
    {"blanks after the '=' and at the end belong to the value",
     kHeader + "AppShortName= My App \t\n" + kLastTwo, SetupFileOk,
     {" My App \t"s, "My App Setup"s, "Install now"s}},
    {"value holding '='", kHeader + "AppShortName=a=b==c=\n" + kLastTwo, SetupFileOk,
     {"a=b==c="s, "My App Setup"s, "Install now"s}},
    {"empty value counts", kHeader + "AppShortName=\n" + kLastTwo, SetupFileOk,
     {""s, "My App Setup"s, "Install now"s}},
    {"250-byte value keeps 199 bytes", kHeader + "AppShortName=" + k250 + "\n" + kLastTwo,
     SetupFileOk, {k250.substr(0, 199), "My App Setup"s, "Install now"s}},
    {"199-byte value is kept whole", kHeader + "AppShortName=" + k250.substr(0, 199) + "\n" + kLastTwo,
     SetupFileOk, {k250.substr(0, 199), "My App Setup"s, "Install now"s}},
    {"cut inside a UTF-8 sequence",
     kHeader + "AppShortName=" + std::string(198, 'a') + "\xC3\xA9" + "\n" + kLastTwo, SetupFileOk,
     {std::string(198, 'a') + "\xC3", "My App Setup"s, "Install now"s}},
    {"key twice, all others present", kHeader + kBody + "Install=Again\n",
     SetupFileKeysIncomplete, {"MyApp"s, "My App Setup"s, "Again"s}},
    {"key twice while another is missing",
     kHeader + "AppShortName=A\nAppShortName=B\nInstall=Install now\n", SetupFileKeysIncomplete,
     {"B"s, std::nullopt, "Install now"s}},
    {"keys not in the list", kHeader + "Other=1\nAppShortNameX=2\nappshortname=3\nApp=4\n" + kBody,
     SetupFileOk, kBodySlots},
    {"byte-order mark before the header", "\xEF\xBB\xBF" + kHeader + kBody,
     SetupFileKeysIncomplete, {}},
    {"byte-order mark alone on the first line", "\xEF\xBB\xBF\n" + kHeader + kBody, SetupFileOk,
     kBodySlots},
    {"NUL ends the text", kHeader + "AppShortName=MyApp\n" + "\0"s + kLastTwo,
     SetupFileKeysIncomplete, {"MyApp"s, std::nullopt, std::nullopt}},
    {"NUL inside a value", kHeader + "AppShortName=My\0App\n"s + kLastTwo,
     SetupFileKeysIncomplete, {"My"s, std::nullopt, std::nullopt}},
    {"bare key without '=' is ignored", kHeader + "AppShortName\n" + kLastTwo,
     SetupFileKeysIncomplete, {std::nullopt, "My App Setup"s, "Install now"s}},
    {"bare key beside its key line is not a second occurrence", kHeader + "AppShortName\n" + kBody,
     SetupFileOk, kBodySlots},
    {"line beginning with '=' matches no key",
     kHeader + "=AppShortName=x\n  =Install=y\n===\n" + kBody, SetupFileOk, kBodySlots},
    {"line beginning with '=' does not count",
     kHeader + "=AppShortName=x\n" + kLastTwo, SetupFileKeysIncomplete,
     {std::nullopt, "My App Setup"s, "Install now"s}},
};

TEST(ReadSetupFile, LineKinds) {
  for (const ReaderCase& c : kReaderCases) {
    ReadResult r = ReadText(c.text);
    EXPECT_EQ(r.status, c.status) << c.name;
    ExpectSlots(r, c.slots, c.name);
  }
}

TEST(ReadSetupFile, LineEndings) {
  const char* lines[] = {"; settings", "[Strings]", "AppShortName=MyApp",
                         "WindowCaption=My App Setup", "Install=Install now"};
  // '\r' and '\n' each end a line on their own, and the empty lines produced by runs of them are
  // ignored. That is why pairs in either order and uneven mixtures all read the same.
  const char* separators[] = {"\r\n", "\n", "\r", "\n\n", "\r\n\r\n", "\n\r", "\r\r\n\n"};
  for (const char* separator : separators) {
    // With leading set, the text begins with line ends, so the first real line does not start at
    // byte 0.
    for (bool leading : {false, true}) {
      std::string text = leading ? separator : "";
      for (const char* line : lines) text += std::string(line) + separator;
      ReadResult r = ReadText(text);
      std::string what = "separator of " + std::to_string(strlen(separator)) + " bytes";
      EXPECT_EQ(r.status, SetupFileOk) << what;
      ExpectSlots(r, kBodySlots, what);
    }
  }
  // Mixed freely within one file.
  ReadResult r = ReadText("[Strings]\rAppShortName=MyApp\r\nWindowCaption=My App Setup\n\n"
                          "Install=Install now");
  EXPECT_EQ(r.status, SetupFileOk);
  ExpectSlots(r, kBodySlots, "mixed");
}

TEST(ReadSetupFile, SectionHeaders) {
  // Blanks around the header are dropped and the closing bracket may be missing, but the name
  // itself must match exactly.
  const char* opening[] = {"[Strings]", "  \t[Strings]", "[Strings", "[Strings] \t", "\t[Strings]\t"};
  for (const char* header : opening) {
    ReadResult r = ReadText(std::string(header) + "\n" + kBody);
    EXPECT_EQ(r.status, SetupFileOk) << header;
    ExpectSlots(r, kBodySlots, header);
  }
  // "[Strings  " is the subtle one: without a closing bracket the trailing blanks belong to the
  // name, so it differs from "[Strings", which does open the section. Text after the bracket, even
  // a comment, also spoils the header.
  const char* notOpening[] = {"[strings]",   "[STRINGS]",    "[ Strings]",         "[Strings ]",
                              "[Strings]]",  "[Strings]x",   "[Strings] ;comment", "[Strings]\t#c",
                              "[StringsX]",  "[String]",     "[]",                 "[",
                              "[]Strings]",  "[Strings  ",   "[[Strings]",         "[Other]"};
  for (const char* header : notOpening) {
    // Does not open the section...
    ReadResult r = ReadText(std::string(header) + "\n" + kBody);
    EXPECT_EQ(r.status, SetupFileKeysIncomplete) << header;
    ExpectSlots(r, {}, header);
    // ...and closes an open one.
    r = ReadText(kHeader + "AppShortName=MyApp\n" + header + "\n" + kLastTwo);
    EXPECT_EQ(r.status, SetupFileKeysIncomplete) << header;
    // AppShortName was stored before the header under test and stays. The two keys behind that
    // header must be ignored, which shows that even a malformed header ends the open section.
    ExpectSlots(r, {"MyApp"s, std::nullopt, std::nullopt}, header);
  }
}

TEST(ReadSetupFile, IndentedCommentCharacterBeginsAKey) {
  const char keys[] = "#Hash\0;Semi\0";
  // '#' and ';' start a comment only as the first byte of a line. The last line here is such a
  // comment; if it were read as a key line, "#Hash" would occur twice, the status would be
  // KeysIncomplete and the slot would hold "comment".
  ReadResult r = ReadText("[Strings]\n  #Hash=one\n\t;Semi=two\n#Hash=comment\n", keys, 2);
  EXPECT_EQ(r.status, SetupFileOk);
  EXPECT_STREQ(r.slots[0].data(), "one");
  EXPECT_STREQ(r.slots[1].data(), "two");
}

TEST(ReadSetupFile, CountLimitsTheKeysStoredAndCounted) {
  // "Install" is in the list at position 2 but beyond count 2: recognised, not stored.
  ReadResult r = ReadText(kHeader + kBody + "Install=Again\n", kKeys, 2);
  // Install occurs twice in this text, but at position 2 it is outside the count, so its
  // repetition does not spoil the status.
  EXPECT_EQ(r.status, SetupFileOk);
  ExpectSlots(r, {"MyApp"s, "My App Setup"s, std::nullopt}, "count 2");

  r = ReadText(kHeader + kBody, nullptr, kKeyCount);
  EXPECT_EQ(r.status, SetupFileKeysIncomplete) << "no key list: nothing matches";
  ExpectSlots(r, {}, "null key list");

  r = ReadText(kHeader + kBody, kKeys, 0);
  EXPECT_EQ(r.status, SetupFileOk) << "no keys asked for, none missing";
  ExpectSlots(r, {}, "count 0");

  // A list naming one key twice: the second position can never be filled.
  r = ReadText(kHeader + kBody, "AppShortName\0AppShortName\0", 2);
  EXPECT_EQ(r.status, SetupFileKeysIncomplete);
}

TEST(ReadSetupFile, UnreadableFiles) {
  TempDir dir;
  char slots[kKeyCount * SetupSlotSize];
  // One buffer serves all the calls below, and the loop at the end checks it once for all of them:
  // a read that fails must leave the caller's slots alone.
  memset(slots, kUntouched, sizeof slots);
  struct Case {
    const char* name;
    setuptest::WString path;
  } cases[] = {
      {"missing file", Wide(dir.Join("missing.ini"))},
      {"missing folder", Wide(dir.Join("no/such/setup.ini"))},
      {"a folder", Wide(dir.Path())},
      {"empty path", setuptest::WString()},
  };
  ASSERT_TRUE(testsupport::WriteFile(dir.Join("empty.ini"), ""));
  for (const Case& c : cases) {
    EXPECT_EQ(ReadSetupFile(c.path.c_str(), kKeys, kKeyCount, slots), SetupFileUnreadable)
        << c.name;
  }
  // A file of zero bytes counts as unreadable, whereas one holding a single NUL byte is read and
  // gives KeysIncomplete, as kReaderCases shows.
  EXPECT_EQ(ReadSetupFile(Wide(dir.Join("empty.ini")).c_str(), kKeys, kKeyCount, slots),
            SetupFileUnreadable);
  EXPECT_EQ(ReadSetupFile(nullptr, kKeys, kKeyCount, slots), SetupFileUnreadable);
  for (char b : slots) ASSERT_EQ((uint8_t)b, kUntouched);
}

TEST(ReadSetupFile, FileIsClosedAfterReading) {
  // An open stream would keep the file from being deleted on Windows.
  TempDir dir;
  std::string path = dir.Join("setup.ini");
  char slots[kKeyCount * SetupSlotSize];
  // One complete text and two incomplete ones, so that the file is seen to be closed whichever of
  // these two statuses is returned.
  const std::string texts[] = {kHeader + kBody, kHeader, "no header at all"};
  for (const std::string& text : texts) {
    ASSERT_TRUE(testsupport::WriteFile(path, text));
    ReadSetupFile(Wide(path).c_str(), kKeys, kKeyCount, slots);
    EXPECT_TRUE(DeleteFileW(Wide(path).c_str())) << text;
    EXPECT_FALSE(testsupport::FileExists(path));
  }
}

// Unlike the reader, which reports only a status, this gives the occurrences per key: Install in
// the body plus two more lines makes 3. A bare key without '=' and a key under another section
// count as 0.
TEST(CountSetupKeys, CountsEveryKeyAndAgreesWithTheReader) {
  struct Case {
    std::string text;
    std::array<int32_t, kKeyCount> counts;
  } cases[] = {
      {kHeader + kBody, {1, 1, 1}},
      {kHeader + kBody + "Install=x\nInstall=y\n", {1, 1, 3}},
      {kHeader + "AppShortName=A\nAppShortName=B\nInstall=I\n", {2, 0, 1}},
      {kHeader + "AppShortName\n[Other]\nInstall=I\n", {0, 0, 0}},
      {"no section", {0, 0, 0}},
  };
  TempDir dir;
  std::string path = dir.Join("setup.ini");
  for (const Case& c : cases) {
    ASSERT_TRUE(testsupport::WriteFile(path, c.text));
    std::array<int32_t, kKeyCount> counts;
    // No count can be negative, so a -7 that survives shows an element that was not written. Keys
    // that do not occur must be set to 0, not skipped.
    counts.fill(-7);
    SetupFileStatus status = CountSetupKeys(Wide(path).c_str(), kKeys, kKeyCount, counts.data());
    EXPECT_EQ(counts, c.counts) << c.text;
    char slots[kKeyCount * SetupSlotSize];
    // Both functions have to reach the same status for the same file. Only the status is compared,
    // so the slots need no filler.
    EXPECT_EQ(status, ReadSetupFile(Wide(path).c_str(), kKeys, kKeyCount, slots)) << c.text;
  }
  std::array<int32_t, kKeyCount> counts;
  counts.fill(-7);
  EXPECT_EQ(CountSetupKeys(Wide(dir.Join("missing")).c_str(), kKeys, kKeyCount, counts.data()),
            SetupFileUnreadable);
  EXPECT_EQ(counts[0], -7) << "not written when the file was not read";
}

// ------------------------------------------------------------------------------------------
// Bad input: a status, never a crash
// ------------------------------------------------------------------------------------------

void ExpectSlotsTerminated(const ReadResult& r) {
  for (const auto& slot : r.slots) {
    // Random text may leave a slot unwritten. Filler in both the first and the last byte is taken
    // as the sign of that, and such a slot has no terminator to check.
    if ((uint8_t)slot[0] == kUntouched && (uint8_t)slot[SetupSlotSize - 1] == kUntouched) continue;
    EXPECT_EQ(slot[SetupSlotSize - 1], 0) << "a written slot ends with a zero byte";
  }
}

TEST(ReadSetupFileBadInput, RandomBytes) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    // The size grows with the seed, from 609 bytes for seed 1 to 4392 for seed 40. The seed is
    // printed on failure and is enough to rebuild the input.
    testsupport::Bytes bytes = testsupport::PseudoRandom(512 + seed * 97, seed, seed % 2 == 0);
    std::string text = testsupport::ToString(bytes);
    // Random bytes will hardly ever spell the header, so every fourth text gets one in front; its
    // bytes are then read inside an open section, where key lines are looked for.
    if (seed % 4 == 0) text = kHeader + text;
    ReadResult r = ReadText(text);
    EXPECT_TRUE(r.status == SetupFileOk || r.status == SetupFileKeysIncomplete) << seed;
    ExpectSlotsTerminated(r);
  }
}

TEST(ReadSetupFileBadInput, NoNewlineAtAll) {
  // A single line of more than one mebibyte. It is a key line, but no header comes before it, so
  // nothing may be stored.
  std::string line = "AppShortName=" + std::string(1 << 20, 'x');
  ReadResult r = ReadText(line);
  EXPECT_EQ(r.status, SetupFileKeysIncomplete);
  ExpectSlots(r, {}, "one line, no header");
  // The same length as blanks behind a header: there is much to trim and no key line follows, so
  // the keys are still missing.
  r = ReadText("[Strings]" + std::string(1 << 20, ' '));
  EXPECT_EQ(r.status, SetupFileKeysIncomplete);
}

TEST(ReadSetupFileBadInput, TenThousandSections) {
  std::string text;
  for (int i = 0; i < 10000; ++i) {
    // Each foreign section carries a key from the list. If just one of them were counted,
    // AppShortName would occur more than once and the status below would not be Ok.
    text += "[Section" + std::to_string(i) + "]\nAppShortName=wrong" + std::to_string(i) + "\n";
  }
  ReadResult r = ReadText(text + kHeader + kBody);
  EXPECT_EQ(r.status, SetupFileOk);
  ExpectSlots(r, kBodySlots, "10000 other sections first");

  text.clear();
  // Reopening the section does not start the count afresh: the key adds up to 10000 occurrences,
  // and its slot holds the last value, v9999.
  for (int i = 0; i < 10000; ++i) text += kHeader + "AppShortName=v" + std::to_string(i) + "\n";
  r = ReadText(text + kLastTwo);
  EXPECT_EQ(r.status, SetupFileKeysIncomplete) << "10000 [Strings] sections repeat the key";
  ExpectSlots(r, {"v9999"s, "My App Setup"s, "Install now"s}, "10000 [Strings] sections");
}

TEST(ReadSetupFileBadInput, HundredMebibyteFile) {
  TempDir dir;
  std::string path = dir.Join("huge.ini");
  {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string chunk = "[Other]\n";
    while (chunk.size() < (1u << 20)) chunk += "Filler=" + std::string(57, 'f') + "\r\n";
    // The filler lines are 66 bytes long and do not fill a mebibyte evenly, so the loop overshoots
    // and the chunk is cut back in the middle of a line.
    chunk.resize(1u << 20);
    // The cut line needs an end of its own; otherwise the next chunk's "[Other]", or the
    // "[Strings]" of the tail, would be joined to it and not be seen as a header.
    chunk.back() = '\n';
    bool ok = true;
    // Write failures are collected in ok and asserted only after fclose, so a failed write does
    // not leave the stream open.
    for (int i = 0; i < 100 && ok; ++i) ok = fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size();
    std::string tail = kHeader + kBody;
    ok = ok && fwrite(tail.data(), 1, tail.size(), f) == tail.size();
    ASSERT_EQ(fclose(f), 0);
    ASSERT_TRUE(ok);
  }
  // The chunks alone come to exactly 100 MiB, and the tail makes the file larger, so a strict
  // comparison also shows that the tail was written.
  ASSERT_GT(testsupport::FileSize(path), 100LL << 20);
  char slots[kKeyCount * SetupSlotSize];
  EXPECT_EQ(ReadSetupFile(Wide(path).c_str(), kKeys, kKeyCount, slots), SetupFileOk);
  EXPECT_STREQ(slots, "MyApp") << "the keys at the very end are read";
  EXPECT_STREQ(slots + 2 * SetupSlotSize, "Install now");
}

}  // namespace
