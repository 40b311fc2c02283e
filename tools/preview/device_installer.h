// What preview runs for a device installer. Wine runs programs for x86, not the device stub's ARM
// code, so the preview of an installer whose program is the device stub runs the desktop build of
// the same sources with the same package bytes: the desktop stub, then the installer's bytes from
// its archive offset to its end (the package, and a signature behind it when there is one), byte
// for byte. Both builds find their package where their own image ends, and the package's offsets
// count from its own first byte, so the desktop build reads exactly what the device stub reads.
#ifndef POCKETSFX_TOOLS_PREVIEW_DEVICE_INSTALLER_H
#define POCKETSFX_TOOLS_PREVIEW_DEVICE_INSTALLER_H

#include <cstdint>
#include <string>

#include "tools/rules/stub_identity.h"
#include "tools/support/files.h"

namespace pocketsfx {

// Whether preview runs another program than `program` itself: true for the device stub that
// pocketsfx ships.
bool RunsDesktopBuildInstead(const ProgramPart& program);

// Writes `folder`/<installer's file name>: `desktopStub` (the desktop build that pocketsfx ships,
// FindShippedStub) followed by the bytes of `installer` from `archiveOffset` on, readable by the
// user only; `*path` is the file written. False (with `*error`; a partly written file is removed)
// when a file cannot be read or written.
bool WriteDesktopInstaller(const std::string& desktopStub, const std::string& installer,
                           uint64_t archiveOffset, const std::string& folder, std::string* path,
                           std::string* error);

// The line preview's report begins with for such an installer: "program: <the device stub>; Wine
// runs its desktop build (x86) instead: ...".
std::string DesktopStandInLine(const ProgramPart& program);

}  // namespace pocketsfx

#endif
