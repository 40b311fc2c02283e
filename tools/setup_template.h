// The setup.ini that `pocketsfx template` prints and `pocketsfx pack` writes when no --setup is
// given: all fifteen keys of the [Strings] section with plain English texts made from the short
// name, each with a comment that says where the text appears and how much of it fits there.
#ifndef POCKETSFX_TOOLS_SETUP_TEMPLATE_H
#define POCKETSFX_TOOLS_SETUP_TEMPLATE_H

#include <string>

namespace pocketsfx {

// The UTF-8 text of the template for the short name `name` (UTF-8), with CR LF line ends.
std::string SetupTemplate(const std::string& name);

}  // namespace pocketsfx

#endif
