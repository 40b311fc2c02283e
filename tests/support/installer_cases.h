// Case tables of the extraction driver and the post-install steps, run by each back-end's tests:
// the simulated device on the host (tests/unit/extractor/extractor_device_test.cpp,
// tests/host/post_install/post_install_device_test.cpp) and the real Windows API under Wine
// (tests/unit/extractor/extractor_unit_test.cpp in the win32 build). A case says what is laid
// down and what must result; each back-end lays it down and reads the result in its own way.
#ifndef POCKETSFX_TESTS_INSTALLER_CASES_H
#define POCKETSFX_TESTS_INSTALLER_CASES_H

#include <stdint.h>

#include "installer/extractor.h"

namespace testsupport {

// Entry names that would place a file outside the destination root, or that are no plain
// relative name: the extraction refuses each before anything is made for it.
const char* const kNamesThatLeaveTheRoot[] = {
    "../Windows/evil.txt",
    "../evil.txt",
    "../../evil.txt",
    "..\\evil.txt",
    "/Windows/evil.txt",
    "\\Windows\\evil.txt",
    "/evil.txt",
    "\\evil.txt",
    "App/../../evil.txt",
    "a/../../evil.txt",
    "App/../x.txt",
    "C:evil.txt",
    "App\\..\\..\\evil.txt",
    "a\\..\\..\\evil.txt",
    "App/x.txt:stream",
    "./x.txt",
    "App//x.txt",
    "App/./x.txt",
    "App/.../x.txt",
    "App/.. /x.txt",
    "..",
    "a\\b.txt",
};

// Whole extractions whose outcome every back-end gives alike. A case's stub holds `entries`
// (name and content pairs, up to the first null name) unless `noStub`; before the run a regular
// file `blocker` (with the content "keep me") is made below the root where given; the extractor
// gets the root, or none when `noRoot`. `twice`: the run is made again over what the first left.
// After the run, `status` is ExtractAll's result and each of `after` (a path below the root with
// '/' separators, and its content) holds exactly that.
struct ExtractCase {
  const char* what;
  const char* entries[3][2];
  const char* blocker;
  bool noStub;
  bool noRoot;
  bool twice;
  int status;
  const char* after[3][2];
};

const ExtractCase kExtractCases[] = {
    {"folders made below the root, and a second run over them",
     {{"App/bin/x.dll", "library"}, {"App/readme.txt", "read me"}, {"setup.ini", "[Strings]\n"}},
     nullptr, false, false, true, 0,
     {{"App/bin/x.dll", "library"}, {"App/readme.txt", "read me"}, {"setup.ini", "[Strings]\n"}}},
    {"a regular file where a folder is needed stays, and the entry fails",
     {{"App/x.txt", "x"}}, "App", false, false, false, ExtractArchiveFailed,
     {{"App", "keep me"}}},
    {"no stub", {{"App/x.txt", "x"}}, nullptr, true, false, false, ExtractSourceNotFound, {}},
    {"no root", {{"App/x.txt", "x"}}, nullptr, false, true, false, ExtractMissingPath, {}},
};

// The move of the newly extracted setup.ini (in the folder above the installation folder) into
// the installation folder.
struct MoveSetupCase {
  const char* what;
  const char* parentCopy;      // the newly extracted setup.ini in the folder above, or null
  const char* installedCopy;   // the setup.ini already in the installation folder, or null
  bool folderInTheWay;         // a folder named setup.ini in the installation folder
  bool moved;                  // what MoveSetupFile answers
  uint32_t error;              // the last error when it fails
  const char* parentAfter;     // the folder above's setup.ini afterwards ("<missing>": none)
  const char* installedAfter;  // the installation folder's setup.ini afterwards
};

const MoveSetupCase kMoveSetupCases[] = {
    {"first installation", "new", nullptr, false, true, 0, "<missing>", "new"},
    {"re-install", "new", "old", false, true, 0, "<missing>", "new"},
    {"no new copy", nullptr, "old", false, false, 2, "<missing>", "old"},
    {"a folder in the way", "new", nullptr, true, false, 183, "new", "<missing>"},
};

// An installation folder of 27 characters: its registry value is 56 bytes, the terminator
// counted.
const char kInstallPath27[] = "\\Storage Card\\Apps\\Kestrix2";
const uint32_t kInstallPath27ValueBytes = 56;

}  // namespace testsupport

#endif
