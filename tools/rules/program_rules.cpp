// The program rules: the headers of <AppShortName>/<AppShortName>.exe against the device's rule
// for starting a program.
#include "tools/rules/program_rules.h"

#include <algorithm>
#include <cstdio>

#include "platform/host/device.h"
#include "ziparchive/zip_tool.h"
#include "ziparchive/ziparchive.h"

namespace pocketsfx {

namespace {

// The first bytes of a file read for its headers; e_lfanew further in is read where it points.
const size_t kHeaderBytes = 4096;
const size_t kPeHeaderBytes = 256;  // the PE signature, COFF header and optional header's start
const size_t kProgramBytesKept = (16u << 20) + kHeaderBytes;

// The bytes of `file` that hold its PE headers (the first kHeaderBytes, and those at e_lfanew).
std::vector<uint8_t> HeaderBytes(const FileBytes& file) {
  size_t n = file.size() < kHeaderBytes ? (size_t)file.size() : kHeaderBytes;
  std::vector<uint8_t> head(n);
  if (n > 0 && !file.Read(0, head.data(), n)) head.clear();
  if (head.size() >= 64) {
    uint32_t pe = Le32(head.data() + 60);
    uint64_t want = (uint64_t)pe + kPeHeaderBytes;
    if (want > head.size()) {
      if (want > file.size()) want = file.size();
      if (want > head.size() && want < ((uint64_t)1 << 26)) {
        size_t had = head.size();
        head.resize((size_t)want);
        if (!file.Read(had, head.data() + had, head.size() - had)) head.resize(had);
      }
    }
  }
  return head;
}

// How reports name the installer's build.
std::string InstallerBuild(uint16_t processor) {
  if (device::IsArmMachine(processor)) {
    return "the installer is the device build (a PE for ARM, machine " + device::Hex4(processor) +
           ")";
  }
  if (processor == device::kMachineI386) {
    return "the installer is the desktop build (a PE for x86, machine 0x014C), which runs "
           "under Windows or Wine";
  }
  return "the installer is a PE for " + device::MachineName(processor);
}

}  // namespace

uint16_t InstallerProcessor(const FileBytes& file) {
  std::vector<uint8_t> head = HeaderBytes(file);
  device::ProgramHeaders h = device::ReadProgramHeaders(head.data(), head.size());
  return h.pe ? h.machine : device::kProcessorAny;
}

uint16_t InstallerProcessorOf(const std::string& path) {
  FileBytes file;
  return file.Open(path) ? InstallerProcessor(file) : device::kProcessorAny;
}

void CheckProgram(const std::string& path, uint32_t offset, const std::string& entry,
                  const std::string& shown, uint16_t processor, std::vector<Finding>* findings) {
  ZipArchive* archive = nullptr;
  if (ZIP_OpenArchiveSfx(path.c_str(), (int32_t)offset, &archive) != Ok) return;
  // The entry's data goes into memory, of which the first kProgramBytesKept are kept: enough
  // for every header the device's rule reads (it reads the PE header where e_lfanew points only
  // below 16 MiB). Nothing is written to any file.
  std::vector<uint8_t> bytes;
  cookie_io_functions_t keep = {};
  keep.write = [](void* cookie, const char* data, size_t size) -> ssize_t {
    std::vector<uint8_t>* kept = static_cast<std::vector<uint8_t>*>(cookie);
    size_t room = kProgramBytesKept - std::min(kept->size(), kProgramBytesKept);
    kept->insert(kept->end(), data, data + std::min(size, room));
    return (ssize_t)size;
  };
  FILE* out = fopencookie(&bytes, "w", keep);
  int status = out != nullptr ? ZipExtractEntryTo(archive, entry.c_str(), out) : (int)Failed;
  ZIP_CloseArchive(&archive);
  if (out != nullptr && fclose(out) != 0 && status == Ok) status = Failed;
  if (status != Ok) return;

  device::ProgramHeaders h = device::ReadProgramHeaders(bytes.data(), bytes.size());
  const std::string what = device::DescribeProgramHeaders(h);
  const std::string firstRun =
      ": the installer's first run fails with 193 (a bad executable format), and the installer "
      "ends with 2, showing ThereWereErrors";
  if (!h.pe) {
    findings->push_back(ErrorFinding(
        "program", shown, "the program the installer starts is " + what + firstRun,
        device::IsArmMachine(processor) || processor == device::kProcessorAny
            ? "put the application's program there, built for the device (Windows CE on ARM)"
            : "put the application's program there, built for " +
                  device::MachineName(processor)));
    return;
  }
  std::string why;
  if (device::ProgramStartError(h, processor, &why) != 0) {
    std::string advice =
        device::IsArmMachine(processor)
            ? "build the program for Windows CE on ARM (arm-mingw32ce-gcc, or Visual Studio "
              "with a Windows Mobile SDK); a desktop build of it does not run on a handheld"
            : "pack it with the stub of its own processor, or build it for " +
                  device::MachineName(processor);
    findings->push_back(ErrorFinding("program", shown,
                                     "the program is " + what + ", and " +
                                         InstallerBuild(processor) + ": " + why + firstRun,
                                     advice));
    return;
  }
  if (device::IsArmMachine(processor) &&
      (h.subsystemMajor > kAssumedCeMajor ||
       (h.subsystemMajor == kAssumedCeMajor && h.subsystemMinor > kAssumedCeMinor))) {
    findings->push_back(WarningFinding(
        "program-version", shown,
        "the program asks for Windows CE " + std::to_string(h.subsystemMajor) + "." +
            std::to_string(h.subsystemMinor) +
            " (its subsystem version); a device of an older Windows CE refuses to start it "
            "(pocketsfx assumes Windows Mobile 6, Windows CE " +
            std::to_string(kAssumedCeMajor) + "." + std::to_string(kAssumedCeMinor) +
            "; the dry run starts it)",
        "link it for the oldest Windows CE your users have (for example "
        "-Wl,--major-subsystem-version,5,--minor-subsystem-version,2)"));
  }
}

}  // namespace pocketsfx
