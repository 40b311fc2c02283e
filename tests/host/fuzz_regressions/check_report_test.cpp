// Inputs the check fuzz target found, as tests of the behaviour they broke.
//
// tests/fuzz/check/setup-place-name-not-utf8: a package whose only setup.ini lies in a folder
// with a name byte that is not UTF-8. The setup-place finding quoted the name's bytes as they
// stand, so the report was no longer UTF-8. Every text of check's report is UTF-8: a byte
// of the package quoted in a problem that is not UTF-8 shows as U+FFFD.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

using testsupport::CommandResult;
using testsupport::ShellQuote;

// The keys of setup.ini, every one once; AppShortName is Tern.
std::string SetupIni(const std::string& extra = "") {
  std::string ini = "[Strings]\n";
  for (const char* key :
       {"AppShortName", "AppLongName", "WindowCaption", "InstallTo", "Install", "Cancel",
        "InstalledSuccessfully", "ExtractionError", "ThereWereErrors", "CreatingUserProfile",
        "UninstallCaption", "FilesWillBeRemoved", "AreYouSure", "InstallationNotFound",
        "UninstalledSuccessfully"}) {
    ini += std::string(key) + "=" + (std::string(key) == "AppShortName" ? "Tern" : "text") + "\n";
  }
  return ini + extra;
}

// A Python literal of `bytes`.
std::string PyBytes(const std::string& bytes) {
  std::string out = "b'";
  for (unsigned char c : bytes) {
    char hex[8];
    snprintf(hex, sizeof hex, "\\x%02x", c);
    out += hex;
  }
  return out + "'";
}

class CheckReportTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testsupport::FileExists(testsupport::ToolPath())); }

  // A package written by Python's zipfile: `entries` is Python code adding entries to the
  // ZipFile z, with raw(name_bytes, data, extra=b'') for a name stored byte for byte.
  std::string Package(const std::string& entries) {
    std::string out = dir_.Join("package" + std::to_string(++count_) + ".zip");
    std::string script =
        "import zipfile\n"
        "class Raw(zipfile.ZipInfo):\n"
        "    def __init__(self, name, extra):\n"
        "        super().__init__(name.decode('latin-1'))\n"
        "        self.name_bytes, self.extra = name, extra\n"
        "    def _encodeFilenameFlags(self):\n"
        "        return self.name_bytes, self.flag_bits\n"
        "z = zipfile.ZipFile('" + out + "', 'w', zipfile.ZIP_DEFLATED)\n"
        "def raw(name, data, extra=b''):\n"
        "    z.writestr(Raw(name, extra), data)\n" +
        entries + "z.close()\n";
    std::string py = dir_.Join("make.py");
    EXPECT_TRUE(testsupport::WriteFile(py, script));
    EXPECT_EQ(testsupport::Run("python3 " + ShellQuote(py)), 0);
    return out;
  }

  CommandResult Check(const std::string& file) {
    return testsupport::RunCapturing(
        ShellQuote(testsupport::ToolPath()) + " check " + ShellQuote(file), dir_.Path());
  }

  // Whether Python's strict UTF-8 decoder accepts `text`.
  bool PythonReadsUtf8(const std::string& text) {
    std::string file = dir_.Join("report.txt");
    EXPECT_TRUE(testsupport::WriteFile(file, text));
    return testsupport::Run("python3 -c \"import sys; open(sys.argv[1], 'rb').read()"
                            ".decode('utf-8', 'strict')\" " +
                            ShellQuote(file) + " 2>/dev/null") == 0;
  }

  testsupport::TempDir dir_;
  int count_ = 0;
};

// Each package quotes bytes that are not UTF-8 in a problem; the line shows U+FFFD for them.
TEST_F(CheckReportTest, EveryTextOfTheReportIsUtf8) {
  const std::string replacement = "\xEF\xBF\xBD";
  std::string unicodePathField = "\x75\x70" + std::string("\x12\x00", 2) + "\x01" +
                                 std::string("\x00\x00\x00\x00", 4) + "Tern/caf\xE9.txt";
  struct Case {
    const char* what;
    std::string entries;
    std::string expected;
  } cases[] = {
      {"a setup.ini only in a folder whose name is not UTF-8",
       "raw(b'\\xaaern/SETUP.INI', " + PyBytes(SetupIni()) + ")\n",
       "error [setup-place] \xC2\xAA" "ern/SETUP.INI: found '" + replacement +
           "ern/SETUP.INI', but the installer reads only the entry named exactly 'setup.ini'"},
      {"a line without '=' in Latin-1",
       "z.writestr('setup.ini', " + PyBytes(SetupIni("Caf\xE9 texts\n")) +
           ")\nz.writestr('Tern/Tern.exe', b'MZ')\n",
       "error [setup-syntax] setup.ini: line 17 'Caf" + replacement +
           " texts' in [Strings] has no '='"},
      {"a Unicode path field that is not UTF-8",
       "z.writestr('setup.ini', " + PyBytes(SetupIni()) +
           ")\nz.writestr('Tern/Tern.exe', b'MZ')\nraw(b'Tern/caf\\x82.txt', b'x', " +
           PyBytes(unicodePathField) + ")\n",
       "warning [unicode-path] Tern/caf\xE2\x80\x9A.txt: another tool shows the name as 'Tern/caf" +
           replacement + ".txt'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CommandResult r = Check(Package(c.entries));
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    EXPECT_TRUE(PythonReadsUtf8(r.out)) << r.out;
  }
}

// The input the fuzz target found, as it stands (its first byte is the target's option byte:
// a plain package, code page 1252).
TEST_F(CheckReportTest, TheFoundInputReportsInUtf8) {
  testsupport::Bytes input =
      testsupport::ReadFileOrDie(testsupport::SourcePath("tests/fuzz/check/setup-place-name-not-utf8"));
  ASSERT_FALSE(input.empty());
  ASSERT_EQ(input[0] & 1, 0);
  std::string file = dir_.Join("found.zip");
  ASSERT_TRUE(testsupport::WriteFile(file, testsupport::Bytes(input.begin() + 1, input.end())));
  CommandResult r = Check(file);
  EXPECT_NE(r.out.find("error [setup-place] "), std::string::npos) << r.out;
  EXPECT_TRUE(PythonReadsUtf8(r.out)) << r.out;
}

}  // namespace
