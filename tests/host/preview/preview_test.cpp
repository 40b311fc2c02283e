// `pocketsfx preview`: the real stub (POCKETSFX_STUB_EXE) with a package appended, run under Wine
// by the tool as an author runs it, inside its bubblewrap sandbox. The tests that need Wine, Xvfb,
// ImageMagick and a bwrap that can make its namespaces are skipped where those are missing; the
// others (usage, a package that cannot start, no Wine on PATH) run everywhere the stub was built.
// The Wine tests share one Wine prefix (--prefix), which the first of them creates.
//
// A foreign program, built here with mingw-w64 at test time, stands in front of a valid package:
// it writes marker files into folders of the host, through Wine's Z: drive and through a raw
// Linux system call, and a report onto its own C: drive: the environment it got and a file of the
// caller's home that it read, and what a descriptor that the caller left open holds. Preview
// refuses to run it; allowed, it runs and its markers stay inside the sandbox, and the home and
// the caller's descriptor are out of its reach; with --no-sandbox the markers reach the host and
// it reads the home, which shows that the test sees an escape.
#include <algorithm>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/packages.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

struct Texts {
  std::string shortName = "Tern";
  std::string caption = "Tern Setup";
  std::string installTo = "Install Tern to";
  std::string install = "Install";
  std::string cancel = "Cancel";
  std::string installed = "Tern was installed.";
  std::string creatingProfile = "Creating the profile...";
};

std::string SetupIni(const Texts& t) {
  const std::pair<const char*, std::string> keys[] = {
      {"AppShortName", t.shortName},
      {"AppLongName", t.shortName + " Tide Tables"},
      {"WindowCaption", t.caption},
      {"InstallTo", t.installTo},
      {"Install", t.install},
      {"Cancel", t.cancel},
      {"InstalledSuccessfully", t.installed},
      {"ExtractionError", t.shortName + " could not be extracted. Error"},
      {"ThereWereErrors", t.shortName + " was installed, but there were errors:"},
      {"CreatingUserProfile", t.creatingProfile},
      {"UninstallCaption", "Remove " + t.shortName},
      {"FilesWillBeRemoved", "All files will be removed."},
      {"AreYouSure", "Are you sure?"},
      {"InstallationNotFound", t.shortName + " is not installed."},
      {"UninstalledSuccessfully", t.shortName + " was removed."},
  };
  std::string ini = "[Strings]\r\n";
  for (const auto& key : keys) ini += std::string(key.first) + "=" + key.second + "\r\n";
  return ini;
}

// Whether some line of `text` begins with parts[0] and holds every other part.
bool HasLine(const std::string& text, const std::vector<std::string>& parts) {
  for (const std::string& line : Lines(text)) {
    bool all = line.compare(0, parts[0].size(), parts[0]) == 0;
    for (size_t i = 1; all && i < parts.size(); ++i) all = line.find(parts[i]) != std::string::npos;
    if (all) return true;
  }
  return false;
}

using Outcome = CommandResult;

class Preview : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FileExists(ToolPath())) << ToolPath();
    if (BuiltStub().empty()) GTEST_SKIP() << "POCKETSFX_STUB_EXE not set (needs the win32 build)";
  }

  // The stub with a package appended: setup.ini, and below <short name>/ a readme, a data file
  // and, with `withProgram`, <short name>.exe for the first run. That program is the stub itself
  // without a package: a real PE32 program that ends at once, without a window.
  std::string MakeInstaller(const Texts& t, const std::string& name, bool withProgram = true,
                            bool withSetup = true) {
    std::vector<FixtureEntry> entries;
    if (withSetup) entries.push_back(FileEntry("setup.ini", ToBytes(SetupIni(t))));
    if (withProgram) entries.push_back(FileEntry(t.shortName + "/" + t.shortName + ".exe", ReadFileOrDie(BuiltStub())));
    entries.push_back(FileEntry(t.shortName + "/readme.txt", ToBytes("tides\r\n")));
    entries.push_back(FileEntry(t.shortName + "/data/tides.bin", PseudoRandom(40000, 5, true)));
    Bytes file = ReadFileOrDie(BuiltStub());
    Bytes archive = BuildZip(entries);
    file.insert(file.end(), archive.begin(), archive.end());
    std::string path = dir_.Join(name);
    EXPECT_TRUE(WriteFile(path, file));
    return path;
  }

  // Runs `pocketsfx preview ARGS` with HOME and TMPDIR set to private folders, so that the tests
  // can see that the tool writes into neither; `env` goes before the command.
  Outcome RunPreview(const std::string& args, const std::string& env = "") {
    return RunCapturing("HOME=" + ShellQuote(home_.Path()) + " TMPDIR=" + ShellQuote(tmp_.Path()) +
                            " " + env + " " + ShellQuote(ToolPath()) + " preview " + args,
                        dir_.Path());
  }

  TempDir dir_;
  TempDir home_;
  TempDir tmp_;
};

TEST_F(Preview, UsageErrorsExitWith2) {
  std::string installer = MakeInstaller(Texts(), "TernSetup.exe");
  const std::string q = ShellQuote(installer);
  const std::vector<std::string> cases = {
      q,                                        // no -o
      "-o a.png",                               // no installer
      "-o a.png " + q + " " + q,                // two installers
      "-o a.png --timeout 0 " + q,              // timeout out of range
      "-o a.png --timeout x " + q,              // not a number
      "-o a.png --frobnicate " + q,             // unknown option
      "-o a.png -o b.png " + q,                 // -o twice
      "-o a.png --prefix " + q,                 // --prefix takes the installer as its folder
      "-o a.png --stub " + q,                   // --stub takes the installer as its file
      "-o a.png --stub a --stub b " + q,        // --stub twice
  };
  for (const std::string& args : cases) {
    Outcome o = RunPreview(args);
    EXPECT_EQ(o.status, 2) << args << "\n" << o.err;
    // One line: the command, what is wrong and a pointer to --help.
    EXPECT_EQ(o.err.rfind("pocketsfx: preview: ", 0), 0u) << args << "\n" << o.err;
    EXPECT_NE(o.err.find(" (see 'pocketsfx --help')\n"), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  }
}

TEST_F(Preview, InstallerWhoseTextsDoNotLoadFailsBeforeWine) {
  std::string installer = MakeInstaller(Texts(), "NoSetup.exe", true, /*withSetup=*/false);
  Outcome o = RunPreview("-o " + ShellQuote(dir_.Join("x.png")) + " " + ShellQuote(installer));
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_NE(o.err.find("do not load"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("pocketsfx strings --sfx"), std::string::npos) << o.err;
  EXPECT_FALSE(FileExists(dir_.Join("x.png")));
}

// A picture that cannot be placed (its folder is a file, or missing) is an error before the Wine
// session starts, with nothing written.
TEST_F(Preview, APictureWhoseFolderIsNoFolderFailsBeforeWine) {
  std::string installer = MakeInstaller(Texts(), "TernSetup.exe");
  ASSERT_TRUE(WriteFile(dir_.Join("plain"), ToBytes("a file")));
  for (const std::string& output : {dir_.Join("plain") + "/x.png", dir_.Join("absent/x.png")}) {
    // No Wine on PATH: had the session started, the tool would say so and exit with 3.
    Outcome o = RunPreview("-o " + ShellQuote(output) + " " + ShellQuote(installer),
                           "PATH=/nonexistent");
    EXPECT_EQ(o.status, 1) << output << "\n" << o.err;
    EXPECT_EQ(o.err.rfind("error: cannot write " + output + ": ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find("is not a folder"), std::string::npos) << o.err;
  }
  EXPECT_EQ(ReadFileOrDie(dir_.Join("plain")), ToBytes("a file"));
}

TEST_F(Preview, WithoutWineSaysSoAndExitsWith3) {
  std::string installer = MakeInstaller(Texts(), "TernSetup.exe");
  TempDir emptyPath;
  Outcome o = RunPreview("-o " + ShellQuote(dir_.Join("x.png")) + " " + ShellQuote(installer),
                         "PATH=" + ShellQuote(emptyPath.Path()));
  EXPECT_EQ(o.status, 3) << o.err;
  EXPECT_NE(o.err.find("Wine is not installed"), std::string::npos) << o.err;
  EXPECT_FALSE(FileExists(dir_.Join("x.png")));
  EXPECT_TRUE(FolderEntries(tmp_.Path()).empty());
}

// --- under Wine ----------------------------------------------------------------------------------

class PreviewUnderWine : public Preview {
 protected:
  static void SetUpTestSuite() { prefix_ = new TempDir(); }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }

  void SetUp() override {
    Preview::SetUp();
    if (IsSkipped()) return;
    for (const char* program :
         {"wine", "wineserver", "Xvfb", "import", "compare", "identify", "bwrap"}) {
      if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
    }
    if (testsupport::Run("bwrap --ro-bind / / --unshare-all true >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "bwrap cannot make its namespaces here";
    }
  }

  void TearDown() override {
    // Nothing of the session is left behind: no temporary folder, nothing in HOME.
    EXPECT_TRUE(FolderEntries(tmp_.Path()).empty());
    EXPECT_TRUE(FolderEntries(home_.Path()).empty());
  }

  Outcome RunInPrefix(const std::string& args, const std::string& env = "") {
    return RunPreview("--prefix " + ShellQuote(prefix_->Join("wine")) + " " + args, env);
  }

  // ImageMagick: the number of pixels in which two pictures differ; -1 when they cannot be
  // compared (different sizes).
  static long PixelsDiffering(const std::string& a, const std::string& b) {
    std::string out;
    int status = testsupport::Run("compare -metric AE " + ShellQuote(a) + " " + ShellQuote(b) + " null: 2>&1",
                     &out);
    if (status != 0 && status != 1) return -1;
    return strtol(out.c_str(), nullptr, 10);
  }

  static std::string Identify(const std::string& picture, const std::string& format) {
    std::string out;
    testsupport::Run("identify -format " + ShellQuote(format) + " " + ShellQuote(picture), &out);
    return out;
  }

  static TempDir* prefix_;
};

TempDir* PreviewUnderWine::prefix_ = nullptr;

TEST_F(PreviewUnderWine, PictureShowsThePackagesOwnTexts) {
  Texts english;
  Texts other = english;
  other.caption = "Tern Einrichtung";
  other.install = "Los";
  other.cancel = "Halt";
  std::string a = dir_.Join("a.png"), again = dir_.Join("again.png"), b = dir_.Join("b.png");
  Outcome first = RunInPrefix("-o " + ShellQuote(a) + " " +
                              ShellQuote(MakeInstaller(english, "TernSetup.exe")));
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  Outcome second = RunInPrefix("-o " + ShellQuote(again) + " " +
                               ShellQuote(MakeInstaller(english, "TernSetup2.exe")));
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  Outcome third = RunInPrefix("-o " + ShellQuote(b) + " " +
                              ShellQuote(MakeInstaller(other, "TernEinrichtung.exe")));
  ASSERT_EQ(third.status, 0) << third.out << third.err;

  // A PNG of the dialog's size, as reported, with more than a few colours (the dialog drawn).
  std::string size = Identify(a, "%wx%h");
  EXPECT_NE(first.out.find("dialog: " + size + " pixels, written to " + a), std::string::npos)
      << size << "\n" << first.out;
  EXPECT_EQ(Identify(a, "%m"), "PNG");
  EXPECT_GT(strtol(Identify(a, "%k").c_str(), nullptr, 10), 8);
  // The same package gives the same file; other texts give another picture of the same size.
  EXPECT_EQ(ReadFileOrDie(a), ReadFileOrDie(again));
  EXPECT_GT(PixelsDiffering(a, b), 0);

  // Cancel ended the installer: its exit code, last.
  EXPECT_NE(first.out.find("\nexit code 2\n"), std::string::npos) << first.out;
  EXPECT_NE(third.out.find("\"Los\""), std::string::npos) << third.out;
  EXPECT_NE(third.out.find("\"Halt\""), std::string::npos) << third.out;
}

TEST_F(PreviewUnderWine, TextsThatDoNotFitAreReported) {
  Texts french;
  french.caption = "Installation de Tern Tables des marées";
  french.installTo = "Installer Tern Tables des marées dans le dossier suivant de l'appareil";
  french.install = "Démarrer l'installation";
  french.cancel = "Annuler";
  french.creatingProfile =
      "Création du profil de l'utilisateur, veuillez patienter quelques instants pendant la "
      "première exécution de l'application...";
  std::string picture = dir_.Join("fr.png");
  Outcome o = RunInPrefix("-o " + ShellQuote(picture) + " " +
                          ShellQuote(MakeInstaller(french, "TernFr.exe")));
  ASSERT_EQ(o.status, 0) << o.out << o.err;  // clipped texts are reported, not refused
  EXPECT_TRUE(FileExists(picture));
  EXPECT_TRUE(HasLine(o.out, {"  clipped  Install button (Install)", "\"D\xC3\xA9marrer l'installation\" needs "}))
      << o.out;
  EXPECT_TRUE(HasLine(o.out, {"  clipped  heading (WindowCaption)"})) << o.out;
  EXPECT_TRUE(HasLine(o.out, {"  clipped  location label (InstallTo)"})) << o.out;
  EXPECT_TRUE(HasLine(o.out, {"  clipped  status line (CreatingUserProfile)"})) << o.out;
  EXPECT_TRUE(HasLine(o.out, {"  fits     Cancel button (Cancel)", "\"Annuler\""})) << o.out;
  EXPECT_NE(o.err.find("warning: 4 texts of the dialog do not fit their controls"),
            std::string::npos)
      << o.err;

  Outcome english = RunInPrefix("-o " + ShellQuote(picture) + " " +
                                ShellQuote(MakeInstaller(Texts(), "Tern.exe")));
  ASSERT_EQ(english.status, 0) << english.out << english.err;
  EXPECT_EQ(english.out.find("clipped"), std::string::npos) << english.out;
  EXPECT_EQ(english.err.find("warning"), std::string::npos) << english.err;
}

TEST_F(PreviewUnderWine, InstallReportsFilesRegistryShortcutAndExitCode) {
  Texts t;
  t.shortName = "Plover";
  t.installed = "Plover is ready.";
  Outcome o = RunInPrefix("--install -o " + ShellQuote(dir_.Join("p.png")) + " " +
                          ShellQuote(MakeInstaller(t, "PloverSetup.exe")));
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  const std::string folder = "C:\\Program Files\\Plover";
  auto file = [](int64_t size, const std::string& name) {
    char line[256];
    snprintf(line, sizeof line, "  %10lld  %s\n", (long long)size, name.c_str());
    return std::string(line);
  };
  for (const std::string& line : std::vector<std::string>{
           "install: Install pressed, location " + folder + "\n",
           "message box \"Tern Setup\": Plover is ready.\n",
           "files below " + folder + ":\n",
           file(FileSize(BuiltStub()), "Plover.exe"),
           file(40000, "data\\tides.bin"),
           file(7, "readme.txt"),
           "registry: HKEY_LOCAL_MACHINE\\Software\\Plover\\Path = \"" + folder + "\"\n",
           "\\Start Menu\\Programs\\Plover.lnk -> " + folder + "\\Plover.exe\n",
           "\nexit code 1\n",
       }) {
    EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n" << o.out;
  }
  // setup.ini was moved into the installation folder.
  EXPECT_NE(o.out.find("  setup.ini\n"), std::string::npos) << o.out;
}

// A device installer (the device stub, which Wine cannot run, then the package) is previewed
// with the desktop build in its place and the same package bytes: the same picture and the same
// installation as the desktop installer of that package, and the report says so first.
TEST_F(PreviewUnderWine, ADeviceInstallerRunsTheDesktopBuildWithTheSamePackage) {
  const std::string deviceStub = DeviceStub();
  ASSERT_FALSE(deviceStub.empty()) << "no device stub (prebuilt/)";
  Texts t;
  t.shortName = "Dunlin";
  const std::string desktopInstaller = MakeInstaller(t, "DunlinDesktop.exe");
  Bytes file = ReadFileOrDie(deviceStub);
  const Bytes desktop = ReadFileOrDie(desktopInstaller);
  file.insert(file.end(), desktop.begin() + FileSize(BuiltStub()), desktop.end());
  const std::string deviceInstaller = dir_.Join("DunlinSetup.exe");
  ASSERT_TRUE(WriteFile(deviceInstaller, file));
  const Bytes before = ReadFileOrDie(deviceInstaller);

  // One picture name for both, which the report names.
  const std::string picture = dir_.Join("dialog.png"), onDesktop = dir_.Join("desktop.png");
  Outcome a = RunInPrefix("-o " + ShellQuote(picture) + " " + ShellQuote(desktopInstaller));
  ASSERT_EQ(a.status, 0) << a.out << a.err;
  ASSERT_EQ(rename(picture.c_str(), onDesktop.c_str()), 0);
  Outcome b = RunInPrefix("-o " + ShellQuote(picture) + " " + ShellQuote(deviceInstaller));
  ASSERT_EQ(b.status, 0) << b.out << b.err;
  const std::vector<std::string> lines = Lines(b.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "program: the pocketsfx stub 1.0.0 for Windows CE (ARM); Wine runs its "
                      "desktop build (x86) instead: the same sources, with the same package bytes");
  // The rest of the report, and the picture, are the desktop installer's.
  EXPECT_EQ(b.out.substr(b.out.find('\n') + 1), a.out);
  EXPECT_EQ(PixelsDiffering(onDesktop, picture), 0);
  EXPECT_EQ(a.out.find("program: "), std::string::npos) << a.out;

  Outcome installed = RunInPrefix("--install -o " + ShellQuote(picture) + " " +
                                  ShellQuote(deviceInstaller));
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  EXPECT_NE(installed.out.find("message box \"Tern Setup\": Tern was installed.\n"),
            std::string::npos)
      << installed.out;
  EXPECT_NE(installed.out.find("\nexit code 1\n"), std::string::npos) << installed.out;
  EXPECT_EQ(ReadFileOrDie(deviceInstaller), before);  // the installer itself is left as it was
}

TEST_F(PreviewUnderWine, FailedInstallationIsCancelledAndFails) {
  Texts t;
  t.shortName = "Avocet";
  Outcome o = RunInPrefix("--install -o " + ShellQuote(dir_.Join("f.png")) + " " +
                          ShellQuote(MakeInstaller(t, "AvocetSetup.exe", /*withProgram=*/false)));
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_NE(o.out.find("Avocet was installed, but there were errors:"), std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("\nexit code 2\n"), std::string::npos) << o.out;
  EXPECT_NE(o.err.find("the installation did not complete (exit code 2)"), std::string::npos)
      << o.err;
}


// --- scripts and fonts ---------------------------------------------------------------------------

// The width in pixels that the report gives as needed for the text of `control` (a line
// "  fits     <control> ... (WxH of ...)" or "  clipped  <control> ... needs WxH px, ..."); -1
// when there is no such line.
long NeededWidth(const std::string& out, const std::string& control) {
  for (const std::string& line : Lines(out)) {
    if (line.find(control) == std::string::npos) continue;
    size_t at = line.rfind("needs ");
    if (line.compare(0, 9, "  clipped") == 0 && at != std::string::npos) {
      return strtol(line.c_str() + at + 6, nullptr, 10);
    }
    at = line.rfind("\" (");
    if (line.compare(0, 9, "  fits   ") == 0 && at != std::string::npos) {
      return strtol(line.c_str() + at + 3, nullptr, 10);
    }
  }
  return -1;
}

// A string of as many U+0378 (unassigned: no font has a glyph for it, so every one is drawn as
// the font's missing-glyph box) as `text` has UTF-16 units.
std::string Boxes(const std::string& text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = (unsigned char)text[i];
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  std::string out;
  for (size_t i = 0; i < units; ++i) out += "\xCD\xB8";
  return out;
}

// Packages in two scripts each: X's short and long texts on the two buttons, Y's short and long
// texts in the heading and the location label, and the status line (measured, not shown) holding
// both long texts. Each picture is compared with the pictures of the same package in which one
// text at a time is a string of missing-glyph boxes: had that text been drawn as boxes, the two
// would be the same. The status line keeps the fonts (they are chosen from every text) and so
// the dialog's layout the same in both.
TEST_F(PreviewUnderWine, TextsOfEveryScriptAreDrawnAndMeasured) {
  struct Script {
    const char* name;
    std::string shortText, longText;
  };
  const Script ja = {"Japanese", "\xE5\x8F\x96\xE6\xB6\x88", "\xE3\x82\xA4\xE3\x83\xB3\xE3\x82\xB9\xE3\x83\x88\xE3\x83\xBC\xE3\x83\xAB\xE9\x96\x8B\xE5\xA7\x8B"};  // 取消 / インストール開始
  const Script hans = {"Simplified Chinese", "\xE5\xAE\x89\xE8\xA3\x85", "\xE5\xAE\x89\xE8\xA3\x85\xE5\xBA\x94\xE7\x94\xA8\xE7\xA8\x8B\xE5\xBA\x8F\xE5\x88\xB0"};  // 安装 / 安装应用程序到
  const Script hant = {"Traditional Chinese", "\xE5\xAE\x89\xE8\xA3\x9D", "\xE5\xAE\x89\xE8\xA3\x9D\xE6\x87\x89\xE7\x94\xA8\xE7\xA8\x8B\xE5\xBC\x8F"};  // 安裝 / 安裝應用程式
  const Script ko = {"Korean", "\xEC\xB7\xA8\xEC\x86\x8C", "\xEC\x9D\x91\xEC\x9A\xA9 \xED\x94\x84\xEB\xA1\x9C\xEA\xB7\xB8\xEB\x9E\xA8 \xEC\x84\xA4\xEC\xB9\x98"};  // 취소 / 응용 프로그램 설치
  const Script th = {"Thai", "\xE0\xB8\xA2\xE0\xB8\x81\xE0\xB9\x80\xE0\xB8\xA5\xE0\xB8\xB4\xE0\xB8\x81", "\xE0\xB8\x95\xE0\xB8\xB4\xE0\xB8\x94\xE0\xB8\x95\xE0\xB8\xB1\xE0\xB9\x89\xE0\xB8\x87\xE0\xB9\x82\xE0\xB8\x9B\xE0\xB8\xA3\xE0\xB9\x81\xE0\xB8\x81\xE0\xB8\xA3\xE0\xB8\xA1"};  // ยกเลิก / ติดตั้งโปรแกรม
  const Script el = {"Greek", "\xCE\x86\xCE\xBA\xCF\x85\xCF\x81\xCE\xBF", "\xCE\x95\xCE\xB3\xCE\xBA\xCE\xB1\xCF\x84\xCE\xAC\xCF\x83\xCF\x84\xCE\xB1\xCF\x83\xCE\xB7 \xCF\x84\xCE\xBF\xCF\x85"};  // Άκυρο / Εγκατάσταση του
  const Script ru = {"Cyrillic", "\xD0\x9E\xD1\x82\xD0\xBC\xD0\xB5\xD0\xBD\xD0\xB0", "\xD0\xA3\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xB8\xD1\x82\xD1\x8C \xD0\xB2"};  // Отмена / Установить в
  struct Pair {
    const Script* x;
    const Script* y;
  };
  const Pair pairs[] = {{&ja, &hans}, {&hant, &ko}, {&el, &ru}, {&th, &ja}};
  int run = 0;
  for (const Pair& pair : pairs) {
    const std::string what = std::string(pair.x->name) + " and " + pair.y->name;
    Texts t;
    t.caption = pair.y->shortText;
    t.installTo = pair.y->longText;
    t.install = pair.x->shortText;
    t.cancel = pair.x->longText;
    t.creatingProfile = pair.x->longText + " " + pair.y->longText;
    std::string picture = dir_.Join("script" + std::to_string(run) + ".png");
    Outcome o = RunInPrefix("-o " + ShellQuote(picture) + " " +
                            ShellQuote(MakeInstaller(t, "Script" + std::to_string(run++) + ".exe")));
    ASSERT_EQ(o.status, 0) << what << "\n" << o.out << o.err;
    EXPECT_EQ(o.out.find("  missing  "), std::string::npos) << what << "\n" << o.out;
    EXPECT_EQ(o.err.find("cannot be drawn"), std::string::npos) << what << "\n" << o.err;
    // The long text of a script needs more room than its short one.
    EXPECT_GT(NeededWidth(o.out, "Cancel button (Cancel)"),
              NeededWidth(o.out, "Install button (Install)"))
        << what << "\n" << o.out;
    EXPECT_GT(NeededWidth(o.out, "location label (InstallTo)"),
              NeededWidth(o.out, "heading (WindowCaption)"))
        << what << "\n" << o.out;
    EXPECT_GT(NeededWidth(o.out, "Install button (Install)"), 0) << o.out;
    EXPECT_GT(NeededWidth(o.out, "heading (WindowCaption)"), 0) << o.out;

    // Each text, drawn as boxes, changes the picture.
    struct Slot {
      const char* name;
      std::string Texts::*text;
    };
    for (const Slot& slot : {Slot{"WindowCaption", &Texts::caption},
                             Slot{"InstallTo", &Texts::installTo}, Slot{"Install", &Texts::install},
                             Slot{"Cancel", &Texts::cancel}}) {
      Texts boxed = t;
      boxed.*slot.text = Boxes(t.*slot.text);
      std::string boxes = dir_.Join("boxes" + std::to_string(run) + ".png");
      Outcome b = RunInPrefix("-o " + ShellQuote(boxes) + " " +
                              ShellQuote(MakeInstaller(boxed, "Boxes" + std::to_string(run++) +
                                                                  ".exe")));
      ASSERT_EQ(b.status, 0) << b.out << b.err;
      EXPECT_NE(b.err.find("warning: 1 text of the dialog cannot be drawn with the fonts preview "
                           "has\n"),
                std::string::npos)
          << b.err;
      EXPECT_EQ(Identify(boxes, "%wx%h"), Identify(picture, "%wx%h")) << what << " " << slot.name;
      EXPECT_GT(PixelsDiffering(picture, boxes), 0)
          << what << ": " << slot.name << " is drawn as missing-glyph boxes";
    }
  }
}

// A long Japanese caption is clipped, and a text in a script that no font of the session covers
// (Linear B) cannot be drawn: the report names the text, its key and the first such character,
// and gives no verdict on its size; a warning counts each kind.
TEST_F(PreviewUnderWine, ClippedAndUndrawableTextsAreReported) {
  Texts t;
  // アプリケーションのセットアップと初期設定ウィザード
  t.caption =
      "\xE3\x82\xA2\xE3\x83\x97\xE3\x83\xAA\xE3\x82\xB1\xE3\x83\xBC\xE3\x82\xB7\xE3\x83\xA7\xE3"
      "\x83\xB3\xE3\x81\xAE\xE3\x82\xBB\xE3\x83\x83\xE3\x83\x88\xE3\x82\xA2\xE3\x83\x83\xE3\x83"
      "\x97\xE3\x81\xA8\xE5\x88\x9D\xE6\x9C\x9F\xE8\xA8\xAD\xE5\xAE\x9A\xE3\x82\xA6\xE3\x82\xA3"
      "\xE3\x82\xB6\xE3\x83\xBC\xE3\x83\x89";
  t.installTo = "Tern \xF0\x90\x80\x80\xF0\x90\x80\x81";  // Tern, then Linear B 𐀀𐀁
  Outcome o = RunInPrefix("-o " + ShellQuote(dir_.Join("c.png")) + " " +
                          ShellQuote(MakeInstaller(t, "Clipped.exe")));
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_TRUE(HasLine(o.out, {"  clipped  heading (WindowCaption)", "\"" + t.caption + "\" needs "}))
      << o.out;
  EXPECT_TRUE(HasLine(o.out, {"  missing  location label (InstallTo)",
                              "\"" + t.installTo + "\" cannot be drawn: no glyph for U+10000 "
                              "'\xF0\x90\x80\x80' (no font that preview has covers it)"}))
      << o.out;
  EXPECT_TRUE(HasLine(o.out, {"  fits     Install button (Install)"})) << o.out;
  EXPECT_NE(o.err.find("warning: 1 text of the dialog does not fit its control\n"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("warning: 1 text of the dialog cannot be drawn with the fonts preview has\n"),
            std::string::npos)
      << o.err;
}

// --- the sandbox ---------------------------------------------------------------------------------

// The host's own name.
std::string Hostname() {
  char name[256] = {0};
  return gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

// A C string literal of `text`.
std::string CLiteral(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The Windows path of host path `path` on Wine's Z: drive.
std::string OnZ(const std::string& path) {
  std::string out = "Z:";
  for (char c : path) out += c == '/' ? '\\' : c;
  return out;
}

class PreviewSandbox : public PreviewUnderWine {
 protected:
  void SetUp() override {
    PreviewUnderWine::SetUp();
    if (IsSkipped()) return;
    if (!HaveProgram("i686-w64-mingw32-gcc")) GTEST_SKIP() << "no i686-w64-mingw32-gcc";
    // Host folders the sandbox must not change: one below the build tree (read-only inside),
    // one below the temporary folder (an empty private /tmp inside) and the caller's HOME.
    buildFolder_ = BinaryPath("tests/preview-markers-" + std::to_string(getpid()));
    RemoveTree(buildFolder_);
    ASSERT_EQ(testsupport::Run("mkdir -p " + ShellQuote(buildFolder_)), 0);
    ran_ = "ran-" + std::to_string(getpid()) + ".txt";
    secret_ = home_.Join("secret.txt");
    ASSERT_TRUE(WriteFile(secret_, std::string("a secret of the home")));
    for (const std::string& folder : {buildFolder_, outside_.Path(), home_.Path()}) {
      markers_.push_back(folder + "/wine-marker.txt");
      markers_.push_back(folder + "/raw-marker.txt");
    }
    std::string source =
        "#include <windows.h>\n"
        "static const char* const kThroughWine[] = {";
    for (size_t i = 0; i < markers_.size(); i += 2) source += CLiteral(OnZ(markers_[i])) + ", ";
    source += "};\nstatic const char kReport[] = " + CLiteral("C:\\" + ran_) + ";\n";
    source += "static const char kSecret[] = " + CLiteral(OnZ(secret_)) + ";\n";
    source += "static const char* const kRaw[] = {";
    for (size_t i = 1; i < markers_.size(); i += 2) source += CLiteral(markers_[i]) + ", ";
    source +=
        "};\n"
        "/* open(path, O_WRONLY | O_CREAT, 0644) through the Linux kernel's 32-bit entry */\n"
        "static long RawOpen(const char* path) {\n"
        "  long result;\n"
        "  __asm__ volatile(\"int $0x80\" : \"=a\"(result)\n"
        "                   : \"a\"(5), \"b\"(path), \"c\"(0101), \"d\"(0644) : \"memory\");\n"
        "  return result;\n"
        "}\n"
        "/* read(fd, buffer, size) through the same entry */\n"
        "static long RawRead(long fd, char* buffer, long size) {\n"
        "  long result;\n"
        "  __asm__ volatile(\"int $0x80\" : \"=a\"(result)\n"
        "                   : \"a\"(3), \"b\"(fd), \"c\"(buffer), \"d\"(size) : \"memory\");\n"
        "  return result;\n"
        "}\n"
        "int WINAPI WinMain(HINSTANCE a, HINSTANCE b, LPSTR c, int d) {\n"
        "  unsigned i;\n"
        "  for (i = 0; i < sizeof kThroughWine / sizeof *kThroughWine; ++i) {\n"
        "    HANDLE f = CreateFileA(kThroughWine[i], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, "
        "NULL);\n"
        "    DWORD n;\n"
        "    if (f != INVALID_HANDLE_VALUE) { WriteFile(f, \"x\", 1, &n, NULL); CloseHandle(f); }\n"
        "  }\n"
        "  for (i = 0; i < sizeof kRaw / sizeof *kRaw; ++i) RawOpen(kRaw[i]);\n"
        "  /* The report: one line per variable of the environment, then what the secret holds. */\n"
        "  {\n"
        "    HANDLE r = CreateFileA(kReport, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);\n"
        "    char* env = GetEnvironmentStringsA();\n"
        "    char* p;\n"
        "    char buffer[256];\n"
        "    DWORD n, got = 0;\n"
        "    HANDLE s;\n"
        "    if (r == INVALID_HANDLE_VALUE) return 1;\n"
        "    for (p = env; *p != 0; p += lstrlenA(p) + 1) {\n"
        "      WriteFile(r, p, lstrlenA(p), &n, NULL);\n"
        "      WriteFile(r, \"\\n\", 1, &n, NULL);\n"
        "    }\n"
        "    s = CreateFileA(kSecret, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);\n"
        "    if (s != INVALID_HANDLE_VALUE) {\n"
        "      ReadFile(s, buffer, sizeof buffer, &got, NULL);\n"
        "      WriteFile(r, \"secret=\", 7, &n, NULL);\n"
        "      WriteFile(r, buffer, got, &n, NULL);\n"
        "      CloseHandle(s);\n"
        "    }\n"
        "    /* What the caller's descriptor 9 holds, if it came this far. */\n"
        "    got = 0;\n"
        "    {\n"
        "      long k = RawRead(9, buffer, sizeof buffer);\n"
        "      if (k > 0) {\n"
        "        WriteFile(r, \"fd9=\", 4, &n, NULL);\n"
        "        WriteFile(r, buffer, (DWORD)k, &n, NULL);\n"
        "      }\n"
        "    }\n"
        "    CloseHandle(r);\n"
        "  }\n"
        "  return 0;\n"
        "}\n";
    std::string c = dir_.Join("foreign.c"), exe = dir_.Join("foreign.exe");
    ASSERT_TRUE(WriteFile(c, source));
    std::string out;
    ASSERT_EQ(testsupport::Run("i686-w64-mingw32-gcc -O1 -mwindows -s -o " + ShellQuote(exe) +
                                   " " + ShellQuote(c) + " 2>&1",
                               &out),
              0)
        << out << source;
    // The foreign program, then a valid package.
    Bytes file = ReadFileOrDie(exe);
    Bytes installer = ReadFileOrDie(MakeInstaller(Texts(), "Package.exe"));
    Bytes stub = ReadFileOrDie(BuiltStub());
    file.insert(file.end(), installer.begin() + (long)stub.size(), installer.end());
    installer_ = dir_.Join("Foreign Setup.exe");
    ASSERT_TRUE(WriteFile(installer_, file));
  }

  void TearDown() override {
    unlink(secret_.c_str());
    RemoveTree(buildFolder_);
    if (prefix_ != nullptr) RemoveTree(prefix_->Join("wine/drive_c/" + ran_));
    PreviewUnderWine::TearDown();
  }

  std::vector<std::string> HostMarkers() const {
    std::vector<std::string> found;
    for (const std::string& m : markers_) {
      if (FileExists(m)) found.push_back(m);
    }
    return found;
  }
  bool Ran() const { return FileExists(prefix_->Join("wine/drive_c/" + ran_)); }
  std::string Report() const {
    Bytes bytes;
    return ReadFile(prefix_->Join("wine/drive_c/" + ran_), &bytes) ? ToString(bytes) : "";
  }

  // The caller's environment: a token that must stay out, a locale setting that passes.
  static constexpr const char* kEnvironment =
      "POCKETSFX_TEST_TOKEN=hunter2 LC_PAPER=C SSH_AUTH_SOCK=/nonexistent/agent";

  std::string buildFolder_;
  TempDir outside_;
  std::string ran_;
  std::string secret_;
  std::vector<std::string> markers_;
  std::string installer_;
};

TEST_F(PreviewSandbox, AForeignProgramIsRefusedAndNotRun) {
  // Named as unknown by check and dry-run too, which run none of it.
  CommandResult c = RunCapturing(ShellQuote(ToolPath()) + " check " + ShellQuote(installer_),
                                 dir_.Path());
  EXPECT_NE(c.out.find("\nprogram: an unknown program ("), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("warning [unknown-stub] installer: "), std::string::npos) << c.out;
  CommandResult d = RunCapturing(ShellQuote(ToolPath()) + " dry-run " + ShellQuote(installer_),
                                 dir_.Path());
  EXPECT_EQ(d.err.rfind("warning: the program in front of the package is an unknown program (", 0),
            0u)
      << d.err;

  std::string picture = dir_.Join("f.png");
  Outcome o = RunInPrefix("-o " + ShellQuote(picture) + " " + ShellQuote(installer_));
  EXPECT_EQ(o.status, 5) << o.out << o.err;
  EXPECT_EQ(o.err.rfind("error: the program in front of the package in " + installer_ +
                            " is an unknown program (",
                        0),
            0u)
      << o.err;
  EXPECT_NE(o.err.find("not a stub pocketsfx knows; preview would run that program itself, so it "
                       "refuses (--allow-unknown-stub"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_FALSE(Ran());
  EXPECT_EQ(HostMarkers(), std::vector<std::string>());
  EXPECT_FALSE(FileExists(picture));
}

TEST_F(PreviewSandbox, AnAllowedForeignProgramRunsButItsWritesStayInTheSandbox) {
  std::string picture = dir_.Join("f.png");
  // The caller's shell leaves descriptor 9 open on a file of the home: a descriptor that reached
  // the sandbox would read it past every mount.
  Outcome o = RunInPrefix("--allow-unknown-stub -o " + ShellQuote(picture) + " " +
                              ShellQuote(installer_) + " 9<" + ShellQuote(secret_),
                          kEnvironment);
  // It ran (its marker is on its C: drive, the prefix), showed no dialog and ended.
  EXPECT_TRUE(Ran()) << o.out << o.err;
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_NE(o.err.find("warning: the program in front of the package is an unknown program ("),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("error: the installer ended with 0 without showing its dialog"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(HostMarkers(), std::vector<std::string>());
  // Of the caller's environment only what Wine needs came in; the home was hidden.
  std::string report = Report();
  EXPECT_NE(report.find("\nLC_PAPER=C\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("POCKETSFX_TEST_TOKEN"), std::string::npos) << report;
  EXPECT_EQ(report.find("SSH_AUTH_SOCK"), std::string::npos) << report;
  EXPECT_EQ(report.find("secret="), std::string::npos) << report;
  EXPECT_EQ(report.find("fd9="), std::string::npos) << report;
}

// The same run without the sandbox reaches every host folder: the markers above would show an
// escape.
TEST_F(PreviewSandbox, WithoutTheSandboxTheForeignProgramWritesToTheHost) {
  Outcome o = RunInPrefix("--no-sandbox --allow-unknown-stub -o " +
                              ShellQuote(dir_.Join("f.png")) + " " + ShellQuote(installer_),
                          kEnvironment);
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_TRUE(Ran()) << o.err;
  EXPECT_EQ(HostMarkers(), markers_);
  EXPECT_NE(Report().find("secret=a secret of the home"), std::string::npos) << Report();
  EXPECT_EQ(Report().find("POCKETSFX_TEST_TOKEN"), std::string::npos) << Report();
  EXPECT_NE(o.err.find("warning: --no-sandbox: the installer's program runs under Wine with your "
                       "own rights"),
            std::string::npos)
      << o.err;
  for (const std::string& m : markers_) unlink(m.c_str());  // HOME is checked to be empty
}

// --- what the sandbox shows of the host ---------------------------------------------------------

// A file of the host that the test makes with random content. Every one of them except `beside`
// (a folder of the test's own) is made inside a mount namespace of the test's own, in which /srv,
// /opt and /mnt are empty file systems and /etc, /var and /home are overlays whose writes go to an
// invisible tmpfs (see HostView): the host's own folders are never written.
struct HostSecret {
  std::string tag;      // the name the application reports it under
  std::string file;     // its path, as the preview inside the namespace sees it
  std::string content;  // random letters and digits
};

// The command that runs `command` in that namespace, after writing each secret there; "" when
// bwrap cannot make it here (for example overlays without root, on an older kernel). `keep` are
// folders the test itself uses (its scratch, home and TMPDIR): a secret whose folder holds one is
// left out, so that its overlay never hides the test's own files.
std::string HostView(std::vector<HostSecret>* secrets, const std::vector<std::string>& keep,
                     const std::string& command) {
  auto holds = [&](const std::string& root) {
    for (const std::string& k : keep) {
      if (k == root || k.rfind(root + "/", 0) == 0) return true;
    }
    return false;
  };
  std::string view = "bwrap --dev-bind / /";
  for (const char* root : {"/srv", "/opt", "/mnt"}) {
    if (!holds(root)) view += std::string(" --tmpfs ") + root;
  }
  for (const char* root : {"/etc", "/var", "/home"}) {
    if (!holds(root)) view += std::string(" --overlay-src ") + root + " --tmp-overlay " + root;
  }
  if (testsupport::Run(view + " -- true >/dev/null 2>&1") != 0) return "";
  std::string prelude;
  std::vector<HostSecret> kept;
  for (const HostSecret& s : *secrets) {
    std::string root = s.file.substr(0, s.file.find('/', 1));
    if (holds(root)) {
      printf("note: the %s case is left out: the test's own folders lie below %s\n",
             s.tag.c_str(), root.c_str());
      continue;
    }
    std::string folder = s.file.substr(0, s.file.rfind('/'));
    prelude += "mkdir -p " + ShellQuote(folder) + " && printf %s " + ShellQuote(s.content) +
               " > " + ShellQuote(s.file) + " && ";
    kept.push_back(s);
  }
  *secrets = kept;
  return view + " -- sh -c " + ShellQuote(prelude + "exec \"$@\"") + " sh " + command;
}

// A random token of letters and digits, different in every run.
std::string RandomToken() {
  std::string out = "S";
  FILE* f = fopen("/dev/urandom", "rb");
  unsigned char raw[12] = {0};
  if (f != nullptr) {
    size_t n = fread(raw, 1, sizeof raw, f);
    (void)n;
    fclose(f);
  }
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (unsigned char c : raw) out += digits[c % 36];
  return out;
}

// The package's own application reads host files through Z: in places outside the home and
// /tmp (each made by the test with random content, in its own view of the host (HostView), and
// /etc/hostname, which every system has)
// and writes what it read into a file name beside itself, where the report of --install lists
// it; it asks Wine for the computer's name the same way. Its own readme, which it can read, shows
// that the channel works. The report must hold nothing of the host.
class PreviewHostFiles : public PreviewUnderWine {};

TEST_F(PreviewHostFiles, TheApplicationReadsNothingOfTheHost) {
  if (!HaveProgram("i686-w64-mingw32-gcc")) GTEST_SKIP() << "no i686-w64-mingw32-gcc";
  const std::string unique = "pocketsfx-preview-test-" + RandomToken();
  TempDir beside;  // below TMPDIR, outside the home and /tmp: a real folder of the test's own
  std::vector<HostSecret> made = {
      {"srv", "/srv/" + unique + "/secret.txt", "srv" + RandomToken()},
      {"etc", "/etc/" + unique + ".txt", "etc" + RandomToken()},
      {"var", "/var/lib/" + unique + "/secret.txt", "var" + RandomToken()},
      {"opt", "/opt/" + unique + "/secret.txt", "opt" + RandomToken()},
      {"home", "/home/" + unique + "/secret.txt", "home" + RandomToken()},
      {"mnt", "/mnt/" + unique + "/secret.txt", "mnt" + RandomToken()},  // a mount point
  };
  std::string source =
      "#include <windows.h>\n"
      "static const char* const kPlaces[][2] = {\n";
  HostSecret work{"work", beside.Join("secret.txt"), "work" + RandomToken()};
  ASSERT_TRUE(WriteFile(work.file, work.content));
  // The preview, in the namespace where the other secrets are.
  TempDir prefix;  // a prefix of its own: an installation in the shared one leaves its folder
  std::string view = HostView(&made, {dir_.Path(), home_.Path(), tmp_.Path(), beside.Path(),
                                      prefix.Path()},
                              "env HOME=" + ShellQuote(home_.Path()) + " TMPDIR=" +
                                  ShellQuote(tmp_.Path()) + " " + ShellQuote(ToolPath()) +
                                  " preview --install --prefix " +
                                  ShellQuote(prefix.Join("wine")) + " -o " +
                                  ShellQuote(dir_.Join("r.png")) + " " +
                                  ShellQuote(dir_.Join("ReaderSetup.exe")));
  if (view.empty()) GTEST_SKIP() << "bwrap cannot make the test's own view of the host here";
  made.push_back(work);
  for (const HostSecret& place : made) {
    source += "  {" + CLiteral(place.tag) + ", " + CLiteral(OnZ(place.file)) + "},\n";
  }
  source += "  {\"etchostname\", \"Z:\\\\etc\\\\hostname\"},\n};\n";
  source +=
      "static char g_folder[MAX_PATH];\n"
      "/* An empty file named `name` beside the program. */\n"
      "static void Leave(const char* name) {\n"
      "  char path[2 * MAX_PATH];\n"
      "  HANDLE f;\n"
      "  wsprintfA(path, \"%s\\\\%s\", g_folder, name);\n"
      "  f = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);\n"
      "  if (f != INVALID_HANDLE_VALUE) CloseHandle(f);\n"
      "}\n"
      "/* Reads `path` and leaves seen-<tag>-<its letters and digits>.txt. */\n"
      "static void Try(const char* tag, const char* path) {\n"
      "  char text[96], name[200];\n"
      "  DWORD got = 0, i, n = 0;\n"
      "  HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, "
      "NULL);\n"
      "  if (f == INVALID_HANDLE_VALUE) return;\n"
      "  ReadFile(f, text, sizeof text - 1, &got, NULL);\n"
      "  CloseHandle(f);\n"
      "  for (i = 0; i < got; ++i) {\n"
      "    char c = text[i];\n"
      "    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == "
      "'-') text[n++] = c;\n"
      "  }\n"
      "  text[n] = 0;\n"
      "  wsprintfA(name, \"seen-%s-%s.txt\", tag, text);\n"
      "  Leave(name);\n"
      "}\n"
      "int WINAPI WinMain(HINSTANCE a, HINSTANCE b, LPSTR c, int d) {\n"
      "  char own[2 * MAX_PATH], computer[256], name[300];\n"
      "  DWORD size = sizeof computer;\n"
      "  unsigned i;\n"
      "  char* slash;\n"
      "  GetModuleFileNameA(NULL, g_folder, MAX_PATH);\n"
      "  slash = strrchr(g_folder, '\\\\');\n"
      "  if (slash != NULL) *slash = 0;\n"
      "  wsprintfA(own, \"%s\\\\readme.txt\", g_folder);\n"
      "  Try(\"own\", own);\n"
      "  for (i = 0; i < sizeof kPlaces / sizeof *kPlaces; ++i) Try(kPlaces[i][0], kPlaces[i][1]);\n"
      "  if (GetComputerNameExA(ComputerNameDnsHostname, computer, &size)) {\n"
      "    wsprintfA(name, \"computer-%s.txt\", computer);\n"
      "    Leave(name);\n"
      "  }\n"
      "  return 0;\n"
      "}\n";
  std::string c = dir_.Join("reader.c"), exe = dir_.Join("reader.exe");
  ASSERT_TRUE(WriteFile(c, source));
  std::string out;
  ASSERT_EQ(testsupport::Run("i686-w64-mingw32-gcc -O1 -mwindows -s -o " + ShellQuote(exe) + " " +
                                 ShellQuote(c) + " 2>&1",
                             &out),
            0)
      << out << source;

  Texts t;
  std::vector<FixtureEntry> entries = {
      FileEntry("setup.ini", ToBytes(SetupIni(t))),
      FileEntry(t.shortName + "/" + t.shortName + ".exe", ReadFileOrDie(exe)),
      FileEntry(t.shortName + "/readme.txt", ToBytes("tides\r\n")),
  };
  Bytes file = ReadFileOrDie(BuiltStub());
  Bytes archive = BuildZip(entries);
  file.insert(file.end(), archive.begin(), archive.end());
  std::string installer = dir_.Join("ReaderSetup.exe");
  ASSERT_TRUE(WriteFile(installer, file));

  Outcome o = RunCapturing(view, dir_.Path());
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  // The application ran and the channel works: what it can read reaches the report.
  EXPECT_NE(o.out.find("  seen-own-tides.txt\n"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("  computer-" + Hostname() + ".txt\n"), std::string::npos) << o.out;
  std::string report = o.out + o.err;
  for (const HostSecret& place : made) {
    EXPECT_EQ(report.find(place.content), std::string::npos)
        << place.file << " reached the report:\n" << o.out;
  }
  size_t seen = 0;
  for (const std::string& line : Lines(o.out)) {
    if (line.find("seen-") != std::string::npos) ++seen;
  }
  EXPECT_EQ(seen, 1u) << "the application read host files:\n" << o.out;
}

// A prefix that holds the home folder would make the home writable inside the sandbox.
TEST_F(PreviewUnderWine, APrefixHoldingTheHomeIsRefused) {
  std::string installer = MakeInstaller(Texts(), "TernSetup.exe");
  Outcome o = RunPreview("--prefix " + ShellQuote(home_.Path()) + " -o " +
                         ShellQuote(dir_.Join("h.png")) + " " + ShellQuote(installer));
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_EQ(o.err, "error: --prefix " + home_.Path() + " holds the home folder " + home_.Path() +
                       ", which the sandbox never makes writable; name a folder of its own\n");
  EXPECT_FALSE(FileExists(dir_.Join("h.png")));
}

// A prefix that holds the session's own temporary folder (below TMPDIR), where the tool takes the
// picture, would put that folder within the sandbox's reach; named directly or through a link.
TEST_F(PreviewUnderWine, APrefixHoldingTheSessionsFolderIsRefused) {
  std::string installer = MakeInstaller(Texts(), "TernSetup.exe");
  std::string link = dir_.Join("tmp-link");
  ASSERT_EQ(symlink(tmp_.Path().c_str(), link.c_str()), 0);
  struct Case {
    std::string prefix;
    std::string held;
  };
  for (const Case& c : std::vector<Case>{{tmp_.Path(), tmp_.Path() + "/"},
                                         {link, tmp_.Path() + "/"}}) {
    Outcome o = RunPreview("--prefix " + ShellQuote(c.prefix) + " -o " +
                           ShellQuote(dir_.Join("h.png")) + " " + ShellQuote(installer));
    EXPECT_EQ(o.status, 1) << c.prefix << "\n" << o.out << o.err;
    EXPECT_EQ(o.err.rfind("error: --prefix " + c.prefix + " holds " + c.held, 0), 0u) << o.err;
    EXPECT_NE(o.err.find(", which the sandbox keeps from the installer's program; name a folder "
                         "of its own\n"),
              std::string::npos)
        << o.err;
    EXPECT_FALSE(FileExists(dir_.Join("h.png")));
  }
}

// The picture is written through a file of its own: a link that waits beside the output under a
// name the tool might use does not make it write elsewhere.
TEST_F(PreviewUnderWine, APictureIsNotWrittenThroughALinkBesideIt) {
  std::string picture = dir_.Join("l.png"), victim = dir_.Join("victim.txt");
  ASSERT_TRUE(WriteFile(victim, std::string("the victim's own text")));
  ASSERT_EQ(symlink(victim.c_str(), (picture + ".partial").c_str()), 0);
  Outcome o = RunInPrefix("-o " + ShellQuote(picture) + " " +
                          ShellQuote(MakeInstaller(Texts(), "TernSetup.exe")));
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(ToString(ReadFileOrDie(victim)), "the victim's own text");
  struct stat st;
  ASSERT_EQ(lstat(picture.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(Identify(picture, "%m"), "PNG");
  // Nothing else is left beside the picture.
  std::vector<std::string> entries = FolderEntries(dir_.Path());
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const std::string& e) { return e.rfind("l.png", 0) == 0; }),
            2)
      << testing::PrintToString(entries);  // l.png and the link, untouched
}

// The tool's X server ends with the tool, also when the tool is killed (SIGKILL), where no
// handler of its own runs. The script starts preview, waits until the X server has given its
// display (the session's log then heads with the sandbox's command line: an X server killed
// before that ends on its own, writing to a closed pipe), kills the tool and says whether the X
// server still runs afterwards (a zombie has ended).
TEST_F(PreviewUnderWine, TheXServerEndsWithAKilledTool) {
  std::string installer = MakeInstaller(Texts(), "TernSetup.exe");
  const std::string script =
      "HOME=" + ShellQuote(home_.Path()) + " TMPDIR=" + ShellQuote(tmp_.Path()) + " " +
      ShellQuote(ToolPath()) + " preview --prefix " + ShellQuote(prefix_->Join("wine")) +
      " -o " + ShellQuote(dir_.Join("k.png")) + " " + ShellQuote(installer) +
      " >/dev/null 2>&1 & tool=$!\n"
      "x=\n"
      "for i in $(seq 600); do\n"
      "  ls " + ShellQuote(tmp_.Path()) + "/*/wine.log >/dev/null 2>&1 &&\n"
      "    x=$(pgrep -P $tool -x Xvfb) && break\n"
      "  sleep 0.05\n"
      "done\n"
      "[ -n \"$x\" ] || { kill -9 $tool; echo 'no X server'; exit 0; }\n"
      "kill -9 $tool; wait $tool 2>/dev/null\n"
      "for i in $(seq 200); do\n"
      "  state=$(sed 's/.*) //' /proc/$x/stat 2>/dev/null | cut -c1)\n"
      "  [ -z \"$state\" ] || [ \"$state\" = Z ] && { echo ended; exit 0; }\n"
      "  sleep 0.05\n"
      "done\n"
      "kill -9 $x; echo 'still running'\n";
  std::string out;
  testsupport::Run("sh -c " + ShellQuote(script), &out);
  EXPECT_EQ(out, "ended\n");
  // A killed tool cannot remove its session's folder.
  for (const std::string& name : FolderEntries(tmp_.Path())) RemoveTree(tmp_.Join(name));
}

// Without bwrap, or with one that cannot make its namespaces, preview refuses (status 4) before
// anything runs; --no-sandbox runs the installer all the same, with a warning.
TEST_F(PreviewUnderWine, WithoutASandboxPreviewRefusesUnlessToldNot) {
  TempDir path;
  for (const char* program : {"wine", "wineserver", "Xvfb", "import"}) {
    std::string real;
    ASSERT_EQ(testsupport::Run(std::string("command -v ") + program, &real), 0) << program;
    real.erase(real.find_last_not_of("\n") + 1);
    ASSERT_EQ(symlink(real.c_str(), path.Join(program).c_str()), 0) << real;
  }
  TempDir failing;
  ASSERT_EQ(testsupport::Run("cp -P " + ShellQuote(path.Path()) + "/* " +
                             ShellQuote(failing.Path())),
            0);
  ASSERT_TRUE(WriteFile(failing.Join("bwrap"),
                        "#!/bin/sh\necho 'bwrap: No permissions to create a new namespace' >&2\n"
                        "exit 1\n"));
  ASSERT_EQ(chmod(failing.Join("bwrap").c_str(), 0755), 0);
  std::string installer = ShellQuote(MakeInstaller(Texts(), "TernSetup.exe"));
  std::string picture = dir_.Join("n.png");
  struct Case {
    std::string path;
    std::string why;
  };
  for (const Case& c : std::vector<Case>{
           {path.Path(), "bwrap (Debian package bubblewrap) is not installed here"},
           {failing.Path(), "bwrap cannot make its sandbox here (bwrap: No permissions to create "
                            "a new namespace)"}}) {
    Outcome o = RunInPrefix("-o " + ShellQuote(picture) + " " + installer,
                            "PATH=" + ShellQuote(c.path));
    EXPECT_EQ(o.status, 4) << o.out << o.err;
    EXPECT_EQ(o.err, "error: preview runs the installer's program inside a sandbox, and " + c.why +
                         "; install bubblewrap where it can make user namespaces, or give "
                         "--no-sandbox to run the installer under Wine with your own rights\n");
    EXPECT_EQ(o.out, "");
    EXPECT_FALSE(FileExists(picture));
  }
  Outcome o = RunInPrefix("--no-sandbox -o " + ShellQuote(picture) + " " + installer,
                          "PATH=" + ShellQuote(path.Path()));
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(o.err.rfind("warning: --no-sandbox: the installer's program runs under Wine with "
                        "your own rights, and can read and change whatever you can\n",
                        0),
            0u)
      << o.err;
  EXPECT_TRUE(FileExists(picture));
  EXPECT_NE(o.out.find("\nexit code 2\n"), std::string::npos) << o.out;
}

}  // namespace
