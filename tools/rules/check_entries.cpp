// The steps of check that read the entries: the stored directory's rules (NUL bytes, methods,
// duplicates, case), each name as the installer takes it and places it, the data test, the end
// record's counts, and the layout of files and folders.
#include <algorithm>
#include <system_error>
#include <thread>

#include "installer/extractor.h"
#include "installer/setup_strings.h"
#include "platform/host/codepage.h"
#include "platform/host/device.h"
#include "platform/platform.h"
#include "tools/support/text.h"
#include "tools/support/zip_status.h"
#include "tools/rules/check_entries.h"
#include "ziparchive/zip_tool.h"

namespace pocketsfx {

namespace {

// The device's folders as a fresh Windows Mobile device names them (the installer falls back to
// the same texts when the shell cannot report them).
const char16_t* const kProgramFolder = device::kProgramFilesFolder;
const char16_t* const kProgramsFolder = device::kProgramsFolder;
// The name the installer gives its setup.ini in the installation folder.
const char16_t kSetupEntryName[] = u"setup.ini";
// The data test runs in at most this many threads, each given at least this many bytes of
// compressed data (a thread costs an open of the archive, a read of its whole directory).
const unsigned kMaxTestThreads = 8;
const uint64_t kTestBytesPerThread = 8u << 20;
// A status the test never gives: the entry is still to be tested.
const int kNotTested = 1;

// A character for a message: "character U+002A '*'", or "control character 0x07" for one that
// cannot be shown, "unpaired surrogate 0xD800" for half a pair.
std::string CharacterShown(char16_t c) {
  char text[40];
  if (c >= 0xD800 && c <= 0xDFFF) {
    snprintf(text, sizeof text, "unpaired surrogate 0x%04X", (unsigned)c);
  } else if (c < 0x20) {
    snprintf(text, sizeof text, "control character 0x%02X", (unsigned)c);
  } else {
    snprintf(text, sizeof text, "character U+%04X '%s'", (unsigned)c,
             Utf8(std::u16string(1, c)).c_str());
  }
  return text;
}

// The folders a file entry needs, each as the device compares names: "A/", "A/B/" for "A/B/c".
std::vector<std::u16string> FolderKeys(const std::u16string& key) {
  std::vector<std::u16string> folders;
  for (size_t slash = key.find(u'/'); slash != std::u16string::npos;
       slash = key.find(u'/', slash + 1)) {
    folders.push_back(key.substr(0, slash + 1));
  }
  return folders;
}

// The layout rules of the file entries `files` (names as stored; `keys` holds each as the device
// compares names, device::NameKey of its decoded text): a name that is a file and also
// the folder of another file, in either order, as the device compares names; and, for an
// application folder `shortName` (empty when unknown), the installer's own setup.ini, which it
// moves to <shortName>/setup.ini after the extraction: a folder there is an error, a file a
// warning (the move replaces it).
void CheckLayout(const std::vector<std::string>& files, const std::vector<std::u16string>& keys,
                 unsigned cp, const std::u16string& shortName, const device::NameRules& rules,
                 std::vector<Finding>* findings) {
  std::unordered_map<std::u16string, std::string> folderOf;  // folder key -> first file in it
  for (size_t i = 0; i < files.size(); ++i) {
    for (const std::u16string& folder : FolderKeys(keys[i])) folderOf.emplace(folder, files[i]);
  }
  for (size_t i = 0; i < files.size(); ++i) {
    auto folder = folderOf.find(keys[i] + u"/");
    if (folder == folderOf.end()) continue;
    findings->push_back(ErrorFinding(
        "file-folder", files[i],
        "the entry is a file, and the folder of '" + Shown(folder->second, cp) +
            "': the device cannot hold both, and the installation stops with -616",
        "rename the file or the folder"));
  }
  if (shortName.empty()) return;
  const std::u16string installed = shortName + u"/" + kSetupEntryName;
  const std::u16string installedKey = device::NameKey(installed, rules);
  auto folder = folderOf.find(installedKey + u"/");
  if (folder != folderOf.end()) {
    findings->push_back(ErrorFinding(
        "file-folder", folder->second,
        "the entry needs a folder " + Utf8(installed) +
            ", where the installer moves setup.ini after the extraction: that step fails",
        "rename the folder"));
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (keys[i] != installedKey) continue;
    findings->push_back(WarningFinding(
        "setup-replaced", files[i],
        "after the extraction the installer moves the package's own setup.ini here, replacing "
        "this file",
        "rename it, or leave it out"));
  }
}

// The error for an entry whose stored name the device cuts at a NUL byte: where the cut falls,
// what the device calls the entry, and what that does to the installation. `raw` is the whole
// directory, to name an entry whose name the cut one takes.
Finding NameNulFinding(const RawEntry& e, const std::vector<RawEntry>& raw, unsigned cp,
                       const device::NameRules& rules) {
  const std::string& read = e.readName;
  std::string becomes;
  if (read.empty()) {
    becomes = "an empty name, which the installer cannot place";
  } else if (read.back() == '/') {
    becomes = "the folder '" + Shown(read, cp) + "': " +
              (e.IsDirectory() ? std::string("the folder is made")
                               : std::string("the file's data is never written"));
  } else if (e.IsDirectory()) {
    becomes = "'" + Shown(read, cp) +
              "' without its slash, a folder whose name the installer takes for a file: the "
              "installation stops with -616";
  } else {
    becomes = "'" + Shown(read, cp) + "'";
    const std::u16string key = device::NameKey(Decoded(read, cp), rules);
    for (const RawEntry& other : raw) {
      if (&other == &e || device::NameKey(Decoded(other.readName, cp), rules) != key) continue;
      becomes += ", the name of the entry '" + StoredNameShown(other.name) +
                 "': on the device one of them replaces the other";
      break;
    }
  }
  return ErrorFinding("name-nul", StoredNameShown(e.name),
                      "the stored name holds a NUL byte at byte " + std::to_string(read.size()) +
                          " of " + std::to_string(e.name.size()) +
                          ": the device reads the name only up to it, as " + becomes,
                      "rename the entry without NUL bytes (pocketsfx pack never writes one)");
}

// The data test of the file entries `names`, each one that a lookup finds (ZipTestEntry: the
// reader decompresses it into no output and compares its CRC-32), statuses in the order given.
// The entries are tested in the order their data lies in the file, so that the archive is read
// front to back once; a large package is cut into runs of about equal compressed size, each
// tested in a thread of its own with an archive handle of its own (handles share nothing, and a
// check opens no device). The runs a thread could not take (no thread, or its archive did not
// open) are tested with `archive` afterwards.
std::vector<int> TestEntries(ZipArchive* archive, const std::string& path, uint32_t offset,
                             const std::vector<std::string>& names,
                             const std::vector<RawEntry>& raw) {
  // The later entry of a name, as a lookup finds it.
  std::unordered_map<std::string, const RawEntry*> byName;
  for (const RawEntry& e : raw) byName[e.readName] = &e;
  std::vector<size_t> order(names.size());
  std::vector<uint64_t> bytes(names.size(), 0), start(names.size(), 0);
  uint64_t total = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    order[i] = i;
    auto found = byName.find(names[i]);
    if (found == byName.end()) continue;
    start[i] = found->second->localHeaderOffset;
    bytes[i] = found->second->compressedSize;
    total += bytes[i];
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return start[a] < start[b]; });

  std::vector<int> statuses(names.size(), kNotTested);
  auto testRun = [&](ZipArchive* handle, size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) {
      statuses[order[k]] = ZipTestEntry(handle, names[order[k]].c_str());
    }
  };
  unsigned hardware = std::thread::hardware_concurrency();
  uint64_t wanted = total / kTestBytesPerThread;
  unsigned threads = (unsigned)std::min<uint64_t>(
      {wanted, hardware > 0 ? hardware : 1, kMaxTestThreads, names.size()});
  if (threads <= 1) {
    testRun(archive, 0, order.size());
    return statuses;
  }
  std::vector<std::thread> workers;
  size_t from = 0;
  uint64_t done = 0;
  for (unsigned t = 0; t < threads && from < order.size(); ++t) {
    size_t to = from;
    uint64_t share = total * (t + 1) / threads;
    while (to < order.size() && (done < share || to == from)) done += bytes[order[to++]];
    if (t + 1 == threads) to = order.size();
    try {
      workers.emplace_back([&, from, to] {
        ZipArchive* own = nullptr;
        if (ZIP_OpenArchiveSfx(path.c_str(), (int32_t)offset, &own) != Ok) return;
        testRun(own, from, to);
        ZIP_CloseArchive(&own);
      });
    } catch (const std::system_error&) {
      // No thread: the run is tested below.
    }
    from = to;
  }
  for (std::thread& worker : workers) worker.join();
  for (size_t k = 0; k < order.size(); ++k) {
    if (statuses[order[k]] == kNotTested) testRun(archive, k, k + 1);
  }
  return statuses;
}

}  // namespace

void CheckStoredEntries(PackageCheck& c) {
  std::vector<Finding>& findings = c.report.findings;
  const StartupResult& start = c.start;
  const CheckOptions& options = c.options;
  const unsigned cp = c.cp;
  std::vector<RawEntry>& raw = c.raw;
  std::set<std::string>& unreadable = c.unreadable;
  std::unordered_map<std::string, int>& exact = c.exact;
  ZIP_OpenArchiveSfx(c.path.c_str(), (int32_t)start.archiveOffset, &c.archive);
  c.names = EntryNames(c.archive);
  ReadCentralDirectory(c.bytes, start.archiveOffset, &raw);
  c.endRecordAt = findings.size();

  for (const Finding& f : start.findings) {
    if (f.rule == "data") unreadable.insert(f.subject);
  }
  std::set<std::string> byMethod;  // entries refused for their method or encryption
  std::unordered_map<std::u16string, std::string> folded;
  // Every name as the device reads it: cut at its first NUL (the reader's own function).
  for (const RawEntry& e : raw) {
    if (e.IsCut()) findings.push_back(NameNulFinding(e, raw, cp, options.names));
    if (e.IsDirectory()) continue;
    c.packed += e.compressedSize;
    c.installed += e.uncompressedSize;
    size_t before = findings.size();
    CheckRawEntry(e, cp, &findings);
    for (size_t i = before; i < findings.size(); ++i) {
      if (findings[i].severity == Finding::kError) {
        unreadable.insert(e.readName);
        byMethod.insert(e.readName);
      }
    }
    if (++exact[e.readName] == 2) {
      findings.push_back(ErrorFinding("duplicate", e.readName,
                                      "the archive holds two entries of this name as the device "
                                      "reads it; the installer extracts the later one twice and "
                                      "never the first",
                                      "keep one"));
    }
    auto seen = folded.emplace(device::NameKey(Decoded(e.readName, cp), options.names), e.readName);
    if (!seen.second && seen.first->second != e.readName) {
      findings.push_back(WarningFinding(
          "case", e.readName,
          "differs from '" + Shown(seen.first->second, cp) +
              "' only in case: on the device both land on one file",
          "rename one of them"));
    }
  }

  // An entry that cannot be read by its method needs no second line saying it does not extract.
  findings.erase(std::remove_if(findings.begin(), findings.end(),
                                [&](const Finding& f) {
                                  return f.rule == "data" && byMethod.count(f.subject) > 0;
                                }),
                 findings.end());
}

void ComposePlacementFolders(PackageCheck& c) {
  std::u16string& programFolder16 = c.programFolder16;
  std::u16string& programsFolder16 = c.programsFolder16;
  std::string& programFolder = c.programFolder;
  std::vector<std::u16string>& cardNames = c.cardNames;
  std::vector<std::string>& cardRoots = c.cardRoots;
  bool ok = false;
  FromUtf8(c.options.programFolder, &programFolder16);
  FromUtf8(c.options.programsFolder, &programsFolder16);
  if (programFolder16.empty()) programFolder16 = kProgramFolder;  // the installer's fallback
  if (programsFolder16.empty()) programsFolder16 = kProgramsFolder;
  programFolder = Narrow(programFolder16, c.cp, &ok);
  c.programFolderShown = Utf8(programFolder16);
  for (const std::string& card : c.options.cards) {
    std::u16string card16;
    FromUtf8(card, &card16);
    cardNames.push_back(card16);
    cardRoots.push_back(Narrow(u"\\" + card16 + programFolder16, c.cp, &ok));
  }
}

void CheckEntryNames(PackageCheck& c) {
  std::vector<Finding>& findings = c.report.findings;
  const CheckOptions& options = c.options;
  const unsigned cp = c.cp;
  const std::string& programFolder = c.programFolder;
  const std::string& programFolderShown = c.programFolderShown;
  const std::vector<std::string>& cardRoots = c.cardRoots;
  std::vector<std::string>& fileNames = c.fileNames;
  std::vector<std::u16string>& fileKeys = c.fileKeys;
  size_t& longest = c.longest;
  std::string& longestName = c.longestName;
  std::set<std::string>& unreadable = c.unreadable;
  std::unordered_map<std::string, int>& exact = c.exact;
  std::vector<std::string>& tested = c.tested;
  std::vector<size_t>& testedAt = c.testedAt;
  for (const std::string& name : c.names) {
    if (!name.empty() && name.back() == '/') {
      ++c.folders;
      continue;
    }
    ++c.files;
    fileNames.push_back(name);
    fileKeys.push_back(device::NameKey(Decoded(name, cp), options.names));
    // The extraction driver enumerates names into a buffer of kNarrowPathBytes.
    if (name.size() + 1 > (size_t)kNarrowPathBytes) {
      findings.push_back(
          ErrorFinding("name-length", name,
                       "the name is " + std::to_string(name.size()) +
                           " bytes; the installer takes names of at most 259 bytes and "
                           "stops with -616",
                       "shorten the path"));
      continue;
    }
    if (!IsSafeEntryNameIn(cp, name.c_str())) {
      findings.push_back(
          ErrorFinding("unsafe", name,
                       "the installer refuses this name with -616 (it is absolute, holds a "
                       "backslash, a colon, or an empty, '.' or '..' component)",
                       "rename it to a plain path below the application folder"));
      continue;
    }
    std::u16string decoded;
    bool defined = codepage::Decode(cp, name.data(), name.size(), &decoded);
    size_t refused = 0;
    if (device::FindRefusedNameUnit(decoded, &refused, options.names)) {
      char16_t c = decoded[refused];
      findings.push_back(ErrorFinding(
          "name-character", name,
          "the device refuses the " + CharacterShown(c) + " in a file or folder name" +
              (c == u'?' && !defined ? " (bytes that code page " + std::to_string(cp) +
                                           " does not define read as '?')"
                                     : std::string()) +
              ": the installation stops with -616",
          "rename it without control characters and without < > \" | ? *"));
      continue;
    }
    std::u16string tooLong;
    if (device::FindNameTooLongForHost(decoded, &tooLong)) {
      findings.push_back(WarningFinding(
          "dry-run-name-length", name,
          "the name '" + Utf8(tooLong) + "' is " + std::to_string(Utf8(tooLong).size()) +
              " bytes in UTF-8: a device takes it, but the simulated device of dry-run holds "
              "names of at most " +
              std::to_string(device::kMaxHostNameBytes) +
              " bytes (the PC's file system), so a dry run stops with -616",
          "a shorter name dry-runs too"));
    }
    if (name.size() > longest) {
      longest = name.size();
      longestName = name;
    }
    char destination[kNarrowPathBytes];
    if (!ComposeEntryDestination(programFolder.c_str(), name.c_str(), destination)) {
      findings.push_back(
          ErrorFinding("path-length", name,
                       "below " + programFolderShown + "\\ the path is longer than the installer's "
                       "259 bytes: it stops with -616",
                       "shorten the path"));
      continue;
    }
    for (size_t c = 0; c < cardRoots.size(); ++c) {
      if (!ComposeEntryDestination(cardRoots[c].c_str(), name.c_str(), destination)) {
        findings.push_back(
            ErrorFinding("card-path-length", name,
                         "below \\" + options.cards[c] +
                             programFolderShown + "\\ the path is longer than "
                             "the installer's 259 bytes: installing onto that card stops "
                             "with -616",
                         "shorten the path"));
        break;
      }
    }
    if (unreadable.count(name) == 0 && exact[name] < 2) {
      tested.push_back(name);
      testedAt.push_back(findings.size());
    }
  }
}

void CheckEntryData(PackageCheck& c) {
  std::vector<Finding>& findings = c.report.findings;
  const StartupResult& start = c.start;
  const std::vector<std::string>& tested = c.tested;
  const std::vector<size_t>& testedAt = c.testedAt;
  std::vector<int> statuses =
      TestEntries(c.archive, c.path, start.archiveOffset, tested, c.raw);
  ZIP_CloseArchive(&c.archive);
  // Data the reader cannot find where the directory says (the "data" rule), the sign of a
  // directory whose entries lie in other files; entries refused for their method or encryption
  // say nothing of that.
  bool someUnreadable = std::any_of(start.findings.begin(), start.findings.end(),
                                    [](const Finding& f) { return f.rule == "data"; });
  // From the last to the first, so that each goes where its entry's other findings end.
  for (size_t i = tested.size(); i-- > 0;) {
    if (statuses[i] == Ok) continue;
    someUnreadable = true;
    findings.insert(findings.begin() + (long)testedAt[i],
                    ErrorFinding("data", tested[i],
                                 std::string("the data is damaged (") + ZipStatusName(statuses[i]) +
                                     "): it does not decompress or its CRC-32 does not match",
                                 "pack it again from the original file"));
  }
  {
    std::vector<Finding> end;
    CheckEndRecord(c.bytes, (int)c.raw.size(), someUnreadable, &end);
    findings.insert(findings.begin() + (long)c.endRecordAt, end.begin(), end.end());
  }
}

void CheckEntryLayout(PackageCheck& c) {
  const StartupResult& start = c.start;
  std::u16string applicationFolder;
  if (start.setupLoaded &&
      IsUsableShortName((const WCHAR*)start.strings[SetupStringId::AppShortName].c_str())) {
    applicationFolder = start.strings[SetupStringId::AppShortName];
  }
  CheckLayout(c.fileNames, c.fileKeys, c.cp, applicationFolder, c.options.names, &c.report.findings);
}

}  // namespace pocketsfx
