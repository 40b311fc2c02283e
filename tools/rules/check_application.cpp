// The steps of check that need the setup strings: the application folder and the program the
// installer's first run starts, the locations the dialog offers and the post-install texts
// composed from them, and the dialog's texts.
#include <set>

#include "installer/installer_dialog.h"
#include "installer/post_install.h"
#include "installer/setup_strings.h"
#include "platform/host/device.h"
#include "platform/platform.h"
#include "tools/rules/check_application.h"
#include "tools/rules/program_rules.h"

namespace pocketsfx {

namespace {

// More entries outside the application folder than this are summed up in one line.
const int kOutsideListed = 20;

}  // namespace

void CheckApplicationFolder(PackageCheck& c) {
  std::vector<Finding>& findings = c.report.findings;
  const StartupResult& start = c.start;
  const CheckOptions& options = c.options;
  const unsigned cp = c.cp;
  const std::u16string& shortName = start.strings[SetupStringId::AppShortName];
  if (!IsUsableShortName((const WCHAR*)shortName.c_str())) return;
  const std::vector<std::string>& fileNames = c.fileNames;
  const std::vector<std::u16string>& fileKeys = c.fileKeys;
  const std::set<std::string>& unreadable = c.unreadable;
  std::u16string folder = device::NameKey(shortName + u"/", options.names);
  std::u16string program = device::NameKey(shortName + u"/" + shortName + u".exe", options.names);
  bool programFound = false;
  std::string programEntry;  // the entry the device holds as the program: the last extracted
  int outside = 0;
  for (size_t i = 0; i < fileNames.size(); ++i) {
    const std::string& name = fileNames[i];
    if (name.empty() || name == "setup.ini") continue;
    const std::u16string& decoded = fileKeys[i];
    if (decoded == program) {
      programFound = true;
      programEntry = name;
    }
    if (decoded.compare(0, folder.size(), folder) != 0) {
      if (++outside <= kOutsideListed) {
        findings.push_back(ErrorFinding("outside", name,
                                        "the entry lies outside the application folder " +
                                            Utf8(shortName) +
                                            "/: the installer puts it beside the "
                                            "installation folder",
                                        "move it into " + Utf8(shortName) + "/"));
      }
    }
  }
  if (outside > kOutsideListed) {
    findings.push_back(ErrorFinding("outside", "archive",
                                    std::to_string(outside - kOutsideListed) +
                                        " more entries lie outside the application folder",
                                    "move them into " + Utf8(shortName) + "/"));
  }
  bool representable = false;
  Narrow(shortName, cp, &representable);
  if (programFound && unreadable.count(programEntry) == 0) {
    // A lookup of the name finds the later of two entries: the one the device extracts.
    CheckProgram(c.path, start.archiveOffset, programEntry, programEntry,
                 start.isPe ? InstallerProcessor(c.bytes) : device::kProcessorAny, &findings);
  }
  if (!programFound) {
    findings.push_back(ErrorFinding(
        "exe", Utf8(shortName) + "/" + Utf8(shortName) + ".exe",
        representable ? "the archive holds no such entry; the installer's first run starts "
                        "exactly this program, and the shortcut names it"
                      : "AppShortName holds characters that code page " + std::to_string(cp) +
                            " cannot write, so no entry name can match it",
        "name the application's folder and program after AppShortName (" + Utf8(shortName) +
            ")"));
  }
}

void CheckLocations(PackageCheck& c) {
  std::vector<Finding>& findings = c.report.findings;
  const StartupResult& start = c.start;
  const std::u16string& shortName = start.strings[SetupStringId::AppShortName];
  if (!IsUsableShortName((const WCHAR*)shortName.c_str())) return;
  const std::u16string& programFolder16 = c.programFolder16;
  const std::u16string& programsFolder16 = c.programsFolder16;
  std::vector<std::u16string>& locations = c.locations;
  CheckSummary& summary = c.report.summary;
  WCHAR text[MAX_PATH];
  std::vector<std::u16string> cards;
  cards.push_back(u"");
  cards.insert(cards.end(), c.cardNames.begin(), c.cardNames.end());
  for (const std::u16string& card : cards) {
    int length =
        ComposeLocation(card.empty() ? nullptr : (const WCHAR*)card.c_str(),
                        (const WCHAR*)programFolder16.c_str(), (const WCHAR*)shortName.c_str(), text);
    std::u16string location((const char16_t*)text);
    locations.push_back(location);
    std::string where = card.empty() ? "the default location" : "the card " + Utf8(card);
    if (length >= MAX_PATH) {
      findings.push_back(ErrorFinding("location-length", "setup.ini: AppShortName",
                                      "the location on " + where +
                                          " is longer than 259 characters; "
                                          "the list shows it cut, and it names another folder",
                                      "shorten AppShortName"));
      continue;
    }
    std::u16string parent = location.substr(0, location.rfind(u'\\'));
    const char* tooLong = FirstPostInstallTextTooLong(
        (const WCHAR*)location.c_str(), (const WCHAR*)parent.c_str(),
        (const WCHAR*)shortName.c_str(), (const WCHAR*)programsFolder16.c_str());
    if (tooLong != nullptr && card.empty()) {
      findings.push_back(
          ErrorFinding("post-install-length", "setup.ini: AppShortName",
                       std::string("installed on ") + where + ", the " + tooLong +
                           " is longer than 259 characters: that post-install step "
                           "fails",
                       "shorten AppShortName"));
    } else if (tooLong != nullptr) {
      // A place the dialog offers on every device with that card, as card-path-length.
      findings.push_back(ErrorFinding(
          "card-post-install-length", "setup.ini: AppShortName",
          std::string("installed on ") + where + ", the " + tooLong +
              " is longer than 259 characters: a user who installs onto that card meets a "
              "failed post-install step (the default location is not affected)",
          "shorten AppShortName"));
    }
  }
  for (const std::u16string& l : locations) summary.applicationFolders.push_back(Utf8(l));
}

void CheckDialogTexts(PackageCheck& c) {
  CheckSummary& summary = c.report.summary;
  std::vector<DialogText> texts;
  if (DialogTexts(c.start.strings, c.locations, &texts)) {
    summary.dialogTextsRead = true;
    for (const DialogText& t : texts) {
      summary.dialogTexts.push_back(
          {t.control, t.key, Utf8(t.text), t.widthUnits > 0 ? CharactersThatFit(t) : -1});
    }
    CheckTextWidths(texts, &c.report.findings);
  }
  summary.setupLoaded = true;
  for (int key : {SetupStringId::AppLongName, SetupStringId::UninstallCaption,
                  SetupStringId::FilesWillBeRemoved, SetupStringId::AreYouSure,
                  SetupStringId::InstallationNotFound, SetupStringId::UninstalledSuccessfully}) {
    summary.applicationTexts.push_back({SetupKeyName(key), Utf8(c.start.strings[key])});
  }
}

}  // namespace pocketsfx
