// Device profiles: the reader (every broken profile refused with its line, nothing guessed), the
// shipped default (the simulated device of device::Settings, written out), the simulated device
// taking its name rules from a profile, and `pocketsfx profile` with the --profile option of
// dry-run and check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/device.h"
#include "platform/host/profile.h"
#include "platform/platform.h"
#include "tests/host/platform_host/device_fixture.h"
#include "tests/support/packages.h"
#include "tests/support/test_support.h"

using namespace testsupport;
using devtest::W;

namespace {

// The path is relative to the source tree, so the tests read the profiles as they are shipped and
// do not depend on the working directory.
std::string Text(const std::string& relative) {
  return ToString(ReadFileOrDie(SourcePath(relative)));
}
std::string DefaultText() { return Text("profiles/default.txt"); }
const char kWineProfile[] = "tests/win32/probe/wine-profile.txt";

// For texts that have to be valid. It checks with EXPECT because gtest's ASSERT macros work only
// in functions that return void, so after a failed read the test goes on with whatever the profile
// holds by then.
device::Profile Read(const std::string& text) {
  device::Profile profile;
  std::string error;
  EXPECT_TRUE(device::ReadProfile(text, &profile, &error)) << error;
  return profile;
}

// `text` with its first line that begins with `prefix` replaced by `line` ("" drops it).
std::string Replaced(const std::string& text, const std::string& prefix, const std::string& line) {
  // The search includes the newline before the line, which ties the prefix to a line start:
  // "trailing-dot" does not hit "folder-trailing-dot". It also means that the very first line of
  // the text cannot be replaced this way; the cases that change the version line build their text
  // by hand.
  size_t at = text.find("\n" + prefix);
  if (at == std::string::npos) {
    // Reported as a failure without ending the test. The text comes back unchanged, so a prefix
    // that no longer occurs in the default profile shows up here by name.
    ADD_FAILURE() << "no line " << prefix;
    return text;
  }
  size_t end = text.find('\n', at + 1);
  // Keeps everything up to and including the newline before the old line. `line` may hold several
  // lines itself: replacing "[services]" by "card = SD-Karte\n[services]" puts a card line in
  // front of the section and keeps the section, and every later line moves down by one.
  return text.substr(0, at + 1) + (line.empty() ? "" : line + "\n") + text.substr(end + 1);
}

// The number of the first line of `text` that begins with `prefix`.
int LineOf(const std::string& text, const std::string& prefix) {
  // Counts from 1, as the reader's errors do. Unlike Replaced, this can match the first line of
  // the text too.
  std::vector<std::string> lines = Lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].compare(0, prefix.size(), prefix) == 0) return (int)i + 1;
  }
  ADD_FAILURE() << "no line " << prefix;
  // Gives "line -1: " when passed on to Prefix, which no real error begins with, so the comparison
  // that uses it fails as well.
  return -1;
}

std::string Prefix(int line) { return "line " + std::to_string(line) + ": "; }

// Compares the refused characters pair by pair in their order, so two sets with the same
// characters in another order count as different. A field added to NameRules has to be added here
// too, or the default profile could drift from the default device in that field unnoticed.
bool SameRules(const device::NameRules& a, const device::NameRules& b) {
  if (a.refused.size() != b.refused.size()) return false;
  for (size_t i = 0; i < a.refused.size(); ++i) {
    if (a.refused[i].c != b.refused[i].c || a.refused[i].error != b.refused[i].error) return false;
  }
  return a.trailingDot == b.trailingDot && a.trailingBlank == b.trailingBlank &&
         a.folderTrailingDot == b.folderTrailingDot && a.foldAscii == b.foldAscii &&
         a.foldLatin1 == b.foldLatin1 && a.foldGreek == b.foldGreek && a.maxName == b.maxName &&
         a.maxPath == b.maxPath;
}

// --- the reader ---

// The shipped default is today's simulated device: the settings a device opens with when nobody
// names a profile.
TEST(Profile, TheShippedDefaultIsTheDefaultDevice) {
  device::Profile profile = Read(DefaultText());
  // Both start with the built-in defaults and only `settings` gets the profile. A value that
  // ApplyProfile left alone would therefore compare equal as well; the test shows that the result
  // is the same, not that each value came from the file.
  device::Settings settings, reference;
  std::string error;
  ASSERT_TRUE(device::ApplyProfile(profile, &settings, &error)) << error;
  EXPECT_EQ(settings.codePage, reference.codePage);
  EXPECT_EQ(settings.storageCards, reference.storageCards);
  EXPECT_EQ(settings.programFiles, reference.programFiles);
  EXPECT_EQ(settings.programs, reference.programs);
  EXPECT_EQ(settings.temp, reference.temp);
  EXPECT_TRUE(SameRules(settings.names, reference.names));
}

// The example of the agreed format, trailing comments and CRLF line ends included.
TEST(Profile, ReadsTheFormatsExample) {
  std::string text =
      "pocketsfx-device-profile 1\r\n"
      "# written by pocketsfx-probe 1.0.0\r\n"
      "[system]\r\n"
      "os-version = 5.2.21139          # major.minor.build from GetVersionEx\r\n"
      "platform = PocketPC\r\n"
      "oem = HTC Touch Diamond          # SPI_GETOEMINFO, or empty\r\n"
      "ansi-codepage = 1252\r\n"
      "oem-codepage = 437\r\n"
      "[screen]\r\nwidth = 240\r\nheight = 320\r\ndpi = 96\r\norientation = portrait\r\n"
      "[folders]\r\n"
      "program-files = \\Program Files                   # CSIDL_PROGRAM_FILES\r\n"
      "programs = \\Windows\\Start Menu\\Programs\r\n"
      "temp = \\Temp\r\n"
      "[cards]\r\ncard = Storage Card\r\ncard-free = Storage Card: 1983741952\r\n"
      "[services]\r\naygshell = yes\r\nnote_prj = no\r\n"
      "[names]\r\n"
      "char = U+003C refused 123\r\nchar = U+0041 accepted\r\n"
      "trailing-dot = kept\r\ntrailing-blank = removed\r\nfolder-trailing-dot = refused\r\n"
      "case-ascii = folded\r\ncase-latin1 = distinct\r\ncase-greek = folded\r\n"
      "max-name = 255\r\nmax-path = 259\r\n";
  device::Profile p = Read(text);
  EXPECT_EQ(p.osVersion, "5.2.21139");
  // The value ends at its last letter: the blanks that line up the trailing comment are not part
  // of it, while the blanks between its words stay.
  EXPECT_EQ(p.oem, "HTC Touch Diamond");
  EXPECT_EQ(p.programFiles, "\\Program Files");
  ASSERT_EQ(p.cards.size(), 1u);
  EXPECT_EQ(p.cards[0].name, "Storage Card");
  // Set by the card-free line. The name before the colon has to match a card line above it, which
  // the table of broken profiles checks from the other side.
  EXPECT_TRUE(p.cards[0].freeKnown);
  EXPECT_EQ(p.cards[0].freeBytes, 1983741952u);
  EXPECT_FALSE(p.notePrj);
  ASSERT_EQ(p.chars.size(), 2u);
  EXPECT_TRUE(p.chars[0].refused);
  EXPECT_EQ(p.chars[0].error, 123u);
  EXPECT_FALSE(p.chars[1].refused);
  EXPECT_EQ(p.trailingBlank, device::NameRules::kRemoved);
  EXPECT_EQ(p.folderTrailingDot, device::NameRules::kRefused);
  EXPECT_FALSE(p.caseLatin1);
  EXPECT_EQ(p.maxPath, 259u);
  // Only the comment line below the version line lands in the header. The trailing comments behind
  // os-version, oem and program-files are dropped, or there would be more than one entry.
  ASSERT_EQ(p.header.size(), 1u);
  EXPECT_EQ(p.header[0], "written by pocketsfx-probe 1.0.0");
  // Written out, it reads back the same.
  EXPECT_EQ(device::WriteProfile(Read(device::WriteProfile(p))), device::WriteProfile(p));
}

// Every kind of broken profile is refused, and the error names the line at fault.
TEST(Profile, ABrokenProfileIsRefusedWithItsLine) {
  const std::string good = DefaultText();
  const int lines = (int)Lines(good).size();
  // A changed line keeps its place, so LineOf on the good text gives its number in the broken text
  // too, and a line put in front of [services] takes over the number of [services]. Where "height"
  // is dropped, all that follows moves up by one: the section without its key is reported at the
  // [folders] header, hence the number of [folders] minus 1.
  struct Case {
    const char* name;
    // A std::string because some cases hold NUL bytes, which need an explicit length: "dpi = 9",
    // the NUL and "6" are 7 + 1 + 1 = 9 bytes. That literal is written in two pieces because "\06"
    // would be read as one octal escape.
    std::string text;
    std::string error;  // the error begins with this ...
    std::string says;   // ... and holds this
  } cases[] = {
      {"cut short in [names]", good.substr(0, good.find("trailing-blank")),
       Prefix(LineOf(good, "trailing-blank")), "has no 'trailing-blank' yet: the profile is cut short"},
      {"cut short before [names]", good.substr(0, good.find("[names]")),
       Prefix(LineOf(good, "[names]")), "without the section [names]"},
      {"cut in the middle of a line", good.substr(0, good.find("max-path") + 5),
       Prefix(LineOf(good, "max-path")), "expected 'key = value'"},
      {"an unknown key", Replaced(good, "dpi", "dpi-x = 96"), Prefix(LineOf(good, "dpi")),
       "unknown key 'dpi-x' in [screen]"},
      {"an unknown section", Replaced(good, "[services]", "[power]"),
       Prefix(LineOf(good, "[services]")), "unknown section [power]"},
      {"a key twice", Replaced(good, "height", "width = 240"), Prefix(LineOf(good, "height")),
       "a second 'width' in [screen]"},
      {"a section twice", Replaced(good, "[services]", "[screen]"),
       Prefix(LineOf(good, "[services]")), "a second [screen]"},
      {"a key missing", Replaced(good, "height", ""), Prefix(LineOf(good, "[folders]") - 1),
       "ends here without its key 'height'"},
      {"a bad number", Replaced(good, "max-name", "max-name = 25x"), Prefix(LineOf(good, "max-name")),
       "max-name = '25x': expected a number"},
      {"a number too large", Replaced(good, "ansi-codepage", "ansi-codepage = 99999999999999999999999"),
       Prefix(LineOf(good, "ansi-codepage")), "expected a code page number"},
      {"a bad word", Replaced(good, "trailing-dot", "trailing-dot = dropped"),
       Prefix(LineOf(good, "trailing-dot")), "expected kept, removed or refused"},
      {"a bad char line", Replaced(good, "char = U+0001", "char = U+0001 refused"),
       Prefix(LineOf(good, "char = U+0001")), "char = 'U+0001 refused'"},
      {"a surrogate", Replaced(good, "char = U+0001", "char = U+D800 refused 123"),
       Prefix(LineOf(good, "char = U+0001")), "no surrogate"},
      {"a char twice", Replaced(good, "char = U+0002", "char = U+0001 accepted"),
       Prefix(LineOf(good, "char = U+0002")), "given twice"},
      {"a relative folder", Replaced(good, "temp", "temp = Temp"), Prefix(LineOf(good, "temp")),
       "is not a device path"},
      {"a folder that climbs", Replaced(good, "temp", "temp = \\Temp\\..\\..\\etc"),
       Prefix(LineOf(good, "temp")), "holds a '..' folder name"},
      {"a card with a separator", Replaced(good, "[services]", "card = SD\\Card\n[services]"),
       Prefix(LineOf(good, "[services]")), "is not a folder name"},
      {"free space of no card", Replaced(good, "[services]", "card-free = SD: 10\n[services]"),
       Prefix(LineOf(good, "[services]")), "no card line before it names 'SD'"},
      {"landscape that is not", Replaced(good, "orientation", "orientation = landscape"),
       Prefix(LineOf(good, "orientation")), "which is portrait"},
      {"binary junk: a NUL", Replaced(good, "dpi", std::string("dpi = 9\0" "6", 9)),
       Prefix(LineOf(good, "dpi")), "control character 0x00"},
      {"binary junk: not UTF-8", Replaced(good, "oem =", "oem = \xC3\x28\xFF"),
       Prefix(LineOf(good, "oem =")), "is not UTF-8 text"},
      {"binary junk: a PE image", std::string("MZ\x90\0\x03\0\0\0", 8) + good, Prefix(1),
       "control character"},
      {"a byte-order mark", "\xEF\xBB\xBF" + good, Prefix(1), "byte-order mark"},
      {"another version", "pocketsfx-device-profile 2\n" + good.substr(good.find('\n') + 1),
       Prefix(1), "version 2; this pocketsfx reads version 1"},
      {"not a profile", "[system]\n" + good, Prefix(1), "not a device profile"},
      {"a key before any section",
       "pocketsfx-device-profile 1\nwidth = 3\n" + good.substr(good.find('\n') + 1), Prefix(2),
       "before any [section]"},
      {"a comment only", "# nothing\n", Prefix(1), "not a device profile"},
      {"empty", "", "the file is empty", ""},
      {"blank lines only", "\n  \n\n", "the file holds only blank lines", ""},
  };
  // Does not depend on the cases below: it fails when the shipped default has shrunk to 30 lines
  // or fewer.
  EXPECT_GT(lines, 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device::Profile profile;
    std::string error;
    // ASSERT ends the whole test at the first broken profile that is accepted, so the cases after
    // it do not run; the trace above names the one at fault.
    ASSERT_FALSE(device::ReadProfile(c.text, &profile, &error));
    EXPECT_EQ(error.compare(0, c.error.size(), c.error), 0) << error;
    // An empty `says` is found in any text, so for the last two cases, which have no line to name,
    // the beginning alone decides.
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

// --- the simulated device of a profile ---

class ProfileDevice : public devtest::DeviceTest {
 protected:
  // Empty on purpose of the override: the base class's SetUp does not run, and each test opens its
  // own device through OpenWith before it touches a path.
  void SetUp() override {}
  // Opens a device with the default profile changed by `changes` (prefix -> new line).
  void OpenWith(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::string text = DefaultText();
    // The changes are applied in order, each to the result of the one before, so a later prefix
    // may also match a line that an earlier change put in.
    for (const auto& change : changes) text = Replaced(text, change.first, change.second);
    device::Settings settings;
    std::string error;
    // A failed ASSERT leaves only this function. The test that called it goes on, without the
    // device it asked for.
    ASSERT_TRUE(device::ApplyProfile(Read(text), &settings, &error)) << error;
    OpenDevice(settings);
  }
  // Returns 0 for success or the error code. CREATE_NEW refuses a name that is already there, so
  // ERROR_FILE_EXISTS is how the tests see that two spellings mean one file.
  DWORD Create(const std::string& path) {
    // Clears what an earlier call left behind, so that a code returned below comes from this call.
    SetLastError(0);
    // The tests give paths as UTF-8 and W makes the wide text. That temporary string lives until
    // the end of the full expression, so the pointer stays valid for the whole call.
    HANDLE h = CreateFileW((const WCHAR*)W(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(h);
    return 0;
  }
  DWORD MakeFolder(const std::string& path) {
    return CreateDirectoryW((const WCHAR*)W(path).c_str(), nullptr) ? 0 : GetLastError();
  }
  std::vector<std::string> Entries(const std::string& folder) {
    // Lists the host folder behind the device, which shows the names as they were really stored,
    // not as the device's calls would give them. `folder` is relative to the device's root and
    // uses forward slashes; "" is the root itself.
    return FolderEntries(device::Root() + "/" + folder);
  }
};

// As Wine does: a trailing dot or blank of the last name is dropped, a folder's trailing dot too
// (also on the way to a file), a blank on the way is kept.
TEST_F(ProfileDevice, TrailingDotsAndBlanksRemoved) {
  OpenWith({{"trailing-dot", "trailing-dot = removed"},
            {"trailing-blank", "trailing-blank = removed"},
            {"folder-trailing-dot", "folder-trailing-dot = removed"}});
  EXPECT_EQ(Create("\\Temp\\a."), 0u);
  EXPECT_EQ(Create("\\Temp\\b "), 0u);
  // The removal repeats until neither a dot nor a blank is left at the end: "c. ." becomes "c. ",
  // then "c.", then "c".
  EXPECT_EQ(Create("\\Temp\\c. ."), 0u);
  EXPECT_EQ(Create("\\Temp\\a"), (DWORD)ERROR_FILE_EXISTS);  // the same file
  EXPECT_EQ(MakeFolder("\\Temp\\d."), 0u);
  EXPECT_EQ(Create("\\Temp\\d.\\f"), 0u);
  EXPECT_EQ(MakeFolder("\\Temp\\e "), 0u);
  // The folder was stored as "e", since the blank ended the last name when it was made. Here "e "
  // stands on the way to a file and keeps its blank, so no such folder is found.
  EXPECT_EQ(Create("\\Temp\\e \\f"), (DWORD)ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Entries("Temp"), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(Entries("Temp/d"), (std::vector<std::string>{"f"}));
  // Nothing is left of this name once its dots and blanks are gone, and an empty name is refused.
  EXPECT_EQ(Create("\\Temp\\. ."), (DWORD)ERROR_INVALID_NAME);
  // check asks the same rules: "a." and "A" are one name.
  device::NameRules rules = device::NameRulesOf(Read(Replaced(Replaced(DefaultText(), "trailing-dot", "trailing-dot = removed"), "folder-trailing-dot", "folder-trailing-dot = removed")));
  // The dots go from the folder and from the file name and case is folded, so both paths get one
  // key. With the default rules, on the next line, the dots stay and the keys differ.
  EXPECT_EQ(device::NameKey(u"d./a.", rules), device::NameKey(u"D/A", rules));
  EXPECT_NE(device::NameKey(u"d./a."), device::NameKey(u"D/A"));
}

TEST_F(ProfileDevice, TrailingDotsAndBlanksRefused) {
  OpenWith({{"trailing-dot", "trailing-dot = refused"},
            {"trailing-blank", "trailing-blank = refused"},
            {"folder-trailing-dot", "folder-trailing-dot = refused"}});
  EXPECT_EQ(Create("\\Temp\\a."), (DWORD)ERROR_INVALID_NAME);
  EXPECT_EQ(Create("\\Temp\\a "), (DWORD)ERROR_INVALID_NAME);
  EXPECT_EQ(MakeFolder("\\Temp\\d."), (DWORD)ERROR_INVALID_NAME);
  // The folder name on the way is refused for its dot, so the error is the one for a bad name and
  // not ERROR_PATH_NOT_FOUND, although \Temp\d. does not exist.
  EXPECT_EQ(Create("\\Temp\\d.\\f"), (DWORD)ERROR_INVALID_NAME);
  EXPECT_EQ(Entries("Temp"), std::vector<std::string>());
  device::Profile p = Read(Replaced(DefaultText(), "trailing-dot", "trailing-dot = refused"));
  size_t at = 0;
  EXPECT_TRUE(device::FindRefusedNameUnit(u"App/read.", &at, device::NameRulesOf(p)));
  // The position counts from the start of the whole path, not of the last name: "App/" takes units
  // 0 to 3, "read" 4 to 7, and the dot is unit 8.
  EXPECT_EQ(at, 8u);
  EXPECT_FALSE(device::FindRefusedNameUnit(u"App/read.", &at));
}

// The characters a profile refuses, each with its own error; those it takes are taken.
TEST_F(ProfileDevice, RefusedCharactersAndTheirErrors) {
  // The first two changes alter existing lines; the third adds a char line in front of
  // trailing-dot and writes that key again after it.
  OpenWith({{"char = U+003A", "char = U+003A accepted"},
            {"char = U+003F", "char = U+003F refused 161"},
            {"trailing-dot", "char = U+00A0 refused 87\ntrailing-dot = kept"}});
  EXPECT_EQ(Create("\\Temp\\a:b"), 0u);
  EXPECT_EQ(Create("\\Temp\\a?b"), 161u);
  // U+00A0 in UTF-8. The literal is split because "b" is a hex digit and would otherwise be read
  // as part of the escape before it.
  EXPECT_EQ(Create("\\Temp\\a\xC2\xA0" "b"), 87u);
  // The profile's line for this character was not changed, so it still gives the default's error.
  EXPECT_EQ(Create("\\Temp\\a<b"), (DWORD)ERROR_INVALID_NAME);
  EXPECT_EQ(Entries("Temp"), (std::vector<std::string>{"a:b"}));
}

// Case folding as measured: ASCII folded, Latin-1 and Greek distinct.
TEST_F(ProfileDevice, CaseFoldingByScript) {
  // case-ascii is left as the default has it, so "a" and "A" below remain one name while the
  // accented and Greek pairs split.
  OpenWith({{"case-latin1", "case-latin1 = distinct"}, {"case-greek", "case-greek = distinct"}});
  EXPECT_EQ(Create("\\Temp\\a"), 0u);
  EXPECT_EQ(Create("\\Temp\\A"), (DWORD)ERROR_FILE_EXISTS);
  EXPECT_EQ(Create("\\Temp\\\xC3\xA9"), 0u);          // é
  EXPECT_EQ(Create("\\Temp\\\xC3\x89"), 0u);          // É: another file
  EXPECT_EQ(Create("\\Temp\\\xCF\x83"), 0u);          // σ
  EXPECT_EQ(Create("\\Temp\\\xCE\xA3"), 0u);          // Σ: another file
  // a, é, É, σ and Σ; the attempt to create "A" added nothing.
  EXPECT_EQ(Entries("Temp").size(), 5u);
  device::NameRules asciiOnly;
  asciiOnly.foldLatin1 = asciiOnly.foldGreek = false;
  EXPECT_NE(device::NameKey(u"\u00e9", asciiOnly), device::NameKey(u"\u00c9", asciiOnly));
  EXPECT_EQ(device::NameKey(u"\u00e9"), device::NameKey(u"\u00c9"));
}

TEST_F(ProfileDevice, LengthLimits) {
  // (The device's own folders must fit: Program Files, 13 units; \Windows\Start Menu\Programs,
  // 28.)
  OpenWith({{"max-name", "max-name = 13"}, {"max-path", "max-path = 30"}});
  // 13 units, just at max-name. The whole path is 6 + 13 = 19 units, far below max-path, so here
  // and on the next line only the name limit is tested.
  EXPECT_EQ(Create("\\Temp\\1234567890123"), 0u);
  EXPECT_EQ(Create("\\Temp\\12345678901234"), (DWORD)ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(MakeFolder("\\Temp\\abcdefgh"), 0u);
  EXPECT_EQ(MakeFolder("\\Temp\\abcdefgh\\abcdefgh"), 0u);
  // \Temp is 5 units, each \abcdefgh adds 9 and \123456 adds 7: 5 + 9 + 9 + 7 = 30, just at
  // max-path.
  EXPECT_EQ(Create("\\Temp\\abcdefgh\\abcdefgh\\123456"), 0u);  // 30 units
  // One unit more makes 31. The name has only 7 units, so it is the path limit that refuses it,
  // with the same error code as a name that is too long.
  EXPECT_EQ(Create("\\Temp\\abcdefgh\\abcdefgh\\1234567"), (DWORD)ERROR_FILENAME_EXCED_RANGE);
}

// The folders and cards of a profile; a drive letter is dropped (the device has one volume).
TEST_F(ProfileDevice, FoldersAndCards) {
  OpenWith({{"program-files", "program-files = C:\\Programme"},
            {"temp", "temp = C:\\users\\me\\Temp\\"},
            {"[services]", "card = SD-Karte\n[services]"}});
  WCHAR path[MAX_PATH];
  ASSERT_TRUE(SHGetSpecialFolderPath(nullptr, path, CSIDL_PROGRAM_FILES, FALSE));
  EXPECT_EQ(std::u16string((const char16_t*)path), u"\\Programme");
  ASSERT_TRUE(PlatformGetTempFolder(path, MAX_PATH));
  // Besides the drive letter, the backslash at the end of the profile's value is gone.
  EXPECT_EQ(std::u16string((const char16_t*)path), u"\\users\\me\\Temp");
  // Opening the device made all of these: the card is a folder in the root, and Windows comes from
  // the programs folder, which was not changed. The order is by character code, so "users" follows
  // the capitals.
  EXPECT_EQ(Entries(""), (std::vector<std::string>{"Programme", "SD-Karte", "Windows", "users"}));
}

// --- the tool ---

struct Tool {
  TempDir scratch;
  // `args` goes to the shell as it stands, so callers quote the paths they put in.
  CommandResult Run(const std::string& args) {
    return RunCapturing(ShellQuote(ToolPath()) + " " + args, scratch.Path());
  }
};

TEST(ProfileCommand, SaysWhatAProfileHoldsAndWhatDiffers) {
  Tool tool;
  CommandResult def = tool.Run("profile " + ShellQuote(SourcePath("profiles/default.txt")));
  EXPECT_EQ(def.status, 0) << def.err;
  EXPECT_NE(def.out.find("screen: 240x320 at 96 DPI, portrait\n"), std::string::npos) << def.out;
  EXPECT_NE(def.out.find("no differences from the default device\n"), std::string::npos);
  CommandResult wine = tool.Run("profile " + ShellQuote(SourcePath(kWineProfile)));
  EXPECT_EQ(wine.status, 0) << wine.err;
  // Each expected text runs from the indent to the newline, so extra words at the end of a line
  // would fail it.
  for (const char* line : {"  [names] folder-trailing-dot = removed (default: kept)\n",
                           "  [names] char U+003A ':': accepted (default: refused 123)\n",
                           "  [services] aygshell = no (default: yes)\n"}) {
    EXPECT_NE(wine.out.find(line), std::string::npos) << line << wine.out;
  }
}

// A broken profile stops every command that takes one before it does anything, naming the file
// and the line.
TEST(ProfileCommand, ABrokenProfileStopsEveryCommand) {
  Tool tool;
  std::string broken = tool.scratch.Join("broken.txt");
  std::string text = Replaced(DefaultText(), "dpi", "dpi = ninety-six");
  ASSERT_TRUE(WriteFile(broken, text));
  // The full text of the last error line, compared for equality below. The number can be taken
  // from the changed text because one line replaced one line.
  std::string expected = "error: " + broken + ": " + Prefix(LineOf(text, "dpi")) +
                         "dpi = 'ninety-six': expected a number from 1 to 10000";
  std::string package = tool.scratch.Join("package.zip");
  // Not a usable installer. A command that looked at the package before the profile would be
  // likely to end with a different last line than the expected one.
  ASSERT_TRUE(WriteFile(package, BuildZip({FileEntry("setup.ini", ToBytes("x"))})));
  for (const std::string& command :
       {"profile " + ShellQuote(broken), "check --profile " + ShellQuote(broken) + " " + package,
        "dry-run --profile " + ShellQuote(broken) + " " + package}) {
    SCOPED_TRACE(command);
    CommandResult r = tool.Run(command);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.LastErrorLine(), expected);
  }
}

// check and dry-run take the profile's device: its name rules, its cards and its folders; the
// explicit options override it.
TEST(ProfileCommand, CheckAndDryRunTakeTheProfilesDevice) {
  std::string stub = BuiltStub();
  if (stub.empty()) GTEST_SKIP() << "no win32 stub (POCKETSFX_STUB_EXE)";
  Tool tool;
  std::string text = DefaultText();
  text = Replaced(text, "trailing-dot", "trailing-dot = removed");
  text = Replaced(text, "program-files", "program-files = \\Programme");
  text = Replaced(text, "[services]", "card = SD-Karte\n[services]");
  std::string profile = tool.scratch.Join("device.txt");
  ASSERT_TRUE(WriteFile(profile, text));
  // An installer is the stub's bytes with the archive appended directly behind them.
  Bytes installer = ReadFileOrDie(stub);
  // "readme." and "README" are the pair to watch: they are two names while the trailing dot is
  // kept, and differ only in case once the profile removes it.
  Bytes package = BuildZip({FileEntry("setup.ini", ToBytes(SetupIniFor("Tern", "Tern Setup"))),
                            FileEntry("Tern/Tern.exe", ReadFileOrDie(stub)),
                            FileEntry("Tern/readme.", ToBytes("dot"), 0),
                            FileEntry("Tern/README", ToBytes("plain"), 0)});
  installer.insert(installer.end(), package.begin(), package.end());
  std::string path = tool.scratch.Join("TernSetup.exe");
  ASSERT_TRUE(WriteFile(path, installer));

  // Without the profile the dot is kept, so the same package gives no warning about case. This
  // shows that the warning below comes from the profile's rules.
  CommandResult plain = tool.Run("check " + ShellQuote(path));
  EXPECT_EQ(plain.out.find("only in case"), std::string::npos) << plain.out;
  CommandResult checked = tool.Run("check --profile " + ShellQuote(profile) + " " + ShellQuote(path));
  EXPECT_NE(checked.out.find("warning [case] Tern/README: differs from 'Tern/readme.' only in case"),
            std::string::npos)
      << checked.out;
  EXPECT_NE(checked.out.find("\\SD-Karte\\Programme\\Tern"), std::string::npos) << checked.out;

  CommandResult dry = tool.Run("dry-run --profile " + ShellQuote(profile) + " --select 1 " +
                               ShellQuote(path));
  EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
  // The list line prints its text quoted with each backslash doubled, and the literal doubles them
  // once more; the file lines print plain paths. "readme." appears without its dot, as the device
  // stored it.
  for (const char* line : {"list 1002 add \"\\\\SD-Karte\\\\Programme\\\\Tern\"\n",
                           "file created \\SD-Karte\\Programme\\Tern\\readme\n",
                           "file created \\SD-Karte\\Programme\\Tern\\README\n"}) {
    EXPECT_NE(dry.out.find(line), std::string::npos) << line << dry.out;
  }
  // --card replaces the profile's cards, --codepage its code page.
  CommandResult other = tool.Run("dry-run --profile " + ShellQuote(profile) +
                                 " --card Flash --codepage 1250 --select 1 " + ShellQuote(path));
  EXPECT_EQ(other.status, 0) << other.out << other.err;
  // Only the card has changed: the program folder is still the profile's \Programme.
  EXPECT_NE(other.out.find("list 1002 add \"\\\\Flash\\\\Programme\\\\Tern\"\n"), std::string::npos)
      << other.out;
  EXPECT_EQ(other.out.find("SD-Karte"), std::string::npos) << other.out;
  // The profile has a single card, which was choice 1 above. Choice 2 ends the run with status 2.
  CommandResult noCard = tool.Run("dry-run --profile " + ShellQuote(profile) + " --select 2 " +
                                  ShellQuote(path));
  EXPECT_EQ(noCard.status, 2) << noCard.err;
}

}  // namespace
