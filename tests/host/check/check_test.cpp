// `pocketsfx check` on packages made by hand with Info-ZIP zip, 7-Zip, Python's zipfile and the
// in-process writer, each breaking one rule: the report names the rule and the entry or key.
// Installers are a PE32 image from Wine that ends exactly at its sections, with the package
// appended.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "installer/setup_strings.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

// Every key once, AppShortName Tern; `change` replaces a key's whole line ("" drops it), `extra`
// is appended inside the section.
std::string SetupIni(const std::vector<std::pair<std::string, std::string>>& change = {},
                     const std::string& extra = "") {
  std::string ini = "; test package\n[Strings]\n";
  for (int32_t i = 0; i < SetupStringCount; ++i) {
    std::string key = SetupKeyName(i);
    std::string line =
        key + "=" + (i == SetupStringId::AppShortName ? std::string("Tern") : key + " text");
    // A change holds the complete line, key included, so a case can also write "Install =Install".
    // A change whose key is not among the known ones has no effect; unknown keys have to come in
    // through `extra`.
    for (const auto& c : change) {
      if (c.first == key) line = c.second;
    }
    // An empty replacement leaves no line at all, which is how a case makes a key missing. A key
    // with an empty value is written as "AppShortName=" instead.
    if (!line.empty()) ini += line + "\n";
  }
  return ini + extra;
}

// Fixture that builds packages in a temporary folder and runs the tool's `check` on them. Tree and
// Zip go through real files and Info-ZIP, Python writes (name, text) pairs, and BuiltStandardZip
// takes entries with raw name bytes or extra fields. Installer turns the result of any of these
// into an installer, and Check runs the tool and returns its status and output.
class CheckTest : public testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so a missing tool, image or zip program
  // shows up as that and not as many wrong reports.
  void SetUp() override {
    ASSERT_TRUE(FileExists(ToolPath())) << ToolPath();
    image_ = PlainPeImage();
    ASSERT_FALSE(image_.empty()) << "no Wine PE32 image";
    ASSERT_TRUE(HaveProgram("zip"));
  }

  // A fresh folder with the standard package files: setup.ini, Tern/Tern.exe, Tern/readme.txt.
  std::string Tree(const std::string& setup = SetupIni()) {
    // The number is new for each call and the same counter serves Python(), so no two packages of
    // a test share a path. Zip depends on this: Info-ZIP adds to an archive that already exists
    // instead of starting a new one.
    std::string dir = dir_.Join("tree" + std::to_string(++count_));
    testsupport::Run("mkdir -p " + ShellQuote(dir + "/Tern"));
    EXPECT_TRUE(WriteFile(dir + "/setup.ini", setup));
    Bytes program = DesktopProgram();
    // Pads the program to 30000 bytes. The subtraction is unsigned, so DesktopProgram() must not
    // exceed 30000 bytes. The size also gives the damaged-data case room to change a byte 300
    // bytes into the entry's compressed data.
    Bytes rest = PseudoRandom(30000 - program.size(), 1, true);
    program.insert(program.end(), rest.begin(), rest.end());
    EXPECT_TRUE(WriteFile(dir + "/Tern/Tern.exe", program));
    EXPECT_TRUE(WriteFile(dir + "/Tern/readme.txt", std::string("tides\n")));
    return dir;
  }

  // Runs a shell command in `dir`; the test fails when it does.
  void In(const std::string& dir, const std::string& command) {
    // ASSERT_EQ needs a function returning void and leaves only this one: after a failure the
    // caller goes on, with the test already marked as failed. The command's output is discarded,
    // so the message shows just the command.
    ASSERT_EQ(testsupport::Run("cd " + ShellQuote(dir) + " && " + command + " >/dev/null 2>&1"), 0)
        << command;
  }

  // Info-ZIP zip of the tree's setup.ini and Tern/ (with `options`), as a plain package.
  std::string Zip(const std::string& tree, const std::string& options = "") {
    // The archive lies beside the tree, not in it, so it cannot pack itself. With -r, zip also
    // writes an entry for the folder Tern/, which makes 4 entries of 3 files; packages from
    // Python() have no folder entry.
    std::string out = tree + ".zip";
    In(tree, "zip -q -r -X " + options + " " + ShellQuote(out) + " setup.ini Tern");
    return out;
  }

  // Writes image, `between` and archive, one after the other, to a new file and leaves the zip as
  // it is. The offsets in the archive are not adjusted, so they still count from the archive's own
  // start. A second call for the same zip overwrites the first installer.
  std::string Installer(const std::string& zip, const std::string& between = "") {
    Bytes file = ReadFileOrDie(image_);
    file.insert(file.end(), between.begin(), between.end());
    Bytes archive = ReadFileOrDie(zip);
    file.insert(file.end(), archive.begin(), archive.end());
    std::string out = zip + ".exe";
    EXPECT_TRUE(WriteFile(out, file));
    return out;
  }

  // A package written by Python's zipfile from (name, text) pairs.
  std::string Python(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string out = dir_.Join("py" + std::to_string(++count_) + ".zip");
    // zipfile warns when a name is added twice, which the duplicate case does on purpose; the
    // filter keeps that quiet. The output path goes into the script's quotes unescaped, so it must
    // hold no quote or backslash.
    std::string script =
        "import zipfile, warnings\nwarnings.simplefilter('ignore')\n"
        "z = zipfile.ZipFile('" +
        out + "', 'w', zipfile.ZIP_DEFLATED)\n";
    for (const auto& e : entries) {
      std::string name, data;
      // Only the quote is escaped; a backslash in a name would be taken as a Python escape. The
      // name's bytes stand directly in the script, which Python reads as UTF-8, so names with
      // other high bytes have to go through BuiltStandardZip. For a name beyond ASCII zipfile sets
      // the UTF-8 mark.
      for (char c : e.first) name += c == '\'' ? std::string("\\'") : std::string(1, c);
      // Each byte becomes a four-character escape, such as \xe9, so NUL bytes, line ends and
      // invalid UTF-8 arrive unchanged. The loop variable must be unsigned: a negative char would
      // be widened to ffffffe9 and cut off by the 8-byte buffer.
      for (unsigned char c : e.second) {
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02x", c);
        data += hex;
      }
      script += "z.writestr('" + name + "', b'" + data + "')\n";
    }
    script += "z.close()\n";
    // Each call overwrites the same script, which is fine because it runs before the function
    // returns.
    std::string py = dir_.Join("make.py");
    EXPECT_TRUE(WriteFile(py, script));
    EXPECT_EQ(testsupport::Run("python3 " + ShellQuote(py)), 0);
    return out;
  }

  using Entries = std::vector<std::pair<std::string, std::string>>;

  // The standard package's entries (name, data): setup.ini, Tern/Tern.exe, Tern/readme.txt.
  Entries Standard(const std::string& setup = SetupIni()) {
    // Unlike in Tree, Tern.exe is the bare DesktopProgram() without padding, and there is no entry
    // for the folder Tern/.
    return {{"setup.ini", setup}, {"Tern/Tern.exe", ToString(DesktopProgram())}, {"Tern/readme.txt", "tides\n"}};
  }

  // The standard package with `added` behind its entries.
  Entries StandardPlus(const Entries& added, const std::string& setup = SetupIni()) {
    // The added entries come last, so in the duplicate and case tests the standard entry is the
    // first of the pair and the added one the second.
    Entries entries = Standard(setup);
    entries.insert(entries.end(), added.begin(), added.end());
    return entries;
  }

  // The standard package with its entry `from` named `to` ("" leaves it out).
  Entries StandardRenamed(const std::string& from, const std::string& to) {
    // The entry keeps its data and its place in the order; only the name changes. If no entry is
    // called `from`, the result is the standard package unchanged.
    Entries entries;
    for (const auto& e : Standard()) {
      if (e.first != from) entries.push_back(e);
      else if (!to.empty()) entries.push_back({to, e.second});
    }
    return entries;
  }

  // The in-process writer's ZIP file `name` of the standard package with `added` (entries that
  // set fields Python cannot) behind its entries.
  std::string BuiltStandardZip(const std::string& name, const std::vector<FixtureEntry>& added) {
    // Names are copied byte for byte, so they can hold code page bytes such as 0x8E that are not
    // valid UTF-8 and that Python's zipfile could not be given.
    std::vector<FixtureEntry> entries;
    for (const auto& e : Standard()) {
      FixtureEntry entry;
      entry.name = e.first;
      entry.data = ToBytes(e.second);
      entries.push_back(entry);
    }
    entries.insert(entries.end(), added.begin(), added.end());
    std::string zip = dir_.Join(name);
    EXPECT_TRUE(WriteFile(zip, BuildZip(entries)));
    return zip;
  }

  // One added entry for BuiltStandardZip.
  static FixtureEntry Added(const std::string& name, const std::string& data) {
    FixtureEntry entry;
    entry.name = name;
    entry.data = ToBytes(data);
    return entry;
  }

  // The installers' program, a Wine image, is named as their stub.
  CommandResult Check(const std::string& file, const std::string& options = "") {
    // `options` is passed to the shell unquoted so that it can hold several words; a value with
    // blanks needs its own quotes, as in --card 'A Card With A Very Long Name'.
    return RunCapturing(ShellQuote(ToolPath()) + " check --stub " + ShellQuote(image_) + " " +
                            options + " " + ShellQuote(file),
                        dir_.Path());
  }

  TempDir dir_;
  std::string image_;
  // Shared by Tree() and Python(): a test that calls both gets, for example, tree1 and then
  // py2.zip.
  int count_ = 0;
};

TEST_F(CheckTest, AGoodPackageAndItsInstallerHaveNoProblem) {
  // The zip and the installer made from it must give the same findings, so the loop holds both to
  // the same expectations.
  std::string zip = Zip(Tree());
  for (const std::string& file : {zip, Installer(zip)}) {
    CommandResult r = Check(file);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The line break in front matters: without it "10 errors, 0 warnings" would match too.
    EXPECT_NE(r.out.find("\n0 errors, 0 warnings\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("entries: 4 (3 files, 1 folders)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("application folder: \\Program Files\\Tern, \\Storage Card\\Program "
                         "Files\\Tern"),
              std::string::npos)
        << r.out;
    // The width case below gives the label as 142 dialog units. A horizontal unit is a quarter of
    // an average character, so 142 / 4 gives about 35 characters.
    EXPECT_NE(r.out.find("  label 1005   InstallTo              \"InstallTo text\" (about 35 "
                         "characters fit)"),
              std::string::npos)
        << r.out;
    // \Storage Card\Program Files has 27 characters and a backslash follows: 27 + 1 + 228 = 256.
    // The longest name is 5 bytes for "Tern/" plus 10 for "readme.txt".
    EXPECT_NE(r.out.find("room for storage-card names: 228 bytes (the longest entry name, "
                         "Tern/readme.txt, is 15 bytes)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "");
  }
  // Nothing was put between the two parts, so the archive has to begin exactly at the image's file
  // size.
  CommandResult installer = Check(Installer(zip));
  EXPECT_NE(installer.out.find("installer: the archive begins at offset " +
                               std::to_string(FileSize(image_)) + ", where the PE image ends"),
            std::string::npos)
      << installer.out;
}

// One rule broken per case: the report must hold "<severity> [<rule>] <subject>:".
TEST_F(CheckTest, EveryRuleNamesTheEntryOrKey) {
  // Below \Program Files the path has 14 + 1 + 235 = 250 characters, below \Storage Card\Program
  // Files 27 + 1 + 235 = 263. Only the second is too long, so the card rule is tested by itself.
  const std::string long235(235 - 5, 'n');  // "Tern/" + 230 bytes: fits \Program Files only
  // Too long on the default location already: 14 + 1 + 250 = 265 characters.
  const std::string long250(250 - 5, 'p');
  // Chosen for the program's path \Program Files\<name>\<name>.exe: 15 + 120 + 1 + 120 + 4 = 260
  // characters, one over the 259 in the message. The entry itself, <name>/x, stays short at 122
  // bytes.
  const std::string longName(120, 'L');
  // `make` is called inside the loop, so a package is built only when its case runs and a failure
  // while building carries the case's name. The lambdas capture by reference and use the strings
  // above, which must outlive the table. Fields left out at the end of a case are empty strings.
  struct Case {
    const char* what;
    std::function<std::string()> make;
    // The first word also decides the exit status the loop expects: 1 for "error", otherwise 0.
    std::string expected;  // "error [rule] subject:" or "warning [rule] subject:"
    std::string options;
    std::string also;      // a further finding of the same package, if any
  } cases[] = {
      {"Zip64 records (zip -fz)", [&] { return Zip(Tree(), "-fz"); }, "error [zip64] archive:"},
      {"encrypted entries (zip -P)", [&] { return Zip(Tree(), "-P secret"); },
       "error [encrypted] Tern/readme.txt:"},
      {"offsets from the file's start (zip -A)",
       [&] {
         // zip -A rewrites the archive's offsets to count from the start of the whole file, image
         // included, whereas Installer leaves them counting from the archive.
         std::string exe = Installer(Zip(Tree()));
         In(dir_.Path(), "zip -A " + ShellQuote(exe));
         return exe;
       },
       "error [zip-A] archive:"},
      {"bzip2 (7zz)",
       [&] {
         // 7zz runs inside the tree, which lies directly in dir_, so ../bzip2.zip is the path
         // returned below.
         std::string tree = Tree();
         In(tree, "7zz a -tzip -mm=BZip2 ../bzip2.zip setup.ini Tern");
         return dir_.Join("bzip2.zip");
       },
       "error [method] Tern/Tern.exe: compressed with bzip2 (method 12)"},
      {"LZMA (7zz)",
       [&] {
         std::string tree = Tree();
         In(tree, "7zz a -tzip -mm=LZMA ../lzma.zip setup.ini Tern");
         return dir_.Join("lzma.zip");
       },
       "error [method] Tern/Tern.exe: compressed with LZMA (method 14)"},
      {"a split archive (zip -s)",
       [&] {
         std::string tree = Tree();
         // The other files come to little more than 30000 bytes and would fit into one 64k part;
         // this one makes zip really split the archive.
         EXPECT_TRUE(WriteFile(tree + "/Tern/big.bin", PseudoRandom(200000, 4)));
         return Zip(tree, "-s 64k");
       },
       "error [split] archive:"},
      {"appended to something that is not a PE image",
       [&] {
         std::string zip = Zip(Tree());
         // The filler begins with '#' and not with "MZ", so nothing in front of the archive looks
         // like a program. Its length is the 700 in the expected text.
         Bytes file = ToBytes(std::string(700, '#'));
         Bytes archive = ReadFileOrDie(zip);
         file.insert(file.end(), archive.begin(), archive.end());
         EXPECT_TRUE(WriteFile(zip + ".bin", file));
         return zip + ".bin";
       },
       "error [not-pe] archive: the archive begins at byte 700"},
      {"a bare stub", [&] { return image_; }, "error [bare-stub] archive:"},
      {"bytes between the image and the archive",
       [&] { return Installer(Zip(Tree()), std::string(16, '\0')); },
       "error [gap] archive: 16 bytes stand between"},
      {"MZ without a PE image",
       [&] {
         std::string zip = Zip(Tree());
         // These 64 bytes are just a DOS header. The field at offset 60, which should point to the
         // PE header, is zero and so leads back to "MZ", where no PE signature stands.
         Bytes file = ToBytes(std::string("MZ") + std::string(62, '\0'));
         Bytes archive = ReadFileOrDie(zip);
         file.insert(file.end(), archive.begin(), archive.end());
         EXPECT_TRUE(WriteFile(zip + ".exe", file));
         return zip + ".exe";
       },
       "error [pe] installer: the PE image is not found: the installer shows 'Missing NT "
       "signature. Unknown file type.'"},
      {"PE headers cut short",
       [&] {
         Bytes pe = ReadFileOrDie(image_);
         // The 32-bit value at offset 60 of the DOS header is the position of the PE signature.
         // The section count follows 4 bytes of signature and 2 bytes of machine type, hence + 6.
         uint32_t lfanew = GetLe32(&pe[60]);
         uint16_t sections = GetLe16(&pe[lfanew + 6]);
         // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
         // lambda that returns a string. Two sections at least mean that a whole section header
         // remains before the cut one.
         EXPECT_GE(sections, 2);
         // Signature 4, file header 20, PE32 optional header 224, then 40 bytes per section
         // header. With 5 sections the file ends 248 + 160 + 10 = 418 bytes after lfanew, so 10 of
         // the last header's 40 bytes are left.
         pe.resize(lfanew + 4 + 20 + 224 + 40 * (sections - 1) + 10);  // inside the last header
         std::string out = dir_.Join("cut.exe");
         EXPECT_TRUE(WriteFile(out, pe));
         return out;
       },
       "error [pe-headers] installer: the PE headers are cut short"},
      {"a PE image cut short",
       [&] {
         Bytes pe = ReadFileOrDie(image_);
         // No archive is appended here: the finding has to come from the image alone, whose
         // headers promise more data than the file holds.
         pe.resize(pe.size() / 2);
         std::string out = dir_.Join("half.exe");
         EXPECT_TRUE(WriteFile(out, pe));
         return out;
       },
       "error [pe-cut] installer: the PE image is cut short"},
      {"damaged data",
       [&] {
         std::string zip = Zip(Tree());
         Bytes b = ReadFileOrDie(zip);
         std::string name = "Tern/Tern.exe";
         // The first match is the name in the entry's local header, since the central directory,
         // which repeats the name, comes after all entries.
         size_t at =
             (size_t)(std::search(b.begin(), b.end(), name.begin(), name.end()) - b.begin());
         // In a local header the 16-bit length of the extra field stands directly before the name,
         // and the extra field directly behind it. Name start, name length and extra length
         // together give the start of the compressed data.
         size_t data = at + name.size() + GetLe16(&b[at - 2]);  // after the local header's extra
         // XOR with a value other than zero is certain to change the byte. The headers stay
         // intact, so only testing the data itself can find the damage.
         b[data + 300] ^= 0x5A;
         EXPECT_TRUE(WriteFile(zip, b));
         return zip;
       },
       "error [data] Tern/Tern.exe:"},
      {"no setup.ini",
       [&] { return Python(StandardRenamed("setup.ini", "")); },
       "error [setup-missing] setup.ini:"},
      {"setup.ini in the application folder",
       [&] { return Python(StandardRenamed("setup.ini", "Tern/setup.ini")); },
       "error [setup-place] Tern/setup.ini:"},
      {"setup.ini in Latin-1",
       [&] {
         // 0xE9 opens a three-byte sequence in UTF-8, but a line end follows it here, so the byte
         // cannot be valid.
         return Python(Standard(SetupIni({{"WindowCaption", "WindowCaption=Caf\xE9"}})));
       },
       "error [setup-encoding] setup.ini: WindowCaption: the file is not UTF-8: byte 0xE9"},
      {"setup.ini in UTF-16",
       [&] {
         std::string tree = Tree();
         // Python's utf-16 codec writes a byte-order mark and the host's byte order, so the
         // expected "little-endian" holds on a little-endian host.
         In(tree,
            "python3 -c \"import sys; t=open('setup.ini').read(); "
            "open('setup.ini','wb').write(t.encode('utf-16'))\"");
         return Zip(tree);
       },
       "error [setup-encoding] setup.ini: the file is UTF-16 (little-endian"},
      {"a byte-order mark before the header",
       [&] {
         std::string ini = SetupIni();
         // The leading comment line is cut off so that the mark stands directly before [Strings].
         // With the comment kept, the mark would touch only the comment.
         return Python(Standard("\xEF\xBB\xBF" + ini.substr(ini.find("[Strings]"))));
       },
       "error [setup-bom] setup.ini:"},
      {"a key missing",
       [&] {
         return Python(Standard(SetupIni({{"Cancel", ""}})));
       },
       "error [setup-keys] setup.ini: Cancel: the key is missing"},
      {"a key repeated", [&] { return Python(Standard(SetupIni({}, "AreYouSure=again\n"))); },
       "error [setup-keys] setup.ini: AreYouSure: the key occurs 2 times"},
      {"a blank before '='",
       [&] {
         return Python(Standard(SetupIni({{"Install", "Install =Install"}})));
       },
       "error [setup-blank] setup.ini: Install: a blank stands before '='"},
      {"a blank after '='",
       [&] {
         return Python(Standard(SetupIni({{"Cancel", "Cancel= Cancel"}})));
       },
       "error [setup-blank] setup.ini: Cancel: a blank stands after '='"},
      {"a value over 199 bytes",
       [&] {
         return Python(Standard(SetupIni(
             {{"InstalledSuccessfully", "InstalledSuccessfully=" + std::string(250, 'x')}})));
       },
       "error [setup-long-value] setup.ini: InstalledSuccessfully: the value is 250 bytes"},
      {"an unknown key", [&] { return Python(Standard(SetupIni({}, "AppShortname=Tern\n"))); },
       "error [setup-unknown-key] setup.ini: AppShortname:"},
      {"a header followed by a comment",
       [&] {
         std::string ini = SetupIni();
         ini.replace(ini.find("[Strings]"), 9, "[Strings] ; texts");
         return Python(Standard(ini));
       },
       "error [setup-header] setup.ini: line 2 '[Strings] ; texts'"},
      {"an empty AppShortName",
       [&] {
         return Python(Standard(SetupIni({{"AppShortName", "AppShortName="}})));
       },
       "error [short-name] setup.ini: AppShortName: AppShortName is empty"},
      {"an AppShortName with a star",
       [&] {
         return Python(Standard(SetupIni({{"AppShortName", "AppShortName=Te*rn"}})));
       },
       "error [short-name] setup.ini: AppShortName: 'Te*rn' holds a character"},
      {"no AppShortName\\AppShortName.exe",
       [&] { return Python(StandardRenamed("Tern/Tern.exe", "Tern/tern-app.exe")); },
       "error [exe] Tern/Tern.exe:"},
      {"an entry outside the application folder",
       [&] { return Python(StandardPlus({{"Other/notes.txt", "x"}})); },
       "error [outside] Other/notes.txt:"},
      {"a name the installer refuses (-616)",
       [&] { return Python(StandardPlus({{"Tern/../evil.txt", "x"}})); },
       "error [unsafe] Tern/../evil.txt:"},
      {"a name of 260 bytes",
       [&] { return Python(StandardPlus({{"Tern/" + std::string(255, 'a'), "x"}})); },
       "error [name-length] Tern/aaaa"},
      {"a name too long below \\Program Files",
       [&] { return Python(StandardPlus({{"Tern/" + long250, "x"}})); },
       "error [path-length] Tern/pppp"},
      {"a name too long below a storage card",
       [&] { return Python(StandardPlus({{"Tern/" + long235, "x"}})); },
       "error [card-path-length] Tern/nnnn"},
      {"post-install paths too long",
       [&] {
         return Python({{"setup.ini", SetupIni({{"AppShortName", "AppShortName=" + longName}})},
                        {longName + "/x", "x"}});
       },
       "error [post-install-length] setup.ini: AppShortName: installed on the default location, "
       "the shortcut target is longer than 259 characters"},
      {"two entries of one name",
       [&] { return Python(StandardPlus({{"Tern/readme.txt", "again\n"}})); },
       "error [duplicate] Tern/readme.txt:"},
      {"two names that differ in case",
       [&] { return Python(StandardPlus({{"Tern/README.txt", "again\n"}})); },
       "warning [case] Tern/README.txt: differs from 'Tern/readme.txt' only in case"},
      {"two names that differ in the case of a letter beyond Latin-1",
       [&] {
         // 0x8E and 0x9E are Z and z with caron in code page 1252.
         return BuiltStandardZip("caron.zip",
                                 {Added("Tern/\x8E.txt", "x"), Added("Tern/\x9E.txt", "y")});
       },
       "warning [case] Tern/\xC5\xBE.txt: differs from 'Tern/\xC5\xBD.txt' only in case"},
      {"an application folder that differs from AppShortName in the case of a letter beyond "
       "Latin-1",
       [&] {
         // The device finds \Program Files\Žal\Žal.exe among the entries of žal/.
         std::string zip = dir_.Join("caron-folder.zip");
         std::vector<FixtureEntry> entries(3);
         entries[0].name = "setup.ini";
         // The literal is split because a \x escape takes in all hex digits that follow: "\xBDal"
         // would swallow the 'a'. The names below are split for the same reason.
         entries[0].data = ToBytes(SetupIni({{"AppShortName", "AppShortName=\xC5\xBD" "al"}}));
         // 0x9E is the small letter in code page 1252 while AppShortName has the capital in UTF-8.
         // The two match only after conversion and case folding beyond Latin-1; a plain byte or
         // ASCII comparison would report the folder and the program as wrong.
         entries[1].name = "\x9E" "al/\x9E" "al.exe";
         entries[1].data = DesktopProgram();
         entries[2].name = "\x9E" "al/readme.txt";
         entries[2].data = ToBytes("z");
         EXPECT_TRUE(WriteFile(zip, BuildZip(entries)));
         return zip;
       },
       "0 errors, 0 warnings"},
      {"a name that only the UTF-8 mark makes right (Python)",
       [&] { return Python(StandardPlus({{"Tern/\xC3\xA9t\xC3\xA9.txt", "x"}})); },
       "warning [utf8-flag] Tern/\xC3\xA9t\xC3\xA9.txt: the name is marked UTF-8, which the "
       "device ignores: it reads the name in code page 1252 as 'Tern/\xC3\x83\xC2\xA9t\xC3\x83"
       "\xC2\xA9.txt'"},
      {"a UTF-8 name without the mark (Info-ZIP on Linux)",
       [&] {
         std::string tree = Tree();
         EXPECT_TRUE(WriteFile(tree + "/Tern/\xC3\xA9t\xC3\xA9.txt", std::string("x")));
         return Zip(tree);
       },
       "warning [utf8-name] Tern/\xC3\xA9t\xC3\xA9.txt:"},
      {"a byte pair that code page 932 does not define",
       [&] {
         // 0x81 is a lead byte in code page 932, but 0x20 is no valid second byte. The expected
         // name "a? .txt" shows that just the lead byte turns into '?' and the blank stays. Both
         // the error and the warning in `also` must appear.
         return BuiltStandardZip("undefined.zip", {Added("Tern/a\x81\x20.txt", "x")});
       },
       "error [name-character] Tern/a? .txt: the device refuses the character U+003F '?' in a "
       "file or folder name (bytes that code page 932 does not define read as '?')",
       "--codepage 932",
       "warning [codepage] Tern/a? .txt: the name holds bytes that code page 932 does not "
       "define"},
      {"a text wider than its control",
       [&] {
         // 45 characters against about 35 that fit. This is a warning, so the exit status must
         // remain 0.
         return Python(Standard(SetupIni({{"InstallTo",
                                           "InstallTo=Installer Tern dans le dossier "
                                           "de votre choix"}})));
       },
       "warning [text-width] setup.ini: InstallTo: 'Installer Tern dans le dossier de votre "
       "choix' (45 characters) is likely wider than the label 1005 (142 dialog units wide: "
       "about 35 characters)"},
      {"not a ZIP archive",
       [&] {
         std::string out = dir_.Join("noise.bin");
         EXPECT_TRUE(WriteFile(out, PseudoRandom(5000, 8)));
         return out;
       },
       "error [no-zip] archive:"},
      {"a name over the reader's 1024 bytes",
       [&] {
         // 5 + 1100 = 1105 bytes, beyond the limit of 1024.
         return BuiltStandardZip("limits.zip", {Added("Tern/" + std::string(1100, 'x'), "")});
       },
       "error [limits] Tern/xxxx"},
      {"a record between the directory and its end",
       [&] {
         Bytes zip = ReadFileOrDie(Python(Standard()));
         Bytes signature = {0x50, 0x4B, 0x05, 0x05, 0, 0};  // a digital signature, empty
         // Python writes no archive comment, so the end record is exactly the last 22 bytes. The
         // directory's size and offset recorded there are not changed, and the 6 new bytes
         // therefore belong to neither the directory nor the end record.
         zip.insert(zip.end() - 22, signature.begin(), signature.end());
         std::string out = dir_.Join("signed.zip");
         EXPECT_TRUE(WriteFile(out, zip));
         return out;
       },
       "error [directory-end] archive: a digital-signature record stands between"},
      {"an empty setup.ini",
       [&] { return Python(Standard("")); },
       "error [setup-empty] setup.ini:"},
      {"a NUL byte in setup.ini",
       [&] { return Python(Standard(SetupIni() + std::string(1, '\0') + "more\n")); },
       "error [setup-nul] setup.ini: a NUL byte at offset"},
      {"a line without '='", [&] { return Python(Standard(SetupIni({}, "Tidepool texts\n"))); },
       "error [setup-syntax] setup.ini: line 18 'Tidepool texts' in [Strings] has no '='"},
      {"a location longer than 259 characters",
       [&] {
         // The card folder \C...C has 101 characters, so the location is 101 + 14 + 1 + 150 = 266
         // long. On \Storage Card it would be 27 + 1 + 150 = 178, which is why this case needs its
         // own --card.
         std::string name(150, 'L');
         return Python({{"setup.ini", SetupIni({{"AppShortName", "AppShortName=" + name}})},
                        {name + "/" + name + ".exe", ToString(DesktopProgram())}});
       },
       "error [location-length] setup.ini: AppShortName: the location on the card " +
           std::string(100, 'C') + " is longer than 259 characters",
       "--card " + std::string(100, 'C')},
      {"a Unicode path field that disagrees with the code page",
       [&] {
         // 0x82 is an accented e in code page 437 but a low quotation mark, U+201A, in 1252. The
         // report shows the second reading, as the device would, and quotes the name from the
         // extra field beside it.
         std::string stored = "Tern/caf\x82.txt";  // code page 437: caf\xC3\xA9.txt
         std::string utf8 = "Tern/caf\xC3\xA9.txt";
         // Header of Info-ZIP's Unicode Path extra field, ID 0x7075, low byte first.
         Bytes extra = {0x75, 0x70};
         // The length covers one version byte, four CRC bytes and the name: 5 + 14 = 19 here.
         PutLe16(extra, (uint16_t)(5 + utf8.size()));
         extra.push_back(1);
         // The CRC is that of the name stored in the header. Tools ignore the field when it does
         // not match, so a wrong value would remove the disagreement this case needs.
         PutLe32(extra, Crc32(ToBytes(stored)));
         extra.insert(extra.end(), utf8.begin(), utf8.end());
         FixtureEntry named = Added(stored, "x");
         named.extra = ToString(extra);
         return BuiltStandardZip("unicode-path.zip", {named});
       },
       "warning [unicode-path] Tern/caf\xE2\x80\x9A.txt: another tool shows the name as "
       "'Tern/caf\xC3\xA9.txt'"},
      {"past 2 GiB",
       [&] {
         // A sparse file: the stub, a hole up to 2 GiB, then the package.
         std::string out = dir_.Join("huge.exe");
         Bytes stub = ReadFileOrDie(image_);
         Bytes zip = ReadFileOrDie(Zip(Tree()));
         FILE* f = fopen(out.c_str(), "wb");
         EXPECT_NE(f, nullptr);
         fwrite(stub.data(), 1, stub.size(), f);
         // Seeking past the end and writing there leaves a hole that reads as zeros and takes
         // little disk space. 0x80000000 is the first offset that no longer fits a signed 32-bit
         // integer.
         fseeko(f, (off_t)0x80000000LL, SEEK_SET);
         fwrite(zip.data(), 1, zip.size(), f);
         fclose(f);
         return out;
       },
       "error [too-large] archive:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = c.make();
    CommandResult r = Check(file, c.options);
    // The line break ties the text to the start of a report line, so a rule merely quoted inside
    // another message does not count. Further findings are allowed; many broken packages break
    // more than one rule.
    EXPECT_NE(r.out.find("\n" + c.expected), std::string::npos) << r.out << r.err;
    if (!c.also.empty()) EXPECT_NE(r.out.find("\n" + c.also), std::string::npos) << r.out;
    bool error = c.expected.rfind("error", 0) == 0;
    // In the warning cases this also proves that the package has no error, since a single one
    // would make the status 1.
    EXPECT_EQ(r.status, error ? 1 : 0) << r.out;
  }
}

// What the device refuses when it creates files, in packages of three other tools: a name with
// a character it refuses, a file that is also a folder (either order, any case), and an entry
// that the installer's own setup.ini replaces.
TEST_F(CheckTest, NamesAndLayoutsTheDeviceRefuses) {
  ASSERT_TRUE(HaveProgram("bsdtar"));
  // bsdtar's ZIP writer from a tree: names a Linux folder can hold.
  auto bsdtar = [&](const std::vector<std::pair<std::string, std::string>>& files) {
    // Starts from the standard tree, so a listed file can also replace one of the standard files.
    // Names such as "why?" or the pair maps and MAPS need a case-sensitive file system that
    // accepts these characters.
    std::string tree = Tree();
    for (const auto& f : files) {
      std::string path = tree + "/" + f.first;
      // Creates the file's parent folder, the path up to its last slash; WriteFile is then given a
      // folder that exists.
      testsupport::Run("mkdir -p " + ShellQuote(path.substr(0, path.rfind('/'))));
      EXPECT_TRUE(WriteFile(path, f.second));
    }
    std::string out = tree + ".zip";
    In(tree, "bsdtar --format zip -cf " + ShellQuote(out) + " setup.ini Tern");
    return out;
  };
  auto with = [&](const Entries& extra) { return Python(StandardPlus(extra)); };
  struct Case {
    const char* what;
    std::function<std::string()> make;
    std::string expected;
  } cases[] = {
      {"a star (Python)", [&] { return with({{"Tern/a*b.txt", "x"}}); },
       "error [name-character] Tern/a*b.txt: the device refuses the character U+002A '*'"},
      {"a question mark in a folder's name (bsdtar)",
       [&] { return bsdtar({{"Tern/why?/a.txt", "x"}}); },
       "error [name-character] Tern/why?/a.txt: the device refuses the character U+003F '?'"},
      {"a pipe, a quote, angle brackets (Info-ZIP zip)",
       [&] {
         std::string tree = Tree();
         EXPECT_TRUE(WriteFile(tree + "/Tern/a|\"<>.txt", std::string("x")));
         return Zip(tree);
       },
       "error [name-character] Tern/a|\"<>.txt: the device refuses the character U+007C '|'"},
      {"a control character (Python)", [&] { return with({{"Tern/bell\x07.txt", "x"}}); },
       "error [name-character] Tern/bell\x07.txt: the device refuses the control character "
       "0x07"},
      {"a file, then a folder of its name (Python)",
       [&] { return with({{"Tern/x", "file"}, {"Tern/x/y.txt", "below"}}); },
       "error [file-folder] Tern/x: the entry is a file, and the folder of 'Tern/x/y.txt'"},
      {"a folder, then a file of its name in another case (Python)",
       [&] { return with({{"Tern/X/y.txt", "below"}, {"Tern/x", "file"}}); },
       "error [file-folder] Tern/x: the entry is a file, and the folder of 'Tern/X/y.txt'"},
      {"a file and a folder that differ in case (bsdtar)",
       [&] { return bsdtar({{"Tern/maps", "file"}, {"Tern/MAPS/a.bin", "below"}}); },
       "error [file-folder] Tern/maps: the entry is a file, and the folder of "
       "'Tern/MAPS/a.bin'"},
      {"a folder where the installer moves setup.ini (Python)",
       [&] { return with({{"Tern/setup.ini/a.txt", "x"}}); },
       "error [file-folder] Tern/setup.ini/a.txt: the entry needs a folder Tern/setup.ini"},
      {"setup.ini in the application folder (Info-ZIP zip)",
       [&] {
         std::string tree = Tree();
         EXPECT_TRUE(WriteFile(tree + "/Tern/setup.ini", std::string("mine\n")));
         return Zip(tree);
       },
       "warning [setup-replaced] Tern/setup.ini: after the extraction the installer moves the "
       "package's own setup.ini here"},
      {"SETUP.INI in the application folder (bsdtar)",
       [&] { return bsdtar({{"Tern/SETUP.INI", "mine\n"}}); },
       "warning [setup-replaced] Tern/SETUP.INI:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = c.make();
    CommandResult r = Check(file);
    EXPECT_NE(r.out.find("\n" + c.expected), std::string::npos) << r.out << r.err;
    bool error = c.expected.rfind("error", 0) == 0;
    EXPECT_EQ(r.status, error ? 1 : 0) << r.out;
    // The same package appended to a PE image: the installer's report is the same.
    CommandResult installer = Check(Installer(file));
    // Only the finding is compared for the installer; the exit status is checked on the plain
    // package above.
    EXPECT_NE(installer.out.find("\n" + c.expected), std::string::npos) << installer.out;
  }
}

TEST_F(CheckTest, ReaderFailuresEndWithTheStatusLine) {
  // Zip64 records stop the reader itself, so besides the finding in the report the last line on
  // stderr must carry the reader's own error name and code.
  std::string zip = Zip(Tree(), "-fz");
  CommandResult r = Check(zip);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.LastErrorLine(), "error: Corrupt (-4)");
  r = Check(dir_.Join("absent.zip"));
  EXPECT_EQ(r.status, 1);
  // Position 0 means that the report begins with this finding: for a file that cannot be opened
  // nothing is printed before it.
  EXPECT_EQ(r.out.rfind("error [open] ", 0), 0u) << r.out;
  EXPECT_EQ(r.LastErrorLine(), "error: FileError (-3)");
}

TEST_F(CheckTest, CardsAndCodePageAreOptions) {
  // 221 bytes fit below \Storage Card\Program Files (27 + 1 + 221 = 249), not below a card
  // named with 20 more letters.
  auto entries = Standard();
  // 5 + 216 = 221 bytes.
  entries.push_back({"Tern/" + std::string(216, 'c'), "x"});
  std::string zip = Python(entries);
  EXPECT_EQ(Check(zip).status, 0);
  // The card's name has 28 characters, so the path becomes 1 + 28 + 14 + 1 + 221 = 265 characters
  // long, where the default card gives 249.
  CommandResult r = Check(zip, "--card 'A Card With A Very Long Name'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("error [card-path-length] Tern/cccc"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("below \\A Card With A Very Long Name\\Program Files\\"), std::string::npos);

  // A code page 932 name whose second byte is 0x5C: one character on a 932 device, a backslash
  // (refused with -616) on a 1252 one.
  std::string zip932 = dir_.Join("trail.zip");
  std::vector<FixtureEntry> trail(3);
  trail[0].name = "setup.ini";
  trail[0].data = ToBytes(SetupIni());
  trail[1].name = "Tern/Tern.exe";
  trail[1].data = DesktopProgram();
  trail[2].name = "Tern/\x95\x5C.txt";
  trail[2].data = ToBytes("x");
  ASSERT_TRUE(WriteFile(zip932, BuildZip(trail)));
  r = Check(zip932, "--codepage 932");
  // Looks only for the absence of this one rule; other findings and the exit status are left open.
  EXPECT_EQ(r.out.find("[unsafe]"), std::string::npos) << r.out;
  // The same file without the option is read in code page 1252, where 0x5C is a character of its
  // own, the backslash.
  r = Check(zip932);
  EXPECT_EQ(r.status, 1);
  // The report shows the name as the device reads it, in UTF-8: 0x95 is a bullet in 1252.
  EXPECT_NE(r.out.find("error [unsafe] Tern/\xE2\x80\xA2\\.txt:"), std::string::npos) << r.out;

  // The UTF-8 mark's name read in code page 1251 (Cyrillic) instead.
  entries = Standard();
  entries.push_back({"Tern/\xC3\xA9.txt", "x"});
  r = Check(Python(entries), "--codepage 1251");
  EXPECT_NE(r.out.find("in code page 1251 as 'Tern/\xD0\x93\xC2\xA9.txt'"), std::string::npos)
      << r.out;
}

}  // namespace

// A package large enough that its data is tested in several runs at once: every damaged entry
// is reported, in the reader's enumeration order, whichever run it falls in, and nothing else.
TEST_F(CheckTest, ALargePackageIsTestedWhole) {
  const int kEntries = 24;  // of 1 MiB each, stored, so that the package is about 24 MiB
  std::vector<FixtureEntry> entries(2);
  entries[0].name = "setup.ini";
  entries[0].data = ToBytes(SetupIni());
  entries[1].name = "Tern/Tern.exe";
  entries[1].data = DesktopProgram();
  std::vector<std::string> damaged;
  for (int i = 0; i < kEntries; ++i) {
    FixtureEntry e;
    e.name = "Tern/data/part" + std::to_string(i) + ".bin";
    // A seed of its own gives each part different content.
    e.data = PseudoRandom(1 << 20, (uint32_t)i + 10);
    // Even parts use method 8 (Deflate) and odd ones 0 (stored), so both ways of reading data are
    // tested.
    e.method = i % 2 == 0 ? 8 : 0;
    // The first, a middle and the last part are damaged. Part 0 is deflated, parts 11 and 23 are
    // stored, so a wrong CRC has to be noticed with either method.
    e.corruptCrc = i == 0 || i == 11 || i == kEntries - 1;
    if (e.corruptCrc) damaged.push_back(e.name);
    entries.push_back(e);
  }
  std::string zip = dir_.Join("large.zip");
  ASSERT_TRUE(WriteFile(zip, BuildZip(entries)));

  // The expected order comes from the tool's own `list` and not from the order of writing, because
  // the reader may enumerate the entries differently.
  CommandResult list = RunCapturing(ShellQuote(ToolPath()) + " list " + ShellQuote(zip), dir_.Path());
  ASSERT_EQ(list.status, 0);
  std::vector<std::string> expected;
  for (const std::string& name : Lines(list.out)) {
    if (std::find(damaged.begin(), damaged.end(), name) != damaged.end()) {
      expected.push_back("error [data] " + name +
                         ": the data is damaged (Corrupt): it does not decompress or its CRC-32 "
                         "does not match; pack it again from the original file");
    }
  }
  for (const std::string& file : {zip, Installer(zip)}) {
    CommandResult r = Check(file);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> errors;
    for (const std::string& line : Lines(r.out)) {
      // Collects each error of any rule, so an unexpected one makes the comparison below fail as
      // well.
      if (line.rfind("error ", 0) == 0) errors.push_back(line);
    }
    // Comparing whole vectors checks text, number and order at once: a part reported twice, left
    // out or listed in the order in which parallel runs finished would fail.
    EXPECT_EQ(errors, expected) << r.out;
  }
}
