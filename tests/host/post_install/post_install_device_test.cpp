// The post-install actions on the simulated device, inside a real dialog made from template 103:
// the shortcut, the registry value, the move of setup.ini, the silent first run of a host script
// standing for the installed program, the status line and the error log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "installer/post_install.h"
#include "installer/setup_strings.h"
#include "platform/host/device.h"
#include "resources/resource.h"
#include "tests/support/installer_cases.h"
#include "tests/support/test_support.h"
#include "tests/support/unicode_text.h"

namespace {

using testsupport::Bytes;

using testsupport::U8;
using testsupport::W;

const char kProfileText[] = "Creating user profile\xE2\x80\xA6";

// The body run while the dialog is open, on its Install command.
std::function<void()>* g_body = nullptr;

// What the steps work on, as the Install command hands it to them; the window is the test's
// dialog while one is open.
WCHAR g_installPath[MAX_PATH];
WCHAR g_installParent[MAX_PATH];
WCHAR g_errorLog[kErrorLogUnits];
HWND g_window = nullptr;

PostInstallTarget Target() {
  PostInstallTarget target = {g_installPath, g_installParent, g_window, g_errorLog};
  return target;
}

INT_PTR TestDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  if (message == WM_INITDIALOG) {
    g_window = window;
    return 1;
  }
  if (message == WM_COMMAND && LOWORD(wParam) == IDC_INSTALL) {
    (*g_body)();
    EndDialog(window, 1);
    return 1;
  }
  return 0;
}

class PostInstallTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(device::Settings()); }

  void Open(device::Settings settings) {
    SetupStrings::Reset();
    device::Close();
    settings.root = dir_.Join("device");
    settings.storageCards = {"Storage Card"};
    std::string error;
    ASSERT_TRUE(device::Open(settings, &error)) << error;
    std::string ini = "[Strings]\r\n";
    for (int32_t i = 0; i < SetupStringCount; ++i) {
      std::string key = SetupKeyName(i);
      std::string value = key + " text";
      if (i == SetupStringId::AppShortName) value = "Kestrix";
      if (i == SetupStringId::CreatingUserProfile) value = kProfileText;
      ini += key + "=" + value + "\r\n";
    }
    ASSERT_TRUE(testsupport::WriteFile(Host("Temp/setup.ini"), ini));
    ASSERT_TRUE(SetupStrings::Load(WTEXT("\\Temp\\setup.ini")));

    g_window = nullptr;
    SetPaths("\\Program Files\\Kestrix");
    g_errorLog[0] = 0;
    mkdir(Host("Program Files/Kestrix").c_str(), 0755);
    ASSERT_TRUE(testsupport::WriteFile(Host("Program Files/setup.ini"), std::string("new ini")));
  }

  void TearDown() override {
    g_window = nullptr;
    SetupStrings::Reset();
    device::Close();
  }

  // InstallPath and InstallParent (the path cut at its last backslash), as the Install command
  // sets them.
  void SetPaths(const std::string& installPath) {
    std::u16string path = W(installPath);
    ASSERT_LT(path.size(), (size_t)MAX_PATH);
    StrCopyW(g_installPath, MAX_PATH, path.c_str());
    StrCopyW(g_installParent, MAX_PATH, path.c_str());
    WCHAR* cut = StrRChrW(g_installParent, u'\\');
    if (cut != nullptr) *cut = 0;
  }

  // The installed program: a shell script that records its arguments beside itself, after a
  // pause that shows whether the installer waited for it.
  void InstallProgram(const std::string& relative, const char* body = nullptr) {
    std::string script = body != nullptr
                             ? std::string(body)
                             : "#!/bin/sh\nsleep 0.3\nprintf '%s|' \"$#\" \"$@\" > \"$0.args\"\n";
    ASSERT_TRUE(testsupport::WriteFile(Host(relative), script));
    ASSERT_EQ(0, chmod(Host(relative).c_str(), 0755));
  }

  // Runs `body` inside a dialog made from template 103, so that the status line exists.
  void InDialog(std::function<void()> body) {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_INSTALLER), RT_DIALOG);
    ASSERT_NE(found, nullptr);
    const DLGTEMPLATE* tmpl = (const DLGTEMPLATE*)LoadResource(nullptr, found);
    ASSERT_NE(tmpl, nullptr);
    g_body = &body;
    InitCommonControls();
    device::SetScript({device::Press(IDC_INSTALL)});
    EXPECT_EQ(1, DialogBoxIndirectParamW(nullptr, tmpl, nullptr, TestDialogProc, 0));
    g_body = nullptr;
    g_window = nullptr;
  }

  std::string Host(const std::string& relative) const { return device::Root() + "/" + relative; }
  bool Exists(const std::string& relative) const { return testsupport::FileExists(Host(relative)); }
  std::string Read(const std::string& relative) const {
    Bytes b;
    if (!testsupport::ReadFile(Host(relative), &b)) return "<missing>";
    return testsupport::ToString(b);
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (std::string l : device::TranscriptLines()) {
      if (!l.empty() && l.back() == '\n') l.pop_back();
      out.push_back(l);
    }
    return out;
  }
  // The transcript lines that start with one of `prefixes`, in order.
  std::vector<std::string> LinesStarting(const std::vector<std::string>& prefixes) const {
    std::vector<std::string> out;
    for (const std::string& l : Lines()) {
      for (const std::string& p : prefixes) {
        if (l.rfind(p, 0) == 0) {
          out.push_back(l);
          break;
        }
      }
    }
    return out;
  }
  std::string Log() const { return U8(g_errorLog); }

  testsupport::TempDir dir_;
};

TEST_F(PostInstallTest, EveryStepSucceeds) {
  InstallProgram("Program Files/Kestrix/Kestrix.exe");
  BOOL result = FALSE;
  InDialog([&] {
    device::ClearTranscript();
    result = RunPostInstall(Target());
  });
  EXPECT_TRUE(result);
  EXPECT_EQ(Log(), "");
  // The shortcut starts the quoted program path.
  const std::string target = "\"\\Program Files\\Kestrix\\Kestrix.exe\"";
  EXPECT_EQ(Read("Windows/Start Menu/Programs/Kestrix.lnk"),
            std::to_string(target.size()) + "#" + target);
  // setup.ini moved from the folder above into the installation folder.
  EXPECT_FALSE(Exists("Program Files/setup.ini"));
  EXPECT_EQ(Read("Program Files/Kestrix/setup.ini"), "new ini");
  // The program received "-silent" as its only argument and had ended when the step returned.
  EXPECT_EQ(Read("Program Files/Kestrix/Kestrix.exe.args"), "1|-silent|");
  EXPECT_EQ(LinesStarting({"shortcut", "registry set", "file moved", "text 1003", "repaint",
                           "process"}),
            std::vector<std::string>({
                "shortcut \\Windows\\Start Menu\\Programs\\Kestrix.lnk -> " +
                    std::to_string(target.size()) + "#" + target,
                "registry set HKEY_LOCAL_MACHINE\\Software\\Kestrix\\Path = "
                "\"\\\\Program Files\\\\Kestrix\"",
                "file moved \\Program Files\\setup.ini -> \\Program Files\\Kestrix\\setup.ini",
                std::string("text 1003 \"") + kProfileText + "\"",
                "repaint 0",
                "process started \\Program Files\\Kestrix\\Kestrix.exe \"-silent\"",
                "process exited \\Program Files\\Kestrix\\Kestrix.exe 0",
                "text 1003 \"\"",
            }));
  std::vector<device::ProcessRecord> processes = device::Processes();
  ASSERT_EQ(processes.size(), 1u);
  EXPECT_TRUE(processes[0].ran);
  EXPECT_EQ(processes[0].commandLine, "-silent");
}

TEST_F(PostInstallTest, EveryStepFailsInOrderAndTheLaterOnesStillRun) {
  device::Faults faults;
  faults.registryError = ERROR_CANTWRITE;
  faults.processError = ERROR_NOT_ENOUGH_MEMORY;
  device::SetFaults(faults);
  testsupport::RemoveTree(Host("Windows/Start Menu/Programs"));  // the shortcut cannot be made
  testsupport::RemoveTree(Host("Program Files/setup.ini"));      // nothing to move
  ASSERT_TRUE(testsupport::WriteFile(Host("Program Files/Kestrix/setup.ini"), std::string("old")));
  InstallProgram("Program Files/Kestrix/Kestrix.exe");
  BOOL result = TRUE;
  InDialog([&] {
    device::ClearTranscript();
    result = RunPostInstall(Target());
  });
  EXPECT_FALSE(result);
  std::vector<std::string> lines;
  std::string log = Log();
  for (size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(log.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 4u) << log;
  EXPECT_EQ(lines[0], "CreateShortcut failed. LastError = 3");  // path not found
  EXPECT_EQ(lines[1].rfind("StoreInstallPath failed. LastError = ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "MoveSetupFile failed. LastError = 2");  // no new setup.ini
  // The last error after the failed start and the cleared status line.
  EXPECT_EQ(lines[3], "SilentFirstRun failed. LastError = 8");
  EXPECT_EQ(log.back(), '\n');
  // Without a new copy the old setup.ini is kept; the start was still attempted.
  EXPECT_EQ(Read("Program Files/Kestrix/setup.ini"), "old");
  EXPECT_EQ(LinesStarting({"text 1003", "repaint", "fault: process"}),
            std::vector<std::string>({
                std::string("text 1003 \"") + kProfileText + "\"",
                "repaint 0",
                "fault: process \\Program Files\\Kestrix\\Kestrix.exe not started (8)",
                "text 1003 \"\"",
            }));
  EXPECT_FALSE(Exists("Program Files/Kestrix/Kestrix.exe.args"));
}

TEST_F(PostInstallTest, ProgramThatCannotStartIsOneLogLine) {
  struct Case {
    const char* what;
    const char* program;  // contents of Kestrix.exe, or null for none
    std::string line;
  } cases[] = {
      {"missing", nullptr, "SilentFirstRun failed. LastError = 2\n"},
      {"not a program", "plain text", "SilentFirstRun failed. LastError = 193\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::RemoveTree(Host("Program Files/Kestrix/Kestrix.exe"));
    if (c.program != nullptr) {
      ASSERT_TRUE(testsupport::WriteFile(Host("Program Files/Kestrix/Kestrix.exe"),
                                         std::string(c.program)));
      ASSERT_EQ(0, chmod(Host("Program Files/Kestrix/Kestrix.exe").c_str(), 0644));
    }
    // A newly extracted setup.ini, so that only the first run fails.
    ASSERT_TRUE(testsupport::WriteFile(Host("Program Files/setup.ini"), std::string("new ini")));
    g_errorLog[0] = 0;
    BOOL result = TRUE;
    InDialog([&] {
      device::ClearTranscript();
      result = RunPostInstall(Target());
    });
    EXPECT_FALSE(result);
    EXPECT_EQ(Log(), c.line);
    EXPECT_EQ(LinesStarting({"text 1003", "repaint", "process"}),
              std::vector<std::string>({std::string("text 1003 \"") + kProfileText + "\"",
                                        "repaint 0", "text 1003 \"\""}));
  }
}

// The new setup.ini replaces the one an earlier installation left in the installation folder;
// a move that still fails is one log line and a failed installation, and keeps the old copy
// when there is no new one.
TEST_F(PostInstallTest, TheNewSetupFileReplacesTheOldOne) {
  // A PE image: its first run is recorded at once.
  ASSERT_TRUE(testsupport::WriteFile(Host("Program Files/Kestrix/Kestrix.exe"), std::string("MZ")));
  for (const testsupport::MoveSetupCase& c : testsupport::kMoveSetupCases) {
    SCOPED_TRACE(c.what);
    testsupport::RemoveTree(Host("Program Files/setup.ini"));
    testsupport::RemoveTree(Host("Program Files/Kestrix/setup.ini"));
    if (c.parentCopy != nullptr) {
      ASSERT_TRUE(testsupport::WriteFile(Host("Program Files/setup.ini"), std::string(c.parentCopy)));
    }
    if (c.installedCopy != nullptr) {
      ASSERT_TRUE(testsupport::WriteFile(Host("Program Files/Kestrix/setup.ini"),
                                         std::string(c.installedCopy)));
    }
    if (c.folderInTheWay) {
      ASSERT_EQ(0, mkdir(Host("Program Files/Kestrix/setup.ini").c_str(), 0755));
    }
    g_errorLog[0] = 0;
    BOOL result = !c.moved;
    InDialog([&] {
      device::ClearTranscript();
      result = RunPostInstall(Target());
    });
    EXPECT_EQ(result != FALSE, c.moved);
    EXPECT_EQ(Log(), c.moved
                         ? std::string()
                         : "MoveSetupFile failed. LastError = " + std::to_string(c.error) + "\n");
    EXPECT_EQ(Read("Program Files/setup.ini"), c.parentAfter);
    if (!c.folderInTheWay) {
      EXPECT_EQ(Read("Program Files/Kestrix/setup.ini"), c.installedAfter);
    }
    if (c.installedCopy != nullptr && c.moved) {
      EXPECT_EQ(LinesStarting({"file deleted", "file moved"}),
                std::vector<std::string>(
                    {"file deleted \\Program Files\\Kestrix\\setup.ini",
                     "file moved \\Program Files\\setup.ini -> \\Program Files\\Kestrix\\setup.ini"}));
    }
    testsupport::RemoveTree(Host("Program Files/Kestrix/setup.ini"));
  }
}

// An installation folder without a backslash is its own parent: setup.ini was extracted into it
// and is left alone.
TEST_F(PostInstallTest, AnInstallFolderWithoutABackslashKeepsItsSetupFile) {
  SetPaths("Kestrix");
  ASSERT_EQ(U8(g_installParent), "Kestrix");
  ASSERT_EQ(0, mkdir(Host("Kestrix").c_str(), 0755));
  ASSERT_TRUE(testsupport::WriteFile(Host("Kestrix/setup.ini"), std::string("new")));
  InDialog([&] {
    device::ClearTranscript();
    EXPECT_TRUE(MoveSetupFile(Target()));
  });
  EXPECT_EQ(Read("Kestrix/setup.ini"), "new");
  EXPECT_TRUE(LinesStarting({"file deleted", "file moved"}).empty());
}

TEST_F(PostInstallTest, ShortcutFolderFromThePlatformOrTheFallback) {
  struct Case {
    const char* what;
    std::string programs;   // what the platform reports for CSIDL_PROGRAMS ("" fails)
    DWORD fault;            // special-folder fault
    const char* shortcut;   // where the shortcut lands
  } cases[] = {
      {"platform folder", "\\Windows\\Programme", 0, "Windows/Programme/Kestrix.lnk"},
      {"folder not reported", "", 0, "Windows/Start Menu/Programs/Kestrix.lnk"},
      {"special-folder fault", "\\Windows\\Programme", ERROR_NOT_SUPPORTED,
       "Windows/Start Menu/Programs/Kestrix.lnk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device::Settings settings;
    settings.programs = c.programs;
    Open(settings);
    mkdir(Host("Windows/Programme").c_str(), 0755);
    mkdir(Host("Windows/Start Menu/Programs").c_str(), 0755);
    device::Faults faults;
    faults.specialFolderError = c.fault;
    device::SetFaults(faults);
    EXPECT_TRUE(CreateShortcut(Target()));
    EXPECT_EQ(Read(c.shortcut), "36#\"\\Program Files\\Kestrix\\Kestrix.exe\"");
  }
}

TEST_F(PostInstallTest, RegistryValueCountsItsTerminator) {
  const std::string path27 = testsupport::kInstallPath27;
  const std::string path = path27.substr(0, path27.size() - 1);  // 26 characters
  ASSERT_EQ(path27.size(), 27u);
  SetPaths(path27);
  ASSERT_TRUE(StoreInstallPath(Target()));
  // A second store replaces the value.
  SetPaths(path);
  ASSERT_TRUE(StoreInstallPath(Target()));
  SetPaths(path27);
  ASSERT_TRUE(StoreInstallPath(Target()));

  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, WTEXT("Software\\Kestrix"), 0,
                                         KEY_READ, &key));
  DWORD type = 0;
  BYTE data[200] = {};
  DWORD size = sizeof data;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, WTEXT("Path"), nullptr, &type, data, &size));
  RegCloseKey(key);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, testsupport::kInstallPath27ValueBytes);
  EXPECT_EQ(U8((const WCHAR*)data), path27);
  EXPECT_NE(Read("registry.reg").find("[HKEY_LOCAL_MACHINE\\Software\\Kestrix]\n"
                                      "\"Path\"=\"\\\\Storage Card\\\\Apps\\\\Kestrix2\""),
            std::string::npos)
      << Read("registry.reg");
}

TEST_F(PostInstallTest, RegistryFaultIsAFailedStore) {
  device::Faults faults;
  faults.registryError = ERROR_REGISTRY_IO_FAILED;
  faults.registryValueName = "Path";
  device::SetFaults(faults);
  EXPECT_FALSE(StoreInstallPath(Target()));
  HKEY key = nullptr;
  // The key was made; the value was not.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, WTEXT("Software\\Kestrix"), 0,
                                         KEY_READ, &key));
  DWORD size = 0;
  EXPECT_NE(ERROR_SUCCESS, RegQueryValueExW(key, WTEXT("Path"), nullptr, nullptr, nullptr, &size));
  RegCloseKey(key);
}

// A long installation folder: the composed paths that do not fit 260 units are not used cut
// short, and the steps that need them fail; the registry value still fits.
TEST_F(PostInstallTest, PathsThatDoNotFitAreNotUsed) {
  std::string longPath = "\\Program Files\\" + std::string(240, 'k');  // 255 characters
  SetPaths(longPath);
  mkdir(Host("Program Files/" + std::string(240, 'k')).c_str(), 0755);
  BOOL result = TRUE;
  InDialog([&] {
    device::ClearTranscript();
    result = RunPostInstall(Target());
  });
  EXPECT_FALSE(result);
  EXPECT_EQ(Log(),
            "CreateShortcut failed. LastError = 206\n"
            "MoveSetupFile failed. LastError = 206\n"
            "SilentFirstRun failed. LastError = 206\n");
  EXPECT_EQ(Read("Program Files/setup.ini"), "new ini") << "left where it was";
  EXPECT_FALSE(Exists("Windows/Start Menu/Programs/Kestrix.lnk"));
  EXPECT_TRUE(LinesStarting({"shortcut", "process", "file moved"}).empty());
  EXPECT_EQ(LinesStarting({"registry set"}).size(), 1u);
}

TEST_F(PostInstallTest, LogKeepsAtMost2047Characters) {
  struct Case {
    size_t before;        // characters already in the log
    size_t messageChars;  // the entry is this plus ". LastError = 0\n" (16 characters)
    size_t after;         // characters in the log afterwards
  } cases[] = {
      {0, 14, 30},         {2040, 14, 2047}, {2017, 14, 2047},
      {2016, 14, 2046},    {2047, 14, 2047}, {0, 2100, 2047},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    std::u16string before(c.before, u'x');
    StrCopyW(g_errorLog, kErrorLogUnits, before.c_str());
    std::u16string message(c.messageChars, u'm');
    SetLastError(0);
    LogFailure(Target(), message.c_str());
    std::u16string entry = message + u". LastError = 0\n";
    std::u16string expected = (before + entry).substr(0, c.after);
    EXPECT_EQ(std::u16string(g_errorLog), expected);
  }
  // The value is signed.
  g_errorLog[0] = 0;
  SetLastError(0xFFFFFFFFu);
  LogFailure(Target(), WTEXT("Step failed"));
  EXPECT_EQ(Log(), "Step failed. LastError = -1\n");
}

TEST_F(PostInstallTest, SecondRunAppendsAfterTheFirst) {
  testsupport::RemoveTree(Host("Windows/Start Menu/Programs"));
  InstallProgram("Program Files/Kestrix/Kestrix.exe");
  InDialog([&] { EXPECT_FALSE(RunPostInstall(Target())); });
  std::string first = Log();
  EXPECT_EQ(first, "CreateShortcut failed. LastError = 3\n");
  // The second installation extracted setup.ini again.
  ASSERT_TRUE(testsupport::WriteFile(Host("Program Files/setup.ini"), std::string("newer ini")));
  device::Faults faults;
  faults.processError = ERROR_ACCESS_DENIED;
  device::SetFaults(faults);
  InDialog([&] { EXPECT_FALSE(RunPostInstall(Target())); });
  EXPECT_EQ(Log(), first + "CreateShortcut failed. LastError = 3\nSilentFirstRun failed. "
                           "LastError = 5\n");
}

}  // namespace
