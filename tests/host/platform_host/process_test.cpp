// Programs on the simulated device: host scripts really run (never through a shell), PE images
// recorded, anything else refused with the Windows codes.
#include <sys/stat.h>
#include <unistd.h>

#include "tests/host/platform_host/device_fixture.h"

namespace {

using devtest::DeviceTest;
using devtest::W;
using testsupport::ToString;

// Fixture for starting programs on the device that DeviceTest provides. MakeScript plants a shell
// script on the host side that leaves its arguments in args.txt, and Start launches it by its
// device path. A test then waits on the process handle and reads the file back, so what the
// program received is checked apart from what device::Processes() and the transcript report.
class ProcessTest : public DeviceTest {
 protected:
  // A script below the device root that writes each argument on a line of args.txt next to it
  // and exits with `code`.
  void MakeScript(const std::string& relative, int code, mode_t mode = 0755) {
    std::string host = Host(relative);
    // args.txt is emptied before the loop, so a run without arguments leaves an empty file and no
    // lines of an earlier run. The quotes around $0 and $a keep paths and arguments with spaces
    // whole, and printf '%s\n' writes backslashes and a leading dash unchanged, which echo may
    // not.
    testsupport::WriteFile(host, "#!/bin/sh\n"
                                 "out=\"$(dirname \"$0\")/args.txt\"\n"
                                 ": > \"$out\"\n"
                                 "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out\"; done\n"
                                 "exit " + std::to_string(code) + "\n");
    ASSERT_EQ(chmod(host.c_str(), mode), 0);
  }
  // An empty application is passed as null, which makes CreateProcessW take the program from the
  // command line. On success the caller owns info->hProcess and info->hThread and has to close
  // both.
  BOOL Start(const std::string& application, const std::string& commandLine,
             PROCESS_INFORMATION* info) {
    std::u16string app = W(application);
    // CreateProcessW takes a writable command line, so it gets a local copy. For an empty string
    // &cmd[0] is the terminator, which is still a valid empty command line.
    std::u16string cmd = W(commandLine);
    return CreateProcessW(application.empty() ? nullptr : app.c_str(), &cmd[0], nullptr, nullptr,
                          FALSE, 0, nullptr, nullptr, nullptr, info);
  }
};

TEST_F(ProcessTest, ScriptGetsTheCommandLineAsItsArgumentAndIsWaitedFor) {
  ASSERT_TRUE(CreateDirectoryW(W("\\Program Files\\Quenlo").c_str(), nullptr));
  MakeScript("Program Files/Quenlo/Quenlo.exe", 7);
  PROCESS_INFORMATION info = {};
  ASSERT_TRUE(Start("\\Program Files\\Quenlo\\Quenlo.exe", "-silent", &info));
  // The script writes args.txt while it runs, so the file may be read only after this wait.
  EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_TRUE(CloseHandle(info.hThread));
  EXPECT_TRUE(CloseHandle(info.hProcess));
  // With the application named separately, the whole command line counts as arguments: "-silent"
  // arrives as the script's $1 and is not dropped as a program name.
  EXPECT_EQ(ToString(testsupport::ReadFileOrDie(Host("Program Files/Quenlo/args.txt"))), "-silent\n");
  // The record outlives the handles, which are both closed by now.
  std::vector<device::ProcessRecord> records = device::Processes();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].ran);
  EXPECT_EQ(records[0].path, "\\Program Files\\Quenlo\\Quenlo.exe");
  EXPECT_EQ(records[0].commandLine, "-silent");
  EXPECT_EQ(records[0].exitCode, 7u);
  EXPECT_TRUE(TranscriptHas("process started \\Program Files\\Quenlo\\Quenlo.exe \"-silent\""));
  EXPECT_TRUE(TranscriptHas("process exited \\Program Files\\Quenlo\\Quenlo.exe 7"));
}

// The command line is split as the Windows C runtime splits it, and nothing in it or in the
// program's path reaches a shell.
TEST_F(ProcessTest, CommandLinesSplitAsOnWindowsWithoutAShell) {
  // The directory name is itself a shell command: if the path reached a shell unquoted, $(touch
  // pwned) would create a file that the checks below look for.
  ASSERT_TRUE(CreateDirectoryW(W("\\Temp\\$(touch pwned) ;x").c_str(), nullptr));
  MakeScript("Temp/$(touch pwned) ;x/run", 0);
  // Expected args are one line per argument. Backslashes count as escapes only in front of a
  // quote: in c\\"d e" the pair becomes one backslash and the quote opens a quoted part, giving
  // c\d e; in \\\"c the three become one backslash and a literal quote, giving \"c; in a\\b both
  // stay.
  struct Case {
    const char* commandLine;
    const char* args;
  } cases[] = {
      {"-silent", "-silent\n"},
      {"a \"b c\" d", "a\nb c\nd\n"},
      {"\"a\\\"b\" c\\\\\"d e\"", "a\"b\nc\\d e\n"},
      {"a\\\\b \\\\\\\"c", "a\\\\b\n\\\"c\n"},
      {"; touch pwned2 && echo $(id) `id` | cat > x", ";\ntouch\npwned2\n&&\necho\n$(id)\n`id`\n|\ncat\n>\nx\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandLine);
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(Start("\\Temp\\$(touch pwned) ;x\\run", c.commandLine, &info));
    // Each case overwrites the same args.txt, so reading before the script ends could show the
    // previous case's arguments.
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    EXPECT_EQ(ToString(testsupport::ReadFileOrDie(Host("Temp/$(touch pwned) ;x/args.txt"))), c.args);
  }
  // Relative names are looked up in the test's own working directory; the device's Temp, the
  // parent of the script's directory, is checked too.
  EXPECT_FALSE(testsupport::FileExists("pwned"));
  EXPECT_FALSE(testsupport::FileExists("pwned2"));
  EXPECT_FALSE(testsupport::FileExists(Host("Temp/pwned")));

  // Without an application name the first token names the program.
  PROCESS_INFORMATION info = {};
  // The program token is quoted because its path holds spaces. It is used up as the program's
  // name, so the script sees only "one" and "two".
  ASSERT_TRUE(Start("", "\"\\Temp\\$(touch pwned) ;x\\run\" one two", &info));
  WaitForSingleObject(info.hProcess, INFINITE);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  EXPECT_EQ(ToString(testsupport::ReadFileOrDie(Host("Temp/$(touch pwned) ;x/args.txt"))), "one\ntwo\n");
}

TEST_F(ProcessTest, ProgramWithoutExecuteBitRunsAsOnTheDevice) {
  // Files extracted onto the device carry no execute bit; the device has none to check.
  MakeScript("Temp/extracted.sh", 4, 0644);
  PROCESS_INFORMATION info = {};
  ASSERT_TRUE(Start("\\Temp\\extracted.sh", "-silent", &info));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  // The 4 comes from the script's own exit line, which shows that it ran to its end despite mode
  // 0644.
  EXPECT_EQ(code, 4u);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  EXPECT_EQ(ToString(testsupport::ReadFileOrDie(Host("Temp/args.txt"))), "-silent\n");
}

TEST_F(ProcessTest, PeImagesAreRecordedOthersRefused) {
  // The length is given because the zero byte after \x90 would otherwise end the string at 3 bytes
  // instead of 20.
  testsupport::WriteFile(Host("Temp/app.exe"), std::string("MZ\x90\0rest of an image", 20));
  testsupport::WriteFile(Host("Temp/text.exe"), std::string("just text"));
  testsupport::WriteFile(Host("Temp/empty.exe"), std::string());
  PROCESS_INFORMATION info = {};
  ASSERT_TRUE(Start("\\Temp\\app.exe", "-silent", &info));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
  // Starts at 99 so that the 0 expected below has to come from GetExitCodeProcess.
  DWORD code = 99;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(CloseHandle(info.hProcess));
  EXPECT_TRUE(CloseHandle(info.hThread));
  ASSERT_EQ(device::Processes().size(), 1u);
  EXPECT_FALSE(device::Processes()[0].ran);
  EXPECT_TRUE(TranscriptHas("process recorded \\Temp\\app.exe \"-silent\""));

  // The errors tell apart a file that is no program, a missing file in an existing directory, a
  // missing directory, a directory named as the program, and a path that climbs above the device
  // root.
  struct Case {
    const char* path;
    DWORD error;
  } cases[] = {
      {"\\Temp\\text.exe", ERROR_BAD_EXE_FORMAT},
      {"\\Temp\\empty.exe", ERROR_BAD_EXE_FORMAT},
      {"\\Temp\\missing.exe", ERROR_FILE_NOT_FOUND},
      {"\\Nowhere\\missing.exe", ERROR_PATH_NOT_FOUND},
      {"\\Temp", ERROR_ACCESS_DENIED},
      {"\\..\\..\\bin\\sh", ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_FALSE(Start(c.path, "-silent", &info));
    EXPECT_EQ(GetLastError(), c.error);
  }
  // Still the one record of app.exe: a refused start adds none.
  EXPECT_EQ(device::Processes().size(), 1u);
}

TEST_F(ProcessTest, WaitWithATimeLimit) {
  testsupport::WriteFile(Host("Temp/slow"), std::string("#!/bin/sh\nsleep 0.3\nexit 3\n"));
  ASSERT_EQ(chmod(Host("Temp/slow").c_str(), 0755), 0);
  PROCESS_INFORMATION info = {};
  ASSERT_TRUE(Start("\\Temp\\slow", "", &info));
  DWORD code = 0;
  // This check and the zero-length wait after it must happen within the script's 0.3 second sleep,
  // so nothing slow belongs between them and the start.
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_TIMEOUT);
  // The thread handle is signalled by the end of the program as well; the process handle then
  // reports it without waiting.
  EXPECT_EQ(WaitForSingleObject(info.hThread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 3u);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

// A device that runs no programs of this PC (dry runs): a script or an ELF file found on it is
// refused as a device refuses a program it cannot run, and never runs; a PE image is recorded.
TEST_F(ProcessTest, ADeviceThatRunsNoHostPrograms) {
  // The settings are handed over when a device is opened, so the current one is closed first.
  device::Close();
  device::Settings settings;
  settings.runHostPrograms = false;
  OpenDevice(settings);
  MakeScript("Temp/script.exe", 0);
  ASSERT_TRUE(testsupport::WriteFile(Host("Temp/elf.exe"), testsupport::ReadFileOrDie("/bin/true")));
  ASSERT_TRUE(testsupport::WriteFile(Host("Temp/pe.exe"), std::string("MZ")));
  for (const char* program : {"\\Temp\\script.exe", "\\Temp\\elf.exe"}) {
    SCOPED_TRACE(program);
    PROCESS_INFORMATION info = {};
    // Clears the error left by the previous program, so that 193 has to come from this start.
    SetLastError(0);
    EXPECT_FALSE(Start(program, "-silent", &info));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_EXE_FORMAT);
    EXPECT_TRUE(TranscriptHas(std::string("process refused ") + program +
                              " \"-silent\": a program of this PC (an ELF file or a \"#!\" "
                              "script), which this device does not run (193)"))
        << device::Transcript();
  }
  // The script creates args.txt even when it gets no arguments, so a missing file proves that it
  // never began.
  EXPECT_FALSE(testsupport::FileExists(Host("Temp/args.txt"))) << "the script ran";
  PROCESS_INFORMATION info = {};
  ASSERT_TRUE(Start("\\Temp\\pe.exe", "-silent", &info));
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  std::vector<device::ProcessRecord> records = device::Processes();
  // Only pe.exe is counted; the two refused programs left no record.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(records[0].ran);
}

}  // namespace

namespace {

// A device with a processor starts a PE image only where a device of that processor would: on
// ARM a program for ARM or Thumb of the Windows CE subsystem, on x86 a program for x86; anything
// else fails with 193, and the transcript names the program and the processor simulated.
TEST_F(ProcessTest, APeImageStartsOnlyOnItsProcessor) {
  using testsupport::PeHeaders;
  // The same program appears under several processors to show that the device decides:
  // DeviceProgram() starts on ARM and Thumb but not on x86, and a bare "MZ" starts only where no
  // processor is set. PeHeaders takes the machine first and the subsystem second, so (0x01C0, 2)
  // fails on its subsystem alone and (0x01C4, 9) on its machine alone.
  struct Case {
    uint16_t processor;
    const char* what;
    testsupport::Bytes program;
    bool starts;
    const char* refusal;  // the transcript's "process refused" text after the command line
  } cases[] = {
      {device::kMachineArm, "cegcc's ARM program", testsupport::DeviceProgram(), true, ""},
      {device::kMachineThumb, "cegcc's ARM program on a Thumb installer's device",
       testsupport::DeviceProgram(), true, ""},
      {device::kMachineArm, "a Thumb CE program", PeHeaders(0x01C2, 9), true, ""},
      {device::kMachineArm, "mingw-w64's x86 program", testsupport::DesktopProgram(), false,
       ": a PE for x86 (machine 0x014C), Windows GUI; this device simulates the processor ARM "
       "(the installer's machine 0x01C0): a Windows CE device on ARM starts programs for ARM or "
       "Thumb (machine 0x01C0 or 0x01C2) only (193)"},
      {device::kMachineArm, "an ARM program for the Windows GUI subsystem", PeHeaders(0x01C0, 2),
       false,
       ": a PE for ARM (machine 0x01C0), Windows GUI; this device simulates the processor ARM "
       "(the installer's machine 0x01C0): a Windows CE device starts programs of the Windows CE "
       "subsystem (9) only (193)"},
      {device::kMachineArm, "Thumb-2 for Windows on ARM", PeHeaders(0x01C4, 9), false, ""},
      {device::kMachineArm, "MZ alone", testsupport::ToBytes("MZ"), false,
       ": not a PE image (its DOS header is cut short); this device simulates the processor ARM "
       "(the installer's machine 0x01C0): it is no program (its DOS header is cut short) (193)"},
      {device::kMachineI386, "mingw-w64's x86 program", testsupport::DesktopProgram(), true, ""},
      {device::kMachineI386, "cegcc's ARM program", testsupport::DeviceProgram(), false, ""},
      {device::kMachineI386, "x64", PeHeaders(0x8664, 2, 6, 0, 0x20B), false, ""},
      {device::kProcessorAny, "MZ alone, on a device without a processor",
       testsupport::ToBytes("MZ"), true, ""},
      {device::kProcessorAny, "cegcc's ARM program, on a device without a processor",
       testsupport::DeviceProgram(), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case opens its own device, since the processor is one of the settings and the check
    // for an empty process list must not see a program recorded by an earlier case.
    device::Close();
    device::Settings settings;
    settings.processor = c.processor;
    OpenDevice(settings);
    ASSERT_TRUE(testsupport::WriteFile(Host("Temp/app.exe"), c.program));
    PROCESS_INFORMATION info = {};
    SetLastError(0);
    BOOL started = Start("\\Temp\\app.exe", "-silent", &info);
    EXPECT_EQ(started != FALSE, c.starts) << device::Transcript();
    // Branches on what happened, not on c.starts, so handles are closed exactly when they were
    // given out; a mismatch is already reported above.
    if (started) {
      CloseHandle(info.hProcess);
      CloseHandle(info.hThread);
      EXPECT_TRUE(TranscriptHas("process recorded \\Temp\\app.exe \"-silent\""));
      continue;
    }
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_EXE_FORMAT);
    EXPECT_TRUE(device::Processes().empty());
    // An empty refusal means that only the error code and the missing record are checked for this
    // case, not the wording.
    if (c.refusal[0] != 0) {
      EXPECT_TRUE(TranscriptHas(std::string("process refused \\Temp\\app.exe \"-silent\"") +
                                c.refusal))
          << device::Transcript();
    }
  }
}

}  // namespace
