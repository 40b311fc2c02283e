// The fifteen setup strings: every text the installer shows, and the application's short name,
// from the Strings section of the package's setup.ini, held as UTF-16 for the whole process.
#ifndef POCKETSFX_INSTALLER_SETUP_STRINGS_H
#define POCKETSFX_INSTALLER_SETUP_STRINGS_H

#include "platform/platform.h"

// The keys of the Strings section, named as in setup.ini (SetupStringId::AppShortName, ...); a
// member's value is the key's index. All fifteen must occur exactly once in setup.ini, also those
// the installer itself never shows. Functions take an id as an int32_t, so that any number can be
// asked for.
struct SetupStringId {
  enum Id {
    AppShortName = 0,
    AppLongName = 1,
    WindowCaption = 2,
    InstallTo = 3,
    Install = 4,
    Cancel = 5,
    InstalledSuccessfully = 6,
    ExtractionError = 7,
    ThereWereErrors = 8,
    CreatingUserProfile = 9,
    UninstallCaption = 10,
    FilesWillBeRemoved = 11,
    AreYouSure = 12,
    InstallationNotFound = 13,
    UninstalledSuccessfully = 14
  };
};

const int32_t SetupStringCount = 15;

// The key names in index order, each NUL-terminated, the list ended by an empty name: the key
// list of ReadSetupFile.
extern const char SetupKeyList[];

// The key name of `id` ("AppShortName", ...), or null outside 0 to 14.
const char* SetupKeyName(int32_t id);

// Whether `name` can serve as AppShortName: the installer makes a folder, "<name>.exe",
// "<name>.lnk" and the registry key "Software\<name>" of it, so it must be a non-empty file name
// without a control character and without any of \ / : * ? " < > |, and not dots and spaces
// alone (".", "..", ". ."). Loading the setup strings refuses a package whose short name is not
// usable.
bool IsUsableShortName(const WCHAR* name);

// The process-wide table. It starts empty (every field null) and is filled at most once, by a
// successful Load; Block is released at process end.
//
// Layout after a load: the strings lie back to back in Block in index order, string i taking as
// many units as its UTF-8 value has bytes, plus one, so that
// Entries[i + 1] == Entries[i] + (byte length of value i) + 1. Each string ends with a NUL within
// its own stretch; units behind that NUL (left over by multi-byte sequences) are zero.
struct SetupStrings {
  WCHAR* Block;
  WCHAR* Entries[SetupStringCount];

  // Reads the setup file at `path` and fills the table. False when `path` is null, the file does
  // not read with every key exactly once, AppShortName is not usable (IsUsableShortName), the
  // block cannot be allocated, or the table is already filled (strings handed out by Get stay
  // valid for the whole process, so nothing replaces them). A failed load leaves the table as it
  // was.
  static BOOL Load(const WCHAR* path);

  // String `id` of the table; for any `id` outside 0 to 14, and before a load, an empty string
  // that is no part of Block. Never null.
  static const WCHAR* Get(int32_t id);

  // The process-wide instance, for inspection.
  static const SetupStrings& Table();

  // Releases Block and empties the table. For tests only: the installer never calls it, and
  // every string handed out before is invalid afterwards.
  static void Reset();

  ~SetupStrings();
};

// Takes setup.ini out of the archive that begins at `archiveOffset` inside the file at
// `modulePath` into the temporary folder, fills SetupStrings from it and deletes the temporary
// copy. Returns TRUE when the table was filled.
//
// The temporary copy is "<temporary folder>\setup.ini" (on a device "\Temp\setup.ini"); the
// archive reader is handed the same path in the ANSI code page with forward slashes. Fails when
// the temporary folder is unavailable, the path does not fit 260 units, or the narrow form would
// not name the same file. A module path whose narrow form does not fit 260 bytes is handed to the
// archive reader as an empty path, so the open fails.
BOOL LoadSetupStrings(const WCHAR* modulePath, DWORD archiveOffset);

#endif
