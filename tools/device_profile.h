// The device profile a command runs against: the one --profile names, else the default device
// that pocketsfx ships (profiles/default.txt in the source tree, installed as
// <prefix>/share/pocketsfx/profiles/default.txt). dry-run, check and preview take their device
// from it; `pocketsfx profile` describes one.
#ifndef POCKETSFX_TOOLS_DEVICE_PROFILE_H
#define POCKETSFX_TOOLS_DEVICE_PROFILE_H

#include <string>

#include "platform/host/profile.h"

namespace pocketsfx {

// The shipped default profile's file, as FindShippedFile finds it ("" when there is none).
std::string DefaultProfilePath();

// Reads the profile at `path`, or the shipped default when `path` is empty. False, with
// `*error` naming the file and the line at fault (or where the default was looked for), when it
// is not a valid profile.
bool LoadDeviceProfile(const std::string& path, device::Profile* profile, std::string* error);

}  // namespace pocketsfx

#endif
