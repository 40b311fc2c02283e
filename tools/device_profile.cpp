#include "tools/device_profile.h"

#include <vector>

#include "tools/commands.h"
#include "tools/support/files.h"

namespace pocketsfx {

namespace {

const char kDefaultProfileName[] = "profiles/default.txt";

}  // namespace

std::string DefaultProfilePath() {
  return FindShippedFile(kDefaultProfileName, POCKETSFX_DEFAULT_PROFILE);
}

bool LoadDeviceProfile(const std::string& path, device::Profile* profile, std::string* error) {
  std::string file = path;
  if (file.empty()) {
    file = DefaultProfilePath();
    if (file.empty()) {
      std::vector<std::string> places =
          ShippedFileCandidates(kDefaultProfileName, POCKETSFX_DEFAULT_PROFILE);
      *error = "the default device profile is missing (looked for " + places.front() + " and " +
               places.back() + "): reinstall pocketsfx, or give --profile FILE";
      return false;
    }
  }
  std::string why;
  if (!device::ReadProfileFile(file, profile, &why)) {
    *error = file + ": " + why;
    return false;
  }
  return true;
}

}  // namespace pocketsfx
