// The rules of the program the installer's first run starts, <AppShortName>/<AppShortName>.exe:
// whether the device can start it at all. The device's own rule decides (device::
// ProgramStartError, the rule of the simulated device's CreateProcessW), on the processor of the
// installer: a dry run sets the same processor, so check and the dry run agree by construction.
//
// The processor comes from the installer's own PE header: machine ARM (0x01C0) or Thumb (0x01C2)
// is the device build, for a Windows CE handheld; i386 (0x014C) the desktop build, which runs
// under Windows or Wine. A plain ZIP has no installer: only "not a PE image" is known then.
#ifndef POCKETSFX_TOOLS_RULES_PROGRAM_RULES_H
#define POCKETSFX_TOOLS_RULES_PROGRAM_RULES_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/rules/package_rules.h"

namespace pocketsfx {

// The Windows CE version a device is assumed to run: Windows Mobile 6 is Windows CE 5.2. A
// program whose subsystem version asks for more may be refused by such a device.
const uint16_t kAssumedCeMajor = 5;
const uint16_t kAssumedCeMinor = 2;

// The machine field of the PE image at the start of `file` (an installer), or
// device::kProcessorAny when the file holds no readable PE header.
uint16_t InstallerProcessor(const FileBytes& file);

// The machine field of the PE image in the installer file at `path`; kProcessorAny as above.
uint16_t InstallerProcessorOf(const std::string& path);

// The program rules for the entry the device installs as the program: `entry` is its name as
// the reader reads it, in the archive that begins at `offset` of the file at `path`; `shown` is
// how reports name it. `processor` is InstallerProcessor's (kProcessorAny for a plain ZIP).
//   - "program" (error): the entry is not a PE image, or the device's rule refuses it on that
//     processor (a PE for x86 in a device-build installer, a PE for ARM without the Windows CE
//     subsystem, ...): the first run fails with 193 and the installer ends with 2;
//   - "program-version" (warning): a program for the device whose subsystem version asks for a
//     Windows CE newer than kAssumedCeMajor.kAssumedCeMinor.
// Nothing is found when the entry's data does not read (the "data" rule says so).
void CheckProgram(const std::string& path, uint32_t offset, const std::string& entry,
                  const std::string& shown, uint16_t processor, std::vector<Finding>* findings);

}  // namespace pocketsfx

#endif
