// profile: says what a device profile holds and how it differs from the default device.
//
//   pocketsfx profile FILE
//
// Standard output: one line per part of the profile (system, screen, folders, cards, services,
// the name rules), then "differences from the default device:" with one line per key that
// differs ("[names] trailing-dot = removed (default: kept)"), or "no differences from the
// default device". Exit status 0 for a valid profile; 1, with "error: FILE: line N: ..." as the
// last line on standard error, for a file that is not one (or when the default is missing); 2
// for a usage error.
#include <cstdio>

#include "tools/commands.h"
#include "tools/device_profile.h"

namespace pocketsfx {

int CmdProfile(const Args& args) {
  Args rest = ParseOptions(args, [](const std::string&, size_t*) { return false; });
  if (rest.size() != 1) throw UsageError{"expected one FILE"};
  device::Profile profile, reference;
  std::string error;
  if (!LoadDeviceProfile(rest[0], &profile, &error) ||
      !LoadDeviceProfile(std::string(), &reference, &error)) {
    fprintf(stderr, "error: %s\n", error.c_str());
    return 1;
  }
  for (const std::string& line : device::DescribeProfile(profile)) printf("%s\n", line.c_str());
  std::vector<std::string> differences = device::ProfileDifferences(profile, reference);
  if (differences.empty()) {
    printf("no differences from the default device\n");
  } else {
    printf("differences from the default device:\n");
    for (const std::string& line : differences) printf("  %s\n", line.c_str());
  }
  return 0;
}

}  // namespace pocketsfx
