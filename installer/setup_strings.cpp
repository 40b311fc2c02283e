#include "installer/setup_strings.h"

#include <stdlib.h>
#include <string.h>

#include "installer/setup_file.h"
#include "ziparchive/ziparchive.h"

const char SetupKeyList[] =
    "AppShortName\0"
    "AppLongName\0"
    "WindowCaption\0"
    "InstallTo\0"
    "Install\0"
    "Cancel\0"
    "InstalledSuccessfully\0"
    "ExtractionError\0"
    "ThereWereErrors\0"
    "CreatingUserProfile\0"
    "UninstallCaption\0"
    "FilesWillBeRemoved\0"
    "AreYouSure\0"
    "InstallationNotFound\0"
    "UninstalledSuccessfully\0";  // the literal's own NUL ends the list

namespace {

// Zero at process start (static storage, no constructor); the destructor releases Block at
// process end.
SetupStrings g_Table;

const WCHAR kEmpty[] = {0};

const int kPathUnits = 260;

// Converts `length` bytes of UTF-8 (not counting their NUL) into `out`, which has length + 1
// units, the stretch of one string in Block. The result always ends with a NUL inside the
// stretch: after a conversion the platform refuses, the value is decoded on its own, each byte
// that is not part of a valid sequence giving U+FFFD.
void ConvertValue(const char* value, size_t length, WCHAR* out) {
  int units = (int)length + 1;
  int converted = MultiByteToWideChar(CP_UTF8, 0, value, units, out, units);
  if (converted <= 0 || converted > units) {
    FormatW(out, (size_t)units, WTEXT("%S"), value);
    return;
  }
  if (converted < units) out[converted] = 0;
  out[units - 1] = 0;
}

}  // namespace

const char* SetupKeyName(int32_t id) {
  if (id < 0 || id >= SetupStringCount) return NULL;
  const char* key = SetupKeyList;
  for (int32_t i = 0; i < id; ++i) key += strlen(key) + 1;
  return key;
}

bool IsUsableShortName(const WCHAR* name) {
  if (name == NULL || name[0] == 0) return false;
  // A name of dots and spaces alone is read by the file system as "." or "..": the program
  // folder itself or its parent.
  const WCHAR* dots = name;
  while (*dots == '.' || *dots == ' ') ++dots;
  if (*dots == 0) return false;
  for (const WCHAR* p = name; *p != 0; ++p) {
    WCHAR c = *p;
    if (c < 0x20) return false;
    switch (c) {
      case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return false;
      default:
        break;
    }
  }
  return true;
}

BOOL SetupStrings::Load(const WCHAR* path) {
  if (path == NULL || g_Table.Block != NULL) return FALSE;
  char slots[SetupStringCount][SetupSlotSize];
  if (ReadSetupFile(path, SetupKeyList, SetupStringCount, &slots[0][0]) != SetupFileOk) {
    return FALSE;
  }
  size_t lengths[SetupStringCount];
  size_t total = 0;
  for (int32_t i = 0; i < SetupStringCount; ++i) {
    lengths[i] = strlen(slots[i]);  // at most SetupSlotSize - 1: every slot ends with zeros
    total += lengths[i] + 1;
  }
  WCHAR* block = (WCHAR*)calloc(total, sizeof(WCHAR));
  if (block == NULL) return FALSE;
  WCHAR* position = block;
  WCHAR* entries[SetupStringCount];
  for (int32_t i = 0; i < SetupStringCount; ++i) {
    ConvertValue(slots[i], lengths[i], position);
    entries[i] = position;
    position += lengths[i] + 1;
  }
  // Every folder, file, registry and shortcut name is made from the short name: one that cannot
  // be a file name fails the load like a missing key.
  if (!IsUsableShortName(entries[SetupStringId::AppShortName])) {
    free(block);
    return FALSE;
  }
  for (int32_t i = 0; i < SetupStringCount; ++i) g_Table.Entries[i] = entries[i];
  g_Table.Block = block;
  return TRUE;
}

const WCHAR* SetupStrings::Get(int32_t id) {
  if (id < 0 || id >= SetupStringCount || g_Table.Entries[id] == NULL) return kEmpty;
  return g_Table.Entries[id];
}

const SetupStrings& SetupStrings::Table() { return g_Table; }

void SetupStrings::Reset() {
  free(g_Table.Block);
  g_Table.Block = NULL;
  for (int32_t i = 0; i < SetupStringCount; ++i) g_Table.Entries[i] = NULL;
}

SetupStrings::~SetupStrings() {
  free(Block);
  Block = NULL;
}

BOOL LoadSetupStrings(const WCHAR* modulePath, DWORD archiveOffset) {
  if (modulePath == NULL) return FALSE;

  // The temporary copy, named twice: UTF-16 for the reader and the deletion, and in the ANSI
  // code page with forward slashes for the archive reader. The slashes are put in before the
  // narrow conversion, so that no byte of a double-byte character is ever taken for a separator.
  WCHAR folder[kPathUnits];
  WCHAR widePath[kPathUnits];
  WCHAR slashPath[kPathUnits];
  char narrowPath[kPathUnits];
  if (!PlatformGetTempFolder(folder, kPathUnits)) return FALSE;
  if (FormatW(widePath, kPathUnits, WTEXT("%s\\setup.ini"), folder) >= kPathUnits) return FALSE;
  StrCopyW(slashPath, kPathUnits, widePath);
  for (WCHAR* p = slashPath; *p != 0; ++p) {
    if (*p == '\\') *p = '/';
  }
  if (WideCharToMultiByte(CP_ACP, 0, slashPath, -1, narrowPath, kPathUnits, NULL, NULL) <=
      0) {
    return FALSE;
  }
  narrowPath[kPathUnits - 1] = 0;
  // A character the code page lacks would make the narrow form name another file.
  WCHAR roundTrip[kPathUnits];
  if (MultiByteToWideChar(CP_ACP, 0, narrowPath, -1, roundTrip, kPathUnits) <= 0 ||
      StrCmpW(roundTrip, slashPath) != 0) {
    return FALSE;
  }

  char narrowModule[kPathUnits];
  if (WideCharToMultiByte(CP_ACP, 0, modulePath, -1, narrowModule, kPathUnits, NULL,
                          NULL) <= 0) {
    narrowModule[0] = 0;
  }
  narrowModule[kPathUnits - 1] = 0;

  ZipArchive* archive = NULL;
  if (ZIP_OpenArchiveSfx(narrowModule, (int32_t)archiveOffset, &archive) != Ok) return FALSE;
  int extracted = ZIP_ExtractFile(archive, "setup.ini", narrowPath);
  if (archive != NULL) ZIP_CloseArchive(&archive);
  if (extracted != Ok) return FALSE;

  BOOL loaded = SetupStrings::Load(widePath);
  DeleteFileW(widePath);
  return loaded;
}
