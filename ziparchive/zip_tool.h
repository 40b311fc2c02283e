// The archive reader's operations for the PC tool: not exported from the stub (the stub's export
// table holds the ZIP_ functions of ziparchive.h only), and not used by the installer.
#ifndef POCKETSFX_ZIPARCHIVE_ZIP_TOOL_H
#define POCKETSFX_ZIPARCHIVE_ZIP_TOOL_H

#include "ziparchive/ziparchive.h"

// Tests the one entry that a lookup of `name` finds, exactly as ZIP_TestArchive tests each entry:
// decompresses it into no output and compares its CRC-32. Ok, or that entry's status;
// InvalidArgument for a bad handle or a directory, NotFound when no entry has the name.
int ZipTestEntry(ZipArchive* archive, const char* name);

#endif
