// pack's package writer: the package ZIP written with libzip, setup.ini first and then the
// application's files in the order given, compressed in parts at once (one thread each) and
// taken over unchanged into the package, so that it holds the bytes one libzip archive of all
// the files would hold; then the UTF-8 marks that libzip sets are cleared. See cmd_pack.cpp for
// what libzip writes and what the package must look like.
#ifndef POCKETSFX_TOOLS_PACK_PACKAGE_WRITER_H
#define POCKETSFX_TOOLS_PACK_PACKAGE_WRITER_H

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pocketsfx {

// One file of the package.
struct PackFile {
  std::string entry;     // the entry name in the device's code page
  std::string shown;     // the path below APPDIR, UTF-8, for messages
  std::string hostPath;  // the file to read
  uint64_t size = 0;     // its size (0 when it cannot be had)
  bool empty = false;    // known to hold no byte: stored
  size_t part = 0;       // the part it is compressed in, and its index there
  zip_uint64_t index = 0;
};

// How every entry is written, so that the same inputs give the same bytes.
struct EntrySettings {
  bool store;  // --store: every entry stored
  int level;   // the deflate level otherwise
  uint16_t dosTime, dosDate;
};

// What WritePackage did: the package written (error empty, stopped false), stopped by a signal
// (inside libzip, which then removed its own files), or failed (error says why, as the line after
// "error: ").
struct PackageWrite {
  bool stopped = false;
  std::string error;
};

// Writes the package ZIP into the (existing, empty) temporary file `zipPath`: setup.ini holding
// `setupText`, then `files` in their order (each file's part and index are set). The parts are
// temporary files beside `outputPath`; `outputShown` names the output in messages. On a terminal
// a "writing N%" line shows the progress and is cleared at the end.
PackageWrite WritePackage(const std::string& zipPath, const std::string& outputPath,
                          const std::string& outputShown, const std::string& setupText,
                          std::vector<PackFile>* files, const EntrySettings& settings,
                          bool terminal);

}  // namespace pocketsfx

#endif
