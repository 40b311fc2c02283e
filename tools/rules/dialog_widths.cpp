// The width of the dialog's texts: which setup string (or composed location) each control of
// dialog template 103 shows, how much room the control has, and a warning for a text likely
// wider than that room. The room is measured in average characters (the dialog's font is not
// drawn here); preview draws the real text.
#include "tools/rules/dialog_widths.h"

#include <algorithm>

#include "installer/installer_dialog.h"
#include "installer/setup_strings.h"
#include "platform/host/device.h"
#include "platform/platform.h"
#include "tools/rules/text.h"

namespace pocketsfx {

namespace {

// The dialog's font is 8 points: a line of text is 8 vertical dialog units.
const int kLineUnits = 8;
// 4 horizontal dialog units are one average character.
const int kCharacterUnits = 4;

// The characters of `text`, a surrogate pair counted once.
size_t CodePoints(const std::u16string& text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= 0xDC00 && text[i] <= 0xDFFF && i > 0 && text[i - 1] >= 0xD800 &&
        text[i - 1] <= 0xDBFF) {
      continue;
    }
    ++n;
  }
  return n;
}

}  // namespace

bool DialogTexts(const std::u16string (&strings)[15], const std::vector<std::u16string>& locations,
                 std::vector<DialogText>* texts) {
  texts->clear();
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_INSTALLER), RT_DIALOG);
  if (found == nullptr) return false;
  HGLOBAL loaded = LoadResource(nullptr, found);
  DWORD size = SizeofResource(nullptr, found);
  device::DialogInfo dialog;
  if (loaded == nullptr || !device::ParseTemplate(LockResource(loaded), size, &dialog)) {
    return false;
  }
  auto control = [&](int id, const char* kind, int key) {
    DialogText t;
    t.control = std::string(kind) + " " + std::to_string(id);
    t.key = key >= 0 ? SetupKeyName(key) : "";
    t.text = key >= 0 ? strings[key] : std::u16string();
    for (const device::ControlInfo& c : dialog.controls) {
      if (c.id == id) {
        t.widthUnits = c.cx;
        t.lines = std::max(1, c.cy / kLineUnits);
      }
    }
    return t;
  };
  DialogText caption;
  caption.control = "caption";
  caption.key = "WindowCaption";
  caption.text = strings[SetupStringId::WindowCaption];
  caption.widthUnits = dialog.cx;
  texts->push_back(caption);
  texts->push_back(control(IDC_HEADING, "heading", SetupStringId::WindowCaption));
  texts->push_back(control(IDC_INSTALL_TO, "label", SetupStringId::InstallTo));
  for (const std::u16string& location : locations) {
    DialogText t = control(IDC_LOCATIONS, "list", -1);
    t.lines = 1;  // a drop-down list shows one line per item
    t.text = location;
    texts->push_back(t);
  }
  // A push button shows its text on one line, however tall it is.
  struct Button {
    int control;
    int key;
  };
  for (Button button :
       {Button{IDC_INSTALL, SetupStringId::Install}, Button{IDCANCEL, SetupStringId::Cancel}}) {
    DialogText t = control(button.control, "button", button.key);
    t.lines = 1;
    texts->push_back(t);
  }
  texts->push_back(control(IDC_STATUS, "status", SetupStringId::CreatingUserProfile));
  for (int key : {SetupStringId::InstalledSuccessfully, SetupStringId::ExtractionError,
                  SetupStringId::ThereWereErrors}) {
    DialogText t;
    t.control = "message box";
    t.key = SetupKeyName(key);
    t.text = strings[key];
    if (key == SetupStringId::ExtractionError) t.text += u" -616";
    texts->push_back(t);
  }
  return true;
}

int CharactersThatFit(const DialogText& text) {
  return text.widthUnits / kCharacterUnits * text.lines;
}

void CheckTextWidths(const std::vector<DialogText>& texts, std::vector<Finding>* findings) {
  for (const DialogText& t : texts) {
    if (t.widthUnits == 0) continue;
    size_t length = CodePoints(t.text);
    int fit = CharactersThatFit(t);
    if (length <= (size_t)fit) continue;
    std::string room = std::to_string(t.widthUnits) + " dialog units wide" +
                       (t.lines > 1 ? ", " + std::to_string(t.lines) + " lines" : "") + ": about " +
                       std::to_string(fit) + " characters";
    if (t.key.empty()) {
      findings->push_back(WarningFinding(
          "text-width", "AppShortName",
          "the location '" + Utf8(t.text) + "' (" + std::to_string(length) +
              " characters) is likely wider than the " + t.control + " (" + room + ")",
          "a shorter AppShortName shows whole"));
    } else {
      findings->push_back(WarningFinding("text-width", "setup.ini: " + t.key,
                                         "'" + Utf8(t.text) + "' (" + std::to_string(length) +
                                             " characters) is likely wider than the " + t.control +
                                             " (" + room + ")",
                                         "shorten it"));
    }
  }
}

}  // namespace pocketsfx
