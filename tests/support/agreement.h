// The agreement of the dry run with the real stub: what one case's installations left behind, in
// the text form that both sides write and compare. The Wine side (tests/win32/agreement) makes
// each case's installers from the real stub, runs them under Wine and writes them with what it
// found into <win32 build>/tests/agreement/<case>/; the host side (tests/host/agreement) dry-runs
// those same installers on one simulated device and must find the same text.
//
// What is compared: the exit code of each installation, how often the installed program was
// started with "-silent", and every file below the installation parent (the program-files
// folder) that belongs to the case (below the folder named like the application, in any case,
// and a setup.ini beside it) with its size and CRC-32. Not compared: what the installed program
// itself writes when it runs (the device only records a program start), the registry and the
// shortcut (Wine's are not the device's form).
#ifndef POCKETSFX_TESTS_AGREEMENT_H
#define POCKETSFX_TESTS_AGREEMENT_H

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace agreement {

// Below the win32 build folder.
const char kResultsFolder[] = "tests/agreement";
// The cases, each a folder of its own there. The first three agree with the default device as
// well; the others are adversarial: names that Wine's file system takes otherwise than the
// default device (trailing dots and blanks), refuses, folds, or cannot hold, and the host side
// dry-runs them with the profile of Wine (kWineProfile).
const char* const kCases[] = {"case-folder", "cp1252-names", "reinstall",
                              "refused-character", "trailing-dot-file", "trailing-blank-file",
                              "dotted-folder", "blank-folder", "case-pairs", "long-paths",
                              "file-folder"};
const size_t kDefaultDeviceCases = 3;
// The profile of Wine, below the source tree.
const char kWineProfile[] = "tests/win32/probe/wine-profile.txt";
// In each case's folder: the installers in the order they run, and what Wine found.
inline std::string InstallerName(size_t index) {
  return "install-" + std::to_string(index + 1) + ".exe";
}
const char kFoundFile[] = "found.txt";
// What the test program writes beside itself when it runs (not the installer's).
const char kProgramLog[] = "runs.log";

struct Found {
  std::string app;                // AppShortName (UTF-8)
  std::vector<long> exitCodes;    // per installation, in order
  int firstRuns = 0;              // starts of the installed program with "-silent"
  std::map<std::string, testsupport::Bytes> files;  // path below the parent, '\', UTF-8
};

inline std::string AsciiLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  }
  return s;
}

// Whether a path below the installation parent lies in the folder of application `app`, in any
// case (the test cases differ in the case of ASCII letters only).
inline bool InAppFolder(const std::string& app, const std::string& path) {
  size_t slash = path.find('\\');
  return slash != std::string::npos && AsciiLower(path.substr(0, slash)) == AsciiLower(app);
}

// The test program's own log in the application's folder.
inline bool IsProgramLog(const std::string& app, const std::string& path) {
  return InAppFolder(app, path) && path.substr(path.find('\\') + 1) == kProgramLog;
}

// Whether a path below the installation parent is one that the comparison covers.
inline bool Belongs(const std::string& app, const std::string& path) {
  return path == "setup.ini" || (InAppFolder(app, path) && !IsProgramLog(app, path));
}

inline std::string Describe(const Found& found) {
  std::string text = "app " + found.app + "\n";
  for (size_t i = 0; i < found.exitCodes.size(); ++i) {
    text += "install " + std::to_string(i + 1) + ": exit " + std::to_string(found.exitCodes[i]) +
            "\n";
  }
  text += "first runs: " + std::to_string(found.firstRuns) + "\n";
  for (const auto& file : found.files) {
    char crc[16];
    snprintf(crc, sizeof crc, "%08x", (unsigned)testsupport::Crc32(file.second));
    text += "file " + file.first + " " + std::to_string(file.second.size()) + " " + crc + "\n";
  }
  return text;
}

}  // namespace agreement

#endif
