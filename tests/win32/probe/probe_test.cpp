// The probe's desktop build under Wine: it writes a profile of Wine that reads as the device
// profile format says (version 1: the first line, known sections and keys, each key once where
// it must be, values of the right kind), whose facts agree with what the Windows API says here
// and with what Wine is known to do with names (it refuses '<' with 123, drops the dot of a
// folder "dir."), and it leaves nothing behind in the temporary folder. The [names] section is
// compared with the reference copy tests/win32/probe/wine-profile.txt, the profile of Wine
// that the dry run's Wine agreement is measured against. A copy of each run's profile is kept
// in <build>/tests/probe/wine-profile.txt.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tools/preview/driver/dialog_driving.h"

using namespace testsupport;

namespace {

using dialogdriving::Narrow;
using dialogdriving::Wide;

std::string ProbePath() { return BinaryPath("probe/pocketsfx-probe.exe"); }

// Runs the probe with `arguments`; its exit code, or -1 when it could not be run or did not end.
int RunProbe(const std::string& arguments) {
  std::wstring line = L"\"" + Wide(ProbePath()) + L"\" " + Wide(arguments);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return -1;
  }
  DWORD code = (DWORD)-1;
  if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &code);
  } else {
    TerminateProcess(process.hProcess, 99);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return (int)code;
}

// --- the format's reader, as much of it as the test needs ---

struct Profile {
  // section -> key -> values (in file order)
  std::map<std::string, std::map<std::string, std::vector<std::string>>> values;
  std::vector<std::string> namesLines;  // the key lines of [names], in order
};

// Sections and their keys; the keys that may repeat end with '*'.
const std::map<std::string, std::set<std::string>>& Schema() {
  static const std::map<std::string, std::set<std::string>> schema = {
      {"system", {"os-version", "platform", "oem", "ansi-codepage", "oem-codepage"}},
      {"screen", {"width", "height", "dpi", "orientation"}},
      {"folders", {"program-files", "programs", "temp"}},
      {"cards", {"card*", "card-free*"}},
      {"services", {"aygshell", "note_prj"}},
      {"names",
       {"char*", "trailing-dot", "trailing-blank", "folder-trailing-dot", "case-ascii",
        "case-latin1", "case-greek", "max-name", "max-path"}},
  };
  return schema;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Reads `text` as the format says; an empty string, or what is wrong with which line.
std::string ParseProfile(const std::string& text, Profile* out) {
  if (text.size() >= 3 && (uint8_t)text[0] == 0xEF) return "line 1: a byte-order mark";
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos
                                                                     : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  bool header = false;
  std::string section;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string where = "line " + std::to_string(i + 1) + ": ";
    std::string line = Trim(lines[i]);
    for (unsigned char c : line) {
      if (c < 0x20 && c != '\t') return where + "a control character";
    }
    if (line.empty()) continue;
    if (!header) {
      if (line != "pocketsfx-device-profile 1") return where + "not the format's first line";
      header = true;
      continue;
    }
    if (line[0] == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return where + "a section header without ]";
      section = line.substr(1, line.size() - 2);
      if (Schema().count(section) == 0) return where + "unknown section " + section;
      if (out->values.count(section) != 0) return where + "section " + section + " twice";
      out->values[section];
      continue;
    }
    size_t equals = line.find('=');
    if (equals == std::string::npos) return where + "neither a section nor key = value";
    if (section.empty()) return where + "a key before any section";
    std::string key = Trim(line.substr(0, equals)), value = Trim(line.substr(equals + 1));
    const auto& keys = Schema().at(section);
    bool repeats = keys.count(key + "*") != 0;
    if (!repeats && keys.count(key) == 0) return where + "unknown key " + key;
    auto& values = out->values[section][key];
    if (!repeats && !values.empty()) return where + "key " + key + " twice";
    values.push_back(value);
    if (section == "names") out->namesLines.push_back(key + " = " + value);
  }
  if (!header) return "no line at all";
  return "";
}

bool IsNumber(const std::string& s) {
  return !s.empty() && s.size() <= 20 && s.find_first_not_of("0123456789") == std::string::npos;
}

std::string One(const Profile& p, const std::string& section, const std::string& key) {
  auto s = p.values.find(section);
  if (s == p.values.end()) return "<no section>";
  auto k = s->second.find(key);
  return k == s->second.end() || k->second.empty() ? "<missing>" : k->second[0];
}

// "U+003C refused 123" and friends, by code unit.
std::map<unsigned, std::string> Characters(const Profile& p) {
  std::map<unsigned, std::string> out;
  auto s = p.values.find("names");
  if (s == p.values.end() || s->second.count("char") == 0) return out;
  for (const std::string& value : s->second.at("char")) {
    unsigned unit = 0;
    char rest[32] = {0};
    if (sscanf(value.c_str(), "U+%4X %31[^\n]", &unit, rest) == 2) out[unit] = rest;
  }
  return out;
}

std::vector<std::wstring> TempEntries(const std::wstring& folder, const std::wstring& prefix) {
  std::vector<std::wstring> out;
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((folder + L"\\" + prefix + L"*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return out;
  do {
    std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") out.push_back(name);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return out;
}

std::string SpecialFolder(int csidl) {
  WCHAR path[MAX_PATH] = {0};
  return SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE) ? Narrow(path) : "";
}

class ProbeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new TempDir();
    std::string path = scratch_->Join("wine profile.txt");  // a blank in the path: quoted
    exitCode_ = RunProbe("-o \"" + path + "\" -quiet");
    Bytes bytes;
    if (ReadFile(path, &bytes)) text_ = ToString(bytes);
    parseError_ = ParseProfile(text_, &profile_);
    // The copy for people and the other tests' use.
    CreateDirectoryA(BinaryPath("tests").c_str(), nullptr);
    CreateDirectoryA(BinaryPath("tests/probe").c_str(), nullptr);
    WriteFile(BinaryPath("tests/probe/wine-profile.txt"), text_);
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  static TempDir* scratch_;
  static int exitCode_;
  static std::string text_;
  static std::string parseError_;
  static Profile profile_;
};
TempDir* ProbeTest::scratch_ = nullptr;
int ProbeTest::exitCode_ = -1;
std::string ProbeTest::text_;
std::string ProbeTest::parseError_;
Profile ProbeTest::profile_;

TEST_F(ProbeTest, WritesAProfileThatReadsAsTheFormatSays) {
  ASSERT_EQ(exitCode_, 0);
  ASSERT_FALSE(text_.empty());
  ASSERT_EQ(parseError_, "") << text_;
  // Every section, and every key that is not optional.
  for (const auto& section : Schema()) {
    ASSERT_EQ(profile_.values.count(section.first), 1u) << section.first;
    for (const std::string& key : section.second) {
      if (key.back() == '*') continue;
      EXPECT_NE(One(profile_, section.first, key), "<missing>") << section.first << "." << key;
    }
  }
  for (const char* key : {"ansi-codepage", "oem-codepage"}) {
    EXPECT_TRUE(IsNumber(One(profile_, "system", key))) << key;
  }
  for (const char* key : {"width", "height", "dpi"}) {
    EXPECT_TRUE(IsNumber(One(profile_, "screen", key))) << key;
  }
  for (const char* key : {"max-name", "max-path"}) {
    EXPECT_TRUE(IsNumber(One(profile_, "names", key))) << key;
  }
  const std::set<std::string> trailing = {"kept", "removed", "refused"};
  for (const char* key : {"trailing-dot", "trailing-blank", "folder-trailing-dot"}) {
    EXPECT_EQ(trailing.count(One(profile_, "names", key)), 1u) << key;
  }
  for (const char* key : {"case-ascii", "case-latin1", "case-greek"}) {
    std::string rule = One(profile_, "names", key);
    EXPECT_TRUE(rule == "folded" || rule == "distinct") << key << " = " << rule;
  }
  for (const auto& c : Characters(profile_)) {
    const std::string& rule = c.second;
    EXPECT_TRUE(rule == "accepted" ||
                (rule.rfind("refused ", 0) == 0 && IsNumber(rule.substr(8))))
        << "U+" << std::hex << c.first << " " << rule;
  }
  // Lines end in CRLF, as the device's own text files do.
  EXPECT_NE(text_.find("pocketsfx-device-profile 1\r\n"), std::string::npos);
}

TEST_F(ProbeTest, SystemScreenFoldersAndServicesAreWhatTheApiSays) {
  ASSERT_EQ(parseError_, "");
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof version;
  ASSERT_TRUE(GetVersionExW(&version));
  EXPECT_EQ(One(profile_, "system", "os-version"),
            std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion) +
                "." + std::to_string(version.dwBuildNumber));
  // Desktop Windows has neither query of a device's platform type or maker.
  EXPECT_EQ(One(profile_, "system", "platform"), "unknown");
  EXPECT_EQ(One(profile_, "system", "oem"), "");
  EXPECT_EQ(One(profile_, "system", "ansi-codepage"), std::to_string(GetACP()));
  EXPECT_EQ(One(profile_, "system", "oem-codepage"), std::to_string(GetOEMCP()));

  int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  EXPECT_EQ(One(profile_, "screen", "width"), std::to_string(width));
  EXPECT_EQ(One(profile_, "screen", "height"), std::to_string(height));
  EXPECT_EQ(One(profile_, "screen", "orientation"), width > height ? "landscape" : "portrait");
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(One(profile_, "screen", "dpi"), std::to_string(GetDeviceCaps(screen, LOGPIXELSX)));
  ReleaseDC(nullptr, screen);

  EXPECT_EQ(One(profile_, "folders", "program-files"), SpecialFolder(CSIDL_PROGRAM_FILES));
  EXPECT_EQ(One(profile_, "folders", "programs"), SpecialFolder(CSIDL_PROGRAMS));
  WCHAR temp[MAX_PATH + 1] = {0};
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  ASSERT_GT(n, 0u);
  if (temp[n - 1] == L'\\') temp[n - 1] = 0;
  EXPECT_EQ(One(profile_, "folders", "temp"), Narrow(temp));

  // Wine has no storage-card search and neither Windows Mobile library.
  EXPECT_EQ(profile_.values["cards"].count("card"), 0u);
  EXPECT_EQ(One(profile_, "services", "aygshell"), "no");
  EXPECT_EQ(One(profile_, "services", "note_prj"), "no");
}

TEST_F(ProbeTest, NameRulesAreWinesOwn) {
  ASSERT_EQ(parseError_, "");
  std::map<unsigned, std::string> chars = Characters(profile_);
  for (unsigned reserved : {0x3Cu, 0x3Eu, 0x22u, 0x7Cu, 0x3Fu, 0x2Au}) {
    EXPECT_EQ(chars[reserved], "refused 123") << "U+" << std::hex << reserved;
  }
  for (unsigned control = 1; control < 0x20; ++control) {
    EXPECT_EQ(chars[control], "refused 123") << "U+" << std::hex << control;
  }
  EXPECT_EQ(chars[0x41], "accepted");
  EXPECT_EQ(chars[0xE9], "accepted");
  // Win32 names lose a trailing dot or blank on the way to Wine's file system, a folder's too
  // (where the simulated device by default keeps it).
  EXPECT_EQ(One(profile_, "names", "folder-trailing-dot"), "removed");
  EXPECT_EQ(One(profile_, "names", "trailing-dot"), "removed");
  EXPECT_EQ(One(profile_, "names", "trailing-blank"), "removed");
  EXPECT_EQ(One(profile_, "names", "case-ascii"), "folded");
  EXPECT_EQ(One(profile_, "names", "case-latin1"), "folded");
  EXPECT_EQ(One(profile_, "names", "case-greek"), "folded");
  EXPECT_EQ(One(profile_, "names", "max-name"), "255");
  // Wine knows no MAX_PATH: its limit is the Unix one of the whole host path, which depends on
  // where the prefix is.
  EXPECT_GT(std::stoul(One(profile_, "names", "max-path")), 260ul);
}

TEST_F(ProbeTest, NamesSectionEqualsTheReferenceProfileOfWine) {
  ASSERT_EQ(parseError_, "");
  Bytes reference;
  ASSERT_TRUE(ReadFile(SourcePath("tests/win32/probe/wine-profile.txt"), &reference));
  Profile expected;
  ASSERT_EQ(ParseProfile(ToString(reference), &expected), "");
  // max-path depends on the prefix's place (see above): every other rule must match.
  auto withoutMaxPath = [](std::vector<std::string> lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
      if (line.rfind("max-path ", 0) != 0) out.push_back(line);
    }
    return out;
  };
  EXPECT_EQ(withoutMaxPath(profile_.namesLines), withoutMaxPath(expected.namesLines));
}

TEST_F(ProbeTest, LeavesNothingInTheTemporaryFolder) {
  ASSERT_EQ(parseError_, "");
  std::wstring temp = Wide(One(profile_, "folders", "temp"));
  EXPECT_TRUE(TempEntries(temp, L"psfx-probe").empty());
}

// Run as the author runs it on a device: no argument. The profile goes to the documents folder
// and a message box says where; OK ends the probe.
TEST(ProbeInteractive, WritesToTheDocumentsFolderAndSaysWhereInAMessageBox) {
  std::string documents = SpecialFolder(CSIDL_PERSONAL);
  ASSERT_FALSE(documents.empty());
  std::wstring written = Wide(documents) + L"\\pocketsfx-device.txt";
  DeleteFileW(written.c_str());
  dialogdriving::InstallerProcess probe;
  ASSERT_TRUE(probe.Start(Wide(ProbePath())));
  HWND box = probe.WaitForWindow([](HWND) { return true; }, 60000);
  ASSERT_NE(box, nullptr) << "no message box";
  EXPECT_EQ(dialogdriving::TextOf(box), L"pocketsfx probe");
  EXPECT_NE(dialogdriving::MessageBoxText(box).find(written), std::wstring::npos)
      << Narrow(dialogdriving::MessageBoxText(box));
  // The file is complete before the box appears.
  Bytes bytes;
  EXPECT_TRUE(ReadFile(Narrow(written), &bytes));
  Profile profile;
  EXPECT_EQ(ParseProfile(ToString(bytes), &profile), "");
  dialogdriving::Press(box, IDOK);
  DWORD code = 99;
  ASSERT_TRUE(probe.WaitForExit(30000, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(DeleteFileW(written.c_str()));
}

TEST(ProbeCommandLine, AUsageErrorOrAnUnwritablePathWritesNothing) {
  TempDir scratch;
  std::string path = scratch.Join("profile.txt");
  EXPECT_EQ(RunProbe("-o \"" + path + "\" -quiet -bogus"), 2);
  EXPECT_EQ(RunProbe("-quiet -o"), 2);
  EXPECT_FALSE(FileExists(path));
  // A folder that does not exist: the profile cannot be written, nothing is left.
  std::string missing = scratch.Join("no such folder\\profile.txt");
  EXPECT_EQ(RunProbe("-o \"" + missing + "\" -quiet"), 1);
  EXPECT_FALSE(FileExists(missing));
  EXPECT_TRUE(TempEntries(Wide(scratch.Path()), L"").empty());
}

}  // namespace
