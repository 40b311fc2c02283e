// The reader of setup.ini: the values of a given list of keys from the file's Strings section,
// read into fixed 200-byte slots.
//
// File format: 8-bit text, values in UTF-8 (not converted here). The text ends at the file's end
// or at its first NUL byte. Any run of CR and LF characters separates two lines. Line kinds, in
// this order:
//   comment   the line's very first character is '#' or ';'
//   blank     nothing but spaces and tabs
//   header    the first character after leading blanks is '['. "[Strings]" opens the section:
//             the name exactly (case-sensitive), then either the line's end or a ']' followed by
//             blanks only. Every other header closes it.
//   key line  anything else; read only while the section is open. The key runs from the first
//             non-blank character up to the first '=', the value from after that '=' to the line's
//             end. Neither is trimmed. A line without any '=' (also a bare key name) and a line
//             whose first non-blank character is '=' match no key and are ignored.
// Only space and tab are blanks. No byte-order mark is recognised.
#ifndef POCKETSFX_INSTALLER_SETUP_FILE_H
#define POCKETSFX_INSTALLER_SETUP_FILE_H

#include "platform/platform.h"

enum SetupFileStatus {
  SetupFileOk = 0,              // every one of the keys occurred exactly once
  SetupFileOutOfMemory = 1,     // a working buffer could not be allocated
  SetupFileKeysIncomplete = 5,  // the file was read, but a key was missing or occurred again
  SetupFileUnreadable = 6       // the file does not open, is empty, or cannot be read whole
};

// Bytes per value slot; a stored value is at most SetupSlotSize - 1 bytes, zero-filled to the end.
const int SetupSlotSize = 200;

// Reads the file at `path` whole and stores the value of each key of `keyList` met in the Strings
// section into its slot. `keyList` is a sequence of NUL-terminated names ended by an empty name
// (or null: nothing matches); a name's position is its slot index, and only positions 0 to
// count - 1 are stored and counted. `slots` holds count * SetupSlotSize bytes; only the slots of
// matched keys are written (a key met again overwrites its slot). A value longer than 199 bytes is
// cut at 199 bytes, even inside a UTF-8 sequence. The file is closed and every buffer released on
// every path.
SetupFileStatus ReadSetupFile(const WCHAR* path, const char* keyList, int32_t count, char* slots);

// Reads the file exactly as ReadSetupFile does, storing nothing, and sets occurrences[i] to the
// number of times key i occurred in the Strings section. Returns what ReadSetupFile would return
// for the same file; `occurrences` (count entries) is written only when the file was read
// (SetupFileOk or SetupFileKeysIncomplete).
SetupFileStatus CountSetupKeys(const WCHAR* path, const char* keyList, int32_t count,
                               int32_t* occurrences);

// The position of the first character of `text` that is not in the NUL-terminated set
// `delimiters`. The terminating NUL is never skipped; an empty set skips nothing.
const char* SkipDelimiters(const char* delimiters, const char* text);
char* SkipDelimiters(const char* delimiters, char* text);

// Cuts the next token from the writable text at *cursor: skips delimiters, then overwrites the
// first delimiter after the token with NUL and leaves *cursor just behind it; when the text ends
// first, *cursor becomes null. Returns the token, or null when *cursor (or cursor) is null or only
// delimiters remain (then *cursor is left at the text's end). All state lives in *cursor.
char* NextToken(const char* delimiters, char** cursor);

// The position of the first name of `keyList` equal to `name` byte for byte, or -1 (also when
// `keyList` is null or empty, or `name` is null).
int32_t FindKeyIndex(const char* keyList, const char* name);

#endif
