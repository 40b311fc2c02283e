// Helpers shared by the tests of both builds: scratch folders, whole-file I/O, fixture paths,
// external commands (host only) and a small in-process ZIP writer for fixtures that must exist on
// the Windows build too, where the Linux archivers cannot be run.
#ifndef POCKETSFX_TESTS_TEST_SUPPORT_H
#define POCKETSFX_TESTS_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// A fresh, empty scratch folder, removed with everything in it when the object goes.
// Path() uses '/' separators on the host and '\' on Windows, without a trailing separator.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string Join(const std::string& name) const;

 private:
  std::string path_;
};

char Separator();
bool FileExists(const std::string& path);
bool ReadFile(const std::string& path, Bytes* out);
Bytes ReadFileOrDie(const std::string& path);
bool WriteFile(const std::string& path, const Bytes& data);
bool WriteFile(const std::string& path, const std::string& data);
int64_t FileSize(const std::string& path);  // -1 when missing
void RemoveTree(const std::string& path);

// Path of a file below the source tree (e.g. "tests/data/x.zip"), in the form the build's
// runtime opens (Z:\... under Wine).
std::string SourcePath(const std::string& relative);
// Path of a file below the build tree (e.g. the built stub).
std::string BinaryPath(const std::string& relative);

Bytes ToBytes(const std::string& s);
std::string ToString(const Bytes& b);
// The lines of `text` without their '\n' (a last line without one counts too).
std::vector<std::string> Lines(const std::string& text);
// Deterministic pseudo-random bytes (xorshift); `compressible` mixes in runs of text.
Bytes PseudoRandom(size_t size, uint32_t seed, bool compressible = false);

#ifdef _WIN32
// The program a shell link (.lnk file) starts, read back through the shell's own link object;
// empty when the link cannot be read.
std::wstring ShellLinkTarget(const std::wstring& linkPath);
#endif

#ifndef _WIN32
// Runs a shell command; returns its exit status (or -1). Output goes to `output` when given.
int Run(const std::string& command, std::string* output = nullptr);
// Whether a program is on PATH.
bool HaveProgram(const std::string& name);
std::string ShellQuote(const std::string& s);
// coreutils' sha256sum of the first `length` bytes of `path` (of the whole file when -1), as 64
// hex digits; empty when sha256sum cannot run.
std::string Sha256Hex(const std::string& path, int64_t length = -1);
// The start of a shell command that runs bash with `home` as HOME and without the XDG folders,
// so that what bash and bash-completion read from a home (~/.bash_completion, completions below
// ~/.local/share) comes from the test's own folder, never the caller's.
std::string BashWithOwnHome(const std::string& home);

// A command's exit status and both of its outputs.
struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
  // The last non-empty line of standard error.
  std::string LastErrorLine() const;
};
// Runs `command` through the shell; standard error goes through a file in `scratch`.
CommandResult RunCapturing(const std::string& command, const std::string& scratch);
// The built pocketsfx tool.
std::string ToolPath();
// The win32 build's stub that the test run names in POCKETSFX_STUB_EXE (scripts/test-all.sh
// does), or "" when it names none or the file is missing.
std::string BuiltStub();
// The device stub (PE32 for Windows CE on ARM) that the host build ships and packs by default
// (its POCKETSFX_WINCE_STUB_EXE, the repository's prebuilt one), or "" when the file is missing.
std::string DeviceStub();
// A PE32 image from Wine whose file ends exactly at its sections, or "" when there is none.
std::string PlainPeImage();
// Real programs for the program rules (tests/support/programs): a PE for Windows CE on ARM (built
// by cegcc) and a PE for x86 Windows (built by mingw-w64).
Bytes DeviceProgram();
Bytes DesktopProgram();
// A PE32 header alone (DOS header, "PE\0\0", COFF header, optional header; no sections) with
// these fields: enough for what a loader reads before it starts a program.
Bytes PeHeaders(uint16_t machine, uint16_t subsystem, uint16_t subsystemMajor = 5,
                uint16_t subsystemMinor = 0, uint16_t magic = 0x10B);
// `stub` with the machine field of its PE header set to `machine`: the desktop stub's copy as
// the installer of another processor (the dry run runs the stub's code in-process; the file
// only carries the package).
Bytes WithMachine(Bytes stub, uint16_t machine);
// The names in a folder, sorted, without "." and ".."; empty when it cannot be read.
std::vector<std::string> FolderEntries(const std::string& path);
#endif

// An in-process ZIP writer for fixtures: stored (0) or deflated (8) entries, optional data
// descriptors, any method number recorded as given (the data is then stored as is).
struct FixtureEntry {
  std::string name;
  Bytes data;
  uint16_t method = 8;       // 0 stored, 8 deflated; anything else: raw data recorded as given
  bool dataDescriptor = false;
  int level = 6;             // deflate level
  uint32_t externalAttributes = 0;
  std::string extra;         // extra field bytes (both headers)
  std::string comment;       // entry comment (central header)
  bool corruptCrc = false;   // record a wrong CRC-32 in the central directory
  uint16_t flags = 0;        // general-purpose bits besides the data descriptor's (0x0001
                             // encrypted, 0x0800 UTF-8 name), recorded as given
  int32_t sizeError = 0;     // added to the recorded uncompressed size (both headers)
};

// Builds a whole archive. Offsets inside count from the archive's first byte.
Bytes BuildZip(const std::vector<FixtureEntry>& entries, const std::string& archiveComment = "");
// Raw deflate (no wrapper) of `data`.
Bytes Deflate(const Bytes& data, int level = 6);
uint32_t Crc32(const Bytes& data);

// Little-endian helpers for hand-made structures.
void PutLe16(Bytes& b, uint16_t v);
void PutLe32(Bytes& b, uint32_t v);
uint16_t GetLe16(const uint8_t* p);
uint32_t GetLe32(const uint8_t* p);

}  // namespace testsupport

#endif
