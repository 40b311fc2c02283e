// The archive reader's operations for the PC tool: not exported from the stub (the stub's export
// table holds the ZIP_ functions of ziparchive.h only), and not used by the installer.
#ifndef POCKETSFX_ZIPARCHIVE_ZIP_TOOL_H
#define POCKETSFX_ZIPARCHIVE_ZIP_TOOL_H

#include <stddef.h>
#include <stdio.h>

#include "ziparchive/ziparchive.h"

// Tests the one entry that a lookup of `name` finds, exactly as ZIP_TestArchive tests each entry:
// decompresses it into no output and compares its CRC-32. Ok, or that entry's status;
// InvalidArgument for a bad handle or a directory, NotFound when no entry has the name.
int ZipTestEntry(ZipArchive* archive, const char* name);

// How the reader reads a name stored in the central directory as the `length` bytes at
// `stored` (the bytes may hold NULs): the entry's name is the bytes before the first NUL, and
// every lookup, enumeration and extraction works on that string alone; returns its length
// (`length` when there is no NUL). The entry is a directory when the last stored byte is a
// slash, whatever stands before it.
size_t ZipNameLengthAsRead(const char* stored, size_t length);
bool ZipStoredNameIsDirectory(const char* stored, size_t length);

// Writes the data of the entry that a lookup of `name` finds into the open stream `out`,
// decompressed and with its CRC-32 checked, exactly as ZIP_ExtractFile writes a file. Ok, or
// that entry's status; InvalidArgument for a bad handle, a directory or a null stream,
// NotFound when no entry has the name. On failure `out` may hold part of the data.
int ZipExtractEntryTo(ZipArchive* archive, const char* name, FILE* out);

#endif
