// What the probe asks the system: version, platform type and OEM string, code pages, screen,
// special folders, storage cards and the shell libraries. Each fact comes from the call a
// program on the device would make (the platform layer's where it has one: special folders,
// the temporary folder, the storage-card search, the system-library loader), so the profile
// holds what the installer itself will see.
#include "probe/probe.h"
#include "platform/win32/libraries.h"

// Windows CE's system-parameter queries; desktop headers lack them (there the call fails and
// the profile says "unknown" and an empty OEM string).
#ifndef SPI_GETPLATFORMTYPE
#define SPI_GETPLATFORMTYPE 257
#endif
#ifndef SPI_GETOEMINFO
#define SPI_GETOEMINFO 258
#endif

namespace {

// Units of the platform-type and OEM strings: Windows CE documents no limit; device strings
// seen are far below this.
const UINT kInfoUnits = 128;

void ProbeSystem(ProfileText* profile) {
  profile->Section("system");
  OSVERSIONINFOW version;
  version.dwOSVersionInfoSize = sizeof version;
  char text[64];
  if (GetVersionExW(&version)) {
    FormatA(text, sizeof text, "%lu.%lu.%lu", (unsigned long)version.dwMajorVersion,
            (unsigned long)version.dwMinorVersion, (unsigned long)version.dwBuildNumber);
  } else {
    FormatA(text, sizeof text, "0.0.0");
  }
  profile->Value("os-version", text);

  WCHAR info[kInfoUnits];
  info[0] = 0;
  if (!SystemParametersInfoW(SPI_GETPLATFORMTYPE, kInfoUnits * sizeof(WCHAR), info, 0) ||
      info[0] == 0) {
    StrCopyW(info, kInfoUnits, L"unknown");
  }
  info[kInfoUnits - 1] = 0;
  profile->Value("platform", info);
  info[0] = 0;
  if (!SystemParametersInfoW(SPI_GETOEMINFO, kInfoUnits * sizeof(WCHAR), info, 0)) info[0] = 0;
  info[kInfoUnits - 1] = 0;
  profile->Value("oem", info);
  profile->Number("ansi-codepage", GetACP());
  profile->Number("oem-codepage", GetOEMCP());
}

void ProbeScreen(ProfileText* profile) {
  profile->Section("screen");
  int width = GetSystemMetrics(SM_CXSCREEN);
  int height = GetSystemMetrics(SM_CYSCREEN);
  int dpi = 0;
  HDC screen = GetDC(NULL);
  if (screen != NULL) {
    dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(NULL, screen);
  }
  profile->Number("width", width > 0 ? (uint64_t)width : 0);
  profile->Number("height", height > 0 ? (uint64_t)height : 0);
  profile->Number("dpi", dpi > 0 ? (uint64_t)dpi : 0);
  profile->Value("orientation", width > height ? "landscape" : "portrait");
}

void ProbeFolders(ProfileText* profile) {
  profile->Section("folders");
  WCHAR path[kPathUnits];
  if (!SHGetSpecialFolderPath(NULL, path, CSIDL_PROGRAM_FILES, FALSE)) path[0] = 0;
  profile->Value("program-files", path);
  if (!SHGetSpecialFolderPath(NULL, path, CSIDL_PROGRAMS, FALSE)) path[0] = 0;
  profile->Value("programs", path);
  if (!PlatformGetTempFolder(path, kPathUnits)) path[0] = 0;
  profile->Value("temp", path);
}

void ProbeCards(ProfileText* profile) {
  profile->Section("cards");
  WIN32_FIND_DATAW card;
  HANDLE search = FindFirstFlashCard(&card);
  if (search == INVALID_HANDLE_VALUE) {
    profile->Comment("no storage card");
    return;
  }
  // A device lists a few cards; the limit only keeps a faulty search from running on.
  const int kMaxCards = 32;
  for (int n = 0; n < kMaxCards; ++n) {
    card.cFileName[MAX_PATH - 1] = 0;
    if (card.cFileName[0] == 0) break;
    profile->Value("card", card.cFileName);
    WCHAR root[kPathUnits + 1];
    ULARGE_INTEGER available, total, free;
    if (StrCopyW(root, kPathUnits, L"\\") && StrCatW(root, kPathUnits, card.cFileName) &&
        StrCatW(root, kPathUnits + 1, L"\\") &&
        GetDiskFreeSpaceExW(root, &available, &total, &free)) {
      char digits[21];
      FormatUnsigned(digits, available.QuadPart);
      WCHAR value[kPathUnits + 24];
      FormatW(value, sizeof value / sizeof value[0], L"%s: %S", card.cFileName, digits);
      profile->Value("card-free", value);
    }
    if (!FindNextFlashCard(search, &card)) break;
  }
  FindClose(search);
}

void ProbeServices(ProfileText* profile) {
  profile->Section("services");
  profile->Value("aygshell", Win32LoadSystemLibrary(L"aygshell.dll") != NULL ? "yes" : "no");
  profile->Value("note_prj", Win32LoadSystemLibrary(L"note_prj.dll") != NULL ? "yes" : "no");
}

}  // namespace

void ProbeDevice(ProfileText* profile) {
  ProbeSystem(profile);
  ProbeScreen(profile);
  ProbeFolders(profile);
  ProbeCards(profile);
  ProbeServices(profile);
}
