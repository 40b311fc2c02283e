// Packages for installer tests of both builds: a complete setup.ini for an application and the
// entries of a package, for the in-process ZIP writer of test_support.h.
#ifndef POCKETSFX_TESTS_PACKAGES_H
#define POCKETSFX_TESTS_PACKAGES_H

#include <string>
#include <utility>

#include "tests/support/test_support.h"

namespace testsupport {

// A setup.ini for application `app` (UTF-8) with all fifteen keys once each, its texts made from
// the short name (WindowCaption is `caption`); `leaveOut` names a key to omit.
inline std::string SetupIniFor(const std::string& app, const std::string& caption,
                               const std::string& leaveOut = "") {
  const std::pair<const char*, std::string> keys[] = {
      {"AppShortName", app},
      {"AppLongName", app + " Tide Tables"},
      {"WindowCaption", caption},
      {"InstallTo", "Install " + app + " to"},
      {"Install", "Install"},
      {"Cancel", "Cancel"},
      {"InstalledSuccessfully", app + " was installed."},
      {"ExtractionError", app + " could not be extracted. Error"},
      {"ThereWereErrors", app + " was installed, but there were errors:"},
      {"CreatingUserProfile", "Creating the profile..."},
      {"UninstallCaption", "Remove " + app},
      {"FilesWillBeRemoved", "All files will be removed."},
      {"AreYouSure", "Are you sure?"},
      {"InstallationNotFound", app + " is not installed."},
      {"UninstalledSuccessfully", app + " was removed."},
  };
  std::string ini = "[Strings]\r\n";
  for (const auto& key : keys) {
    if (leaveOut != key.first) ini += std::string(key.first) + "=" + key.second + "\r\n";
  }
  return ini;
}

// A file entry: `name` (bytes as given: no UTF-8 flag is set) with `data`, deflated (8) or
// stored (0).
inline FixtureEntry FileEntry(const std::string& name, const Bytes& data, uint16_t method = 8) {
  FixtureEntry entry;
  entry.name = name;
  entry.data = data;
  entry.method = method;
  return entry;
}

}  // namespace testsupport

#endif
