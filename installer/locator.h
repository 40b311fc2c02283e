// The appended-archive locator: where the stub's PE32 image ends inside its file, which is where
// the appended ZIP archive begins.
#ifndef POCKETSFX_INSTALLER_LOCATOR_H
#define POCKETSFX_INSTALLER_LOCATOR_H

#include "platform/platform.h"

// Returns the largest PointerToRawData + SizeOfRawData (each sum modulo 2^32) over the section
// table of the PE image at `path`, or 0 on failure (and for an image without sections). Shows a
// message box (caption "Setup", error icon) for each failure it meets; a failed or short read or
// seek shows its message and the walk goes on, only a failed open or a wrong signature ends it,
// and in the section table the first read that fails or comes short (the file ends there) is the
// last: the sections read so far, that one's zero-filled remainder included, give the result.
// The optional header is always taken as 224 bytes long.
DWORD FindArchiveOffset(const WCHAR* path);

// Reads `count` bytes at the current position; shows "ReadFile failed" or "Read the wrong number
// of bytes" when the read fails or comes short. The buffer is zeroed first, so a failed read
// leaves zeros behind. True when all `count` bytes arrived.
bool ReadExact(HANDLE file, void* buffer, DWORD count);

// Sets the file position from the start; shows "SetFilePointer failed" on failure and returns
// the platform's result.
DWORD SeekFromStart(HANDLE file, LONG offset);

#endif
