// A simulated device with an installer placed on it: a real PE32 image with a package archive
// appended, start-up already run, and helpers to run the dialog (template 103 from the program's
// resources) with a script and to read what the user saw.
#ifndef POCKETSFX_TESTS_HOST_DIALOG_INSTALLER_FIXTURE_H
#define POCKETSFX_TESTS_HOST_DIALOG_INSTALLER_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "installer/installer_dialog.h"
#include "installer/setup_strings.h"
#include "installer/startup.h"
#include "platform/host/device.h"
#include "platform/platform.h"
#include "tests/support/installer_reset.h"
#include "tests/support/test_support.h"
#include "tests/support/unicode_text.h"

namespace installertest {

using testsupport::Bytes;
using testsupport::FixtureEntry;

// Texts that differ from the template's placeholders, so that every replaced text shows.
inline std::string SetupIni(const std::string& shortName = "Kestrix") {
  return "[Strings]\r\n"
         "AppShortName=" + shortName + "\r\n"
         "AppLongName=Kestrix Notes\r\n"
         "WindowCaption=Kestrix Einrichtung\r\n"
         "InstallTo=Kestrix installieren nach\r\n"
         "Install=Installieren\r\n"
         "Cancel=Abbrechen\r\n"
         "InstalledSuccessfully=Kestrix wurde installiert.\r\n"
         "ExtractionError=Fehler beim Entpacken:\r\n"
         "ThereWereErrors=Es gab Fehler:\r\n"
         "CreatingUserProfile=Benutzerprofil wird angelegt \xE2\x80\xA6\r\n"
         "UninstallCaption=Kestrix entfernen\r\n"
         "FilesWillBeRemoved=Dateien werden entfernt\r\n"
         "AreYouSure=Sicher?\r\n"
         "InstallationNotFound=Nicht gefunden\r\n"
         "UninstalledSuccessfully=Entfernt\r\n";
}

using testsupport::U8;
using testsupport::W;

// A PE image that ends exactly at its sections, so the archive begins where its headers say.
inline Bytes PeImage() {
  return testsupport::ReadFileOrDie("/usr/lib/i386-linux-gnu/wine/i386-windows/lz32.dll");
}

// The package: setup.ini at the top, the application below Kestrix/.
inline std::vector<FixtureEntry> PackageEntries(const Bytes& program) {
  return {
      {"setup.ini", testsupport::ToBytes(SetupIni()), 8},
      {"Kestrix/", Bytes(), 0},
      {"Kestrix/Kestrix.exe", program, 8},
      {"Kestrix/help/readme.txt", testsupport::PseudoRandom(40000, 7, true), 8},
      {"Kestrix/data.bin", testsupport::PseudoRandom(3000, 9), 0},
  };
}

// An application image that the device records as run (a PE image cannot run on the host).
inline Bytes PeProgram() { return testsupport::ToBytes("MZ\x90\0 pretend image"); }

// What the installer's dialog procedure returned for each message, when run through RunWrapped,
// and whether the Install button could be pressed when the message arrived.
struct ProcCall {
  UINT message;
  WPARAM wParam;
  INT_PTR returned;
  BOOL installEnabled;
};
inline std::vector<ProcCall>& Calls() {
  static std::vector<ProcCall> calls;
  return calls;
}
// Runs once the installer's procedure has handled WM_INITDIALOG.
inline std::function<void(HWND)>& AfterInit() {
  static std::function<void(HWND)> hook;
  return hook;
}
inline INT_PTR WrappedProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  BOOL installEnabled = IsWindowEnabled(GetDlgItem(window, IDC_INSTALL));
  INT_PTR returned = InstallerDialog::DialogProc(window, message, wParam, lParam);
  Calls().push_back({message, wParam, returned, installEnabled});
  if (message == WM_INITDIALOG && AfterInit()) AfterInit()(window);
  return returned;
}

class InstallerTest : public ::testing::Test {
 protected:
  static constexpr const char* kStubPath = "\\My Documents\\KestrixSetup.exe";

  void SetUp() override {
    testsupport::ResetInstaller();
  }
  void TearDown() override {
    device::Close();
    SetupStrings::Reset();
  }

  // Ends the device and the installer's state of one case of a table and starts the next case
  // as a test of its own starts: no device open, the installer's state as at process start.
  void StartNextCase() {
    TearDown();
    SetUp();
  }

  void OpenDevice(device::Settings settings = device::Settings()) {
    // A fresh root for every device, also for several devices in one test.
    settings.root = dir_.Join("device" + std::to_string(++devices_));
    std::string error;
    ASSERT_TRUE(device::Open(settings, &error)) << error;
  }

  // Writes the stub (PE image + `archive`) at `devicePath` and points the module path at it.
  void PlaceStub(const Bytes& archive, const std::string& devicePath = kStubPath) {
    Bytes file = PeImage();
    imageSize_ = file.size();
    file.insert(file.end(), archive.begin(), archive.end());
    std::string host;
    ASSERT_TRUE(device::HostPath(devicePath, &host));
    testsupport::Run("mkdir -p \"$(dirname " + testsupport::ShellQuote(host) + ")\"");
    ASSERT_TRUE(testsupport::WriteFile(host, file));
    device::SetModulePath(devicePath);
  }

  // Device, stub with the standard package (or `entries`), start-up.
  void Prepare(device::Settings settings = device::Settings(),
               std::vector<FixtureEntry> entries = PackageEntries(PeProgram())) {
    OpenDevice(settings);
    PlaceStub(testsupport::BuildZip(entries));
    ASSERT_TRUE(InitializeInstaller(reinterpret_cast<HINSTANCE>(0x400000)));
  }

  INT_PTR RunDialog(const std::vector<device::Action>& script) {
    device::SetScript(script);
    InstallerDialog& dialog = InstallerDialog::Instance();
    dialog.SetInstanceHandle(g_InstallerState.InstanceHandle);
    return dialog.Run();
  }

  // Template 103 run with the installer's procedure behind a recorder, `afterInit` called once
  // the dialog is initialised.
  INT_PTR RunWrapped(const std::vector<device::Action>& script,
                     std::function<void(HWND)> afterInit = nullptr) {
    Calls().clear();
    AfterInit() = afterInit;
    device::SetScript(script);
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_INSTALLER), RT_DIALOG);
    const DLGTEMPLATE* dialogTemplate =
        static_cast<const DLGTEMPLATE*>(LockResource(LoadResource(nullptr, found)));
    INT_PTR result = DialogBoxIndirectParamW(nullptr, dialogTemplate, nullptr, WrappedProc, 0);
    AfterInit() = nullptr;
    return result;
  }
  // What the procedure returned for the first WM_COMMAND with command `id`; -99 when none came.
  static INT_PTR ReturnedForCommand(int id) {
    for (const ProcCall& c : Calls()) {
      if (c.message == WM_COMMAND && LOWORD(c.wParam) == id) return c.returned;
    }
    return -99;
  }
  static INT_PTR ReturnedFor(UINT message) {
    for (const ProcCall& c : Calls()) {
      if (c.message == message) return c.returned;
    }
    return -99;
  }

  device::DialogInfo Dialog() const {
    device::DialogInfo info;
    EXPECT_TRUE(device::LastDialog(&info));
    return info;
  }
  static const device::ControlInfo* Control(const device::DialogInfo& info, int id) {
    for (const device::ControlInfo& c : info.controls) {
      if (c.id == id) return &c;
    }
    return nullptr;
  }
  std::vector<std::string> Items() const {
    device::DialogInfo info = Dialog();
    const device::ControlInfo* combo = Control(info, IDC_LOCATIONS);
    return combo != nullptr ? combo->items : std::vector<std::string>();
  }

  std::string Host(const std::string& devicePath) const {
    std::string host;
    EXPECT_TRUE(device::HostPath(devicePath, &host)) << devicePath;
    return host;
  }
  bool Exists(const std::string& devicePath) const {
    struct stat st;
    return stat(Host(devicePath).c_str(), &st) == 0;
  }
  bool TranscriptHas(const std::string& line) const {
    for (const std::string& l : device::TranscriptLines()) {
      if (l == line + "\n" || l == line) return true;
    }
    return false;
  }
  // Lines of the transcript that begin with `prefix`, without their line feeds.
  std::vector<std::string> LinesStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (std::string l : device::TranscriptLines()) {
      if (!l.empty() && l.back() == '\n') l.pop_back();
      if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    }
    return out;
  }
  // The positions handed to PBM_SETPOS, in order (the given value, before the bar clamps it).
  std::vector<int> GivenPositions() const {
    std::vector<int> out;
    for (const std::string& l : LinesStartingWith("progress 1001 pos ")) {
      size_t given = l.find("(given ");
      out.push_back(std::stoi(given != std::string::npos ? l.substr(given + 7)
                                                         : l.substr(18)));
    }
    return out;
  }

  testsupport::TempDir dir_;
  size_t imageSize_ = 0;
  int devices_ = 0;
};

}  // namespace installertest

#endif
