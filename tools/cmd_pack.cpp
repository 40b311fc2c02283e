// pack: makes a ready installer, the stub followed by a package ZIP written with libzip.
//
//   pocketsfx pack [--name SHORT] [--setup FILE] [--stub FILE | --desktop-stub] [--codepage N]
//                  [--store | --level N] [--sign-cert CERT [--sign-key KEY]
//                  [--sign-pass-file F]] -o OUT APPDIR
//
// The stub in front of the package is the device stub that pocketsfx ships (PE32 for Windows CE
// on ARM), else with --desktop-stub the desktop build of the same sources, which runs under Wine
// and on no handheld (the check of the result warns of it), else the --stub FILE.
// The package holds setup.ini at its root (the --setup file byte for byte, else the template of
// `pocketsfx template`) and every file of APPDIR below a top folder named AppShortName. The short
// name is --name, else the AppShortName of --setup, else the basename of APPDIR; --name and
// --setup must agree.
//
// What libzip writes, and what this command fixes so that the same inputs give the same bytes
// and the installer's reader reads them:
//   - entries in a fixed order: setup.ini, then the files sorted by their entry-name bytes; no
//     folder entries (the installer creates folders for the files in them, never empty ones);
//   - names in the device's ANSI code page (--codepage, default 1252), because the installer
//     reads names with CP_ACP. libzip marks a name UTF-8 (bit 11) when its bytes happen to be
//     valid UTF-8; the device ignores the mark, and so that other tools read the names as the
//     device does, the mark is cleared after writing;
//   - no extra fields (libzip's file sources add none), no data descriptors (libzip seeks back
//     and writes sizes and CRC into the local header), no Zip64 (libzip writes it only for
//     entries or offsets past 4 GiB, far beyond the reader's 2 GiB, which the check refuses);
//   - times: SOURCE_DATE_EPOCH in UTC when set, else 1980-01-01 00:00, as MS-DOS date and time;
//     external attributes Unix 0100644 (version made by: Unix, libzip's version); methods deflate
//     at --level (default 6), or stored with --store and for empty files;
//   - offsets that count from the archive's own first byte: libzip writes a stand-alone ZIP file,
//     which is then appended to the stub.
// The files are compressed in parts at once, one thread each: each part is a ZIP of some of the
// files written by libzip, and the package takes their compressed entries over unchanged
// (zip_source_zip with ZIP_FL_COMPRESSED), so it holds the same bytes as one libzip archive of
// all the files would. libzip converts entry times through the C library's local time, so pack
// runs in UTC, where that conversion is exact.
// The installer is built in a temporary file beside OUT (the ZIP and the parts in others),
// checked with the same module as `pocketsfx check`, and renamed into place only when the check
// finds no error; every temporary file is removed on every failure, also on SIGINT, SIGTERM and
// SIGHUP. With --sign-cert the checked installer is signed as `pocketsfx sign` signs it
// (signing.h), and OUT is the signed installer, written only when it verifies and passes the
// check.
// Exit status 0 (warnings are printed on standard error), 1 when the input breaks a rule or a file
// cannot be read or written, 2 for a usage error.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "installer/setup_file.h"
#include "installer/setup_strings.h"
#include "platform/host/codepage.h"
#include "tools/rules/check.h"
#include "tools/commands.h"
#include "tools/rules/package_rules.h"
#include "tools/setup_template.h"
#include "tools/signing.h"
#include "tools/temporary_output.h"
#include "tools/rules/startup_diagnosis.h"

namespace pocketsfx {

namespace {

namespace fs = std::filesystem;

const int kDefaultLevel = 6;
const unsigned kDefaultCodePage = 1252;
const uint32_t kFileAttributes = 0100644u << 16;  // Unix: regular file, rw-r--r--
const uint16_t kFixedDosDate = 33;                // 1980-01-01
const uint16_t kFixedDosTime = 0;                 // 00:00:00
const char kLibzipZone[] = "UTC0";  // the time zone libzip converts entry times in
const size_t kCopyChunk = 1 << 20;

struct PackOptions {
  std::string name;
  std::string setup;
  std::string stub;
  bool desktopStub = false;  // --desktop-stub
  std::string output;
  std::string appDir;
  unsigned codePage = kDefaultCodePage;
  bool store = false;
  int level = kDefaultLevel;
  bool sign = false;  // --sign-cert given
  SignOptions signing;
};

struct PackFile {
  std::string entry;     // the entry name in the device's code page
  std::string shown;     // the path below APPDIR, UTF-8, for messages
  std::string hostPath;  // the file to read
  uint64_t size = 0;     // its size (0 when it cannot be had)
  bool empty = false;    // known to hold no byte: stored
  size_t part = 0;       // the part it is compressed in, and its index there
  zip_uint64_t index = 0;
};

// The package is compressed in at most this many parts at once, each of at least this many bytes
// of input (a small package is one part).
const size_t kMaxParts = 8;
const uint64_t kPartBytes = 4u << 20;

int StopRequested(zip_t*, void*) { return StopSignal() != 0 ? 1 : 0; }

int Fail(const std::string& message) {
  fprintf(stderr, "error: %s\n", message.c_str());
  return 1;
}

// The exit of a pack that a signal stopped (inside libzip, which then removed its own files).
int Stopped(bool terminal) {
  if (terminal) fputs("\n", stderr);
  fprintf(stderr, "pocketsfx pack: stopped by signal %d; nothing was written\n", StopSignal());
  return 128 + StopSignal();
}

// How every entry is written, so that the same inputs give the same bytes.
struct EntrySettings {
  bool store;  // --store: every entry stored
  int level;   // the deflate level otherwise
  uint16_t dosTime, dosDate;
};

// Adds `source` (null when it could not be made; freed when the entry is not added) as `entry`:
// deflated at the level, or stored (with --store, and for an empty file), with the fixed time and
// attributes. False when libzip refuses (zip_strerror says why).
bool AddEntry(zip_t* zip, const std::string& entry, zip_source_t* source, bool empty,
              const EntrySettings& settings) {
  if (source == nullptr) return false;
  zip_int64_t index = zip_file_add(zip, entry.c_str(), source, ZIP_FL_ENC_GUESS);
  if (index < 0) {
    zip_source_free(source);
    return false;
  }
  zip_uint64_t i = (zip_uint64_t)index;
  bool stored = settings.store || empty;
  return zip_set_file_compression(zip, i, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                  stored ? 0 : (zip_uint32_t)settings.level) == 0 &&
         zip_file_set_dostime(zip, i, settings.dosTime, settings.dosDate, 0) == 0 &&
         zip_file_set_external_attributes(zip, i, 0, ZIP_OPSYS_UNIX, kFileAttributes) == 0;
}

class Progress;

// One part of the package: some of its files compressed by libzip into a ZIP of their own (in a
// temporary file), from which the package takes the compressed entries over unchanged.
struct PackPart {
  PackPart() = default;
  ~PackPart() {
    if (archive != nullptr) zip_discard(archive);
  }
  Temporary file;
  std::vector<size_t> files;  // indices of the package's files, in the package's order
  uint64_t bytes = 0;
  size_t number = 0;          // its place among the parts
  Progress* progress = nullptr;
  zip_t* archive = nullptr;   // the written part, open for reading
  std::string error;          // why it was not written
  std::string failedFile;     // ... when a file could not be added
};

// The "writing N%" line on a terminal while the parts are written, their progress weighted by
// their bytes. Parts report from their own threads.
class Progress {
 public:
  Progress(bool shown, const std::vector<std::unique_ptr<PackPart>>& parts) : shown_(shown) {
    for (const auto& part : parts) {
      weight_.push_back((double)part->bytes + 1);
      total_ += weight_.back();
    }
    done_.assign(parts.size(), 0.0);
  }
  void Report(size_t part, double done) {
    if (!shown_) return;
    std::lock_guard<std::mutex> guard(lock_);
    done_[part] = done;
    double sum = 0;
    for (size_t i = 0; i < done_.size(); ++i) sum += done_[i] * weight_[i];
    int percent = (int)(sum / total_ * 100 + 0.5);
    if (percent == shown_percent_) return;
    shown_percent_ = percent;
    fprintf(stderr, "\rpocketsfx pack: writing %3d%%", percent);
    fflush(stderr);
  }

 private:
  bool shown_;
  std::mutex lock_;
  std::vector<double> weight_, done_;
  double total_ = 0;
  int shown_percent_ = -1;
};

void ReportPartProgress(zip_t*, double done, void* state) {
  PackPart* part = static_cast<PackPart*>(state);
  part->progress->Report(part->number, done);
}

// Cuts the files into parts of about equal size: as many as the machine runs threads at once
// (at most kMaxParts), and no more than the bytes fill at kPartBytes each. The largest files go
// first, each to the part with the fewest bytes so far; sets each file's part and index.
std::vector<std::unique_ptr<PackPart>> PlanParts(std::vector<PackFile>* files) {
  uint64_t total = 0;
  for (const PackFile& f : *files) total += f.size;
  unsigned hardware = std::thread::hardware_concurrency();
  size_t count = (size_t)std::min<uint64_t>(
      {total / kPartBytes + 1, hardware > 0 ? hardware : 1, kMaxParts, files->size()});
  std::vector<std::unique_ptr<PackPart>> parts;
  for (size_t k = 0; k < count; ++k) {
    parts.emplace_back(new PackPart());
    parts.back()->number = k;
  }
  std::vector<size_t> bySize(files->size());
  for (size_t i = 0; i < bySize.size(); ++i) bySize[i] = i;
  std::stable_sort(bySize.begin(), bySize.end(),
                   [&](size_t a, size_t b) { return (*files)[a].size > (*files)[b].size; });
  for (size_t i : bySize) {
    PackPart* least = parts[0].get();
    for (auto& part : parts) {
      if (part->bytes < least->bytes) least = part.get();
    }
    least->files.push_back(i);
    least->bytes += (*files)[i].size;
  }
  for (auto& part : parts) {
    std::sort(part->files.begin(), part->files.end());
    for (size_t k = 0; k < part->files.size(); ++k) {
      (*files)[part->files[k]].part = part->number;
      (*files)[part->files[k]].index = k;
    }
  }
  return parts;
}

// Writes one part (in its own thread): its files, named by their index there, with the package's
// settings. Sets `error` (and `failedFile`) when it cannot.
void WritePart(PackPart* part, const std::vector<PackFile>* files, EntrySettings settings) {
  int zipError = 0;
  zip_t* zip = zip_open(part->file.path().c_str(), ZIP_TRUNCATE, &zipError);
  if (zip == nullptr) {
    part->error = "libzip error " + std::to_string(zipError);
    return;
  }
  for (size_t k = 0; k < part->files.size(); ++k) {
    const PackFile& f = (*files)[part->files[k]];
    if (!AddEntry(zip, std::to_string(k), zip_source_file(zip, f.hostPath.c_str(), 0, -1),
                  f.empty, settings)) {
      part->failedFile = f.shown;
      part->error = zip_strerror(zip);
      zip_discard(zip);
      return;
    }
  }
  zip_register_progress_callback_with_state(zip, 0.01, ReportPartProgress, nullptr, part);
  zip_register_cancel_callback_with_state(zip, StopRequested, nullptr, nullptr);
  if (zip_close(zip) != 0) {
    part->error = zip_strerror(zip);
    zip_discard(zip);
  }
}

// Writes every part, each in a thread of its own (a part that gets no thread is written after
// the others), and opens the written ones for reading.
void WriteParts(const std::vector<std::unique_ptr<PackPart>>& parts,
                const std::vector<PackFile>& files, const EntrySettings& settings,
                Progress* progress) {
  std::vector<std::thread> threads;
  std::vector<PackPart*> left;
  for (const auto& part : parts) {
    part->progress = progress;
    try {
      threads.emplace_back(WritePart, part.get(), &files, settings);
    } catch (const std::system_error&) {
      left.push_back(part.get());
    }
  }
  for (std::thread& thread : threads) thread.join();
  for (PackPart* part : left) WritePart(part, &files, settings);
  for (const auto& part : parts) {
    if (!part->error.empty()) continue;
    int zipError = 0;
    part->archive = zip_open(part->file.path().c_str(), ZIP_RDONLY, &zipError);
    if (part->archive == nullptr) part->error = "libzip error " + std::to_string(zipError);
  }
}

PackOptions ParsePackOptions(const Args& args) {
  PackOptions o;
  bool codePageGiven = false, levelGiven = false;
  auto once = [](std::string* field, const std::string& option, const std::string& v) {
    if (!field->empty()) throw UsageError{option + " may be given once"};
    *field = v;
  };
  Args rest = ParseOptions(args, [&](const std::string& a, size_t* i) {
    if (a == "--name") {
      once(&o.name, a, OptionValue(args, i));
    } else if (a == "--setup") {
      once(&o.setup, a, OptionValue(args, i));
    } else if (a == "--stub") {
      once(&o.stub, a, OptionValue(args, i));
    } else if (a == "--desktop-stub") {
      GivenOnce(a, &o.desktopStub);
    } else if (a == "-o" || a == "--output") {
      once(&o.output, "-o", OptionValue(args, i));
    } else if (a == "--codepage") {
      GivenOnce(a, &codePageGiven);
      o.codePage = ParseCodePage(OptionValue(args, i));
    } else if (a == "--store" || a == "--level") {
      if (o.store || levelGiven)
        throw UsageError{"--store and --level may be given once, not both"};
      o.store = a == "--store";
      levelGiven = !o.store;
      if (levelGiven) o.level = (int)ParseNumber("--level", OptionValue(args, i), 1, 9);
    } else if (a == "--sign-cert") {
      once(&o.signing.cert, a, OptionValue(args, i, "a certificate file"));
    } else if (a == "--sign-key") {
      once(&o.signing.key, a, OptionValue(args, i, "a key file"));
    } else if (a == "--sign-pass-file") {
      once(&o.signing.passFile, a, OptionValue(args, i, "a file that holds the password"));
    } else {
      return false;
    }
    return true;
  });
  if (o.desktopStub && !o.stub.empty()) {
    throw UsageError{"--stub FILE and --desktop-stub each name the stub: give one"};
  }
  if (o.output.empty()) throw UsageError{"-o OUT is required"};
  if (rest.size() != 1) throw UsageError{"expected one APPDIR"};
  o.appDir = rest[0];
  o.sign = !o.signing.cert.empty();
  if (o.sign) {
    CheckSignOptions(o.signing, "--sign-cert", "--sign-key", "--sign-pass-file");
  } else if (!o.signing.key.empty() || !o.signing.passFile.empty()) {
    throw UsageError{"--sign-key and --sign-pass-file need --sign-cert"};
  }
  return o;
}

// The MS-DOS date and time of SOURCE_DATE_EPOCH (UTC), or of the fixed date without it. False
// when the variable is set but no number.
bool EntryTime(uint16_t* dosTime, uint16_t* dosDate) {
  *dosTime = kFixedDosTime;
  *dosDate = kFixedDosDate;
  const char* epoch = getenv("SOURCE_DATE_EPOCH");
  if (epoch == nullptr || epoch[0] == 0) return true;
  errno = 0;
  char* end = nullptr;
  long long seconds = strtoll(epoch, &end, 10);
  if (*end != 0 || errno != 0 || seconds < 0) return false;
  time_t t = (time_t)seconds;
  struct tm utc;
  if (gmtime_r(&t, &utc) == nullptr) return false;
  int year = utc.tm_year + 1900;
  if (year < 1980) return true;  // MS-DOS dates begin in 1980
  if (year > 2107) {             // ... and end in 2107
    *dosDate = (uint16_t)((127 << 9) | (12 << 5) | 31);
    *dosTime = (uint16_t)((23 << 11) | (59 << 5) | 29);
    return true;
  }
  *dosDate = (uint16_t)(((year - 1980) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday);
  *dosTime = (uint16_t)((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2));
  return true;
}

// Collects the files below `folder` (host path) whose path below APPDIR is `below` (UTF-8, '/'
// separated, "" for APPDIR itself). Symbolic links are followed when they stay inside APPDIR;
// `open` holds the resolved folders being walked, so that a link to an enclosing folder is no
// loop.
void Walk(const fs::path& folder, const std::string& below, const fs::path& root,
          std::set<fs::path>* open, std::vector<std::pair<std::string, std::string>>* files,
          std::vector<Finding>* findings, std::vector<std::string>* emptyFolders) {
  std::error_code error;
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  if (error) {
    findings->push_back(ErrorFinding("unreadable", below.empty() ? "." : below,
                                     "the folder cannot be read (" + error.message() + ")",
                                     "make it readable"));
    return;
  }
  std::sort(names.begin(), names.end());
  if (names.empty() && !below.empty()) emptyFolders->push_back(below);
  for (const std::string& name : names) {
    fs::path host = folder / name;
    std::string shown = below.empty() ? name : below + "/" + name;
    fs::file_status link = fs::symlink_status(host, error);
    fs::file_status target = link;
    if (!error && fs::is_symlink(link)) {
      fs::path resolved = fs::canonical(host, error);
      std::string r = resolved.string(), base = root.string();
      if (error || (r != base && r.compare(0, base.size() + 1, base + "/") != 0)) {
        findings->push_back(
            ErrorFinding("symlink", shown,
                         error ? "the symbolic link leads nowhere"
                               : "the symbolic link leads out of APPDIR (to " + r + ")",
                         "copy the file into APPDIR instead of linking it"));
        continue;
      }
      target = fs::status(host, error);
    }
    if (error) {
      findings->push_back(ErrorFinding(
          "unreadable", shown, "cannot be read (" + error.message() + ")", "make it readable"));
      continue;
    }
    if (fs::is_directory(target)) {
      fs::path resolved = fs::canonical(host, error);
      if (!error && open->insert(resolved).second) {
        Walk(host, shown, root, open, files, findings, emptyFolders);
        open->erase(resolved);
      } else {
        findings->push_back(ErrorFinding(
            "symlink", shown, "the symbolic link leads to a folder that encloses it (a loop)",
            "remove the link"));
      }
    } else if (fs::is_regular_file(target)) {
      files->push_back({shown, host.string()});
    } else {
      findings->push_back(ErrorFinding("special-file", shown,
                                       "is not a regular file or folder (a device, socket or pipe)",
                                       "remove it from APPDIR"));
    }
  }
}

// Clears the UTF-8 mark (general-purpose bit 11) that libzip sets on names whose bytes happen to
// be valid UTF-8, in the central and the local headers of the ZIP file at `path`, which libzip
// wrote without an archive comment (its end record is its last 22 bytes).
bool ClearUtf8Marks(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  uint8_t end[kZipEndRecordSize];
  bool ok = fstat(fd, &st) == 0 && st.st_size >= (off_t)kZipEndRecordSize &&
            pread(fd, end, sizeof end, st.st_size - kZipEndRecordSize) == (ssize_t)sizeof end &&
            Le32(end) == kZipEndRecordSignature;
  off_t at = ok ? (off_t)Le32(end + 16) : 0;
  for (unsigned i = 0, count = ok ? Le16(end + 10) : 0; ok && i < count; ++i) {
    uint8_t header[kZipCentralHeaderSize];
    ok = pread(fd, header, sizeof header, at) == (ssize_t)sizeof header &&
         Le32(header) == kZipCentralHeaderSignature;
    if (ok && (Le16(header + 8) & kFlagUtf8) != 0) {
      uint8_t flags[2] = {(uint8_t)(header[8]), (uint8_t)(header[9] & ~(kFlagUtf8 >> 8))};
      ok = pwrite(fd, flags, 2, at + 8) == 2 &&
           pwrite(fd, flags, 2, (off_t)Le32(header + 42) + 6) == 2;
    }
    at += kZipCentralHeaderSize + Le16(header + 28) + Le16(header + 30) + Le16(header + 32);
  }
  if (close(fd) != 0) ok = false;
  return ok;
}

// Appends the file at `from` to the open descriptor `out`.
bool AppendFile(int out, const std::string& from) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::vector<char> buffer(kCopyChunk);
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer.data() + done, (size_t)(n - done));
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  close(in);
  return ok;
}

void PrintFindings(const std::vector<Finding>& findings) {
  for (const Finding& f : findings) fprintf(stderr, "%s\n", FormatFinding(f).c_str());
}

}  // namespace

int CmdPack(const Args& args) {
  PackOptions o = ParsePackOptions(args);
  const bool terminal = isatty(STDERR_FILENO) != 0;
  std::string signer;
  if (o.sign) {
    signer = FindSigner();
    if (signer.empty()) return kMissingProgramStatus;
  }
  std::error_code error;
  // libzip turns each entry's MS-DOS time into the C library's local time and back. In UTC that
  // is exact (in a zone with daylight saving, a time its clocks skip came out an hour later),
  // and the zone file is not looked at again for every entry, by every thread at once.
  setenv("TZ", kLibzipZone, 1);
  tzset();

  // The application folder and the output, which must not lie inside it.
  if (!fs::is_directory(o.appDir, error)) return Fail(o.appDir + ": no such folder");
  fs::path root = fs::canonical(o.appDir, error);
  if (error) return Fail(o.appDir + ": " + error.message());
  fs::path output = fs::weakly_canonical(fs::absolute(o.output), error);
  if (error) return Fail(o.output + ": " + error.message());
  std::string out = output.string(), base = root.string();
  if (out == base || out.compare(0, base.size() + 1, base + "/") == 0) {
    return Fail("the output " + o.output + " lies inside APPDIR " + o.appDir +
                ": it would pack itself; write it elsewhere");
  }
  if (fs::is_directory(output, error)) return Fail(o.output + " is a folder");

  // The stub: a PE image with nothing appended.
  std::string stubError;
  if (o.stub.empty() &&
      !FindShippedStub(o.desktopStub ? StubBuild::kDesktop : StubBuild::kDevice, &o.stub,
                       &stubError)) {
    return Fail(stubError);
  }
  FileBytes stubBytes;
  if (!stubBytes.Open(o.stub)) return Fail("cannot read the stub " + o.stub);
  std::vector<std::string> locatorMessages;
  uint32_t imageEnd =
      stubBytes.StartsWithMz() ? LocateCapturingMessages(o.stub, &locatorMessages) : 0;
  if (imageEnd == 0 || !locatorMessages.empty()) {
    return Fail("the stub " + o.stub + " is not a PE image");
  }
  if (imageEnd != stubBytes.size()) {
    return Fail("the stub " + o.stub + " has " + std::to_string(stubBytes.size() - imageEnd) +
                " bytes behind its PE image (an installer, or a stub with trailing data); give "
                "the bare stub");
  }

  // setup.ini and the short name.
  std::vector<Finding> findings;
  std::string setupText;
  std::string setupName;
  if (!o.setup.empty()) {
    if (!ReadWholeFile(o.setup, &setupText)) return Fail("cannot read --setup " + o.setup);
    // Its warnings are left to the check of the finished installer, which repeats them.
    std::vector<Finding> setupFindings;
    CheckSetupText(setupText, &setupFindings);
    std::u16string wide = ToWide(o.setup);
    int32_t counts[SetupStringCount];
    SetupFileStatus status =
        CountSetupKeys((const WCHAR*)wide.c_str(), SetupKeyList, SetupStringCount, counts);
    if (status == SetupFileUnreadable) {
      return Fail("--setup " + o.setup + " is empty or cannot be read");
    }
    std::string summary;
    if (status == SetupFileKeysIncomplete) KeyCountFindings(counts, &setupFindings, &summary);
    char slots[SetupStringCount][SetupSlotSize];
    if (ReadSetupFile((const WCHAR*)wide.c_str(), SetupKeyList, SetupStringCount, &slots[0][0]) ==
        SetupFileOk) {
      setupName = slots[SetupStringId::AppShortName];
    }
    if (CountErrors(setupFindings) > 0) {
      PrintFindings(setupFindings);
      return Fail("--setup " + o.setup + " breaks the rules above; nothing was written");
    }
  }
  std::string name = o.name;
  if (!o.name.empty() && !o.setup.empty() && o.name != setupName) {
    return Fail("--name " + o.name + " and the AppShortName of " + o.setup + " (" + setupName +
                ") disagree");
  }
  if (name.empty()) name = !o.setup.empty() ? setupName : root.filename().string();
  std::u16string name16;
  if (!FromUtf8(name, &name16) || !IsUsableShortName((const WCHAR*)name16.c_str())) {
    return Fail("'" + name +
                "' cannot be an AppShortName: it names a folder, a program and a "
                "shortcut, so it must be a non-empty file name without \\ / : * ? \" < > | or "
                "control characters");
  }
  std::string nameBytes;
  if (!codepage::Encode(o.codePage, name16.data(), name16.size(), &nameBytes)) {
    return Fail("the short name '" + name + "' cannot be written in code page " +
                std::to_string(o.codePage) + ", the device's");
  }
  if (o.setup.empty()) setupText = SetupTemplate(name);

  // The files, their entry names in the device's code page, in a fixed order.
  std::vector<std::pair<std::string, std::string>> found;
  std::vector<std::string> emptyFolders;
  std::set<fs::path> open{root};
  Walk(root, "", root, &open, &found, &findings, &emptyFolders);
  std::vector<PackFile> files;
  for (const auto& file : found) {
    std::u16string below;
    std::string bytes;
    if (!FromUtf8(file.first, &below)) {
      findings.push_back(ErrorFinding("name-utf8", file.first,
                                      "the file name is not UTF-8, so its characters are unknown",
                                      "rename it"));
    } else if (!codepage::Encode(o.codePage, below.data(), below.size(), &bytes)) {
      findings.push_back(ErrorFinding("name-codepage", file.first,
                                      "the name cannot be written in code page " +
                                          std::to_string(o.codePage) +
                                          ", in which the device reads names",
                                      "rename it, or give the device's --codepage"));
    } else {
      PackFile f;
      f.entry = nameBytes + "/" + bytes;
      f.shown = file.first;
      f.hostPath = file.second;
      std::error_code sizeError;
      f.size = fs::file_size(f.hostPath, sizeError);
      if (sizeError) f.size = 0;
      f.empty = f.size == 0 && !sizeError;
      files.push_back(f);
    }
  }
  for (const std::string& folder : emptyFolders) {
    findings.push_back(WarningFinding(
        "empty-folder", folder,
        "the folder is empty: the installer creates folders only for the files in them",
        "put a file into it if the application needs it"));
  }
  if (CountErrors(findings) > 0) {
    PrintFindings(findings);
    return Fail("APPDIR " + o.appDir + " breaks the rules above; nothing was written");
  }
  std::sort(files.begin(), files.end(),
            [](const PackFile& a, const PackFile& b) { return a.entry < b.entry; });
  uint16_t dosTime, dosDate;
  if (!EntryTime(&dosTime, &dosDate)) {
    return Fail("SOURCE_DATE_EPOCH must be a number of seconds since 1970, not '" +
                std::string(getenv("SOURCE_DATE_EPOCH")) + "'");
  }

  // Temporary files beside the output; a signal removes them too.
  Temporary zipFile, installer;
  RemoveTemporariesOnSignals();
  if (!zipFile.Make(out) || !installer.Make(out)) {
    return Fail("cannot write " + o.output + ": " + strerror(errno));
  }

  // The files are compressed in parts, each a ZIP of its own written in a thread; the package
  // then takes each compressed entry over unchanged, so that it holds the bytes one libzip
  // archive of all the files would hold.
  EntrySettings settings{o.store, o.level, dosTime, dosDate};
  std::vector<std::unique_ptr<PackPart>> parts = PlanParts(&files);
  for (auto& part : parts) {
    if (!part->file.Make(out)) return Fail("cannot write " + o.output + ": " + strerror(errno));
  }
  Progress progress(terminal, parts);
  DeferSignalExit(true);
  WriteParts(parts, files, settings, &progress);
  DeferSignalExit(false);
  if (StopSignal() != 0) return Stopped(terminal);
  for (auto& part : parts) {
    if (!part->failedFile.empty()) {
      return Fail("cannot add " + part->failedFile + " to the package: " + part->error);
    }
    if (!part->error.empty()) return Fail("cannot write the package: " + part->error);
  }

  int zipError = 0;
  zip_t* zip = zip_open(zipFile.path().c_str(), ZIP_TRUNCATE, &zipError);
  if (zip == nullptr)
    return Fail("cannot write " + o.output + " (libzip error " + std::to_string(zipError) + ")");
  bool added = AddEntry(zip, "setup.ini",
                        zip_source_buffer(zip, setupText.data(), setupText.size(), 0),
                        setupText.empty(), settings);
  std::string failedFile = added ? "" : "setup.ini";
  for (size_t i = 0; added && i < files.size(); ++i) {
    const PackPart& part = *parts[files[i].part];
    zip_source_t* source =
        zip_source_zip(zip, part.archive, files[i].index, ZIP_FL_COMPRESSED, 0, -1);
    added = AddEntry(zip, files[i].entry, source, files[i].empty, settings);
    if (!added) failedFile = files[i].shown;
  }
  if (!added) {
    std::string why = zip_strerror(zip);
    zip_discard(zip);
    return Fail("cannot add " + failedFile + " to the package: " + why);
  }
  zip_register_cancel_callback_with_state(zip, StopRequested, nullptr, nullptr);
  DeferSignalExit(true);
  int closed = zip_close(zip);
  DeferSignalExit(false);
  if (closed != 0 || StopSignal() != 0) {
    std::string why = closed != 0 ? zip_strerror(zip) : "";
    if (closed != 0) zip_discard(zip);
    if (StopSignal() != 0) return Stopped(terminal);
    if (terminal) fputs("\n", stderr);
    return Fail("cannot write the package: " + why);
  }
  parts.clear();
  if (terminal) fputs("\r\033[K", stderr);
  if (!ClearUtf8Marks(zipFile.path())) return Fail("cannot finish the package " + zipFile.path());

  // The installer: the stub, then the package.
  int fd = ::open(installer.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  mode_t mask = umask(0);
  umask(mask);
  bool written = fd >= 0 && fchmod(fd, 0666 & ~mask) == 0 && AppendFile(fd, o.stub) &&
                 AppendFile(fd, zipFile.path());
  if (fd >= 0 && close(fd) != 0) written = false;
  zipFile.Remove();
  if (!written) return Fail("cannot write " + o.output + ": " + strerror(errno));

  CheckOptions checkOptions;
  checkOptions.codePage = o.codePage;
  checkOptions.stub = o.stub;  // the stub this installer was made with is known
  const uint64_t unsignedSize = fs::file_size(installer.path(), error);
  std::string signedBy;
  if (o.sign) {
    // The signed installer is checked (and so the package) before it takes OUT's place.
    if (terminal) fputs("pocketsfx pack: signing and checking", stderr);
    SignResult signedResult = SignInstaller(signer, installer.path(), out, o.signing, checkOptions);
    if (terminal) fputs("\r\033[K", stderr);
    const std::vector<Finding>& checked = signedResult.report.findings;
    findings.insert(findings.end(), checked.begin(), checked.end());
    PrintFindings(findings);
    if (signedResult.status != 0) return Fail(signedResult.error);
    signedBy = ", signed by " + signedResult.report.summary.signature.signer;
  } else {
    if (terminal) fputs("pocketsfx pack: checking", stderr);
    CheckReport report = CheckPackageFile(installer.path(), checkOptions);
    if (terminal) fputs("\r\033[K", stderr);
    findings.insert(findings.end(), report.findings.begin(), report.findings.end());
    PrintFindings(findings);
    if (CountErrors(report.findings) > 0) {
      return Fail("the package breaks the rules above; nothing was written");
    }
    if (rename(installer.path().c_str(), out.c_str()) != 0) {
      return Fail("cannot write " + o.output + ": " + strerror(errno));
    }
    installer.Forget();
  }
  uint64_t total = fs::file_size(out, error);
  std::string signature =
      o.sign ? ", signature " + std::to_string(total - unsignedSize) + signedBy : "";
  printf("%s: %llu bytes (stub %llu, package %llu%s; %zu files below %s/)\n", o.output.c_str(),
         (unsigned long long)total, (unsigned long long)stubBytes.size(),
         (unsigned long long)(unsignedSize - stubBytes.size()), signature.c_str(), files.size(),
         name.c_str());
  return 0;
}

}  // namespace pocketsfx
