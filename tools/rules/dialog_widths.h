// The texts of the installer's dialog and the room their controls give them (dialog template
// 103, read from the stub's own resources), and the rule that warns of a text likely wider than
// its control.
#ifndef POCKETSFX_TOOLS_RULES_DIALOG_WIDTHS_H
#define POCKETSFX_TOOLS_RULES_DIALOG_WIDTHS_H

#include <string>
#include <vector>

#include "tools/rules/finding.h"

namespace pocketsfx {

// A text of the dialog and the control that shows it, with the control's size from template 103.
struct DialogText {
  std::string control;  // "caption", "heading 1004", "button 1000", ...
  std::string key;      // the setup key, or "" for a composed text (a location)
  std::u16string text;
  int widthUnits = 0;  // the control's width in dialog units (0: wraps, no limit)
  int lines = 1;       // lines the control has room for
};
// The texts the dialog shows for the fifteen setup strings `strings` and the location items
// `locations`, in the order the user sees them. False when template 103 cannot be read.
bool DialogTexts(const std::u16string (&strings)[15], const std::vector<std::u16string>& locations,
                 std::vector<DialogText>* texts);
// Average characters that fit a control: 4 dialog units are one average character.
int CharactersThatFit(const DialogText& text);
// A warning for each text likely wider than its control.
void CheckTextWidths(const std::vector<DialogText>& texts, std::vector<Finding>* findings);

}  // namespace pocketsfx

#endif
