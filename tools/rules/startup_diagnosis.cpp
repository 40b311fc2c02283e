/*
 * Replays the installer's start-up on the host for one file and records the first step that fails,
 * as findings plus one closing error line. RunStartup settles the archive offset, opens the
 * archive and loads the strings through the installer's own functions, filling a StartupResult
 * that PrintStartupFailure later prints. When the load fails on an archive that opened,
 * ExplainSetupFailure repeats the reading of setup.ini step by step to name the cause. The run
 * changes process-wide state for a while (stderr, the temporary folder setting, SetupStrings), so
 * two runs must not overlap.
 */
#include "tools/rules/startup_diagnosis.h"

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "installer/extractor.h"
#include "installer/locator.h"
#include "installer/setup_file.h"
#include "installer/setup_strings.h"
#include "platform/platform.h"
#include "tools/support/files.h"
#include "tools/support/text.h"
#include "tools/support/zip_status.h"
#include "ziparchive/ziparchive.h"

namespace pocketsfx {

namespace {

// Must stay in lower case: NearMisses compares it with names already lowered, and the extraction
// looks up exactly this name.
const char kSetupEntry[] = "setup.ini";
// The caption of the locator's message boxes, which the host prints as "Setup: <text>".
const char kLocatorPrefix[] = "Setup: ";

// Entries whose last component is setup.ini in another case or in a folder.
std::vector<std::string> NearMisses(ZipArchive* archive) {
  // Both slash kinds separate folders here, so "Data\Setup.INI" is cut to "Setup.INI" and matches,
  // while "mysetup.ini" does not. The exact root name is left out because it is no near miss.
  std::vector<std::string> found;
  for (const std::string& entry : EntryNames(archive)) {
    size_t slash = entry.find_last_of("/\\");
    std::string last = slash == std::string::npos ? entry : entry.substr(slash + 1);
    if (LowerAscii(last) == kSetupEntry && entry != kSetupEntry) found.push_back(entry);
  }
  return found;
}

// Why the strings did not load, once the archive opened: the reader's own walk decides.
void ExplainSetupFailure(ZipArchive* archive, const std::string& scratch, StartupResult* r) {
  // The tests run from the outermost cause inwards: entry absent, entry not extractable, file
  // unreadable, memory short, then the content. Each branch sets errorLine and returns, so one
  // cause gives the verdict.
  std::string copy = scratch + "/setup.ini";
  int status = ZIP_ExtractFile(archive, kSetupEntry, copy.c_str());
  if (status == NotFound) {
    // Misplaced entries are reported ahead of "setup-missing", so the likely cause is read before
    // the general statement.
    for (const std::string& entry : NearMisses(archive)) {
      r->findings.push_back(
          ErrorFinding("setup-place", entry,
                       "found '" + entry +
                           "', but the installer reads only the entry "
                           "named exactly 'setup.ini' at the archive's root",
                       "put setup.ini at the root of the archive, named in lower case"));
    }
    r->findings.push_back(
        ErrorFinding("setup-missing", kSetupEntry, "missing from the archive",
                     "add setup.ini at the archive's root (pocketsfx template writes "
                     "one)"));
    r->errorLine = "error: setup.ini is missing from the archive";
    return;
  }
  if (status != Ok) {
    r->findings.push_back(ErrorFinding(
        "data", kSetupEntry, std::string("does not extract (") + ZipStatusName(status) + ")",
        "pack it again"));
    r->errorLine = ZipStatusLine(status);
    return;
  }
  // The bytes are taken before either unlink below removes the copy; PrintStartupFailure runs the
  // text rules on them.
  r->setupExtracted = ReadWholeFile(copy, &r->setupBytes);
  std::u16string wide = ToWide(copy);
  int32_t counts[SetupStringCount];
  SetupFileStatus read =
      CountSetupKeys((const WCHAR*)wide.c_str(), SetupKeyList, SetupStringCount, counts);
  // After SetupFileOk the copy stays, because ReadSetupFile opens it again by the same path; that
  // branch unlinks it when done.
  if (read != SetupFileOk) unlink(copy.c_str());
  if (read == SetupFileUnreadable) {
    r->findings.push_back(ErrorFinding("setup-empty", kSetupEntry,
                                       "the file is empty or cannot be read",
                                       "give it a [Strings] section with all fifteen keys"));
    r->errorLine = "error: setup.ini is empty or cannot be read";
    return;
  }
  if (read == SetupFileOutOfMemory) {
    r->errorLine = "error: not enough memory to read setup.ini";
    return;
  }
  if (read == SetupFileOk) {
    // Every key once: the load refuses an AppShortName that cannot be a file name.
    char slots[SetupStringCount][SetupSlotSize];
    std::u16string name;
    // The && order matters: the slots are filled first, then FromUtf8 fills name, and only then is
    // name tested. &slots[0][0] passes the table as one block of SetupStringCount rows of
    // SetupSlotSize bytes.
    if (ReadSetupFile((const WCHAR*)wide.c_str(), SetupKeyList, SetupStringCount, &slots[0][0]) ==
            SetupFileOk &&
        FromUtf8(slots[SetupStringId::AppShortName], &name) &&
        !IsUsableShortName((const WCHAR*)name.c_str())) {
      r->findings.push_back(ErrorFinding(
          "short-name", "setup.ini: AppShortName",
          name.empty() ? "AppShortName is empty"
                       : "'" + Utf8(name) +
                             "' holds a character a file name cannot hold (\\ / : "
                             "* ? \" < > | or a control character)",
          "give the application's folder name, which also names its .exe, its shortcut and its "
          "registry key"));
      r->errorLine = "error: AppShortName is not usable as a file name";
    } else {
      r->errorLine = "error: setup.ini reads correctly on its own, but its temporary copy in " +
                     scratch + " could not be written or read";
    }
    unlink(copy.c_str());
    return;
  }
  // Whatever status is left is explained by the counts the reader's walk filled in.
  std::string summary;
  KeyCountFindings(counts, &r->findings, &summary);
  r->errorLine = "error: setup.ini does not give every key exactly once (" + summary + ")";
}

}  // namespace

// `counts` must hold SetupStringCount values in the order of SetupKeyName. Findings are appended,
// but the summary is replaced. A key counted once adds nothing; with AppShortName at 0 and a key K
// at 2 the summary reads "missing: AppShortName; repeated: K".
void KeyCountFindings(const int32_t* counts, std::vector<Finding>* findings, std::string* summary) {
  std::string missing, repeated;
  for (int32_t i = 0; i < SetupStringCount; ++i) {
    std::string key = SetupKeyName(i);
    if (counts[i] == 0) {
      findings->push_back(ErrorFinding("setup-keys", "setup.ini: " + key,
                                       "the key is missing from the [Strings] section",
                                       "add the line " + key + "=<text>"));
      missing += (missing.empty() ? "" : ", ") + key;
    } else if (counts[i] > 1) {
      findings->push_back(ErrorFinding("setup-keys", "setup.ini: " + key,
                                       "the key occurs " + std::to_string(counts[i]) +
                                           " times in the [Strings] section; it must occur "
                                           "exactly once",
                                       "keep one line " + key + "=<text>"));
      repeated += (repeated.empty() ? "" : ", ") + key;
    }
  }
  summary->clear();
  if (!missing.empty()) *summary += "missing: " + missing;
  if (!repeated.empty())
    *summary += (summary->empty() ? "" : "; ") + std::string("repeated: ") + repeated;
}

// Swaps file descriptor 2 itself, so text is caught however the locator writes it to stderr;
// output of other threads in that span would be caught too. If the memory file or the duplicate
// cannot be made, the locator still runs, its text goes to the real stderr and `messages` stays as
// it was.
uint32_t LocateCapturingMessages(const std::string& file, std::vector<std::string>* messages) {
  std::u16string wide = ToWide(file);
  // Text buffered earlier must leave before the swap, or it would be taken for the locator's. The
  // second flush, after the call, pushes the locator's text into the capture before stderr is
  // restored.
  fflush(stderr);
  int capture = memfd_create("pocketsfx-locator", MFD_CLOEXEC);
  int saved = capture >= 0 ? dup(STDERR_FILENO) : -1;
  if (saved >= 0) dup2(capture, STDERR_FILENO);
  DWORD offset = FindArchiveOffset((const WCHAR*)wide.c_str());
  fflush(stderr);
  if (saved >= 0) {
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    char buffer[4096];
    ssize_t n;
    off_t position = 0;
    // Reads from an explicit position because the duplicated descriptor shares its file offset
    // with `capture`: after the writes that offset stands at the end, and a plain read would
    // return nothing.
    while ((n = pread(capture, buffer, sizeof buffer, position)) > 0) {
      text.append(buffer, (size_t)n);
      position += n;
    }
    size_t p = 0;
    // "Setup: abc" becomes "abc"; a line without the prefix, such as a later line of one message,
    // is kept whole. A last line without a newline ends at text.size(), and p = e + 1 then stops
    // the loop.
    while (p < text.size()) {
      size_t e = text.find('\n', p);
      if (e == std::string::npos) e = text.size();
      std::string line = text.substr(p, e - p);
      if (line.compare(0, sizeof kLocatorPrefix - 1, kLocatorPrefix) == 0) {
        line = line.substr(sizeof kLocatorPrefix - 1);
      }
      if (!line.empty()) messages->push_back(line);
      p = e + 1;
    }
  }
  if (capture >= 0) close(capture);
  return offset;
}

// The search includes the quotes, so "a" is not taken for a repeat of "ab". The messages a, b, a
// give "'a', 'b'", and an empty list gives an empty string.
std::string QuotedMessages(const std::vector<std::string>& messages) {
  std::string shown;
  for (const std::string& m : messages) {
    if (shown.find("'" + m + "'") == std::string::npos) {
      shown += (shown.empty() ? "'" : ", '") + m + "'";
    }
  }
  return shown;
}

// An `offset` of zero or more is used as given and the locator is skipped; a negative one asks the
// locator, but only for a file that starts as a PE. Every early return leaves errorLine set and
// reachesDialog untouched.
StartupResult RunStartup(const std::string& file, int64_t offset) {
  StartupResult r;
  FileBytes bytes;
  if (!bytes.Open(file)) {
    r.findings.push_back(ErrorFinding("open", file, "the file cannot be read", "check its path"));
    r.errorLine = ZipStatusLine(FileError);
    return r;
  }
  r.isPe = bytes.StartsWithMz();
  if (offset >= 0) {
    r.archiveOffset = (uint32_t)offset;
  } else if (r.isPe) {
    r.archiveOffset = LocateCapturingMessages(file, &r.locatorMessages);
    r.located = r.archiveOffset != 0;
    // The open below takes the offset as int32_t, so a located offset of 3 GiB (3221225472) would
    // arrive there as -1073741824. It is stopped here instead.
    if (r.archiveOffset > kReaderMaxPosition) {
      r.findings.push_back(ErrorFinding("too-large", "installer",
                                        "the PE headers place the archive beyond 2 GiB (byte " +
                                            std::to_string(r.archiveOffset) + ")",
                                        "use the pocketsfx stub"));
      r.errorLine = "error: the archive offset lies beyond 2 GiB";
      return r;
    }
  }

  ZipArchive* archive = nullptr;
  int status = ZIP_OpenArchiveSfx(file.c_str(), (int32_t)r.archiveOffset, &archive);
  if (status != Ok) {
    // When the locator failed, the archive is read at 0: the file is no installer then.
    bool installer = r.isPe && (offset >= 0 || r.located);
    r.findings.push_back(ExplainOpenFailure(bytes, r.archiveOffset, installer, status));
    r.errorLine = ZipStatusLine(status);
    return r;
  }
  r.archiveOpens = true;

  // A private temporary folder, so that the copy of setup.ini never meets (and never overwrites
  // or deletes) a file of the same name in the shared one.
  TemporaryFolder scratch("startup");
  // From here on the archive is open, so each return has to close it first.
  if (scratch.path().empty()) {
    ZIP_CloseArchive(&archive);
    r.errorLine = "error: cannot create a scratch folder for the temporary copy of setup.ini";
    return r;
  }
  {
    // The setting lives only for this block, around the load, while the scratch folder outlives it
    // and also takes the copies made below.
    TemporaryFolderSetting setting(scratch.path());
    if (!setting.ok()) {
      ZIP_CloseArchive(&archive);
      r.errorLine = "error: cannot set the temporary folder";
      return r;
    }
    std::u16string wide = ToWide(file);
    // Cleared before the load so that strings of an earlier run cannot pass for this one's, and
    // again afterwards; the copy into r.strings must therefore happen in between.
    SetupStrings::Reset();
    r.setupLoaded = LoadSetupStrings((const WCHAR*)wide.c_str(), r.archiveOffset) != FALSE;
    if (r.setupLoaded) {
      for (int32_t i = 0; i < SetupStringCount; ++i) {
        for (const WCHAR* p = SetupStrings::Get(i); *p != 0; ++p) r.strings[i] += (char16_t)*p;
      }
    }
    SetupStrings::Reset();
  }

  // The handle opened above serves the explanation and the copy of setup.ini (the installer's
  // load opened one of its own).
  if (!r.setupLoaded) {
    // The + 1 counts the closing NUL. This comes before the look at setup.ini because a path too
    // long for the installer fails the load whatever the archive holds, although the open above
    // accepted it.
    if (file.size() + 1 > (size_t)kNarrowPathBytes) {
      r.findings.push_back(
          ErrorFinding("path-length", file,
                       "the path is " + std::to_string(file.size()) +
                           " bytes long; the installer hands the archive reader paths "
                           "of at most 259 bytes",
                       "use a shorter path"));
      r.errorLine = "error: the path of the installer is too long";
    } else {
      ExplainSetupFailure(archive, scratch.path(), &r);
    }
  } else {
    std::string copy = scratch.path() + "/setup.ini";
    // A failure here only leaves the bytes out of the result; the strings are already loaded, so
    // the start-up still counts as reaching the dialog.
    if (ZIP_ExtractFile(archive, kSetupEntry, copy.c_str()) == Ok) {
      r.setupExtracted = ReadWholeFile(copy, &r.setupBytes);
    }
    r.reachesDialog = true;
  }
  ZIP_CloseArchive(&archive);
  return r;
}

// Prints to stderr from detail to verdict: locator messages, text hints, findings, then the error
// line. The return value is 1 in every case, so a caller can pass it on as a failing exit status.
int PrintStartupFailure(const StartupResult& result) {
  std::vector<Finding> hints;
  if (result.setupExtracted && !result.setupLoaded) CheckSetupText(result.setupBytes, &hints);
  auto print = [](const Finding& f) {
    fprintf(stderr, "%s: %s%s%s\n", f.subject.c_str(), f.problem.c_str(),
            f.advice.empty() ? "" : "; ", f.advice.c_str());
  };
  std::vector<std::string> shown;
  for (const std::string& message : result.locatorMessages) {
    // A message the locator showed more than once is printed once, in the order of first
    // appearance.
    if (std::find(shown.begin(), shown.end(), message) != shown.end()) continue;
    shown.push_back(message);
    fprintf(stderr, "installer: at start-up the locator shows '%s'%s\n", message.c_str(),
            result.located ? "" : "; the archive is then read at byte 0");
  }
  for (const Finding& f : hints) print(f);
  for (const Finding& f : result.findings) print(f);
  fprintf(stderr, "%s\n",
          result.errorLine.empty() ? "error: start-up failed on the device, although the package "
                                     "reads on the PC"
                                   : result.errorLine.c_str());
  return 1;
}

}  // namespace pocketsfx
