// Which program stands in front of a package. An installer is a program part (bytes 0 up to the
// archive offset that the installer's own locator finds) followed by the package; check and
// dry-run read the package as pocketsfx's stub reads it, and preview runs the program part
// itself. This names that program: a stub pocketsfx knows, by the SHA-256 of its bytes, or an
// unknown program, whose behaviour nothing here describes.
//
// The stubs known: the one this tool ships (its digest is built into the tool, so an installed
// tool knows it even when share/pocketsfx/pocketsfx-stub.exe is gone; the file found by the
// tool's lookup counts as well, for a stub rebuilt after the tool), and the one an author names
// with --stub FILE. A stub is compared whole: the program part must equal the file byte for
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

namespace pocketsfx {

// A stub pocketsfx knows: the SHA-256 of its bytes (64 lower-case hex digits) and how reports
// name it.
struct KnownStub {
  std::string sha256;
  std::string name;  // "the pocketsfx stub 1.0.0", "the stub given with --stub (FILE)"
};

// The stubs known to this tool: the shipped one (built-in digest and the file the lookup finds)
// and, when `givenStub` is not empty, that file. False (with `*error`) when `givenStub` cannot
// be read; the other stubs are in `*stubs` all the same.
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
};

// Names the program part of `file`, bytes 0 .. min(archiveOffset, file size), among `stubs`.
// `isPe` false: a plain ZIP (kNone). A part that cannot be read is unknown, with an empty digest.
ProgramPart IdentifyProgram(const FileBytes& file, bool isPe, uint64_t archiveOffset,
                            const std::vector<KnownStub>& stubs);

// IdentifyProgram for the installer at `path`, whose archive begins at `archiveOffset`, among the
// known stubs and `givenStub` (may be ""). False (with `*error`) when a file cannot be read.
bool IdentifyInstaller(const std::string& path, uint64_t archiveOffset,
                       const std::string& givenStub, ProgramPart* program, std::string* error);

// "the pocketsfx stub 1.0.0", "an unknown program (N bytes, SHA-256 <hex>)", or for a plain ZIP
// "none (a plain ZIP archive)".
std::string DescribeProgram(const ProgramPart& program);

// The warning for an unknown program (rule "unknown-stub"): dry-run and preview show what
// pocketsfx's stub does with the package, not what this program does.
Finding UnknownProgramFinding(const ProgramPart& program);

// The SHA-256 of bytes 0 .. `length` of `file` as lower-case hex; false when they do not read.
bool Sha256Hex(const FileBytes& file, uint64_t length, std::string* hex);

}  // namespace pocketsfx

#endif
