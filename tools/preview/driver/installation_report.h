// What an installation left, as the driver reports it after --install: the files below the
// installation folder, the registry value that names it, and the Start-menu shortcut, read from
// the Wine prefix as the installed system has them.
#ifndef POCKETSFX_TOOLS_PREVIEW_DRIVER_INSTALLATION_REPORT_H
#define POCKETSFX_TOOLS_PREVIEW_DRIVER_INSTALLATION_REPORT_H

#include <string>

namespace previewdriver {

// One "file" line per file below `folder`, sorted by path.
void ReportFiles(const std::wstring& folder);

// The "registry" line of HKLM\Software\<shortName> "Path" (a REG_SZ), "-" when it is missing.
void ReportRegistry(const std::wstring& shortName);

// The "shortcut" line of <Start menu programs>\<shortName>.lnk: its target and arguments, "-"
// when it is missing; nothing when the programs folder is not known.
void ReportShortcut(const std::wstring& shortName);

}  // namespace previewdriver

#endif
