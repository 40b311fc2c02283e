// Faults that a device meets around an installation, one table each: the post-install faults
// alone and all together, the program folder missing or read-only, and a storage card taken out
// between the list and the Install press. Each case ends in the outcome that belongs to it, with
// the message the user sees, and changes nothing outside the destination.
#include <string>
#include <vector>

#include "tests/host/faults/fault_fixture.h"

namespace {

using namespace faulttest;

const char kMainMemory[] = "\\Program Files\\Kestrix";
const char kOnTheCard[] = "\\Storage Card\\Program Files\\Kestrix";

struct Case {
  const char* name;
  Installation how;
  Outcome want;
};

std::string Errors(const std::string& lines) {
  return std::string(kThereWereErrors) + "\n" + lines;
}

Outcome Installed(std::vector<std::string> faultLines = {}) {
  return {1, kInstalled, MB_ICONINFORMATION, faultLines, kAll, false, true, true, true, true};
}

// Every file installed; the post-install steps as given, the errors box listing `log`.
Outcome InstalledWithErrors(const std::string& log, std::vector<std::string> faultLines, bool moved,
                            bool shortcut, bool registry, bool firstRun) {
  return {2,     Errors(log), MB_ICONERROR, faultLines, kAll,
          false, moved,       shortcut,     registry,   firstRun};
}

// The extraction failed at the first file with `status`.
Outcome NotExtracted(int status, std::vector<std::string> faultLines) {
  return {2,
          std::string(kExtractionError) + " " + std::to_string(status),
          MB_ICONERROR,
          faultLines,
          0,
          true};
}

class CaseTest : public FaultTest {
 protected:
  void RunCases(std::vector<Case>& cases) {
    for (Case& c : cases) {
      SCOPED_TRACE(c.name);
      Result run = RunInstallation(c.how);
      Expect(run, c.how, c.want);
      for (const std::string& folder : c.how.faults.readOnlyFolders)
        ExpectUnchangedBelow(run, folder);
      for (const device::Action& action : c.how.beforeInstall) {
        if (action.kind == device::Action::kRemoveCard)
          ExpectUnchangedBelow(run, "\\" + action.card);
      }
      Reset();
    }
  }
};

Installation Into(const std::string& installPath) {
  Installation how;
  how.installPath = installPath;
  return how;
}

TEST_F(CaseTest, PostInstallFaultsAloneAndAllTogether) {
  const std::string shortcutRefused =
      std::string("fault: ") + kShortcut +
      " not changed: read-only folder \\Windows\\Start Menu\\Programs (5)";
  const std::string registryRefused =
      "fault: registry value HKEY_LOCAL_MACHINE\\Software\\Kestrix\\Path not written (1016)";
  const std::string moveRefused = "fault: file \\Program Files\\setup.ini not moved (32)";
  const std::string startRefused =
      "fault: process \\Program Files\\Kestrix\\Kestrix.exe not started (193)";

  std::vector<Case> cases = {
      {"no fault", Into(kMainMemory), Installed()},
      // The fallback names the folder the device has.
      {"the programs folder not reported", Into(kMainMemory),
       Installed({"fault: special folder 38 not reported (2)",
                  "fault: special folder 2 not reported (2)"})},
      {"no Start-menu folder", Into(kMainMemory),
       InstalledWithErrors("CreateShortcut failed. LastError = 3\n",
                           {"fault: special folder 2 not reported (2)"}, true, false, true, true)},
      {"the Start-menu folder read-only", Into(kMainMemory),
       InstalledWithErrors("CreateShortcut failed. LastError = 5\n", {shortcutRefused}, true, false,
                           true, true)},
      // Registry calls leave the last error alone: the line shows what an earlier call left.
      {"the registry value not written", Into(kMainMemory),
       InstalledWithErrors("StoreInstallPath failed. LastError = 2\n", {registryRefused}, true,
                           true, false, true)},
      // setup.ini stays beside the installation folder.
      {"setup.ini not moved", Into(kMainMemory),
       InstalledWithErrors("MoveSetupFile failed. LastError = 32\n", {moveRefused}, false, true,
                           true, true)},
      {"the program cannot start", Into(kMainMemory),
       InstalledWithErrors("SilentFirstRun failed. LastError = 193\n", {startRefused}, true, true,
                           true, false)},
      {"all together", Into(kMainMemory),
       InstalledWithErrors(
           "CreateShortcut failed. LastError = 5\n"
           "StoreInstallPath failed. LastError = 5\n"
           "MoveSetupFile failed. LastError = 32\n"
           "SilentFirstRun failed. LastError = 193\n",
           {"fault: special folder 38 not reported (2)", "fault: special folder 2 not reported (2)",
            shortcutRefused, registryRefused, moveRefused, startRefused},
           false, false, false, false)},
  };
  cases[1].how.faults.specialFolderError = ERROR_FILE_NOT_FOUND;
  cases[2].how.programs = "";
  cases[3].how.faults.readOnlyFolders = {"\\Windows\\Start Menu\\Programs"};
  cases[4].how.faults.registryError = 1016;
  cases[5].how.faults.moveError = 32;  // the file is in use
  cases[6].how.faults.processError = ERROR_BAD_EXE_FORMAT;
  device::Faults& all = cases[7].how.faults;
  all.specialFolderError = ERROR_FILE_NOT_FOUND;
  all.readOnlyFolders = {"\\Windows\\Start Menu\\Programs"};
  all.registryError = 1016;
  all.moveError = 32;
  all.processError = ERROR_BAD_EXE_FORMAT;
  RunCases(cases);
}

// The program folder missing is made on the way; read-only, nothing can be written to it, and
// the extraction fails at its first file.
TEST_F(CaseTest, TheProgramFolderMissingOrReadOnly) {
  std::vector<Case> cases = {
      {"neither reported nor on the device", Into(kMainMemory),
       Installed({"fault: special folder 38 not reported (2)"})},
      {"reported, not on the device", Into(kMainMemory), Installed()},
      // The first folder is refused; nothing can be made in it after that.
      {"read-only", Into(kMainMemory),
       NotExtracted(-616, {"fault: \\Program Files\\Kestrix not changed: read-only folder "
                           "\\Program Files (5)"})},
      {"a read-only card chosen", Into(kOnTheCard),
       NotExtracted(-616, {"fault: \\Storage Card\\Program Files not changed: read-only folder "
                           "\\Storage Card (5)"})},
      {"read-only, a card chosen", Into(kOnTheCard), Installed()},
  };
  cases[0].how.programFiles = "";
  cases[1].how.removedFolders = {"\\Program Files"};
  cases[2].how.faults.readOnlyFolders = {"\\Program Files"};
  cases[3].how.faults.readOnlyFolders = {"\\Storage Card"};
  cases[4].how.faults.readOnlyFolders = {"\\Program Files"};
  for (size_t i = 3; i < 5; ++i) {
    cases[i].how.cards = {"Storage Card"};
    cases[i].how.select = 1;
  }
  RunCases(cases);
}

// The card is taken out once the list shows it: installing to it fails at its first file (the
// card answers nothing, and nothing is written to it); installing elsewhere is not affected; an
// installer started from the card no longer finds itself.
TEST_F(CaseTest, AStorageCardRemovedBeforeInstallIsPressed) {
  const std::string removed = "fault: storage card \\Storage Card removed (21)";
  std::vector<Case> cases = {
      {"the chosen card", Into(kOnTheCard), NotExtracted(-616, {removed})},
      {"another card", Into("\\CF Card\\Program Files\\Kestrix"), Installed({removed})},
      {"main memory chosen", Into(kMainMemory), Installed({removed})},
      {"the installer's own card", Into(kMainMemory), NotExtracted(-615, {removed})},
  };
  cases[0].how.select = 1;
  cases[1].how.select = 2;
  cases[3].how.stubPath = "\\Storage Card\\KestrixSetup.exe";
  for (Case& c : cases) {
    c.how.cards = {"Storage Card", "CF Card"};
    c.how.beforeInstall = {device::RemoveCard("Storage Card")};
  }
  RunCases(cases);
}

}  // namespace
