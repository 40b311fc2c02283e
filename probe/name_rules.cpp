// The name rules of the device's file system, measured by trying them: which characters
// CreateFileW refuses in a name (and with what error), what becomes of a trailing dot or blank,
// whether names that differ only in case name one file, and the longest name and path accepted.
//
// Everything happens in a folder of the probe's own below the temporary folder, made fresh
// (a folder that already exists is never used) and removed with all it holds at the end. Each
// measurement leaves that folder empty for the next. The measured rules are those of the file
// system that holds the temporary folder; a storage card may have others (docs/probe.md).
//
// Trade-offs: lengths are found by bisection, which assumes that a name or path accepted at
// some length is accepted at every shorter one (true of every file system known here); the
// longest name tried is kMaxNameTried and the longest path kLongPathUnits - 1, so a file system
// without those limits is recorded at the limit, with a comment saying so.
#include "probe/probe.h"

namespace {

// The longest path tried, in units with its terminator: the longest a Windows path can be.
const size_t kLongPathUnits = 32768;
// The longest single name tried.
const size_t kMaxNameTried = 1024;
// The folders of the long-path chain have names of at most this many units, well below any
// name limit, so that only the path limit stops the chain.
const size_t kComponentUnits = 128;
// At most this many folders in the chain: kLongPathUnits / (kComponentUnits + 1), and a margin.
const int kMaxDepth = 300;
// The removal visits at most this many folders and files: far more than the probe makes.
const int kMaxRemovalSteps = 20000;
// The probe's folder: kFolderName, or kFolderName-N when that exists already.
const WCHAR kFolderName[] = L"psfx-probe";
const int kFolderTries = 100;

// Working paths (static: far too large for a device's stack).
WCHAR g_path[kLongPathUnits];
WCHAR g_tree[kLongPathUnits];
WCHAR g_chain[kLongPathUnits];
WCHAR g_name[kMaxNameTried + 1];

// The characters tried in a name "a?b": the ones Windows documents as reserved, every control
// character (NUL cannot be passed at all), and a few that some file systems refuse or change
// (FAT's short-name set, DEL, a no-break space, Latin-1, the euro sign). The separators '\' and
// '/' are not names' characters and are not tried.
const WCHAR kTriedCharacters[] = {
    0x003C, 0x003E, 0x003A, 0x0022, 0x007C, 0x003F, 0x002A,
    0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x0008, 0x0009, 0x000A, 0x000B,
    0x000C, 0x000D, 0x000E, 0x000F, 0x0010, 0x0011, 0x0012, 0x0013, 0x0014, 0x0015, 0x0016,
    0x0017, 0x0018, 0x0019, 0x001A, 0x001B, 0x001C, 0x001D, 0x001E, 0x001F,
    0x007F, 0x002B, 0x002C, 0x003B, 0x003D, 0x005B, 0x005D, 0x0025, 0x0023, 0x0026, 0x0027,
    0x005E, 0x007E, 0x0041, 0x00A0, 0x00E9, 0x20AC};

// g_path = folder "\" name. False when it does not fit.
bool Join(const WCHAR* folder, const WCHAR* name) {
  return StrCopyW(g_path, kLongPathUnits, folder) && StrCatW(g_path, kLongPathUnits, L"\\") &&
         StrCatW(g_path, kLongPathUnits, name);
}

// Makes a new file (closed at once) or folder at `path`: 0, or the error the system gave.
DWORD MakeFile(const WCHAR* path) {
  SetLastError(0);
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error != 0 ? error : ERROR_GEN_FAILURE;
  }
  CloseHandle(file);
  return 0;
}

DWORD MakeFolder(const WCHAR* path) {
  SetLastError(0);
  if (CreateDirectoryW(path, NULL)) return 0;
  DWORD error = GetLastError();
  return error != 0 ? error : ERROR_GEN_FAILURE;
}

DWORD Make(const WCHAR* path, bool folder) { return folder ? MakeFolder(path) : MakeFile(path); }

bool IsDotEntry(const WCHAR* name) {
  return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// The first entry of `folder` (other than "." and ".."), into `found` (MAX_PATH units). Returns
// 0 when the folder is empty, 1 for one entry, 2 for more than one.
int Entries(const WCHAR* folder, WCHAR* found) {
  found[0] = 0;
  if (!Join(folder, L"*")) return 0;
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(g_path, &entry);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  do {
    if (IsDotEntry(entry.cFileName)) continue;
    if (count++ == 0) StrCopyW(found, MAX_PATH, entry.cFileName);
  } while (count < 2 && FindNextFileW(search, &entry));
  FindClose(search);
  return count;
}

// Removes every file and folder below `root` (kLongPathUnits units at most), and `root` itself
// when `removeRoot`. Folders are walked without recursion (the long-path chain is hundreds of
// folders deep): descend into the first subfolder found, delete the files of a folder with
// none, remove it, go back up. Returns false when something could not be removed.
bool RemoveBelow(const WCHAR* root, bool removeRoot) {
  if (!StrCopyW(g_tree, kLongPathUnits, root)) return false;
  const size_t rootLength = StrLenW(g_tree);
  for (int step = 0; step < kMaxRemovalSteps; ++step) {
    size_t length = StrLenW(g_tree);
    if (!StrCatW(g_tree, kLongPathUnits, L"\\*")) return false;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(g_tree, &entry);
    g_tree[length] = 0;
    bool descended = false;
    bool failed = false;
    if (search != INVALID_HANDLE_VALUE) {
      do {
        if (IsDotEntry(entry.cFileName)) continue;
        if (!StrCatW(g_tree, kLongPathUnits, L"\\") ||
            !StrCatW(g_tree, kLongPathUnits, entry.cFileName)) {
          failed = true;
          break;
        }
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          descended = true;  // g_tree names the subfolder now
          break;
        }
        if (!DeleteFileW(g_tree)) failed = true;
        g_tree[length] = 0;
      } while (!failed && FindNextFileW(search, &entry));
      FindClose(search);
    }
    if (failed) return false;
    if (descended) continue;
    // A folder without subfolders, its files deleted.
    if (length == rootLength) {
      return removeRoot ? RemoveDirectoryW(g_tree) != FALSE : true;
    }
    if (!RemoveDirectoryW(g_tree)) return false;
    WCHAR* separator = StrRChrW(g_tree, L'\\');
    if (separator == NULL) return false;
    *separator = 0;
  }
  return false;
}

// "U+XXXX".
void CodePoint(char* out, size_t capacity, unsigned unit) {
  static const char kHex[] = "0123456789ABCDEF";
  if (capacity < 7) return;
  out[0] = 'U';
  out[1] = '+';
  for (int i = 0; i < 4; ++i) out[2 + i] = kHex[(unit >> (12 - 4 * i)) & 0xF];
  out[6] = 0;
}

// A name as a list of code units ("U+0061 U+003F U+0062"), for comments that must stay ASCII.
void Units(char* out, size_t capacity, const WCHAR* name) {
  size_t n = 0;
  out[0] = 0;
  for (; *name != 0 && n + 8 < capacity; ++name) {
    if (n > 0) out[n++] = ' ';
    CodePoint(out + n, capacity - n, (uint16_t)*name);
    n += 6;
  }
  out[n] = 0;
}

void ProbeCharacters(ProfileText* profile, const WCHAR* folder) {
  for (size_t i = 0; i < sizeof kTriedCharacters / sizeof kTriedCharacters[0]; ++i) {
    WCHAR name[4] = {L'a', kTriedCharacters[i], L'b', 0};
    char unit[8];
    CodePoint(unit, sizeof unit, kTriedCharacters[i]);
    char line[96];
    DWORD error = Join(folder, name) ? MakeFile(g_path) : (DWORD)ERROR_FILENAME_EXCED_RANGE;
    if (error != 0) {
      FormatA(line, sizeof line, "char = %s refused %lu", unit, (unsigned long)error);
      profile->Line(line);
      RemoveBelow(folder, false);  // nothing should be there; leave nothing for the next one
      continue;
    }
    FormatA(line, sizeof line, "char = %s accepted", unit);
    profile->Line(line);
    // What was made: normally the one file "a?b"; a system may store another name, or make
    // something else of the character (a colon can name a stream of the file "a").
    WCHAR found[MAX_PATH];
    int count = Entries(folder, found);
    if (count != 1 || StrCmpW(found, name) != 0) {
      char units[64];
      Units(units, sizeof units, found);
      if (count == 1) {
        FormatA(line, sizeof line, "%s: the file made is named %s", unit, units);
      } else {
        FormatA(line, sizeof line, "%s: the folder then held %d entries (the first %s)", unit,
                count, count > 0 ? units : "none");
      }
      profile->Comment(line);
    }
    RemoveBelow(folder, false);
  }
}

// What became of `name` (a file or folder) whose last unit is a dot or blank: "kept",
// "removed" (it exists as `stripped`), "refused", or NULL when the result was neither (a
// comment then says what was found).
const char* TrailingRule(ProfileText* profile, const WCHAR* folder, const WCHAR* name,
                         const WCHAR* stripped, bool isFolder, const char* what) {
  char line[128];
  DWORD error = Join(folder, name) ? Make(g_path, isFolder) : (DWORD)ERROR_FILENAME_EXCED_RANGE;
  if (error != 0) {
    FormatA(line, sizeof line, "%s: refused with error %lu", what, (unsigned long)error);
    profile->Comment(line);
    RemoveBelow(folder, false);
    return "refused";
  }
  WCHAR found[MAX_PATH];
  int count = Entries(folder, found);
  RemoveBelow(folder, false);
  if (count == 1 && StrCmpW(found, name) == 0) return "kept";
  if (count == 1 && StrCmpW(found, stripped) == 0) return "removed";
  char units[64];
  Units(units, sizeof units, found);
  FormatA(line, sizeof line, "%s: made, but found as %s (%d entries): not recorded", what,
          units, count);
  profile->Comment(line);
  return NULL;
}

// Whether `second` names the file `first` ("folded") or another ("distinct"); NULL (with a
// comment) when the system answered otherwise.
const char* CaseRule(ProfileText* profile, const WCHAR* folder, const WCHAR* first,
                     const WCHAR* second, const char* what) {
  char line[128];
  DWORD error = Join(folder, first) ? MakeFile(g_path) : (DWORD)ERROR_FILENAME_EXCED_RANGE;
  const char* rule = NULL;
  if (error == 0) {
    error = Join(folder, second) ? MakeFile(g_path) : (DWORD)ERROR_FILENAME_EXCED_RANGE;
    if (error == 0) {
      rule = "distinct";
    } else if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      rule = "folded";
    }
  }
  if (rule == NULL) {
    FormatA(line, sizeof line, "%s: error %lu: not recorded", what, (unsigned long)error);
    profile->Comment(line);
  }
  RemoveBelow(folder, false);
  return rule;
}

void WriteRule(ProfileText* profile, const char* key, const char* rule) {
  if (rule != NULL) profile->Value(key, rule);
}

// The longest run of `unit` (1..limit units) that can be made as a file or folder in
// `folder`; 0 when not even one unit can. `refusal` gets the error of one unit more (0 when
// `limit` itself was accepted). Leaves nothing behind.
size_t Longest(const WCHAR* folder, WCHAR unit, size_t limit, bool isFolder, DWORD* refusal) {
  size_t accepted = 0, refused = limit + 1;
  *refusal = 0;
  while (refused - accepted > 1) {
    size_t length = accepted + (refused - accepted) / 2;
    for (size_t i = 0; i < length; ++i) g_name[i] = unit;
    g_name[length] = 0;
    DWORD error = Join(folder, g_name) ? Make(g_path, isFolder) : (DWORD)ERROR_FILENAME_EXCED_RANGE;
    if (error == 0) {
      accepted = length;
      if (isFolder ? !RemoveDirectoryW(g_path) : !DeleteFileW(g_path)) break;
    } else {
      refused = length;
      *refusal = error;
    }
  }
  return accepted;
}

void ProbeLengths(ProfileText* profile, const WCHAR* folder) {
  char line[128];
  DWORD refusal = 0;
  size_t maxName = Longest(folder, L'n', kMaxNameTried, false, &refusal);
  size_t folderLength = StrLenW(folder);
  if (refusal != 0) {
    FormatA(line, sizeof line,
            "a name of %lu units: error %lu (measured in a folder path of %lu units)",
            (unsigned long)(maxName + 1), (unsigned long)refusal, (unsigned long)folderLength);
    profile->Comment(line);
  } else {
    FormatA(line, sizeof line, "max-name: no name longer than %lu units was tried",
            (unsigned long)kMaxNameTried);
    profile->Comment(line);
  }

  // The long-path chain: folders of kComponentUnits units, then as long a folder as still
  // goes, then as long a file name as still goes.
  StrCopyW(g_chain, kLongPathUnits, folder);
  size_t length = folderLength;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    size_t room = kLongPathUnits - 2 - length;  // the separator and the terminator
    size_t limit = room < kComponentUnits ? room : kComponentUnits;
    if (limit == 0) break;
    DWORD error = 0;
    size_t component = Longest(g_chain, L'p', limit, true, &error);
    if (component == 0) break;
    for (size_t i = 0; i < component; ++i) g_name[i] = L'p';
    g_name[component] = 0;
    if (!Join(g_chain, g_name) || MakeFolder(g_path) != 0) break;
    StrCopyW(g_chain, kLongPathUnits, g_path);
    length += 1 + component;
    if (component < kComponentUnits) break;
  }
  size_t room = kLongPathUnits - 2 - length;
  size_t limit = maxName < room ? maxName : room;
  refusal = 0;
  size_t file = limit > 0 ? Longest(g_chain, L'f', limit, false, &refusal) : 0;
  size_t maxPath = file > 0 ? length + 1 + file : length;
  if (maxPath + 2 >= kLongPathUnits) {
    FormatA(line, sizeof line, "max-path: no path longer than %lu units was tried",
            (unsigned long)(kLongPathUnits - 1));
  } else {
    // The path refused: a file name one unit longer than the longest accepted below the chain.
    FormatA(line, sizeof line,
            "a path of %lu units (a name of %lu below %lu units of folders): error %lu",
            (unsigned long)(length + 1 + file + 1), (unsigned long)(file + 1),
            (unsigned long)length, (unsigned long)refusal);
  }
  profile->Comment(line);
  RemoveBelow(folder, false);
  profile->Number("max-name", maxName);
  profile->Number("max-path", maxPath);
}

}  // namespace

bool ProbeNames(ProfileText* profile, const WCHAR* tempFolder, WCHAR* leftOver) {
  leftOver[0] = 0;
  profile->Section("names");
  WCHAR folder[kPathUnits];
  bool made = false;
  for (int n = 1; n <= kFolderTries && !made; ++n) {
    int written = n == 1 ? FormatW(folder, kPathUnits, L"%s\\%s", tempFolder, kFolderName)
                         : FormatW(folder, kPathUnits, L"%s\\%s-%d", tempFolder, kFolderName, n);
    if (written >= (int)kPathUnits) break;
    made = CreateDirectoryW(folder, NULL) != FALSE;
    if (!made && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  if (!made) {
    char line[96];
    FormatA(line, sizeof line, "no folder could be made in the temporary folder (error %lu)",
            (unsigned long)GetLastError());
    profile->Comment(line);
    return false;
  }
  char line[128];
  FormatA(line, sizeof line, "measured in a folder of %lu units below the temporary folder",
          (unsigned long)StrLenW(folder));
  profile->Comment(line);
  profile->Comment("each character tried in a file name \"a?b\"");

  ProbeCharacters(profile, folder);
  WriteRule(profile, "trailing-dot",
            TrailingRule(profile, folder, L"t.", L"t", false, "a file \"t.\""));
  WriteRule(profile, "trailing-blank",
            TrailingRule(profile, folder, L"t ", L"t", false, "a file \"t \""));
  WriteRule(profile, "folder-trailing-dot",
            TrailingRule(profile, folder, L"d.", L"d", true, "a folder \"d.\""));
  // The format has no key for a folder's trailing blank: measured and said in a comment.
  const char* folderBlank = TrailingRule(profile, folder, L"d ", L"d", true, "a folder \"d \"");
  if (folderBlank != NULL) {
    FormatA(line, sizeof line, "a folder \"d \": %s (the format has no key for it)", folderBlank);
    profile->Comment(line);
  }
  WriteRule(profile, "case-ascii", CaseRule(profile, folder, L"a", L"A", "case \"a\"/\"A\""));
  const WCHAR eAcute[] = {0x00E9, 0}, capitalEAcute[] = {0x00C9, 0};
  WriteRule(profile, "case-latin1",
            CaseRule(profile, folder, eAcute, capitalEAcute, "case U+00E9/U+00C9"));
  const WCHAR sigma[] = {0x03C3, 0}, capitalSigma[] = {0x03A3, 0};
  WriteRule(profile, "case-greek",
            CaseRule(profile, folder, sigma, capitalSigma, "case U+03C3/U+03A3"));
  ProbeLengths(profile, folder);

  if (!RemoveBelow(folder, true)) {
    StrCopyW(leftOver, kPathUnits, folder);
    profile->Comment("the probe's folder could not be removed completely");
    return false;
  }
  return true;
}
