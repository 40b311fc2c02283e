// The installer's start-up run on the PC with the installer's own code — the locator, then
// LoadSetupStrings — and, when it would end with -1 before any window, why: no archive at the
// located offset (with the cause named from the raw bytes), no setup.ini, a key missing or
// repeated, an empty or unusable AppShortName. `strings`, `check` and `dry-run` share it.
#ifndef POCKETSFX_TOOLS_STARTUP_DIAGNOSIS_H
#define POCKETSFX_TOOLS_STARTUP_DIAGNOSIS_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/rules/package_rules.h"

namespace pocketsfx {

struct StartupResult {
  bool reachesDialog = false;                // the setup strings load and AppShortName is usable
  bool isPe = false;                         // the file begins with "MZ": an installer
  bool located = false;                      // the locator gave a nonzero offset
  uint32_t archiveOffset = 0;                // the offset the start-up opens the archive at
  std::vector<std::string> locatorMessages;  // the message boxes the locator shows, in order
  bool archiveOpens = false;
  bool setupLoaded = false;    // LoadSetupStrings succeeded
  std::u16string strings[15];  // the setup strings, when they loaded
  bool setupExtracted = false;
  std::string setupBytes;         // setup.ini as the reader extracts it
  std::vector<Finding> findings;  // why the start-up fails, in the order it meets the causes
  std::string errorLine;          // "error: <Status> (<n>)" for a reader failure, else
                                  // "error: <what>"; empty when the start-up succeeds
};

// Runs the start-up on the host file `file`. `offset` < 0: as the device does it, the locator's
// offset for a file that begins with "MZ" (0 when the locator fails), 0 for any other file (a
// plain package, whose locator message is not collected); otherwise the archive is read at
// `offset` without the locator. Uses a private temporary folder for the copy of setup.ini.
StartupResult RunStartup(const std::string& file, int64_t offset);

// What the installer's locator gave for a file: the archive offset (0: no PE image found) and
// the texts of the message boxes it showed, in order.
struct LocatorRun {
  uint32_t offset = 0;
  std::vector<std::string> messages;
};
// Runs the locator on `file` as LocateCapturingMessages does.
LocatorRun RunLocator(const std::string& file);

// RunStartup(file, -1) for a caller that holds `file` open already as `bytes` and ran the
// locator on it (`located`): the same result, without opening the file or running the locator
// again.
StartupResult RunStartupLocated(const std::string& file, const FileBytes& bytes,
                                const LocatorRun& located);

// One error for each key that `counts` (of CountSetupKeys, in key order) gives as missing or
// repeated; `summary` receives "missing: A, B; repeated: C".
void KeyCountFindings(const int32_t* counts, std::vector<Finding>* findings, std::string* summary);

// Prints why the start-up fails on standard error, "<subject>: <problem>; <advice>" one per
// line, with the text hints of setup.ini when its keys did not read, and the error line last.
// Returns 1.
int PrintStartupFailure(const StartupResult& result);

// Calls FindArchiveOffset on `file` and returns the texts of the message boxes it shows (on the
// host without a device they go to standard error, which is captured meanwhile).
uint32_t LocateCapturingMessages(const std::string& file, std::vector<std::string>* messages);
// The locator's `messages` for one line of a report: each in single quotes, a repeated one once,
// joined by ", " ("" for none).
std::string QuotedMessages(const std::vector<std::string>& messages);

}  // namespace pocketsfx

#endif
