// Which program stands in front of a package. An installer is a program part (bytes 0 up to the
// archive offset that the installer's own locator finds) followed by the package; check and
// dry-run read the package as pocketsfx's stub reads it, and preview runs the program part
// itself. This names that program: a stub pocketsfx knows, by the SHA-256 of its bytes, or an
// unknown program, whose behaviour nothing here describes.
//
// The stubs known: the two builds this tool ships, the device stub for Windows CE on ARM and the
// desktop build of the same sources for Wine (their digests are built into the tool, so an
// installed tool knows them even when share/pocketsfx/ has lost them; the files found by the
// tool's lookup count as well, for a stub rebuilt after the tool), and the one an author names
// with --stub FILE. No handheld runs the desktop build: an installer that carries it is
// warned of (rule "desktop-stub"). A stub is compared whole: the program part must equal the file byte for
// byte (a stub with a package appended is another program). The one exception is Authenticode
// signing, which changes two header fields of a stub it signs (the certificate table's entry and
// the image checksum): the program part of a signed installer is known when, with those two
// fields as the linker wrote them, it equals a known stub.
#ifndef POCKETSFX_TOOLS_STUB_IDENTITY_H
#define POCKETSFX_TOOLS_STUB_IDENTITY_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/rules/package_rules.h"
#include "tools/support/files.h"

namespace pocketsfx {

// A stub pocketsfx knows: the SHA-256 of its bytes (64 lower-case hex digits), how reports name
// it, and which shipped build it is.
struct KnownStub {
  std::string sha256;
  std::string name;       // "the pocketsfx stub 1.0.0 for Windows CE (ARM)", "the stub given
                          // with --stub (FILE)"
  bool shipped = false;   // one of the two builds pocketsfx ships (else a --stub file)
  StubBuild build = StubBuild::kDevice;  // which one, when shipped
};

// How reports name a shipped build: "the pocketsfx stub 1.0.0 for Windows CE (ARM)", "the
// pocketsfx stub 1.0.0, desktop build (x86)".
std::string ShippedStubDescription(StubBuild build);

// The stubs known to this tool: the two shipped builds (built-in digests and the files the lookup
// finds) and, when `givenStub` is not empty, that file; a digest keeps the first name it was
// given, so a --stub that is a shipped build is named as that build. False (with `*error`) when
// `givenStub` cannot be read; the other stubs are in `*stubs` all the same.
bool KnownStubs(const std::string& givenStub, std::vector<KnownStub>* stubs, std::string* error);

// The program in front of a package.
struct ProgramPart {
  enum Kind {
    kNone,     // a plain ZIP: no program in front of the package
    kKnown,    // a stub pocketsfx knows
    kUnknown,  // any other program
  };
  Kind kind = kNone;
  uint64_t size = 0;   // bytes 0 .. the archive offset
  std::string sha256;  // of those bytes, lower-case hex ("" for kNone)
  std::string name;    // a known stub's name
  bool shipped = false;                  // a known stub that is one of the shipped builds
  StubBuild build = StubBuild::kDevice;  // which one, when shipped
};

// Names the program part of `file`, bytes 0 .. min(archiveOffset, file size), among `stubs`.
// `isPe` false: a plain ZIP (kNone). A part that cannot be read is unknown, with an empty digest.
ProgramPart IdentifyProgram(const FileBytes& file, bool isPe, uint64_t archiveOffset,
                            const std::vector<KnownStub>& stubs);

// IdentifyProgram for the installer at `path`, whose archive begins at `archiveOffset`, among the
// known stubs and `givenStub` (may be ""). False (with `*error`) when a file cannot be read.
bool IdentifyInstaller(const std::string& path, uint64_t archiveOffset,
                       const std::string& givenStub, ProgramPart* program, std::string* error);

// "the pocketsfx stub 1.0.0 for Windows CE (ARM)", "an unknown program (N bytes, SHA-256 <hex>)", or for a plain ZIP
// "none (a plain ZIP archive)".
std::string DescribeProgram(const ProgramPart& program);

// The warning for an unknown program (rule "unknown-stub"): dry-run and preview show what
// pocketsfx's stub does with the package, not what this program does.
Finding UnknownProgramFinding(const ProgramPart& program);

// Whether `program` is pocketsfx's desktop build, which no handheld runs.
bool IsDesktopBuild(const ProgramPart& program);

// The warning for the desktop build in front of the package (rule "desktop-stub").
Finding DesktopProgramFinding(const ProgramPart& program);

// What check reports of the program in front of a package: the warning "unknown-stub" for an
// unknown program, "desktop-stub" for the desktop build; nothing for a device stub, a --stub
// file or a plain ZIP.
void ProgramFindings(const ProgramPart& program, std::vector<Finding>* findings);

// The SHA-256 of bytes 0 .. `length` of `file` as lower-case hex; false when they do not read.
bool Sha256Hex(const FileBytes& file, uint64_t length, std::string* hex);

}  // namespace pocketsfx

#endif
