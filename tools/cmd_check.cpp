// check: reads an installer or a plain package ZIP as the device reads it and lists every problem
// an author can act on, one line each, after a short summary.
//
//   pocketsfx check [--profile FILE] [--codepage N] [--card NAME]... [--stub FILE] [--json] FILE
//
// The device is the one of the profile FILE (its code page, its cards, its folders, its name
// rules), else the
// default device that pocketsfx ships, with one card "Storage Card" to fit paths below; --codepage
// and --card override the profile's.
//
// The summary names the program in front of the package: a stub pocketsfx knows (the device
// stub or the desktop build it ships, or the one given with --stub), or an unknown program, which
// is a warning: the check reads the package as pocketsfx's stub does, and says nothing of what
// that program does. The desktop build is a warning too: no handheld runs it.
//
// Standard output: the summary, the problems ("error [rule] subject: what; what to do", or
// "warning ..."), and last "<n> errors, <m> warnings"; with --json the same report as one JSON
// document instead (check_json.h). Exit status 1 when there is an error, 0 when there are only
// warnings; 2 for a usage error. When the archive does not open, the last line on standard error
// is "error: <Status> (<n>)" as well.
#include <cstdio>

#include "tools/check_json.h"
#include "tools/rules/check.h"
#include "tools/commands.h"
#include "tools/device_profile.h"

namespace pocketsfx {

int CmdCheck(const Args& args) {
  CheckOptions options;
  bool codePageGiven = false, cardGiven = false, stubGiven = false, json = false;
  bool profileGiven = false;
  std::string profilePath;
  Args rest = ParseOptions(args, [&](const std::string& a, size_t* i) {
    if (a == "--codepage") {
      GivenOnce(a, &codePageGiven);
      options.codePage = ParseCodePage(OptionValue(args, i));
    } else if (a == "--card") {
      const std::string& value = OptionValue(args, i);
      if (value.find_first_of("/\\") != std::string::npos) {
        throw UsageError{"--card needs a folder name, not '" + value + "'"};
      }
      if (!cardGiven) options.cards.clear();
      cardGiven = true;
      options.cards.push_back(value);
    } else if (a == "--profile") {
      GivenOnce(a, &profileGiven);
      profilePath = OptionValue(args, i, "a file");
    } else if (a == "--stub") {
      GivenOnce(a, &stubGiven);
      options.stub = OptionValue(args, i, "a file");
    } else if (a == "--json") {
      GivenOnce(a, &json);
    } else {
      return false;
    }
    return true;
  });
  if (rest.size() != 1) throw UsageError{"expected one FILE"};
  device::Profile profile;
  std::string profileError;
  if (!LoadDeviceProfile(profilePath, &profile, &profileError)) {
    fprintf(stderr, "error: %s\n", profileError.c_str());
    return 1;
  }
  options.names = device::NameRulesOf(profile);
  if (!codePageGiven) {
    device::Settings settings;
    if (!device::ApplyProfile(profile, &settings, &profileError)) {
      fprintf(stderr, "error: %s\n", profileError.c_str());
      return 1;
    }
    options.codePage = settings.codePage;
  }
  options.programFolder = device::DeviceFolderOf(profile.programFiles);
  options.programsFolder = device::DeviceFolderOf(profile.programs);
  if (profileGiven && !cardGiven) {
    options.cards.clear();
    for (const device::ProfileCard& card : profile.cards) options.cards.push_back(card.name);
  }
  std::vector<KnownStub> stubs;
  std::string stubError;
  if (!KnownStubs(options.stub, &stubs, &stubError)) {
    fprintf(stderr, "error: %s\n", stubError.c_str());
    return 1;
  }

  CheckReport report = CheckPackageFile(rest[0], options);
  int errors = CountErrors(report.findings);
  int warnings = (int)report.findings.size() - errors;
  if (json) {
    fputs(CheckReportJson(report).c_str(), stdout);
  } else {
    for (const std::string& line : SummaryLines(report.summary)) printf("%s\n", line.c_str());
    for (const Finding& f : report.findings) printf("%s\n", FormatFinding(f).c_str());
    printf("%d error%s, %d warning%s\n", errors, errors == 1 ? "" : "s", warnings,
           warnings == 1 ? "" : "s");
  }
  fflush(stdout);
  if (!report.readerErrorLine.empty()) fprintf(stderr, "%s\n", report.readerErrorLine.c_str());
  return errors > 0 ? 1 : 0;
}

}  // namespace pocketsfx
