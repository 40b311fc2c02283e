// `check` and `dry-run` name the program in front of the package: the two builds the tool ships
// are known, the device stub (the repository's prebuilt one) and the desktop build (the win32
// build's, POCKETSFX_STUB_EXE), which is warned of; a copy of the desktop build with one byte
// changed and a Wine image are unknown programs, a stub given with --stub is known, a plain ZIP
// has none. The digests are computed by coreutils' sha256sum, not by the tool's own code.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/packages.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

class ProgramPart : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FileExists(ToolPath())) << ToolPath();
    stub_ = BuiltStub();
    if (stub_.empty()) GTEST_SKIP() << "POCKETSFX_STUB_EXE not set (needs the win32 build)";
    deviceStub_ = DeviceStub();
    ASSERT_FALSE(deviceStub_.empty()) << "no device stub (prebuilt/)";
    if (!HaveProgram("sha256sum")) GTEST_SKIP() << "sha256sum is not installed";
    package_ = Package(DesktopProgram());
  }

  // A package whose application is `application`.
  static Bytes Package(const Bytes& application) {
    return BuildZip({FileEntry("setup.ini", ToBytes(SetupIniFor("Tern", "Tern Setup"))),
                     FileEntry("Tern/Tern.exe", application),
                     FileEntry("Tern/readme.txt", ToBytes("tides\n"))});
  }

  // `program` with the package appended, as dir_/name. The package's application is built for
  // the processor of the stub it is packed with (`device`: ARM, else x86), so the only warnings
  // are about the program in front of the package.
  std::string Installer(const Bytes& program, const std::string& name, bool device = false) {
    Bytes file = program;
    Bytes package = device ? Package(DeviceProgram()) : package_;
    file.insert(file.end(), package.begin(), package.end());
    std::string path = dir_.Join(name);
    EXPECT_TRUE(WriteFile(path, file));
    return path;
  }

  CommandResult Tool(const std::string& args) {
    return RunCapturing(ShellQuote(ToolPath()) + " " + args, dir_.Path());
  }

  TempDir dir_;
  std::string stub_;        // the desktop build
  std::string deviceStub_;  // the device stub
  Bytes package_;
};

TEST_F(ProgramPart, CheckAndDryRunNameTheProgramInFrontOfThePackage) {
  const Bytes stub = ReadFileOrDie(stub_);
  Bytes changed = stub;
  changed[changed.size() - 1] ^= 0x5A;  // the last byte of the last section's raw data
  const std::string changedStub = dir_.Join("changed-stub.exe");
  ASSERT_TRUE(WriteFile(changedStub, changed));
  const std::string wineImage = PlainPeImage();
  ASSERT_FALSE(wineImage.empty());
  const Bytes wine = ReadFileOrDie(wineImage);

  enum Warning { kNone, kUnknown, kDesktop };
  struct Case {
    const char* what;
    std::string file;
    std::string options;
    std::string program;  // the summary's "program: ..." line
    Warning warning;
  };
  auto unknown = [](const std::string& file, size_t size) {
    return "an unknown program (" + std::to_string(size) + " bytes, SHA-256 " +
           Sha256Hex(file, (int64_t)size) + ")";
  };
  const std::string version = "1.0.0";
  const std::string device = "the pocketsfx stub " + version + " for Windows CE (ARM)";
  const std::string desktop = "the pocketsfx stub " + version + ", desktop build (x86)";
  std::string onDevice = Installer(ReadFileOrDie(deviceStub_), "Device.exe", true);
  std::string shipped = Installer(stub, "Shipped.exe");
  std::string altered = Installer(changed, "Altered.exe");
  std::string foreign = Installer(wine, "Foreign.exe");
  const std::vector<Case> cases = {
      {"the device stub", onDevice, "", device, kNone},
      {"the device stub, also given with --stub", onDevice, "--stub " + ShellQuote(deviceStub_),
       device, kNone},
      {"the desktop build the build made", shipped, "", desktop, kDesktop},
      {"the same with --stub of another file", shipped, "--stub " + ShellQuote(wineImage), desktop,
       kDesktop},
      {"one byte changed", altered, "", unknown(altered, stub.size()), kUnknown},
      {"one byte changed, that stub given", altered, "--stub " + ShellQuote(changedStub),
       "the stub given with --stub (" + changedStub + ")", kNone},
      {"a program of Wine's", foreign, "", unknown(foreign, wine.size()), kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CommandResult check = Tool("check " + c.options + " " + ShellQuote(c.file));
    EXPECT_EQ(check.status, 0) << check.out << check.err;  // a warning at most
    std::vector<std::string> lines = Lines(check.out);
    ASSERT_GE(lines.size(), 3u) << check.out;
    EXPECT_EQ(lines[2], "program: " + c.program) << check.out;
    const std::string unknownWarning =
        "warning [unknown-stub] installer: the program in front of the package is " + c.program +
        ", not a stub pocketsfx knows: dry-run and preview show what pocketsfx's stub does with "
        "this package, not what this program does; ";
    const std::string desktopProblem = "the program in front of the package is " + c.program +
                                       ", a program for desktop Windows: no handheld runs it";
    const std::string desktopWarning =
        "warning [desktop-stub] installer: " + desktopProblem + "; pack the package without "
        "--desktop-stub, which puts " + device + " in front of it; the desktop build is for "
        "tests under Wine\n";
    EXPECT_EQ(check.out.find(unknownWarning) != std::string::npos, c.warning == kUnknown)
        << check.out;
    EXPECT_EQ(check.out.find(desktopWarning) != std::string::npos, c.warning == kDesktop)
        << check.out;
    EXPECT_EQ(lines.back(), c.warning != kNone ? "0 errors, 1 warning" : "0 errors, 0 warnings");

    // The JSON report names the shipped build, and carries the same warning.
    nlohmann::json doc =
        nlohmann::json::parse(Tool("check --json " + c.options + " " + ShellQuote(c.file)).out);
    const nlohmann::json& program = doc["summary"]["program"];
    EXPECT_EQ(program["known"], c.warning != kUnknown);
    EXPECT_EQ(program["build"], c.program == device    ? nlohmann::json("device")
                                : c.program == desktop ? nlohmann::json("desktop")
                                                       : nlohmann::json(nullptr));
    EXPECT_EQ(doc["findings"].size(), c.warning != kNone ? 1u : 0u) << doc.dump();
    if (c.warning != kNone) {
      EXPECT_EQ(doc["findings"][0]["rule"], c.warning == kUnknown ? "unknown-stub" : "desktop-stub");
    }

    // The dry run says the same on standard error, first, and runs the package as before.
    CommandResult dry = Tool("dry-run " + c.options + " " + ShellQuote(c.file));
    EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
    std::vector<std::string> err = Lines(dry.err);
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err[0], c.warning == kUnknown
                          ? "warning: the program in front of the package is " + c.program +
                                ", not a stub pocketsfx knows: this dry run shows what "
                                "pocketsfx's stub does with the package, not what this program "
                                "does"
                          : "pocketsfx dry-run: the program in front of the package is " +
                                c.program)
        << dry.err;
    EXPECT_EQ(err.size() > 1 && err[1] == "warning: " + desktopProblem, c.warning == kDesktop)
        << dry.err;
    EXPECT_NE(dry.out.find("\nexit code 1\n"), std::string::npos) << dry.out;
  }
}

TEST_F(ProgramPart, APlainZipHasNoProgramAndNoWarning) {
  std::string zip = dir_.Join("Tern.zip");
  ASSERT_TRUE(WriteFile(zip, package_));
  CommandResult check = Tool("check " + ShellQuote(zip));
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("\nprogram: none (a plain ZIP archive)\n"), std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("\n0 errors, 0 warnings\n"), std::string::npos) << check.out;
}

// The tool carries the shipped stubs' digests itself, so that an installed tool knows its stubs
// even when the files beside it are gone.
TEST_F(ProgramPart, TheToolCarriesTheShippedStubsDigests) {
  for (const std::string& stub : {stub_, deviceStub_}) {
    std::string digest = Sha256Hex(stub, FileSize(stub));
    ASSERT_EQ(digest.size(), 64u);
    EXPECT_EQ(testsupport::Run("grep -q -a " + digest + " " + ShellQuote(ToolPath())), 0)
        << stub << " " << digest;
  }
}

TEST_F(ProgramPart, AStubThatCannotBeReadIsAnError) {
  std::string installer = Installer(ReadFileOrDie(stub_), "Shipped.exe");
  for (const char* command : {"check", "dry-run"}) {
    CommandResult r = Tool(std::string(command) + " --stub " + ShellQuote(dir_.Join("absent.exe")) +
                           " " + ShellQuote(installer));
    EXPECT_EQ(r.status, 1) << command << "\n" << r.out << r.err;
    EXPECT_EQ(r.LastErrorLine(), "error: cannot read the stub " + dir_.Join("absent.exe"))
        << r.err;
    EXPECT_EQ(r.out, "") << command;
  }
}

}  // namespace
