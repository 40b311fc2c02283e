// `pocketsfx check --json` read back with a JSON parser (nlohmann-json here, Python's json module
// for a second opinion): one document holding the summary and every finding, with the same facts
// and the same exit status as the text report. Packages are written by Python's zipfile and
// appended to a PE32 image from Wine that ends at its sections.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "installer/setup_strings.h"
#include "tests/support/test_support.h"

using namespace testsupport;
using nlohmann::json;

namespace {

class CheckJsonTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FileExists(ToolPath())) << ToolPath();
    image_ = PlainPeImage();
    ASSERT_FALSE(image_.empty()) << "no Wine PE32 image";
  }

  // setup.ini for AppShortName Tern; `caption` is the WindowCaption.
  static std::string SetupIni(const std::string& caption = "Tern Setup") {
    std::string ini = "[Strings]\n";
    for (int32_t i = 0; i < SetupStringCount; ++i) {
      std::string key = SetupKeyName(i);
      std::string value = i == SetupStringId::AppShortName    ? "Tern"
                          : i == SetupStringId::WindowCaption ? caption
                                                              : key + " text";
      ini += key + "=" + value + "\n";
    }
    return ini;
  }

  // An installer: the image, then a package that Python's zipfile writes from (name, data)
  // pairs. `file` is the installer's name in the scratch folder.
  std::string Installer(const std::vector<std::pair<std::string, std::string>>& entries,
                        const std::string& file = "setup.exe") {
    std::string zip = dir_.Join("package.zip");
    std::string script = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', "
                         "zipfile.ZIP_DEFLATED)\n";
    for (size_t i = 0; i < entries.size(); ++i) {
      std::string name = dir_.Join("e" + std::to_string(i));
      EXPECT_TRUE(WriteFile(name + ".name", entries[i].first));
      EXPECT_TRUE(WriteFile(name + ".data", entries[i].second));
      script += "z.writestr(open('" + name + ".name', 'rb').read().decode('utf-8'), open('" +
                name + ".data', 'rb').read())\n";
    }
    script += "z.close()\n";
    EXPECT_TRUE(WriteFile(dir_.Join("make.py"), script));
    EXPECT_EQ(testsupport::Run("python3 " + ShellQuote(dir_.Join("make.py")) + " " + ShellQuote(zip)), 0);
    Bytes out = ReadFileOrDie(image_);
    Bytes archive = ReadFileOrDie(zip);
    out.insert(out.end(), archive.begin(), archive.end());
    std::string path = dir_.Join(file);
    EXPECT_TRUE(WriteFile(path, out));
    return path;
  }

  // check with the image named as a known stub, so that only the package's own findings show.
  CommandResult Check(const std::string& file, const std::string& options = "") {
    return RunCapturing(ShellQuote(ToolPath()) + " check --stub " + ShellQuote(image_) + " " +
                            options + " " + ShellQuote(file),
                        dir_.Path());
  }

  // The JSON report of `file`, parsed; also accepted by Python's json module. `status` gets the
  // exit status, which must equal that of the text report.
  json CheckJson(const std::string& file, int* status) {
    CommandResult r = Check(file, "--json");
    CommandResult text = Check(file);
    EXPECT_EQ(r.status, text.status) << r.out;
    *status = r.status;
    EXPECT_TRUE(WriteFile(dir_.Join("report.json"), r.out));
    EXPECT_EQ(testsupport::Run("python3 -m json.tool " + ShellQuote(dir_.Join("report.json")) + " >/dev/null"),
              0)
        << r.out;
    json doc = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << r.out;
    if (doc.is_discarded()) return json::object();
    EXPECT_EQ(doc["schema"], "pocketsfx-check");
    EXPECT_EQ(doc["format_version"], 1);
    // Every finding has all five members, and the counts add up to the text report's last line.
    int errors = 0, warnings = 0;
    for (const json& f : doc["findings"]) {
      for (const char* member : {"rule", "severity", "subject", "problem", "advice"}) {
        EXPECT_TRUE(f.contains(member) && f[member].is_string()) << f.dump();
      }
      (f["severity"] == "error" ? errors : warnings) += 1;
      EXPECT_NE(text.out.find(f["severity"].get<std::string>() + " [" +
                              f["rule"].get<std::string>() + "] " +
                              f["subject"].get<std::string>() + ": " +
                              f["problem"].get<std::string>() + "; " +
                              f["advice"].get<std::string>()),
                std::string::npos)
          << f.dump() << "\n" << text.out;
    }
    EXPECT_EQ(doc["errors"], errors);
    EXPECT_EQ(doc["warnings"], warnings);
    std::vector<std::string> lines = Lines(text.out);
    EXPECT_EQ(lines.back(), std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") +
                                std::to_string(warnings) +
                                (warnings == 1 ? " warning" : " warnings"));
    return doc;
  }

  TempDir dir_;
  std::string image_;
};

TEST_F(CheckJsonTest, ACleanInstallerGivesTheSummaryAndNoFinding) {
  std::string file = Installer({{"setup.ini", SetupIni()},
                                {"Tern/Tern.exe", ToString(DesktopProgram())},
                                {"Tern/data/tides.csv", "high,low\n"}});
  int status = -1;
  json doc = CheckJson(file, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(doc["errors"], 0);
  EXPECT_EQ(doc["findings"], json::array());
  EXPECT_TRUE(doc["reader_error"].is_null());
  const json& s = doc["summary"];
  EXPECT_EQ(s["file"], file);
  EXPECT_EQ(s["file_bytes"], FileSize(file));
  EXPECT_EQ(s["kind"], "installer");
  EXPECT_EQ(s["archive_offset"], FileSize(image_));
  EXPECT_EQ(s["program"], json({{"known", true},
                                 {"name", "the stub given with --stub (" + image_ + ")"},
                                 {"build", nullptr},
                                 {"bytes", FileSize(image_)},
                                 {"sha256", Sha256Hex(image_)}}));
  EXPECT_EQ(s["signature"]["present"], false);
  EXPECT_TRUE(s["signature"]["signer"].is_null());
  EXPECT_EQ(s["entries"]["total"], 5);  // with the two folders the reader implies
  EXPECT_EQ(s["entries"]["files"], 3);
  EXPECT_EQ(s["entries"]["folders"], 2);
  EXPECT_EQ(s["entries"]["installed_bytes"], SetupIni().size() + DesktopProgram().size() + 9);
  EXPECT_EQ(s["card_name_room"]["longest_entry"], "Tern/data/tides.csv");
  EXPECT_EQ(s["card_name_room"]["longest_entry_bytes"], 19);
  EXPECT_EQ(s["application_folders"],
            json({"\\Program Files\\Tern", "\\Storage Card\\Program Files\\Tern"}));
  bool label = false;
  for (const json& t : s["dialog_texts"]) {
    if (t["key"] == "InstallTo") {
      label = true;
      EXPECT_EQ(t["control"], "label 1005");
      EXPECT_EQ(t["text"], "InstallTo text");
      EXPECT_EQ(t["characters_fit"], 35);
    }
    if (t["key"].is_null()) {
      EXPECT_EQ(t["control"], "list 1002");  // a location
    }
  }
  EXPECT_TRUE(label) << s["dialog_texts"].dump();
  EXPECT_EQ(s["application_texts"][0], json({{"key", "AppLongName"}, {"text", "AppLongName text"}}));

  // The text report states the same facts.
  CommandResult text = Check(file);
  EXPECT_NE(text.out.find("room for storage-card names: " +
                          std::to_string(s["card_name_room"]["bytes"].get<int>()) + " bytes"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("\nsignature: none\n"), std::string::npos) << text.out;
}

TEST_F(CheckJsonTest, ABrokenInstallerListsEveryFinding) {
  // No Tern/Tern.exe (an error), a caption far too wide (a warning), an unsafe name (an error).
  std::string file = Installer({{"setup.ini", SetupIni(std::string(60, 'W'))},
                                {"Tern/readme.txt", "x"},
                                {"Tern/../evil.txt", "x"}});
  int status = -1;
  json doc = CheckJson(file, &status);
  EXPECT_EQ(status, 1);
  std::vector<std::string> seen;
  for (const json& f : doc["findings"]) {
    seen.push_back(f["severity"].get<std::string>() + " " + f["rule"].get<std::string>() + " " +
                   f["subject"].get<std::string>());
  }
  for (const char* expected :
       {"error exe Tern/Tern.exe", "error unsafe Tern/../evil.txt", "warning text-width"}) {
    bool found = false;
    for (const std::string& s : seen) found = found || s.rfind(expected, 0) == 0;
    EXPECT_TRUE(found) << expected << " in " << doc["findings"].dump(2);
  }
}

TEST_F(CheckJsonTest, AnArchiveThatDoesNotOpenHasNoEntries) {
  std::string file = dir_.Join("cut.exe");
  Bytes b = ReadFileOrDie(Installer({{"setup.ini", SetupIni()}, {"Tern/Tern.exe", ToString(DesktopProgram())}}));
  b.resize(b.size() - 10);  // into the end record
  ASSERT_TRUE(WriteFile(file, b));
  int status = -1;
  json doc = CheckJson(file, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(doc["reader_error"], "Corrupt (-4)");
  EXPECT_TRUE(doc["summary"]["entries"].is_null());
  EXPECT_TRUE(doc["summary"]["dialog_texts"].is_null());
  EXPECT_GE(doc["errors"], 1);

  // A file that cannot be read has no summary at all.
  json missing = CheckJson(dir_.Join("missing.exe"), &status);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(missing["summary"].is_null());
  EXPECT_EQ(missing["findings"][0]["rule"], "open");
  EXPECT_EQ(missing["reader_error"], "FileError (-3)");
}

// Bytes that are not UTF-8 (in the file's own path; entry names in the device's code page)
// still give valid JSON: each invalid byte of the path stands as U+FFFD.
TEST_F(CheckJsonTest, BytesThatAreNotUtf8StillGiveValidJson) {
  Installer({{"setup.ini", SetupIni()}, {"Tern/Tern.exe", ToString(DesktopProgram())}, {"Tern/caf\xC3\xA9.txt", "x"}});
  // The plain package, its entry name's UTF-8 mark cleared: the device reads the name's bytes
  // in code page 1252.
  Bytes b = ReadFileOrDie(dir_.Join("package.zip"));
  for (size_t i = 0; i + 4 <= b.size(); ++i) {
    uint32_t signature = GetLe32(&b[i]);
    if (signature == 0x04034B50) b[i + 7] &= ~0x08;
    if (signature == 0x02014B50) b[i + 9] &= ~0x08;
  }
  std::string file = dir_.Join("package-\xFF\xFE.zip");
  ASSERT_TRUE(WriteFile(file, b));
  int status = -1;
  json doc = CheckJson(file, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(doc["summary"]["file"], dir_.Join("package-\xEF\xBF\xBD\xEF\xBF\xBD.zip"));
  EXPECT_EQ(doc["summary"]["kind"], "package");
  EXPECT_TRUE(doc["summary"]["signature"].is_null());
  bool named = false;
  for (const json& f : doc["findings"]) {
    named = named || (f["rule"] == "utf8-name" && f["subject"] == "Tern/caf\xC3\xA9.txt");
  }
  EXPECT_TRUE(named) << doc["findings"].dump(2);
}

}  // namespace
