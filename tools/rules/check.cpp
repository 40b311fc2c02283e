#include "tools/rules/check.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "installer/extractor.h"
#include "installer/installer_dialog.h"
#include "installer/post_install.h"
#include "installer/setup_strings.h"
#include "platform/host/codepage.h"
#include "platform/host/device.h"
#include "platform/platform.h"
#include "tools/support/files.h"
#include "tools/support/text.h"
#include "tools/support/zip_status.h"
#include "tools/rules/authenticode.h"
#include "tools/rules/program_rules.h"
#include "tools/rules/startup_diagnosis.h"
#include "ziparchive/zip_tool.h"
#include "ziparchive/ziparchive.h"

namespace pocketsfx {

namespace {

// The device's folders as a fresh Windows Mobile device names them (the installer falls back to
// the same texts when the shell cannot report them).
const char16_t* const kProgramFolder = device::kProgramFilesFolder;
const char16_t* const kProgramsFolder = device::kProgramsFolder;
// The name the installer gives its setup.ini in the installation folder.
const char16_t kSetupEntryName[] = u"setup.ini";
// More entries outside the application folder than this are summed up in one line.
const int kOutsideListed = 20;
// The data test runs in at most this many threads, each given at least this many bytes of
// compressed data (a thread costs an open of the archive, a read of its whole directory).
const unsigned kMaxTestThreads = 8;
const uint64_t kTestBytesPerThread = 8u << 20;
// A status the test never gives: the entry is still to be tested.
const int kNotTested = 1;

std::u16string Decoded(const std::string& bytes, unsigned codePage) {
  std::u16string out;
  codepage::Decode(codePage, bytes.data(), bytes.size(), &out);
  return out;
}

std::string Narrow(const std::u16string& text, unsigned codePage, bool* ok) {
  std::string out;
  *ok = codepage::Encode(codePage, text.data(), text.size(), &out);
  return out;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// An entry name (or another subject read from the package) as the report shows it, in UTF-8:
// as it stands when it is UTF-8 already (as the author's own tools show it; the code-page rules
// say how the device reads such a name), else read in the device's code page.
std::string Shown(const std::string& bytes, unsigned codePage) {
  return IsUtf8(bytes) ? bytes : NameAsDeviceReadsIt(bytes, codePage);
}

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

std::string Pad(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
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

// A signer places the certificate table at the next multiple of this many bytes.
const uint64_t kCertificateAlignment = 8;

std::string Range(uint64_t from, uint64_t size) {
  return "bytes " + std::to_string(from) + " to " + std::to_string(from + size);
}

// The installer's Authenticode signature: the summary's facts, and the findings on where the
// certificate table lies. The locator never looks at the table (it is no section), and the
// reader takes the end record nearest to the file's end, searching back through the whole file,
// so the table's size never matters to the device; what matters is which bytes the reader then
// takes for the package:
//   - an end record inside the table, or behind it, is what the reader reads: an error (it reads
//     bytes the signature does not sign as a package, or none at all);
//   - a table between the image's end and the package (a stub signed before the package was
//     appended) is where the installer looks for the package: an error;
//   - other odd places (inside the image, over the package's end, past the file's end, bytes
//     behind the table) leave the device's read alone: warnings, as the signature is then
//     damaged or does not cover those bytes.
// `start.findings` are already in `findings`.
void CheckSignature(const FileBytes& bytes, const StartupResult& start, SignatureSummary* summary,
                    std::vector<Finding>* findings) {
  CertificateTable table;
  if (!ReadCertificateTable(bytes, &table) || !table.present) return;
  summary->present = true;
  summary->tableOffset = table.offset;
  summary->tableBytes = table.size;
  const uint64_t size = bytes.size();
  const uint64_t tableEnd = table.offset + table.size;
  const std::string where = "the certificate table (" + Range(table.offset, table.size) + ")";
  const std::string resign =
      "sign the finished installer again (pocketsfx sign) and change nothing afterwards";

  uint64_t endRecord = 0;
  bool haveEnd = FindEndRecord(bytes, &endRecord);
  bool placeError = false;
  if (size > kReaderMaxPosition && table.offset <= kReaderMaxPosition) {
    // The reader cannot take the file's size: the "too-large" line would blame the package.
    placeError = true;
    findings->erase(std::remove_if(findings->begin(), findings->end(),
                                   [](const Finding& f) { return f.rule == "too-large"; }),
                    findings->end());
    findings->push_back(ErrorFinding(
        "signature-place", "installer",
        where + " takes the file to " + std::to_string(size) +
            " bytes, past the 2147483647 that the reader addresses: the installer cannot open "
            "its package; a certificate table of at most " +
            std::to_string(kReaderMaxPosition - table.offset) + " bytes fits",
        "sign with fewer certificates"));
  } else if (start.located && !start.archiveOpens && table.offset >= start.archiveOffset &&
      table.offset < start.archiveOffset + kCertificateAlignment && haveEnd &&
      tableEnd <= endRecord) {
    placeError = true;
    // The "gap" the reader meets is this table: one line says it.
    findings->erase(std::remove_if(findings->begin(), findings->end(),
                                   [](const Finding& f) { return f.rule == "gap"; }),
                    findings->end());
    findings->push_back(ErrorFinding(
        "signature-place", "installer",
        where + " stands between the PE image and the package: the stub was signed before the "
                "package was appended, and the installer looks for the package at byte " +
            std::to_string(start.archiveOffset),
        "append the package to the unsigned stub (pocketsfx pack), then sign the installer "
        "(pocketsfx sign)"));
  } else if (haveEnd && endRecord >= table.offset && start.located) {
    placeError = true;
    findings->push_back(ErrorFinding(
        "signature-place", "installer",
        "the ZIP end record the reader finds (at byte " + std::to_string(endRecord) + ") lies " +
            (endRecord < tableEnd ? "inside " : "behind ") + where +
            ": the installer reads its package from bytes the signature does not sign",
        "append nothing after signing; pack and sign again"));
  }
  if (!placeError) {
    uint64_t packageEnd = 0;
    if (haveEnd) {
      uint8_t commentLength[2] = {0, 0};
      bytes.Read(endRecord + 20, commentLength, 2);
      packageEnd = endRecord + kEndRecordSize + Le16(commentLength);
    }
    std::string problem;
    if (start.located && table.offset < start.archiveOffset) {
      problem = where + " lies inside the PE image, which ends at byte " +
                std::to_string(start.archiveOffset);
    } else if (haveEnd && table.offset < packageEnd) {
      problem = where + " overlaps the package, which ends at byte " + std::to_string(packageEnd);
    } else if (tableEnd > size) {
      problem = where + " reaches past the file's end (" + std::to_string(size) +
                " bytes): the file is cut short";
    } else if (tableEnd < size) {
      problem = std::to_string(size - tableEnd) + " bytes follow " + where +
                ": they were added after signing, and the signature does not cover them";
    }
    if (!problem.empty()) {
      findings->push_back(WarningFinding("signature-place", "installer",
                                         problem + "; the device still reads the package", resign));
    }
  }

  Authenticode signature = ReadAuthenticode(bytes, table);
  summary->signer = signature.signer;
  summary->digest = signature.digest;
  summary->match = signature.matches    ? SignatureSummary::kMatches
                   : signature.readable ? SignatureSummary::kDoesNotMatch
                                        : SignatureSummary::kNotVerified;
  summary->matchNote = signature.why;
  if (!signature.matches) {
    findings->push_back(WarningFinding(
        "signature", "installer",
        (signature.readable ? "the Authenticode signature no longer matches the file ("
                            : "the Authenticode signature cannot be read (") +
            signature.why +
            "): the device's loader treats the installer as unsigned, or refuses it",
        resign));
  }
}

}  // namespace

namespace {

// The report, its subjects still the bytes of the package (entry names in the device's code
// page): the rules above match findings by them.
CheckReport CheckPackageBytes(const std::string& path, const CheckOptions& options) {
  CheckReport report;
  std::vector<Finding>& findings = report.findings;
  const unsigned cp = options.codePage;
  FileBytes bytes;
  if (!bytes.Open(path)) {
    findings.push_back(ErrorFinding("open", path, "the file cannot be read", "check its path"));
    report.readerErrorLine = ZipStatusLine(FileError);
    return report;
  }
  StartupResult start = RunStartup(path, -1);
  CheckSummary& summary = report.summary;
  summary.fileRead = true;
  summary.file = path;
  summary.fileBytes = bytes.size();
  summary.installer = start.isPe;
  summary.archiveOffset = start.archiveOffset;

  if (start.isPe) {
    std::string shown = QuotedMessages(start.locatorMessages);
    if (!start.located) {
      findings.push_back(
          ErrorFinding("pe", "installer",
                       "the PE image is not found" +
                           (shown.empty() ? std::string() : ": the installer shows " + shown) +
                           " and reads its archive at offset 0",
                       "append the package to the pocketsfx stub (pocketsfx pack)"));
    } else if (!start.locatorMessages.empty()) {
      findings.push_back(ErrorFinding("pe-headers", "installer",
                                      "the PE headers are cut short: the installer shows " +
                                          std::to_string(start.locatorMessages.size()) +
                                          " message boxes at start-up (" + shown + ")",
                                      "use the stub unchanged (pocketsfx pack)"));
    }
    if (start.located) {
      std::vector<KnownStub> stubs;
      std::string unused;
      KnownStubs(options.stub, &stubs, &unused);
      summary.program = IdentifyProgram(bytes, true, start.archiveOffset, stubs);
      ProgramFindings(summary.program, &findings);
    }
  }
  if (bytes.size() > kReaderMaxPosition) {
    findings.push_back(
        ErrorFinding("too-large", "archive",
                     "the file is " + std::to_string(bytes.size()) +
                         " bytes; the reader addresses positions up to 2147483647 (2 GiB)",
                     "make the package smaller"));
  }
  findings.insert(findings.end(), start.findings.begin(), start.findings.end());
  if (start.isPe) CheckSignature(bytes, start, &summary.signature, &findings);
  if (!start.archiveOpens) {
    report.readerErrorLine = start.errorLine;
    return report;
  }

  // The entries, as the reader enumerates them and as the directory stores them.
  ZipArchive* archive = nullptr;
  ZIP_OpenArchiveSfx(path.c_str(), (int32_t)start.archiveOffset, &archive);
  std::vector<std::string> names = EntryNames(archive);
  std::vector<RawEntry> raw;
  ReadCentralDirectory(bytes, start.archiveOffset, &raw);
  const size_t endRecordAt = findings.size();  // where the end record's finding goes

  uint64_t packed = 0, installed = 0;
  std::set<std::string> unreadable;  // entries already reported as unreadable
  for (const Finding& f : start.findings) {
    if (f.rule == "data") unreadable.insert(f.subject);
  }
  std::set<std::string> byMethod;  // ... by its method or encryption
  std::unordered_map<std::string, int> exact;
  std::unordered_map<std::u16string, std::string> folded;
  // Every name as the device reads it: cut at its first NUL (the reader's own function).
  for (const RawEntry& e : raw) {
    if (e.IsCut()) findings.push_back(NameNulFinding(e, raw, cp, options.names));
    if (e.IsDirectory()) continue;
    packed += e.compressedSize;
    installed += e.uncompressedSize;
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

  // The folders the entries are placed below, in the device's code page: its program-files
  // folder (\Program Files), and \<card>\Program Files for each card.
  bool ok = false;
  std::u16string programFolder16, programsFolder16;
  FromUtf8(options.programFolder, &programFolder16);
  FromUtf8(options.programsFolder, &programsFolder16);
  if (programFolder16.empty()) programFolder16 = kProgramFolder;  // the installer's fallback
  if (programsFolder16.empty()) programsFolder16 = kProgramsFolder;
  const std::string programFolder = Narrow(programFolder16, cp, &ok);
  const std::string programFolderShown = Utf8(programFolder16);
  std::vector<std::u16string> cardNames;
  std::vector<std::string> cardRoots;
  for (const std::string& card : options.cards) {
    std::u16string card16;
    FromUtf8(card, &card16);
    cardNames.push_back(card16);
    cardRoots.push_back(Narrow(u"\\" + card16 + programFolder16, cp, &ok));
  }

  int files = 0, folders = 0;
  std::vector<std::string> fileNames;
  std::vector<std::u16string> fileKeys;  // each of fileNames as the device compares names
  size_t longest = 0;
  std::string longestName;
  // The entries whose data is tested, and where in the findings a failure goes.
  std::vector<std::string> tested;
  std::vector<size_t> testedAt;
  for (const std::string& name : names) {
    if (!name.empty() && name.back() == '/') {
      ++folders;
      continue;
    }
    ++files;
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
  std::vector<int> statuses =
      TestEntries(archive, path, start.archiveOffset, tested, raw);
  ZIP_CloseArchive(&archive);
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
    CheckEndRecord(bytes, (int)raw.size(), someUnreadable, &end);
    findings.insert(findings.begin() + (long)endRecordAt, end.begin(), end.end());
  }
  summary.entriesRead = true;
  summary.entries = (int)names.size();
  summary.files = files;
  summary.folders = folders;
  summary.packedBytes = packed;
  summary.installedBytes = installed;
  if (!longestName.empty()) {
    // The longest card name that still places the longest entry within 259 bytes.
    int margin = -1;
    for (int length = 0; length < (int)kNarrowPathBytes; ++length) {
      std::string root = "\\" + std::string((size_t)length, 'x') + programFolder;
      char destination[kNarrowPathBytes];
      if (!ComposeEntryDestination(root.c_str(), longestName.c_str(), destination)) break;
      margin = length;
    }
    summary.cardNameRoom = margin;
    summary.longestEntry = Shown(longestName, cp);
    summary.longestEntryBytes = longest;
  }

  std::u16string applicationFolder;
  if (start.setupLoaded &&
      IsUsableShortName((const WCHAR*)start.strings[SetupStringId::AppShortName].c_str())) {
    applicationFolder = start.strings[SetupStringId::AppShortName];
  }
  CheckLayout(fileNames, fileKeys, cp, applicationFolder, options.names, &findings);

  if (start.setupExtracted) CheckSetupText(start.setupBytes, &findings);
  if (!start.setupLoaded) return report;

  const std::u16string& shortName = start.strings[SetupStringId::AppShortName];
  std::vector<std::u16string> locations;
  if (IsUsableShortName((const WCHAR*)shortName.c_str())) {
    std::u16string folder = device::NameKey(shortName + u"/", options.names);
    std::u16string program = device::NameKey(shortName + u"/" + shortName + u".exe", options.names);
    bool programFound = false;
    std::string programEntry;  // the entry the device holds as the program: the last extracted
    int outside = 0;
    for (size_t i = 0; i < fileNames.size(); ++i) {
      const std::string& name = fileNames[i];
      if (name.empty() || name == "setup.ini") continue;
      const std::u16string& decoded = fileKeys[i];
      if (decoded == program) {
        programFound = true;
        programEntry = name;
      }
      if (decoded.compare(0, folder.size(), folder) != 0) {
        if (++outside <= kOutsideListed) {
          findings.push_back(ErrorFinding("outside", name,
                                          "the entry lies outside the application folder " +
                                              Utf8(shortName) +
                                              "/: the installer puts it beside the "
                                              "installation folder",
                                          "move it into " + Utf8(shortName) + "/"));
        }
      }
    }
    if (outside > kOutsideListed) {
      findings.push_back(ErrorFinding("outside", "archive",
                                      std::to_string(outside - kOutsideListed) +
                                          " more entries lie outside the application folder",
                                      "move them into " + Utf8(shortName) + "/"));
    }
    bool representable = false;
    Narrow(shortName, cp, &representable);
    if (programFound && unreadable.count(programEntry) == 0) {
      // A lookup of the name finds the later of two entries: the one the device extracts.
      CheckProgram(path, start.archiveOffset, programEntry, programEntry,
                   start.isPe ? InstallerProcessor(bytes) : device::kProcessorAny, &findings);
    }
    if (!programFound) {
      findings.push_back(ErrorFinding(
          "exe", Utf8(shortName) + "/" + Utf8(shortName) + ".exe",
          representable ? "the archive holds no such entry; the installer's first run starts "
                          "exactly this program, and the shortcut names it"
                        : "AppShortName holds characters that code page " + std::to_string(cp) +
                              " cannot write, so no entry name can match it",
          "name the application's folder and program after AppShortName (" + Utf8(shortName) +
              ")"));
    }

    WCHAR text[MAX_PATH];
    std::vector<std::u16string> cards;
    cards.push_back(u"");
    cards.insert(cards.end(), cardNames.begin(), cardNames.end());
    for (const std::u16string& card : cards) {
      int length =
          ComposeLocation(card.empty() ? nullptr : (const WCHAR*)card.c_str(),
                          (const WCHAR*)programFolder16.c_str(), (const WCHAR*)shortName.c_str(), text);
      std::u16string location((const char16_t*)text);
      locations.push_back(location);
      std::string where = card.empty() ? "the default location" : "the card " + Utf8(card);
      if (length >= MAX_PATH) {
        findings.push_back(ErrorFinding("location-length", "setup.ini: AppShortName",
                                        "the location on " + where +
                                            " is longer than 259 characters; "
                                            "the list shows it cut, and it names another folder",
                                        "shorten AppShortName"));
        continue;
      }
      std::u16string parent = location.substr(0, location.rfind(u'\\'));
      const char* tooLong = FirstPostInstallTextTooLong(
          (const WCHAR*)location.c_str(), (const WCHAR*)parent.c_str(),
          (const WCHAR*)shortName.c_str(), (const WCHAR*)programsFolder16.c_str());
      if (tooLong != nullptr && card.empty()) {
        findings.push_back(
            ErrorFinding("post-install-length", "setup.ini: AppShortName",
                         std::string("installed on ") + where + ", the " + tooLong +
                             " is longer than 259 characters: that post-install step "
                             "fails",
                         "shorten AppShortName"));
      } else if (tooLong != nullptr) {
        // A place the dialog offers on every device with that card, as card-path-length.
        findings.push_back(ErrorFinding(
            "card-post-install-length", "setup.ini: AppShortName",
            std::string("installed on ") + where + ", the " + tooLong +
                " is longer than 259 characters: a user who installs onto that card meets a "
                "failed post-install step (the default location is not affected)",
            "shorten AppShortName"));
      }
    }
    for (const std::u16string& l : locations) summary.applicationFolders.push_back(Utf8(l));
  }

  std::vector<DialogText> texts;
  if (DialogTexts(start.strings, locations, &texts)) {
    summary.dialogTextsRead = true;
    for (const DialogText& t : texts) {
      summary.dialogTexts.push_back(
          {t.control, t.key, Utf8(t.text), t.widthUnits > 0 ? CharactersThatFit(t) : -1});
    }
    CheckTextWidths(texts, &findings);
  }
  summary.setupLoaded = true;
  for (int key : {SetupStringId::AppLongName, SetupStringId::UninstallCaption,
                  SetupStringId::FilesWillBeRemoved, SetupStringId::AreYouSure,
                  SetupStringId::InstallationNotFound, SetupStringId::UninstalledSuccessfully}) {
    summary.applicationTexts.push_back({SetupKeyName(key), Utf8(start.strings[key])});
  }
  return report;
}

}  // namespace

std::vector<std::string> SummaryLines(const CheckSummary& s) {
  std::vector<std::string> lines;
  if (!s.fileRead) return lines;
  lines.push_back("file: " + s.file + " (" + std::to_string(s.fileBytes) + " bytes)");
  if (s.installer) {
    lines.push_back("installer: the archive begins at offset " + std::to_string(s.archiveOffset) +
                    ", where the PE image ends");
    lines.push_back("program: " + DescribeProgram(s.program));
    const SignatureSummary& sig = s.signature;
    if (!sig.present) {
      lines.push_back("signature: none");
    } else {
      std::string match = sig.match == SignatureSummary::kMatches ? "matches the file"
                          : sig.match == SignatureSummary::kDoesNotMatch
                              ? "does NOT match the file (" + sig.matchNote + ")"
                              : "not verified (" + sig.matchNote + ")";
      lines.push_back("signature: Authenticode" +
                      (sig.digest.empty() ? std::string() : " " + sig.digest) + ", signed by " +
                      (sig.signer.empty() ? std::string("(unreadable)") : sig.signer) + "; " +
                      match + "; certificate table " + Range(sig.tableOffset, sig.tableBytes));
    }
  } else {
    lines.push_back(
        "package: a plain ZIP archive, read at offset 0 (an installer is "
        "the pocketsfx stub with it appended)");
    lines.push_back("program: " + DescribeProgram(s.program));
  }
  if (!s.entriesRead) return lines;
  lines.push_back("entries: " + std::to_string(s.entries) + " (" + std::to_string(s.files) +
                  " files, " + std::to_string(s.folders) + " folders)");
  lines.push_back("size: " + std::to_string(s.packedBytes) + " bytes packed, " +
                  std::to_string(s.installedBytes) + " bytes installed");
  if (s.cardNameRoom >= 0) {
    lines.push_back("room for storage-card names: " + std::to_string(s.cardNameRoom) +
                    " bytes (the longest entry name, " + s.longestEntry + ", is " +
                    std::to_string(s.longestEntryBytes) + " bytes)");
  }
  if (!s.applicationFolders.empty()) {
    std::string folders;
    for (const std::string& f : s.applicationFolders) folders += (folders.empty() ? "" : ", ") + f;
    lines.push_back("application folder: " + folders);
  }
  if (s.dialogTextsRead) {
    lines.push_back("texts, where the user sees them:");
    for (const SummaryText& t : s.dialogTexts) {
      std::string room = t.charactersFit >= 0
                             ? " (about " + std::to_string(t.charactersFit) + " characters fit)"
                             : "";
      lines.push_back("  " + Pad(t.control, 13) + Pad(t.key.empty() ? "(location)" : t.key, 23) +
                      Quoted(t.text) + room);
    }
  }
  if (s.setupLoaded) {
    lines.push_back(
        "texts that travel with the application (the installer loads them "
        "and shows none):");
    for (const SummaryKeyText& t : s.applicationTexts) {
      lines.push_back("  " + Pad(t.key, 36) + Quoted(t.text));
    }
  }
  return lines;
}

CheckReport CheckPackageFile(const std::string& path, const CheckOptions& options) {
  CheckReport report = CheckPackageBytes(path, options);
  // Every text of the report is UTF-8. A problem or advice may quote bytes of the package as
  // they stand (a line of a Latin-1 setup.ini, a Unicode path field): a byte that is not UTF-8
  // shows as U+FFFD.
  for (Finding& f : report.findings) {
    f.subject = Shown(f.subject, options.codePage);
    for (std::string* text : {&f.problem, &f.advice}) {
      if (IsUtf8(*text)) continue;
      std::u16string decoded;
      FromUtf8(*text, &decoded);
      *text = Utf8(decoded);
    }
  }
  return report;
}

}  // namespace pocketsfx
