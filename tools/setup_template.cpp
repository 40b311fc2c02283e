/*
 * Turns one short name into a complete setup.ini text. A table holds a row per setup string,
 * DialogTexts measures the dialog that shows them, and a final loop joins the two, so each key
 * comes out as a comment line followed by its Key=Value line. Nothing is written to disk here; the
 * caller gets the text.
 */
#include "tools/setup_template.h"

#include <vector>

#include "installer/setup_strings.h"
#include "tools/rules/package_rules.h"

namespace pocketsfx {

namespace {

// One entry of the template. The order of the rows in the table is the order of the keys in the
// output.
struct KeyText {
  int32_t key;
  const char* where;  // where the text appears
  std::string value;
};

}  // namespace

// The name goes into the texts as it is, without a check of its characters. For "Foo" the
// caption's value is "Foo Setup" and the label's "Install Foo to".
std::string SetupTemplate(const std::string& name) {
  const std::vector<KeyText> keys = {
      {SetupStringId::AppShortName,
       "The application's short name: its folder (\\Program Files\\<name>, and the "
       "same on a storage card), its program <name>\\<name>.exe, its Start-menu "
       "shortcut <name>.lnk and its registry key HKLM\\Software\\<name>. It must "
       "match the package's top folder, and hold none of \\ / : * ? \" < > |",
       name},
      {SetupStringId::AppLongName, "The application's full name, for the application itself", name},
      {SetupStringId::WindowCaption, "The installer's caption and its heading", name + " Setup"},
      {SetupStringId::InstallTo, "The label above the list of locations",
       "Install " + name + " to"},
      {SetupStringId::Install, "The Install button", "Install"},
      {SetupStringId::Cancel, "The Cancel button", "Cancel"},
      {SetupStringId::InstalledSuccessfully, "The message after a successful installation",
       name + " was installed successfully."},
      {SetupStringId::ExtractionError,
       "The message when extraction fails; the installer adds the error number",
       name + " could not be installed. Error"},
      {SetupStringId::ThereWereErrors,
       "The message when steps after the extraction fail; the installer adds "
       "one English line per failed step",
       name + " was installed, but there were errors:"},
      {SetupStringId::CreatingUserProfile,
       "The status line while the application runs once with -silent",
       "Setting up " + name + "..."},
      {SetupStringId::UninstallCaption, "Uninstall: the caption", "Remove " + name},
      {SetupStringId::FilesWillBeRemoved, "Uninstall: the warning",
       "All files of " + name + " will be removed."},
      {SetupStringId::AreYouSure, "Uninstall: the question", "Are you sure?"},
      {SetupStringId::InstallationNotFound, "Uninstall: when nothing is installed",
       name + " is not installed."},
      {SetupStringId::UninstalledSuccessfully, "Uninstall: after the removal",
       name + " was removed."},
  };

  // How much of each text fits where the dialog shows it, from the stub's own template 103.
  std::u16string strings[15];
  std::vector<DialogText> texts;
  // The fifteen strings stay empty because only the controls and their widths are wanted. If this
  // fails, the template still has all its keys and just lacks the size hints.
  bool sized = DialogTexts(strings, {}, &texts);

  std::string out =
      "; setup.ini of " + name +
      ": the installer's texts. UTF-8, one Key=Value per line, no\r\n"
      "; blanks around '=', at most 199 bytes per value. All fifteen keys must be here exactly\r\n"
      "; once, also the uninstall texts: the installer does not show them, but setup.ini is\r\n"
      "; installed into the application's folder, so they travel with the application.\r\n"
      "[Strings]\r\n";
  for (const KeyText& k : keys) {
    // A key can match several controls; their hints are joined by ", ". A control without a width
    // gives no hint, and a key without hints gets no parentheses.
    std::string fit;
    for (const DialogText& t : texts) {
      if (sized && t.key == SetupKeyName(k.key) && t.widthUnits > 0) {
        fit += (fit.empty() ? "" : ", ") + t.control + " about " +
               std::to_string(CharactersThatFit(t)) + " characters";
      }
    }
    out += "; " + std::string(k.where) + (fit.empty() ? "" : " (" + fit + ")") + ".\r\n";
    // The key's spelling comes from SetupKeyName, the same function that matches the widths above.
    out += std::string(SetupKeyName(k.key)) + "=" + k.value + "\r\n";
  }
  return out;
}

}  // namespace pocketsfx
