// `pocketsfx preview --screen NAME` and `--all-screens`: the real stub (POCKETSFX_STUB_EXE) with
// a package appended, shown under Wine as on a handheld's screen, and the screen table that
// makes those screens. A heading that fits the desktop dialog is cut at the edge of a 240-pixel
// wide screen and named in that screen's report; the contact sheet holds every screen at its
// full size, each labelled. The Wine tests need Wine, Xvfb, ImageMagick and a bwrap that can
// make its namespaces, and share one Wine prefix (--prefix), which the first of them creates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/packages.h"
#include "tests/support/test_support.h"
#include "tools/preview/screens.h"

using namespace testsupport;

namespace {

// --- the screen table ----------------------------------------------------------------------------

TEST(ScreenTable, NamedScreensHaveTheirSizeDpiAndBars) {
  struct Case {
    const char* name;
    bool landscape;
    int width, height, dpi, bar;
  } cases[] = {
      {"qvga", false, 240, 320, 96, 26},       {"qvga", true, 320, 240, 96, 26},
      {"vga", false, 480, 640, 192, 52},       {"vga", true, 640, 480, 192, 52},
      {"wqvga", false, 240, 400, 96, 26},      {"wvga", true, 800, 480, 192, 52},
      {"square", false, 240, 240, 96, 26},     {"square", true, 240, 240, 96, 26},
      {"square-vga", false, 480, 480, 192, 52},
  };
  for (const Case& c : cases) {
    pocketsfx::Screen s;
    ASSERT_TRUE(pocketsfx::NamedScreen(c.name, c.landscape, &s)) << c.name;
    EXPECT_EQ(s.name, c.name);
    EXPECT_EQ(s.width, c.width) << c.name << " " << c.landscape;
    EXPECT_EQ(s.height, c.height) << c.name << " " << c.landscape;
    EXPECT_EQ(s.dpi, c.dpi) << c.name;
    EXPECT_EQ(s.BarHeight(), c.bar) << c.name;
    EXPECT_EQ(s.DialogHeight(), c.height - 2 * c.bar) << c.name;
  }
  pocketsfx::Screen s;
  EXPECT_FALSE(pocketsfx::NamedScreen("QVGA", false, &s));  // names are exact
  EXPECT_FALSE(pocketsfx::NamedScreen("", false, &s));
  EXPECT_EQ(pocketsfx::AllScreens(false).size(), 6u);
  for (const pocketsfx::Screen& each : pocketsfx::AllScreens(true)) {
    EXPECT_GE(each.width, each.height) << each.name;
  }
}

// A screen of its own (a device profile's): any size and DPI within the limits, the same
// orientation rule, and a clear reason for one out of range.
TEST(ScreenTable, ScreenOfTakesAnySizeWithinTheLimits) {
  pocketsfx::Screen s;
  std::string why;
  ASSERT_TRUE(pocketsfx::ScreenOf("device", 320, 240, 131, false, &s, &why)) << why;
  EXPECT_EQ(s.width, 240);  // portrait: the longer side down
  EXPECT_EQ(s.height, 320);
  EXPECT_EQ(s.BarHeight(), 35);  // 26 * 131 / 96, rounded
  EXPECT_EQ(s.Describe(), "device 240x320 portrait, 131 DPI");
  ASSERT_TRUE(pocketsfx::ScreenOf("device", 240, 320, 96, true, &s, &why)) << why;
  EXPECT_EQ(s.Describe(), "device 320x240 landscape, 96 DPI");

  const struct {
    int width, height, dpi;
    const char* says;
  } bad[] = {
      {100, 320, 96, "100x320 pixels"},   {240, 4000, 96, "240x4000 pixels"},
      {240, 320, 50, "50 DPI"},           {240, 320, 1000, "1000 DPI"},
      {240, 240, 480, "leave the dialog"},
  };
  for (const auto& b : bad) {
    why.clear();
    EXPECT_FALSE(pocketsfx::ScreenOf("x", b.width, b.height, b.dpi, false, &s, &why))
        << b.width << "x" << b.height << " " << b.dpi;
    EXPECT_NE(why.find(b.says), std::string::npos) << why;
  }
}

// --- the command ---------------------------------------------------------------------------------

std::string SetupIni(const std::string& caption) {
  return "[Strings]\r\n"
         "AppShortName=Kestrix\r\n"
         "AppLongName=Kestrix Tide Tables\r\n"
         "WindowCaption=" + caption + "\r\n"
         "InstallTo=Install Kestrix to\r\n"
         "Install=Install\r\n"
         "Cancel=Cancel\r\n"
         "InstalledSuccessfully=Kestrix was installed.\r\n"
         "ExtractionError=Kestrix could not be extracted. Error\r\n"
         "ThereWereErrors=Kestrix was installed, but there were errors:\r\n"
         "CreatingUserProfile=Creating the profile...\r\n"
         "UninstallCaption=Remove Kestrix\r\n"
         "FilesWillBeRemoved=All files will be removed.\r\n"
         "AreYouSure=Are you sure?\r\n"
         "InstallationNotFound=Kestrix is not installed.\r\n"
         "UninstalledSuccessfully=Kestrix was removed.\r\n";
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

// The part of a report from the line "screen: NAME ..." to the next screen's (or the end).
std::string ScreenSection(const std::string& out, const std::string& name) {
  size_t start = out.find("screen: " + name + " ");
  if (start == std::string::npos) return "";
  size_t end = out.find("\nscreen: ", start + 1);
  return out.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

class PreviewScreens : public testing::Test {
 protected:
  static void SetUpTestSuite() { prefix_ = new TempDir(); }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(FileExists(ToolPath())) << ToolPath();
    if (BuiltStub().empty()) GTEST_SKIP() << "POCKETSFX_STUB_EXE not set (needs the win32 build)";
  }

  // The desktop stub with a package whose heading is `caption` appended.
  std::string MakeInstaller(const std::string& caption, const std::string& name) {
    std::vector<FixtureEntry> entries = {
        FileEntry("setup.ini", ToBytes(SetupIni(caption))),
        FileEntry("Kestrix/readme.txt", ToBytes("tides\r\n")),
    };
    Bytes file = ReadFileOrDie(BuiltStub());
    Bytes archive = BuildZip(entries);
    file.insert(file.end(), archive.begin(), archive.end());
    std::string path = dir_.Join(name);
    EXPECT_TRUE(WriteFile(path, file));
    return path;
  }

  CommandResult RunPreview(const std::string& args) {
    return RunCapturing("HOME=" + ShellQuote(home_.Path()) + " TMPDIR=" + ShellQuote(tmp_.Path()) +
                            " " + ShellQuote(ToolPath()) + " preview --prefix " +
                            ShellQuote(prefix_->Join("wine")) + " " + args,
                        dir_.Path());
  }

  // Skips a test that needs Wine and the rest where they are missing.
  bool NeedWine() {
    for (const char* program : {"wine", "wineserver", "Xvfb", "import", "montage", "bwrap"}) {
      if (!HaveProgram(program)) {
        skipped_ = std::string(program) + " is not installed";
        return false;
      }
    }
    if (testsupport::Run("bwrap --ro-bind / / --unshare-all true >/dev/null 2>&1") != 0) {
      skipped_ = "bwrap cannot make its namespaces here";
      return false;
    }
    return true;
  }

  static std::string Identify(const std::string& picture, const std::string& format,
                              const std::string& crop = "") {
    std::string out;
    testsupport::Run("convert " + ShellQuote(picture) + (crop.empty() ? "" : " -crop " + crop) +
                         " +repage -format " + ShellQuote(format) + " info:",
                     &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  TempDir dir_;
  TempDir home_;
  TempDir tmp_;
  std::string skipped_;
  static TempDir* prefix_;
};

TempDir* PreviewScreens::prefix_ = nullptr;

TEST_F(PreviewScreens, BadScreenOptionsAreUsageErrors) {
  const std::string q = ShellQuote(MakeInstaller("Kestrix Setup", "KestrixSetup.exe"));
  const struct {
    std::string args, says;
  } cases[] = {
      {"--screen nokia -o a.png " + q, "unknown screen 'nokia' (known: qvga, vga, wqvga, wvga, "
                                       "square, square-vga)"},
      {"--screen QVGA -o a.png " + q, "unknown screen 'QVGA'"},
      {"--screen qvga --screen vga -o a.png " + q, "--screen"},
      {"--landscape -o a.png " + q, "--landscape needs --screen NAME or --all-screens"},
      {"--screen qvga --all-screens -o a.png " + q, "exclude each other"},
      {"--all-screens --install -o a.png " + q, "--install"},
      {"-o a.png " + q + " --screen", "--screen"},
  };
  for (const auto& c : cases) {
    CommandResult o = RunPreview(c.args);
    EXPECT_EQ(o.status, 2) << c.args << "\n" << o.err;
    EXPECT_EQ(o.err.rfind("pocketsfx: preview: ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << c.args << "\n" << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_FALSE(FileExists(dir_.Join("a.png")));
  }
}

// A 177-pixel heading fits the desktop dialog's 186 pixels, and is cut at the right edge of a
// 240-pixel screen, where 172 pixels of the heading show; at 192 DPI the dialog units double and
// it fits again. The picture is the whole screen, bars included.
const char kLongCaption[] = "Kestrix Tide Tables Setup 2.1.0";

TEST_F(PreviewScreens, LongHeadingFitsTheDesktopAndIsClippedOnSquareQvga) {
  if (!NeedWine()) GTEST_SKIP() << skipped_;
  std::string installer = ShellQuote(MakeInstaller(kLongCaption, "KestrixLong.exe"));
  std::string heading = "  fits     heading (WindowCaption)";
  CommandResult desktop = RunPreview("-o " + ShellQuote(dir_.Join("d.png")) + " " + installer);
  ASSERT_EQ(desktop.status, 0) << desktop.out << desktop.err;
  EXPECT_TRUE(HasLine(desktop.out, {"  fits     heading (WindowCaption)", kLongCaption}))
      << desktop.out;
  EXPECT_EQ(desktop.out.find("clipped"), std::string::npos) << desktop.out;

  std::string square = dir_.Join("square.png");
  CommandResult small = RunPreview("--screen square -o " + ShellQuote(square) + " " + installer);
  ASSERT_EQ(small.status, 0) << small.out << small.err;  // clipped texts are reported
  EXPECT_TRUE(HasLine(small.out, {"screen: square 240x240 portrait, 96 DPI: the dialog 240x188 "
                                  "pixels between 26-pixel bars, written to " + square}))
      << small.out;
  EXPECT_TRUE(HasLine(small.out, {"  clipped  heading (WindowCaption)", kLongCaption,
                                  "px, has 172x13"}))
      << small.out;
  EXPECT_TRUE(HasLine(small.out, {"  fits     Install button (Install)"})) << small.out;
  EXPECT_NE(small.err.find("warning: 1 text of the dialog does not fit its control on square "
                           "240x240 portrait, 96 DPI"),
            std::string::npos)
      << small.err;
  EXPECT_EQ(Identify(square, "%wx%h"), "240x240");

  std::string landscape = dir_.Join("landscape.png");
  CommandResult wide =
      RunPreview("--screen qvga --landscape -o " + ShellQuote(landscape) + " " + installer);
  ASSERT_EQ(wide.status, 0) << wide.out << wide.err;
  EXPECT_TRUE(HasLine(wide.out, {"screen: qvga 320x240 landscape, 96 DPI: the dialog 320x188"}))
      << wide.out;
  EXPECT_TRUE(HasLine(wide.out, {"  fits     heading (WindowCaption)", kLongCaption})) << wide.out;
  EXPECT_EQ(Identify(landscape, "%wx%h"), "320x240");

  // A later run without a screen is the desktop dialog at 96 DPI again, in the same prefix.
  CommandResult again = RunPreview("-o " + ShellQuote(dir_.Join("d2.png")) + " " + installer);
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(Identify(dir_.Join("d2.png"), "%wx%h"), Identify(dir_.Join("d.png"), "%wx%h"));
  EXPECT_EQ(ReadFileOrDie(dir_.Join("d2.png")), ReadFileOrDie(dir_.Join("d.png")));
}

// A device profile's screen: the dialog as that device shows it, unless --screen names
// another; a profile that cannot be read stops the preview before Wine starts, naming its line.
TEST_F(PreviewScreens, AProfilesScreen) {
  if (!NeedWine()) GTEST_SKIP() << skipped_;
  std::string installer = ShellQuote(MakeInstaller(kLongCaption, "KestrixProfile.exe"));
  std::string text = ToString(ReadFileOrDie(SourcePath("profiles/default.txt")));
  const std::string height = "height = 320";  // the default device's QVGA, made square
  text.replace(text.find(height), height.size(), "height = 240");
  std::string profile = dir_.Join("square-device.txt");
  ASSERT_TRUE(WriteFile(profile, text));
  std::string picture = dir_.Join("profile.png");
  CommandResult o = RunPreview("--profile " + ShellQuote(profile) + " -o " + ShellQuote(picture) +
                               " " + installer);
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_TRUE(HasLine(o.out, {"screen: profile 240x240 portrait, 96 DPI: the dialog 240x188"}))
      << o.out;
  EXPECT_TRUE(HasLine(o.out, {"  clipped  heading (WindowCaption)", kLongCaption})) << o.out;
  EXPECT_EQ(Identify(picture, "%wx%h"), "240x240");

  std::string broken = dir_.Join("broken.txt");
  ASSERT_TRUE(WriteFile(broken, text.substr(0, text.find("[names]"))));
  CommandResult refused = RunPreview("--profile " + ShellQuote(broken) + " -o " +
                                     ShellQuote(dir_.Join("b.png")) + " " + installer);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.LastErrorLine().find(broken + ": line "), std::string::npos) << refused.err;
  EXPECT_NE(refused.LastErrorLine().find("without the section [names]"), std::string::npos)
      << refused.err;
  EXPECT_FALSE(FileExists(dir_.Join("b.png")));
}

TEST_F(PreviewScreens, AllScreensMakeOneLabelledSheetWithEveryScreenAtFullSize) {
  if (!NeedWine()) GTEST_SKIP() << skipped_;
  std::string sheet = dir_.Join("sheet.png");
  CommandResult o = RunPreview("--all-screens -o " + ShellQuote(sheet) + " " +
                               ShellQuote(MakeInstaller(kLongCaption, "KestrixLong.exe")));
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_TRUE(HasLine(o.out, {"contact sheet: 6 screens, written to " + sheet})) << o.out;

  // Per screen: its verdict on the heading; 240 pixels across cut it, 480 at 192 DPI do not.
  const struct {
    const char* name;
    int width, height;
    bool clipped;
  } screens[] = {{"qvga", 240, 320, true},  {"vga", 480, 640, false},
                 {"wqvga", 240, 400, true}, {"wvga", 480, 800, false},
                 {"square", 240, 240, true}, {"square-vga", 480, 480, false}};
  for (const auto& s : screens) {
    std::string section = ScreenSection(o.out, s.name);
    ASSERT_FALSE(section.empty()) << s.name << "\n" << o.out;
    EXPECT_TRUE(HasLine(section, {std::string("screen: ") + s.name + " " +
                                  std::to_string(s.width) + "x" + std::to_string(s.height) +
                                  " portrait"}))
        << section;
    EXPECT_TRUE(HasLine(section, {s.clipped ? "  clipped  heading (WindowCaption)"
                                            : "  fits     heading (WindowCaption)",
                                  kLongCaption}))
        << section;
    EXPECT_NE(section.find("exit code 2"), std::string::npos) << section;
  }
  // The 192-DPI screens lay the dialog out at twice the 96-DPI size: the heading's font too.
  EXPECT_TRUE(HasLine(ScreenSection(o.out, "vga"), {"  fits     heading", "x24 of 345x24 px"}))
      << o.out;

  // One row of cells, each a screen's width plus 10 pixels each side, as high as the largest
  // screen (800) and its label. In each cell the picture is exactly its screen: the drawn part
  // of the cell is as wide as the screen, its rows end where the screen's height does (the row
  // below is the sheet's background), and below them the label holds drawn text.
  const int gap = 10;
  int width = 0;
  for (const auto& s : screens) width += s.width + 2 * gap;
  std::string size = Identify(sheet, "%w %h");
  ASSERT_EQ(size.substr(0, size.find(' ')), std::to_string(width)) << size;
  int height = atoi(size.substr(size.find(' ') + 1).c_str());
  EXPECT_GT(height, 800 + 2 * gap + 8) << size;
  EXPECT_LT(height, 800 + 2 * gap + 60) << size;
  const std::string background = Identify(sheet, "%[pixel:p{0,0}]");
  auto geometry = [](int w, int h, int x, int y) {
    return std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
           std::to_string(y);
  };
  int x = 0;
  for (const auto& s : screens) {
    const int cellWidth = s.width + 2 * gap;
    std::string box = Identify(sheet, "%@", geometry(cellWidth, height, x, 0));
    int boxW = 0, boxH = 0, boxX = 0, boxY = 0;
    ASSERT_EQ(sscanf(box.c_str(), "%dx%d+%d+%d", &boxW, &boxH, &boxX, &boxY), 4) << box;
    EXPECT_EQ(boxW, s.width) << s.name << ": " << box;
    EXPECT_EQ(boxX, gap) << s.name << ": " << box;
    const int bottom = boxY + s.height;  // the first row below the picture
    EXPECT_NE(Identify(sheet, "%[pixel:p{0,0}]", geometry(1, 1, x + gap, bottom - 1)), background)
        << s.name;
    EXPECT_EQ(Identify(sheet, "%k", geometry(s.width, 1, x + gap, bottom)), "1") << s.name;
    EXPECT_EQ(Identify(sheet, "%[pixel:p{0,0}]", geometry(1, 1, x + gap, bottom)), background)
        << s.name;
    EXPECT_GT(atoi(Identify(sheet, "%k", geometry(s.width, boxY + boxH - bottom, x + gap, bottom))
                       .c_str()),
              2)
        << s.name << ": no label";
    x += cellWidth;
  }
}

}  // namespace
