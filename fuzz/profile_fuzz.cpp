// ReadProfile over arbitrary bytes. What must hold for every input: no crash; either a valid
// profile or an error that names what is wrong ("line N: ..." for a line at fault, or one of the
// reader's messages about the file as a whole), never both and never an empty message; the same
// answer on a second read (no state kept between reads); and a valid profile written out reads
// back to the same profile.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "platform/host/profile.h"

namespace {

bool NamesItsPlace(const std::string& error) {
  static const char* const kWholeFile[] = {"the file is empty", "the file is larger than",
                                           "the file holds only blank lines"};
  if (error.compare(0, 5, "line ") == 0) {
    size_t digits = 5;
    while (digits < error.size() && error[digits] >= '0' && error[digits] <= '9') ++digits;
    return digits > 5 && error.compare(digits, 2, ": ") == 0 && error.size() > digits + 2;
  }
  for (const char* prefix : kWholeFile) {
    if (error.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text((const char*)data, size);
  device::Profile profile, again;
  std::string error, errorAgain;
  bool ok = device::ReadProfile(text, &profile, &error);
  bool okAgain = device::ReadProfile(text, &again, &errorAgain);
  if (ok != okAgain) abort();
  if (!ok) {
    if (!NamesItsPlace(error) || error != errorAgain) abort();
    return 0;
  }
  std::string written = device::WriteProfile(profile);
  if (written != device::WriteProfile(again)) abort();
  device::Profile reread;
  std::string rereadError;
  if (!device::ReadProfile(written, &reread, &rereadError)) abort();
  if (device::WriteProfile(reread) != written) abort();
  // What the simulated device makes of it is defined for every valid profile.
  device::Settings settings;
  std::string applyError;
  if (!device::ApplyProfile(profile, &settings, &applyError) && applyError.empty()) abort();
  device::DescribeProfile(profile);
  return 0;
}
