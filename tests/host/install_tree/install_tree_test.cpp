// The installation as its users get it: `cmake --install` of this build into a staging prefix,
// and the Debian package that `cpack -G DEB` makes, unpacked into a throw-away root. The tool is
// run from there, as installed, with the two stubs installed beside it (the device stub, which
// pack uses by default, and the desktop build); the installed manual page is rendered and the
// installed completion run; lintian checks the package. Needs the win32 build's desktop stub
// (POCKETSFX_STUB_EXE, which is also what this build installs); skipped without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/packages.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

const char kShare[] = "/share/pocketsfx/";
const char kDocs[] = "/share/doc/pocketsfx/";
const char kManPage[] = "/share/man/man1/pocketsfx.1.gz";
const char kCompletion[] = "/share/bash-completion/completions/pocketsfx";
const char kBashCompletionLibrary[] = "/usr/share/bash-completion/bash_completion";

// gzip's header (RFC 1952): ID1 ID2 CM FLG MTIME(4) XFL OS; FLG bit 3 says a file name follows.
const size_t kGzipHeaderSize = 10;
const uint8_t kGzipFlagName = 0x08;

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The project's version, from the top CMakeLists.txt ("project(pocketsfx VERSION x.y.z ...").
std::string ProjectVersion() {
  std::string text = ToString(ReadFileOrDie(SourcePath("CMakeLists.txt")));
  const std::string key = "project(pocketsfx VERSION ";
  size_t at = text.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return text.substr(at, text.find_first_of(" )", at) - at);
}

std::string SetupIni(const std::string& app) { return SetupIniFor(app, app + " Setup"); }

class InstallTree : public testing::Test {
 protected:
  void SetUp() override {
    if (BuiltStub().empty()) GTEST_SKIP() << "POCKETSFX_STUB_EXE not set (needs the win32 build)";
    ASSERT_FALSE(DeviceStub().empty()) << "no device stub (prebuilt/)";
    for (const char* program : {"cmake", "cpack", "dpkg-deb", "dpkg", "ldd", "readelf"}) {
      if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
    }
  }

  // `cmake --install` of this build into `prefix`; the command's output on failure.
  void Install(const std::string& prefix) {
    std::string out;
    int status = testsupport::Run("cmake --install " + ShellQuote(POCKETSFX_BINARY_DIR) + " --prefix " +
                         ShellQuote(prefix) + " 2>&1",
                     &out);
    ASSERT_EQ(status, 0) << out;
  }

  // An installer made by hand from `stub`: the stub, then a package for the application `app`
  // (its program a PE image too, which the simulated device records as started).
  std::string MakeInstaller(const std::string& stub, const std::string& app) {
    Bytes file = ReadFileOrDie(stub);
    Bytes archive = BuildZip({FileEntry("setup.ini", ToBytes(SetupIni(app))),
                              FileEntry(app + "/" + app + ".exe", file),
                              FileEntry(app + "/readme.txt", ToBytes("read me\r\n"))});
    file.insert(file.end(), archive.begin(), archive.end());
    std::string path = dir_.Join(app + "Setup.exe");
    EXPECT_TRUE(WriteFile(path, file));
    return path;
  }

  // A file compressed as Debian installs it: gzip without a name or a time in its header (so
  // that the same text gives the same bytes), holding exactly `source` of the checkout.
  static void ExpectGzipOf(const std::string& compressed, const std::string& source) {
    Bytes gz;
    ASSERT_TRUE(ReadFile(compressed, &gz)) << compressed;
    ASSERT_GT(gz.size(), kGzipHeaderSize) << compressed;
    EXPECT_EQ(gz[0], 0x1f);
    EXPECT_EQ(gz[1], 0x8b);
    EXPECT_EQ(gz[3] & kGzipFlagName, 0) << compressed << " records a file name";
    EXPECT_EQ(GetLe32(&gz[4]), 0u) << compressed << " records a time";
    std::string text;
    EXPECT_EQ(testsupport::Run("gzip -dc " + ShellQuote(compressed), &text), 0) << compressed;
    EXPECT_EQ(text, ToString(ReadFileOrDie(SourcePath(source)))) << compressed;
  }

  // Runs an installed tool; its standard output (standard error too) in `out`.
  static int RunTool(const std::string& tool, const std::string& args, std::string* out) {
    return testsupport::Run(ShellQuote(tool) + " " + args + " 2>&1", out);
  }

  // What every installed tree holds, below `root` (a prefix): the tool, the two stubs this build
  // ships (the desktop build and the device stub), the preview driver, the device probe, the
  // default device profile, the README and every document of docs/ with its pictures.
  void ExpectTree(const std::string& root) {
    std::string tool = root + "/bin/pocketsfx";
    EXPECT_EQ(testsupport::Run("test -x " + ShellQuote(tool)), 0) << tool;
    EXPECT_EQ(ReadFileOrDie(root + kShare + "pocketsfx-stub.exe"), ReadFileOrDie(BuiltStub()));
    Bytes driver;
    ASSERT_TRUE(ReadFile(root + kShare + "pocketsfx-preview-driver.exe", &driver));
    ASSERT_GE(driver.size(), 2u);
    EXPECT_EQ(driver[0], 'M');
    EXPECT_EQ(driver[1], 'Z');
    // The device stub and the device probe, kept prebuilt in the checkout (the build's default).
    EXPECT_EQ(ReadFileOrDie(root + kShare + "pocketsfx-stub-wince-arm.exe"),
              ReadFileOrDie(SourcePath("prebuilt/pocketsfx-stub-wince-arm.exe")));
    EXPECT_EQ(ReadFileOrDie(root + kShare + "pocketsfx-probe-wince-arm.exe"),
              ReadFileOrDie(SourcePath("prebuilt/pocketsfx-probe-wince-arm.exe")));
    EXPECT_EQ(FolderEntries(root + kShare),
              (std::vector<std::string>{"pocketsfx-preview-driver.exe",
                                        "pocketsfx-probe-wince-arm.exe",
                                        "pocketsfx-stub-wince-arm.exe", "pocketsfx-stub.exe",
                                        "profiles"}));
    // The default device, which dry-run, check and preview use without --profile.
    EXPECT_EQ(ReadFileOrDie(root + kShare + "profiles/default.txt"),
              ReadFileOrDie(SourcePath("profiles/default.txt")));

    EXPECT_EQ(ReadFileOrDie(root + kDocs + "README.md"), ReadFileOrDie(SourcePath("README.md")));
    std::vector<std::string> docs;
    for (const std::string& name : FolderEntries(SourcePath("docs"))) {
      if (EndsWith(name, ".md") || EndsWith(name, ".png")) docs.push_back(name);
    }
    EXPECT_FALSE(docs.empty());
    EXPECT_EQ(FolderEntries(root + kDocs + "docs"), docs);
    for (const std::string& name : docs) {
      Bytes installed;
      EXPECT_TRUE(ReadFile(root + kDocs + "docs/" + name, &installed)) << name;
      EXPECT_EQ(installed, ReadFileOrDie(SourcePath("docs/" + name))) << name;
    }

    // The copyright file, the changelog, the manual page and the completion of packaging/.
    Bytes copyright;
    EXPECT_TRUE(ReadFile(root + kDocs + "copyright", &copyright));
    EXPECT_EQ(copyright, ReadFileOrDie(SourcePath("packaging/copyright")));
    ExpectGzipOf(root + kDocs + "changelog.gz", "packaging/changelog");
    ExpectGzipOf(root + kManPage, "packaging/pocketsfx.1");
    Bytes completion;
    EXPECT_TRUE(ReadFile(root + kCompletion, &completion));
    EXPECT_EQ(completion, ReadFileOrDie(SourcePath("packaging/pocketsfx.bash")));
  }

  // The installed manual page as `man -l` shows it: rendered without a warning, with the
  // commands in it.
  void ExpectManPageRenders(const std::string& root) {
    if (!HaveProgram("man")) {
      ADD_FAILURE() << "man is not installed (scripts/install-deps.sh)";
      return;
    }
    std::string page = ShellQuote(root + kManPage);
    std::string warnings, text;
    EXPECT_EQ(testsupport::Run("MANWIDTH=80 man -l --warnings " + page + " 2>&1 >/dev/null",
                               &warnings),
              0);
    EXPECT_EQ(warnings, "");
    EXPECT_EQ(testsupport::Run("MANWIDTH=80 man -l " + page + " | col -b", &text), 0);
    for (const char* heading : {"pocketsfx pack", "pocketsfx dry-run", "EXIT STATUS"}) {
      EXPECT_NE(text.find(heading), std::string::npos) << heading << " in\n" << text;
    }
  }

  // The installed completion, loaded as bash-completion loads it, completes a command (with the
  // test's folder as HOME, so that the caller's ~/.bash_completion is not run).
  void ExpectCompletionLoads(const std::string& root) {
    if (!FileExists(kBashCompletionLibrary)) {
      ADD_FAILURE() << "bash-completion is not installed (scripts/install-deps.sh)";
      return;
    }
    const std::string script = std::string("source ") + kBashCompletionLibrary +
                               " && source \"$1\" || exit 9\n"
                               "COMP_WORDS=(pocketsfx dry); COMP_CWORD=1; COMP_LINE='pocketsfx dry'\n"
                               "COMP_POINT=${#COMP_LINE}; _pocketsfx; echo \"${COMPREPLY[*]}\"\n";
    std::string out;
    EXPECT_EQ(testsupport::Run(BashWithOwnHome(dir_.Path()) + " -c " + ShellQuote(script) +
                                   " bash " +
                                   ShellQuote(root + kCompletion) + " 2>&1",
                               &out),
              0)
        << out;
    EXPECT_EQ(out, "dry-run\n");
  }

  // `cpack -G DEB` of this build into a folder of the test's; the .deb's path.
  std::string BuildDebianPackage() {
    std::string out;
    std::string packages = dir_.Join("packages");
    EXPECT_EQ(testsupport::Run("cpack -G DEB --config " +
                                   ShellQuote(std::string(POCKETSFX_BINARY_DIR) +
                                              "/CPackConfig.cmake") +
                                   " -B " + ShellQuote(packages) + " 2>&1",
                               &out),
              0)
        << out;
    for (const std::string& name : FolderEntries(packages)) {
      if (EndsWith(name, ".deb")) return packages + "/" + name;
    }
    ADD_FAILURE() << "cpack made no .deb\n" << out;
    return "";
  }

  // The installed tool, with nothing but the installed stub: an installer made from that stub
  // reads back and installs on a simulated device.
  void ExpectToolWorks(const std::string& root) {
    std::string tool = root + "/bin/pocketsfx";
    std::string installer = MakeInstaller(root + kShare + "pocketsfx-stub.exe", "Tern");
    std::string out;
    EXPECT_EQ(RunTool(tool, "strings --sfx " + ShellQuote(installer), &out), 0) << out;
    EXPECT_NE(out.find("AppShortName=Tern\n"), std::string::npos) << out;
    EXPECT_EQ(RunTool(tool, "dry-run " + ShellQuote(installer), &out), 0) << out;
    EXPECT_NE(out.find("\nexit code 1\n"), std::string::npos) << out;
  }

  // A new user's first run of the installed tool: `pack -o App.exe APPDIR` without --stub makes an
  // installer whose program is the device stub (an ARM image at the PE header), check names it,
  // dry-run installs it, and preview pictures it where Wine, Xvfb, ImageMagick and a working
  // bwrap are there. The outputs are printed, for the record.
  void ExpectNewUsersRun(const std::string& root) {
    const std::string tool = root + "/bin/pocketsfx";
    const std::string app = dir_.Join("user/Kestrix"), installer = dir_.Join("user/App.exe");
    ASSERT_EQ(testsupport::Run("mkdir -p " + ShellQuote(app)), 0);
    ASSERT_TRUE(WriteFile(app + "/Kestrix.exe",
                          ReadFileOrDie(SourcePath("prebuilt/kestrix-wince-arm.exe"))));
    ASSERT_TRUE(WriteFile(app + "/readme.txt", ToBytes("Kestrix field notes\r\n")));
    std::string out;
    auto run = [&](const std::string& args) {
      int status = RunTool(tool, args, &out);
      std::cout << "$ pocketsfx " << args << "\n" << out << "(exit status " << status << ")\n";
      return status;
    };
    ASSERT_EQ(run("pack -o " + ShellQuote(installer) + " " + ShellQuote(app)), 0) << out;
    const Bytes packed = ReadFileOrDie(installer), stub = ReadFileOrDie(DeviceStub());
    ASSERT_GT(packed.size(), stub.size());
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), packed.begin()));
    const uint32_t pe = GetLe32(&packed[0x3C]);
    ASSERT_LT(pe + 6, packed.size());
    EXPECT_EQ(GetLe32(&packed[pe]), 0x00004550u);  // "PE\0\0"
    const uint16_t machine = (uint16_t)(packed[pe + 4] | packed[pe + 5] << 8);
    EXPECT_TRUE(machine == 0x01C0 || machine == 0x01C2) << std::hex << machine;
    std::cout << "machine at the PE header: 0x" << std::hex << machine << std::dec << "\n";

    EXPECT_EQ(run("check " + ShellQuote(installer)), 0) << out;
    EXPECT_NE(out.find("\nprogram: the pocketsfx stub " + ProjectVersion() +
                       " for Windows CE (ARM)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n0 errors, 0 warnings\n"), std::string::npos) << out;
    EXPECT_EQ(run("dry-run " + ShellQuote(installer)), 0) << out;
    EXPECT_NE(out.find("\nexit code 1\n"), std::string::npos) << out;

    for (const char* program : {"wine", "wineserver", "Xvfb", "import", "bwrap"}) {
      if (!HaveProgram(program)) {
        std::cout << "preview not tried: " << program << " is not installed\n";
        return;
      }
    }
    if (testsupport::Run("bwrap --ro-bind / / --unshare-all true >/dev/null 2>&1") != 0) {
      std::cout << "preview not tried: bwrap cannot make its namespaces here\n";
      return;
    }
    const std::string picture = dir_.Join("user/App.png");
    EXPECT_EQ(run("preview --prefix " + ShellQuote(dir_.Join("user/wine")) + " -o " +
                  ShellQuote(picture) + " " + ShellQuote(installer)),
              0)
        << out;
    EXPECT_NE(out.find("program: the pocketsfx stub " + ProjectVersion() +
                       " for Windows CE (ARM); Wine runs its desktop build (x86) instead"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\ndialog: "), std::string::npos) << out;
    EXPECT_NE(out.find("\nexit code 2\n"), std::string::npos) << out;
    Bytes png;
    ASSERT_TRUE(ReadFile(picture, &png));
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(ToString(Bytes(png.begin() + 1, png.begin() + 4)), "PNG");
  }

  TempDir dir_;
};

TEST_F(InstallTree, StagedInstallHoldsTheToolTheStubsAndTheDocs) {
  std::string stage = dir_.Join("stage");
  Install(stage);
  ExpectTree(stage);
  ExpectManPageRenders(stage);
  ExpectCompletionLoads(stage);
  ExpectToolWorks(stage);
}

// Packs with the stubs installed beside the tool: the device stub without --stub, the desktop
// build with --desktop-stub; checks and dry-runs the results. The staged stubs are made to differ
// from the build's in one header byte (the link time stamp), so that each installer shows which
// stub was packed.
TEST_F(InstallTree, StagedToolPacksWithItsOwnStubsChecksAndDryRuns) {
  std::string stage = dir_.Join("stage");
  Install(stage);
  std::string tool = stage + "/bin/pocketsfx";
  std::string out;
  if (RunTool(tool, "pack", &out) == 2 && out.find("unknown command") != std::string::npos) {
    GTEST_SKIP() << "this tool has no pack command";
  }

  std::string app = dir_.Join("Tern");
  std::string setup = dir_.Join("setup.ini");
  ASSERT_TRUE(WriteFile(setup, SetupIni("Tern")));
  ASSERT_EQ(testsupport::Run("mkdir -p " + ShellQuote(app + "/data")), 0);
  ASSERT_TRUE(WriteFile(app + "/data/tides.bin", PseudoRandom(30000, 9, true)));
  // The application is a program for the stub's processor: ARM for the device stub, x86 for the
  // desktop build (check refuses a program the installer's first run could not start).
  struct Case {
    const char* stub;
    const char* option;
    const char* program;  // check's "program: ..." line
    Bytes (*application)();
  } cases[] = {
      {"pocketsfx-stub-wince-arm.exe", "", "program: the pocketsfx stub 1.0.0 for Windows CE (ARM)",
       DeviceProgram},
      {"pocketsfx-stub.exe", "--desktop-stub ",
       "program: the pocketsfx stub 1.0.0, desktop build (x86)", DesktopProgram},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stub);
    ASSERT_TRUE(WriteFile(app + "/Tern.exe", c.application()));
    std::string stagedStub = stage + kShare + c.stub;
    Bytes stub = ReadFileOrDie(stagedStub);
    ASSERT_GT(stub.size(), 0x40u);
    uint32_t peHeader = GetLe32(&stub[0x3C]);
    ASSERT_LT(peHeader + 12, stub.size());
    stub[peHeader + 8] ^= 0x5A;  // IMAGE_FILE_HEADER.TimeDateStamp
    ASSERT_TRUE(WriteFile(stagedStub, stub));

    std::string installer = dir_.Join("TernSetup.exe");
    ASSERT_EQ(RunTool(tool, "pack " + std::string(c.option) + "--setup " + ShellQuote(setup) +
                                " -o " + ShellQuote(installer) + " " + ShellQuote(app),
                      &out),
              0)
        << out;
    Bytes packed = ReadFileOrDie(installer);
    ASSERT_GT(packed.size(), stub.size());
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), packed.begin()))
        << "the installer does not begin with the stub installed beside the tool";

    EXPECT_EQ(RunTool(tool, "check " + ShellQuote(installer), &out), 0) << out;
    EXPECT_NE(out.find("\n" + std::string(c.program) + "\n"), std::string::npos) << out;
    EXPECT_EQ(RunTool(tool, "dry-run " + ShellQuote(installer), &out), 0) << out;
    EXPECT_NE(out.find("\nexit code 1\n"), std::string::npos) << out;
  }
}

TEST_F(InstallTree, DebianPackageHoldsTheInstallationAndDeclaresItsDependencies) {
  std::string out;
  std::string deb = BuildDebianPackage();
  ASSERT_FALSE(deb.empty());

  // Control data.
  auto field = [&deb](const std::string& name) {
    std::string value;
    testsupport::Run("dpkg-deb -f " + ShellQuote(deb) + " " + name, &value);
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  };
  std::string architecture;
  testsupport::Run("dpkg --print-architecture", &architecture);
  architecture.erase(architecture.find_last_not_of('\n') + 1);
  EXPECT_EQ(field("Package"), "pocketsfx");
  EXPECT_EQ(field("Version"), ProjectVersion());
  EXPECT_EQ(field("Architecture"), architecture);
  EXPECT_NE(field("Maintainer"), "");
  EXPECT_NE(field("Description"), "");
  std::string suggests = field("Suggests");
  EXPECT_NE(suggests.find("wine"), std::string::npos) << suggests;
  // The preview's fonts for Chinese, Japanese, Korean and Thai.
  std::string recommends = field("Recommends");
  EXPECT_NE(recommends.find("fonts-wqy-microhei"), std::string::npos) << recommends;
  EXPECT_NE(recommends.find("fonts-tlwg-loma-ttf"), std::string::npos) << recommends;
  // Every shared library that the tool itself needs (not those its libraries need in turn)
  // comes from a package that Depends names.
  std::string depends = field("Depends");
  std::string tool = ShellQuote(ToolPath());
  std::string dynamic, loaded;
  ASSERT_EQ(testsupport::Run("readelf -d " + tool, &dynamic), 0);
  ASSERT_EQ(testsupport::Run("ldd " + tool, &loaded), 0);
  std::vector<std::string> needed;  // "libz.so.1", from lines "... (NEEDED) ... [libz.so.1]"
  std::istringstream dynamicLines(dynamic);
  for (std::string line; std::getline(dynamicLines, line);) {
    size_t open = line.find('['), close = line.rfind(']');
    if (line.find("(NEEDED)") != std::string::npos && open != std::string::npos &&
        close != std::string::npos && close > open) {
      needed.push_back(line.substr(open + 1, close - open - 1));
    }
  }
  ASSERT_FALSE(needed.empty()) << dynamic;
  int checked = 0;
  std::istringstream loadedLines(loaded);  // "\tlibz.so.1 => /lib/.../libz.so.1 (0x...)"
  for (std::string line; std::getline(loadedLines, line);) {
    std::istringstream words(line);
    std::string name, arrow, path;
    words >> name >> arrow >> path;
    if (arrow != "=>" || path.empty() || path[0] != '/' ||
        std::find(needed.begin(), needed.end(), name) == needed.end()) {
      continue;
    }
    // dpkg knows a library by one of its names: as the loader found it or resolved, with or
    // without the /usr of a merged /usr.
    std::string owner;
    testsupport::Run("for p in " + ShellQuote(path) + " \"$(readlink -f " + ShellQuote(path) +
                         ")\"; do for q in \"$p\" \"${p#/usr}\" \"/usr$p\"; do "
                         "dpkg -S \"$q\" 2>/dev/null && break 2; done; done | head -n 1 | "
                         "cut -d: -f1",
                     &owner);
    owner.erase(owner.find_last_not_of('\n') + 1);
    if (owner.empty()) continue;  // not from a package (a local build of a library)
    ++checked;
    std::string listed = ", " + depends + ",";
    EXPECT_TRUE(listed.find(", " + owner + " ") != std::string::npos ||
                listed.find(", " + owner + ",") != std::string::npos)
        << path << " comes from " << owner << "; Depends: " << depends;
  }
  EXPECT_GT(checked, 0) << loaded;

  // Unpacked into a throw-away root, the package is a complete installation below /usr.
  std::string root = dir_.Join("root");
  ASSERT_EQ(testsupport::Run("dpkg-deb -x " + ShellQuote(deb) + " " + ShellQuote(root) + " 2>&1", &out), 0)
      << out;
  EXPECT_EQ(FolderEntries(root), std::vector<std::string>{"usr"});
  ExpectTree(root + "/usr");
  ExpectManPageRenders(root + "/usr");
  ExpectCompletionLoads(root + "/usr");
  ExpectToolWorks(root + "/usr");
  ExpectNewUsersRun(root + "/usr");
}

// lintian, Debian's package checker, finds no error and no warning in the package. Its
// informational tags are printed, not failed on: they concern how the host tool itself was
// compiled (hardening flags that Debian's own build would add), not the package. lintian reads
// no configuration and no profile of the caller's (~/.lintianrc, ~/.config/lintian/, which could
// suppress tags or change what fails): the verdict is the same for everyone. Its TMPDIR is the
// test's folder: lintian leaves temporary files behind (mldbm-*), which go with that folder.
TEST_F(InstallTree, DebianPackageHasNoLintianErrorOrWarning) {
  if (!HaveProgram("lintian")) GTEST_SKIP() << "lintian is not installed";
  std::string deb = BuildDebianPackage();
  ASSERT_FALSE(deb.empty());
  std::string out;
  std::string tmp = dir_.Join("lintian-tmp");
  ASSERT_EQ(testsupport::Run("mkdir " + ShellQuote(tmp)), 0);
  int status = testsupport::Run("TMPDIR=" + ShellQuote(tmp) +
                                    " lintian --no-cfg --no-user-dirs --display-info"
                                    " --fail-on error,warning " +
                                    ShellQuote(deb) + " 2>&1",
                                &out);
  std::cout << "lintian " << deb << " (exit status " << status << "):\n" << out;
  EXPECT_EQ(status, 0) << out;
  std::vector<std::string> tags;
  for (const std::string& line : Lines(out)) {
    if (line.compare(0, 3, "E: ") == 0 || line.compare(0, 3, "W: ") == 0) tags.push_back(line);
  }
  EXPECT_TRUE(tags.empty()) << out;
}

}  // namespace
