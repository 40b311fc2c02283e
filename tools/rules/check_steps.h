// What the steps of one check share (the steps themselves are declared in check_entries.h,
// check_application.h and check_signature.h, and taken in order by CheckPackageBytes). Each
// step adds its findings at the end of the report (the data test and the end record insert
// theirs where their entry's, or the directory's, findings stand), so the order of the report is
// the order of the steps. Internal to tools/rules/: check.h is the interface.
#ifndef POCKETSFX_TOOLS_RULES_CHECK_STEPS_H
#define POCKETSFX_TOOLS_RULES_CHECK_STEPS_H

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/rules/check_report.h"
#include "tools/rules/startup_diagnosis.h"
#include "ziparchive/ziparchive.h"

namespace pocketsfx {

// What the steps of one check share: the file and the start-up's result, the report being
// built, and what each step learns for the ones after it.
struct PackageCheck {
  PackageCheck(const std::string& path, const CheckOptions& options)
      : path(path), options(options), cp(options.codePage) {}
  const std::string& path;
  const CheckOptions& options;
  const unsigned cp;  // the device's code page
  FileBytes bytes;
  StartupResult start;
  CheckReport report;

  // The names step: the entries as the reader enumerates them and as the directory stores them.
  ZipArchive* archive = nullptr;  // open from the names step to the data step
  std::vector<std::string> names;
  std::vector<RawEntry> raw;
  size_t endRecordAt = 0;  // where the end record's finding goes
  uint64_t packed = 0, installed = 0;
  std::set<std::string> unreadable;  // entries already reported as unreadable
  std::unordered_map<std::string, int> exact;  // entries of each name as the device reads it

  // The folders the entries are placed below, in the device's code page: its program-files
  // folder (\Program Files), and \<card>\Program Files for each card.
  std::u16string programFolder16, programsFolder16;
  std::string programFolder, programFolderShown;
  std::vector<std::u16string> cardNames;
  std::vector<std::string> cardRoots;

  // The lengths step: the file entries, and the ones whose data is tested.
  int files = 0, folders = 0;
  std::vector<std::string> fileNames;
  std::vector<std::u16string> fileKeys;  // each of fileNames as the device compares names
  size_t longest = 0;
  std::string longestName;
  std::vector<std::string> tested;
  std::vector<size_t> testedAt;  // where in the findings a failure of each goes

  // The locations step: the application folder on each place the dialog offers.
  std::vector<std::u16string> locations;
};

// Text helpers the steps share (check_steps.cpp).
std::u16string Decoded(const std::string& bytes, unsigned codePage);
std::string Narrow(const std::u16string& text, unsigned codePage, bool* ok);
// An entry name (or another subject read from the package) as the report shows it, in UTF-8:
// as it stands when it is UTF-8 already (as the author's own tools show it; the code-page rules
// say how the device reads such a name), else read in the device's code page.
std::string Shown(const std::string& bytes, unsigned codePage);
// "bytes FROM to FROM+SIZE".
std::string Range(uint64_t from, uint64_t size);

}  // namespace pocketsfx

#endif
