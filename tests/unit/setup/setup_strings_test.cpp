// The setup string table: keys, layout of Block, UTF-8 conversion, Get, and a failed load.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "installer/setup_strings.h"
#include "tests/support/test_support.h"
#include "tests/unit/setup/setup_test_util.h"

using setuptest::AllKeys;
using setuptest::KeyValue;
using setuptest::StringsSection;
using setuptest::Units;
using setuptest::Wide;
using testsupport::TempDir;

namespace {

// Writes setup.ini texts to disk and loads them straight into the process-wide SetupStrings table,
// with no archive involved. LoadText does the writing and loading, then ExpectLayout or
// ExpectEmptyTable checks one of the two states a load may leave: every string placed in Block, or
// nothing at all. The table is reset around each test because a filled one refuses another load,
// which would make the outcome depend on test order.
class SetupStringsTest : public ::testing::Test {
 protected:
  void SetUp() override { SetupStrings::Reset(); }
  void TearDown() override { SetupStrings::Reset(); }

  BOOL LoadText(const std::string& text) {
    // Repeated calls within a test overwrite the same file, so a loop over several texts sees only
    // the latest one.
    std::string path = dir_.Join("setup.ini");
    EXPECT_TRUE(testsupport::WriteFile(path, text));
    return SetupStrings::Load(Wide(path).c_str());
  }

  static void ExpectEmptyTable() {
    const SetupStrings& table = SetupStrings::Table();
    EXPECT_EQ(table.Block, nullptr);
    for (int32_t i = 0; i < SetupStringCount; ++i) {
      EXPECT_EQ(table.Entries[i], nullptr) << i;
      // Fatal, because the next line reads through the pointer. Entries are null in an empty
      // table, yet Get still has to return a readable empty string.
      ASSERT_NE(SetupStrings::Get(i), nullptr);
      EXPECT_EQ(SetupStrings::Get(i)[0], 0) << i;
    }
  }

  // Entries[i + 1] == Entries[i] + bytes[i] + 1, each string ends with a NUL within its stretch.
  static void ExpectLayout(const std::vector<KeyValue>& lines) {
    const SetupStrings& table = SetupStrings::Table();
    ASSERT_NE(table.Block, nullptr);
    const WCHAR* position = table.Block;
    for (int32_t i = 0; i < SetupStringCount; ++i) {
      // Bytes, not characters: UTF-8 never needs more UTF-16 units than it has bytes (one to three
      // bytes give one unit, four give two), so bytes + 1 units hold any value and its NUL.
      size_t bytes = lines[(size_t)i].value.size();
      EXPECT_EQ(table.Entries[i], position) << "string " << i;
      // The same pointer, not just equal text: Get hands out the string inside Block without
      // copying it.
      EXPECT_EQ(SetupStrings::Get(i), table.Entries[i]);
      bool terminated = false;
      // The bound is inclusive to cover the NUL's place. An empty value has a stretch of one unit,
      // and u = 0 checks it.
      for (size_t u = 0; u <= bytes; ++u) terminated = terminated || position[u] == 0;
      EXPECT_TRUE(terminated) << "string " << i << " ends inside its stretch";
      // "AppShortName text" is 17 bytes, so the second string must start 18 units into Block.
      position += bytes + 1;
    }
  }

  TempDir dir_;
};

TEST(SetupKeys, NamesAndIndices) {
  const char* expected[] = {"AppShortName",     "AppLongName",        "WindowCaption",
                            "InstallTo",        "Install",            "Cancel",
                            "InstalledSuccessfully", "ExtractionError", "ThereWereErrors",
                            "CreatingUserProfile", "UninstallCaption", "FilesWillBeRemoved",
                            "AreYouSure",       "InstallationNotFound", "UninstalledSuccessfully"};
  // The names lie back to back, each ended by a NUL; the walk steps over one name and its NUL at a
  // time.
  const char* key = SetupKeyList;
  for (int32_t i = 0; i < SetupStringCount; ++i) {
    EXPECT_STREQ(key, expected[i]);
    EXPECT_STREQ(SetupKeyName(i), expected[i]);
    key += strlen(key) + 1;
  }
  EXPECT_EQ(*key, 0) << "the list ends with an empty name";
  EXPECT_EQ(SetupKeyName(-1), nullptr);
  EXPECT_EQ(SetupKeyName(15), nullptr);
  // Other tests index the AllKeys vector by these ids, so the constants must agree with the order
  // of the key list.
  EXPECT_EQ(SetupStringId::AppShortName, 0);
  EXPECT_EQ(SetupStringId::WindowCaption, 2);
  EXPECT_EQ(SetupStringId::CreatingUserProfile, 9);
  EXPECT_EQ(SetupStringId::UninstalledSuccessfully, 14);
}

TEST_F(SetupStringsTest, LoadsAllFifteenWithUtf8AndEmptyValues) {
  std::vector<KeyValue> lines = AllKeys();
  // The two umlauts take two bytes each: 22 bytes become 20 units in a stretch of 23.
  lines[SetupStringId::AppLongName].value = "Anwendung f\xC3\xBCr Ger\xC3\xA4te";  // two-byte
  lines[SetupStringId::WindowCaption].value =
      "\xE3\x82\xBB\xE3\x83\x83\xE3\x83\x88 Setup";  // three-byte
  // A key with an empty value counts as present, unlike a missing key. The last string is emptied
  // too, which puts a lone NUL at the end of the layout.
  lines[SetupStringId::Install].value = "";
  lines[SetupStringId::InstalledSuccessfully].value = "Done \xF0\x9F\x98\x80!";  // four-byte
  lines[SetupStringId::UninstalledSuccessfully].value = "";
  // 199 bytes is the longest value stored whole; the invalid UTF-8 test covers the cut beyond it.
  lines[SetupStringId::Cancel].value = std::string(199, 'c');
  ASSERT_TRUE(LoadText(StringsSection(lines)));

  ExpectLayout(lines);
  EXPECT_EQ(Units(SetupStrings::Get(SetupStringId::AppShortName)), u"AppShortName text");
  EXPECT_EQ(Units(SetupStrings::Get(SetupStringId::AppLongName)),
            u"Anwendung f\u00FCr Ger\u00E4te");
  EXPECT_EQ(Units(SetupStrings::Get(SetupStringId::WindowCaption)), u"\u30BB\u30C3\u30C8 Setup");
  EXPECT_EQ(Units(SetupStrings::Get(SetupStringId::Install)), u"");
  EXPECT_EQ(Units(SetupStrings::Get(SetupStringId::InstalledSuccessfully)), u"Done \U0001F600!");
  EXPECT_EQ(Units(SetupStrings::Get(SetupStringId::Cancel)), std::u16string(199, u'c'));
  EXPECT_EQ(Units(SetupStrings::Get(SetupStringId::UninstalledSuccessfully)), u"");
  EXPECT_EQ(Units(SetupStrings::Get(SetupStringId::CreatingUserProfile)),
            u"CreatingUserProfile text");

  // Units left over by the multi-byte sequences lie between a string's NUL and the next string.
  const SetupStrings& table = SetupStrings::Table();
  // The caption has 15 bytes but only 9 units, so the next string starts 16 units on and 6 units
  // stay unused after the NUL.
  EXPECT_EQ(
      table.Entries[SetupStringId::WindowCaption + 1] - table.Entries[SetupStringId::WindowCaption],
      (ptrdiff_t)lines[SetupStringId::WindowCaption].value.size() + 1);
  EXPECT_LT(Units(table.Entries[SetupStringId::WindowCaption]).size(),
            lines[SetupStringId::WindowCaption].value.size());
}

TEST_F(SetupStringsTest, GetOutsideTheTableIsEmptyAndNotInBlock) {
  ASSERT_TRUE(LoadText(StringsSection(AllKeys())));
  const SetupStrings& table = SetupStrings::Table();
  size_t blockUnits = 0;
  // Sums each value plus its NUL, the same sizes ExpectLayout steps by: 305 units for the plain
  // values.
  for (const KeyValue& kv : AllKeys()) blockUnits += kv.value.size() + 1;
  for (int32_t id : {15, 16, 1000, INT32_MAX, -1, -15, INT32_MIN}) {
    const WCHAR* s = SetupStrings::Get(id);
    ASSERT_NE(s, nullptr) << id;
    EXPECT_EQ(s[0], 0) << id;
    // Being empty is not enough: a bad id must not yield a pointer to some NUL inside Block.
    EXPECT_TRUE(s < table.Block || s >= table.Block + blockUnits) << id;
  }
}

TEST_F(SetupStringsTest, InvalidUtf8EndsInsideItsStretch) {
  // Whatever the platform's conversion makes of bad bytes, the ASCII around them survives in order,
  // nothing but U+FFFD stands for them, and every string ends within its stretch.
  struct Case {
    const char* name;
    // Literals are split after some hex escapes because an escape takes in every hex digit that
    // follows: "\x80c" would be read as a single escape.
    std::string value;
    std::u16string ascii;  // the value's ASCII characters
  } cases[] = {
      {"lone continuation and invalid lead bytes", "\xFF\xFE" "ab\x80" "c", u"abc"},
      {"cut two-byte sequence at the end", "abc\xC3", u"abc"},
      {"cut three-byte sequence in the middle", "a\xE3\x82" "b", u"ab"},
      {"overlong encoding", "a\xC0\xAF" "b", u"ab"},
      {"code point above U+10FFFF", "a\xF4\x90\x80\x80" "b", u"ab"},
      {"sequence cut at the 199-byte limit", std::string(198, 'x') + "\xC3\xA9", std::u16string(198, u'x')},
      {"199 bytes of continuation bytes", std::string(199, '\x80'), u""},
  };
  std::vector<KeyValue> lines = AllKeys();
  // The seven cases take the first seven keys, so the index of a case is also its string id; the
  // other keys keep valid text.
  for (size_t i = 0; i < std::size(cases); ++i) lines[i].value = cases[i].value;
  ASSERT_TRUE(LoadText(StringsSection(lines)));
  std::vector<KeyValue> stored = lines;
  // Only the 200-byte case changes here: 198 x and C3 A9 are cut after C3, leaving 199 bytes that
  // end in a lone lead byte. ExpectLayout must count the stored bytes, not those in the file.
  for (KeyValue& kv : stored) kv.value = kv.value.substr(0, 199);
  ExpectLayout(stored);
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::u16string got = Units(SetupStrings::Get((int32_t)i));
    std::u16string ascii;
    for (char16_t u : got) {
      // How many U+FFFD stand for a bad sequence depends on the converter, so they are dropped
      // before the comparison.
      if (u == 0xFFFD) continue;
      EXPECT_LT(u, 0x80) << cases[i].name << ": only ASCII or U+FFFD, got " << (unsigned)u;
      ascii.push_back(u);
    }
    EXPECT_EQ(ascii, cases[i].ascii) << cases[i].name;
    // Replacement characters must not outnumber the bytes they stand for, or the text would run
    // past its stretch. The case of 199 continuation bytes may give at most 199 units.
    EXPECT_LE(got.size(), stored[i].value.size()) << cases[i].name;
  }
}

TEST_F(SetupStringsTest, AnyMissingKeyFailsAndLeavesTheTableEmpty) {
  for (int32_t missing = 0; missing < SetupStringCount; ++missing) {
    std::vector<KeyValue> lines = AllKeys();
    // The list is built afresh each round, so exactly one key is missing at a time, from the first
    // to the last.
    lines.erase(lines.begin() + missing);
    EXPECT_FALSE(LoadText(StringsSection(lines))) << "without " << SetupKeyName(missing);
    ExpectEmptyTable();
  }
}

TEST_F(SetupStringsTest, FailedLoadsLeaveTheTableEmpty) {
  std::vector<KeyValue> twice = AllKeys();
  // All fifteen keys are there, so the repeated one is the only reason for this text to fail.
  twice.push_back({"AreYouSure", "again"});
  const std::string texts[] = {
      StringsSection(twice),
      "",
      "no section\n",
      "[Strings]\n",
  };
  for (const std::string& text : texts) {
    EXPECT_FALSE(LoadText(text)) << text;
    ExpectEmptyTable();
  }
  EXPECT_FALSE(SetupStrings::Load(nullptr));
  EXPECT_FALSE(SetupStrings::Load(Wide(dir_.Join("missing.ini")).c_str()));
  ExpectEmptyTable();
}

TEST_F(SetupStringsTest, FilledTableIsNeverReplaced) {
  ASSERT_TRUE(LoadText(StringsSection(AllKeys())));
  const WCHAR* caption = SetupStrings::Get(SetupStringId::WindowCaption);
  const WCHAR* block = SetupStrings::Table().Block;
  std::vector<KeyValue> other = AllKeys();
  other[SetupStringId::WindowCaption].value = "Other";
  // The text is valid and is refused only because the table is already filled. Pointers obtained
  // from Get before the call therefore stay usable.
  EXPECT_FALSE(LoadText(StringsSection(other)));
  EXPECT_EQ(SetupStrings::Table().Block, block);
  EXPECT_EQ(SetupStrings::Get(SetupStringId::WindowCaption), caption);
  // Reads through the old pointer: an unchanged address alone would not show that the text in
  // Block was left as it was.
  EXPECT_EQ(Units(caption), u"WindowCaption text");
}

TEST(SetupStringsEmpty, GetBeforeAnyLoad) {
  // This test does not use the fixture, so it clears the shared table itself instead of relying on
  // what ran before it.
  SetupStrings::Reset();
  // The first, a middle and the last valid id, then one past the end and a negative one: with
  // nothing loaded, all must give the same empty text.
  for (int32_t id : {0, 2, 14, 15, -1}) {
    ASSERT_NE(SetupStrings::Get(id), nullptr);
    EXPECT_EQ(SetupStrings::Get(id)[0], 0);
  }
}

}  // namespace
