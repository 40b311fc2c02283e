// Faults that a device meets around an installation, one table each: the post-install faults
// alone and all together, the program folder missing or read-only, and a storage card taken out
// between the list and the Install press. Each case ends in the outcome that belongs to it, with
// the message the user sees, and changes nothing outside the destination.
#include <functional>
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
  Outcome want{1, kInstalled, MB_ICONINFORMATION, faultLines, kAll, false};
  want.moved = want.shortcut = want.registry = want.firstRun = true;
  return want;
}

// Every file installed; the post-install steps as given, the errors box listing `log`.
Outcome InstalledWithErrors(const std::string& log, std::vector<std::string> faultLines, bool moved,
                            bool shortcut, bool registry, bool firstRun) {
  Outcome want{2, Errors(log), MB_ICONERROR, faultLines, kAll, false};
  want.moved = moved;
  want.shortcut = shortcut;
  want.registry = registry;
  want.firstRun = firstRun;
  return want;
}

// The extraction ended with `status`: at its first file, or (-615) before any.
Outcome NotExtracted(int status, std::vector<std::string> faultLines) {
  std::string box = std::string(kExtractionError) + " " + std::to_string(status);
  return {2, box, MB_ICONERROR, faultLines, 0, status != -615};
}

class CaseTest : public FaultTest {
 protected:
  void RunCases(std::vector<Case>& cases) {
    for (Case& c : cases) {
      SCOPED_TRACE(c.name);
      Result run = RunInstallation(c.how);
      Expect(run, c.how, c.want);
      for (const std::string& folder : c.how.faults.readOnlyFolders) {
        ExpectUnchangedBelow(run, folder);
      }
      for (const device::Action& action : c.how.beforeInstall) {
        if (action.kind == device::Action::kRemoveCard) {
          ExpectUnchangedBelow(run, "\\" + action.card);
        }
      }
      Reset();
    }
  }
};

// An installation into `installPath` (the first location unless `arrange` selects another),
// with what `arrange` sets.
Installation Into(const std::string& installPath,
                  std::function<void(Installation&)> arrange = nullptr) {
  Installation how;
  how.installPath = installPath;
  if (arrange) arrange(how);
  return how;
}

// The faults of every post-install step at once: the Start menu's folder neither reported nor
// writable, the registry value, the move of setup.ini and the first run.
void EveryPostInstallFault(Installation& how) {
  how.faults.specialFolderError = ERROR_FILE_NOT_FOUND;
  how.faults.readOnlyFolders = {"\\Windows\\Start Menu\\Programs"};
  how.faults.registryError = 1016;
  how.faults.moveError = 32;  // the file is in use
  how.faults.processError = ERROR_BAD_EXE_FORMAT;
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
      {"the programs folder not reported",
       Into(kMainMemory, [](Installation& how) { how.faults.specialFolderError = 2; }),
       Installed({"fault: special folder 38 not reported (2)",
                  "fault: special folder 2 not reported (2)"})},
      {"no Start-menu folder", Into(kMainMemory, [](Installation& how) { how.programs = ""; }),
       InstalledWithErrors("CreateShortcut failed. LastError = 3\n",
                           {"fault: special folder 2 not reported (2)"}, true, false, true, true)},
      {"the Start-menu folder read-only",
       Into(kMainMemory,
            [](Installation& how) {
              how.faults.readOnlyFolders = {"\\Windows\\Start Menu\\Programs"};
            }),
       InstalledWithErrors("CreateShortcut failed. LastError = 5\n", {shortcutRefused}, true, false,
                           true, true)},
      // Registry calls leave the last error alone: the line shows what an earlier call left.
      {"the registry value not written",
       Into(kMainMemory, [](Installation& how) { how.faults.registryError = 1016; }),
       InstalledWithErrors("StoreInstallPath failed. LastError = 2\n", {registryRefused}, true,
                           true, false, true)},
      // setup.ini stays beside the installation folder.
      {"setup.ini not moved",
       Into(kMainMemory, [](Installation& how) { how.faults.moveError = 32; }),
       InstalledWithErrors("MoveSetupFile failed. LastError = 32\n", {moveRefused}, false, true,
                           true, true)},
      {"the program cannot start",
       Into(kMainMemory, [](Installation& how) { how.faults.processError = 193; }),
       InstalledWithErrors("SilentFirstRun failed. LastError = 193\n", {startRefused}, true, true,
                           true, false)},
      {"all together", Into(kMainMemory, EveryPostInstallFault),
       InstalledWithErrors(
           "CreateShortcut failed. LastError = 5\n"
           "StoreInstallPath failed. LastError = 5\n"
           "MoveSetupFile failed. LastError = 32\n"
           "SilentFirstRun failed. LastError = 193\n",
           {"fault: special folder 38 not reported (2)", "fault: special folder 2 not reported (2)",
            shortcutRefused, registryRefused, moveRefused, startRefused},
           false, false, false, false)},
  };
  RunCases(cases);
}

// The program folder missing is made on the way; read-only, nothing can be written to it, and
// the extraction fails at its first file.
TEST_F(CaseTest, TheProgramFolderMissingOrReadOnly) {
  auto onTheCard = [](Installation& how) {
    how.cards = {"Storage Card"};
    how.select = 1;
  };
  std::vector<Case> cases = {
      {"neither reported nor on the device",
       Into(kMainMemory, [](Installation& how) { how.programFiles = ""; }),
       Installed({"fault: special folder 38 not reported (2)"})},
      {"reported, not on the device",
       Into(kMainMemory, [](Installation& how) { how.removedFolders = {"\\Program Files"}; }),
       Installed()},
      // The first folder is refused; nothing can be made in it after that.
      {"read-only",
       Into(kMainMemory,
            [](Installation& how) { how.faults.readOnlyFolders = {"\\Program Files"}; }),
       NotExtracted(-616, {"fault: \\Program Files\\Kestrix not changed: read-only folder "
                           "\\Program Files (5)"})},
      {"a read-only card chosen",
       Into(kOnTheCard,
            [&](Installation& how) {
              onTheCard(how);
              how.faults.readOnlyFolders = {"\\Storage Card"};
            }),
       NotExtracted(-616, {"fault: \\Storage Card\\Program Files not changed: read-only folder "
                           "\\Storage Card (5)"})},
      {"read-only, a card chosen",
       Into(kOnTheCard,
            [&](Installation& how) {
              onTheCard(how);
              how.faults.readOnlyFolders = {"\\Program Files"};
            }),
       Installed()},
  };
  RunCases(cases);
}

// The card is taken out once the list shows it: installing to it fails at its first file (the
// card answers nothing, and nothing is written to it); installing elsewhere is not affected; an
// installer started from the card no longer finds itself.
TEST_F(CaseTest, AStorageCardRemovedBeforeInstallIsPressed) {
  const std::string removed = "fault: storage card \\Storage Card removed (21)";
  std::vector<Case> cases = {
      {"the chosen card", Into(kOnTheCard, [](Installation& how) { how.select = 1; }),
       NotExtracted(-616, {removed})},
      {"another card",
       Into("\\CF Card\\Program Files\\Kestrix", [](Installation& how) { how.select = 2; }),
       Installed({removed})},
      {"main memory chosen", Into(kMainMemory), Installed({removed})},
      {"the installer's own card",
       Into(kMainMemory,
            [](Installation& how) { how.stubPath = "\\Storage Card\\KestrixSetup.exe"; }),
       NotExtracted(-615, {removed})},
  };
  for (Case& c : cases) {
    c.how.cards = {"Storage Card", "CF Card"};
    c.how.beforeInstall = {device::RemoveCard("Storage Card")};
  }
  RunCases(cases);
}

}  // namespace
