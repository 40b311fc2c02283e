// The archive-level rules that only the PC side knows: why the installer's reader does not open
// an archive (it reports only Corrupt, -4), and what the end record's fields that the reader
// ignores say about the archiver that wrote them.
#ifndef POCKETSFX_TOOLS_RULES_ARCHIVE_RULES_H
#define POCKETSFX_TOOLS_RULES_ARCHIVE_RULES_H

#include <cstdint>
#include <vector>

#include "tools/rules/central_directory.h"
#include "tools/rules/file_bytes.h"
#include "tools/rules/finding.h"

namespace pocketsfx {

// Names why ZIP_OpenArchiveSfx failed with `status` on the archive at `archiveOffset` of `file`
// (`isPe`: the file is an installer, the offset the locator's). Always gives one error.
Finding ExplainOpenFailure(const FileBytes& file, uint64_t archiveOffset, bool isPe, int status);

// The end-record fields the reader ignores (disk numbers and entry counts), for an archive that
// opens and whose directory the reader read as `entriesRead` entries. The reader reads the
// directory at the recorded offset whatever these fields say, so they decide nothing by
// themselves: when they name other disks and `someUnreadable` (an entry's data does not read),
// the archive is the last part of a split or spanned set, an error ("split"); otherwise fields
// that disagree with the directory are a warning ("end-counts"): the archiver that wrote them is
// broken, though the device reads every entry.
void CheckEndRecord(const FileBytes& file, int entriesRead, bool someUnreadable,
                    std::vector<Finding>* findings);

}  // namespace pocketsfx

#endif
