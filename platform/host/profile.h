// Device profiles: the facts of one handheld (or of Wine) in a versioned text file, as the probe
// program writes them, and the simulated device's settings taken from them.
//
// Host-only (C++17). The reader is strict: a file that is not a valid profile of a version it
// knows is refused with the number of the line at fault and what is wrong there; nothing is
// guessed and nothing is left at a default. docs/device-profile.md describes the format; in
// short:
//
//   pocketsfx-device-profile 1          the first non-empty line, exactly
//   # a comment                         a line whose first non-blank character is '#'
//   [section]                           system, screen, folders, cards, services, names
//   key = value                         blanks around '=' and at the line's ends ignored;
//                                       a '#' after the value, with a blank before it, starts
//                                       a comment (values never hold " #")
//
// Every section and every key of a section must be present, once (cards may be empty; `card`,
// `card-free` and `char` repeat); unknown sections and keys are errors. Lines end in LF or CRLF;
// the text is UTF-8 without a BOM, without NUL or other control characters (tab aside).
#ifndef POCKETSFX_PLATFORM_HOST_PROFILE_H
#define POCKETSFX_PLATFORM_HOST_PROFILE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/host/device.h"

namespace device {

// The first line of a profile of the version this reader knows.
const char kProfileMagic[] = "pocketsfx-device-profile";
const unsigned kProfileVersion = 1;
// Limits that keep a damaged or hostile file from costing much: the file's size, the number of
// `char` and `card` lines.
const size_t kMaxProfileBytes = 1 << 20;
const size_t kMaxProfileChars = 4096;
const size_t kMaxProfileCards = 64;

// One character the probe tried in a file name.
struct ProfileChar {
  uint32_t codePoint = 0;  // U+0001 to U+10FFFF, not a surrogate
  bool refused = false;
  uint32_t error = 0;      // the Win32 error CreateFile gave, when refused
};

struct ProfileCard {
  std::string name;        // a folder name of the root, UTF-8
  bool freeKnown = false;  // a card-free line named it
  uint64_t freeBytes = 0;
};

struct Profile {
  // [system]
  std::string osVersion;  // major.minor.build
  std::string platform;   // "PocketPC", "SmartPhone", ... or "unknown"
  std::string oem;        // may be empty
  unsigned ansiCodePage = 0;
  unsigned oemCodePage = 0;
  // [screen]
  unsigned width = 0, height = 0, dpi = 0;
  bool landscape = false;  // orientation; the reader checks it against width > height
  // [folders]: device paths as the device reported them (a drive letter kept); empty: none.
  std::string programFiles, programs, temp;
  // [cards], in the device's order.
  std::vector<ProfileCard> cards;
  // [services]
  bool aygshell = false, notePrj = false;
  // [names]
  std::vector<ProfileChar> chars;  // in the file's order
  NameRules::Trailing trailingDot = NameRules::kKept;
  NameRules::Trailing trailingBlank = NameRules::kKept;
  NameRules::Trailing folderTrailingDot = NameRules::kKept;
  bool caseAscii = true, caseLatin1 = true, caseGreek = true;  // folded
  unsigned maxName = 0, maxPath = 0;
  // The comment lines before the first section (the probe names itself there), without '#'.
  std::vector<std::string> header;
};

// Reads a profile from `text`. False with `*error` = "line N: what is wrong" (or, for the file
// as a whole, what is wrong with it: empty, too large, not UTF-8 text, a section missing).
bool ReadProfile(const std::string& text, Profile* profile, std::string* error);
// Reads the host file `path`; `*error` as above, or why the file cannot be read.
bool ReadProfileFile(const std::string& path, Profile* profile, std::string* error);

// The profile written out in the format, one key per line, in the order above: ReadProfile of
// the result gives `profile` back.
std::string WriteProfile(const Profile& profile);

// The name rules the profile measured.
NameRules NameRulesOf(const Profile& profile);

// A folder of the profile as a path of the simulated device, which has one volume: a drive
// letter ("C:\Program Files", as desktop Windows and Wine report it) is dropped, and so is a
// trailing backslash ("\Temp\" as GetTempPath gives it). "" stays "".
std::string DeviceFolderOf(const std::string& folder);

// Sets the parts of `settings` that a profile describes: the code page, the storage cards, the
// special folders, the temporary folder and the name rules. The root, the module path and the
// run-host-programs setting are left as they are. False with `*error` when the simulated device
// cannot be that device: a code page it does not know, or a card name that is not one folder
// name.
bool ApplyProfile(const Profile& profile, Settings* settings, std::string* error);

// The lines that say what `profile` holds, for `pocketsfx profile`; and the differences from
// `reference` (the default device), one line each ("names: trailing-dot removed (default
// kept)"); empty when there are none.
std::vector<std::string> DescribeProfile(const Profile& profile);
std::vector<std::string> ProfileDifferences(const Profile& profile, const Profile& reference);

}  // namespace device

#endif  // POCKETSFX_PLATFORM_HOST_PROFILE_H
