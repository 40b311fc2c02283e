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
// This file holds the options and the command's steps; pack/package_writer writes the package
// and pack/folder_walk walks APPDIR.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "installer/setup_file.h"
#include "installer/setup_strings.h"
#include "platform/host/codepage.h"
#include "tools/commands.h"
#include "tools/pack/folder_walk.h"
#include "tools/pack/package_writer.h"
#include "tools/rules/check.h"
#include "tools/rules/package_rules.h"
#include "tools/rules/startup_diagnosis.h"
#include "tools/setup_template.h"
#include "tools/signing.h"
#include "tools/support/files.h"
#include "tools/support/text.h"
#include "tools/temporary_output.h"

namespace pocketsfx {

namespace {

namespace fs = std::filesystem;

const int kDefaultLevel = 6;
const unsigned kDefaultCodePage = 1252;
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

// Writes `count` bytes to the open descriptor `out`.
bool WriteAll(int out, const char* bytes, size_t count) {
  for (size_t done = 0; done < count;) {
    ssize_t w = write(out, bytes + done, count - done);
    if (w <= 0) return false;
    done += (size_t)w;
  }
  return true;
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
    if (n == 0 || !(ok = WriteAll(out, buffer.data(), (size_t)n))) break;
  }
  close(in);
  return ok;
}

// Appends the whole of the open `file` to the open descriptor `out`.
bool AppendBytes(int out, const FileBytes& file) {
  std::vector<char> buffer(kCopyChunk);
  for (uint64_t at = 0; at < file.size();) {
    size_t n = (size_t)std::min<uint64_t>(buffer.size(), file.size() - at);
    if (!file.Read(at, buffer.data(), n) || !WriteAll(out, buffer.data(), n)) return false;
    at += n;
  }
  return true;
}

void PrintFindings(const std::vector<Finding>& findings) {
  for (const Finding& f : findings) fprintf(stderr, "%s\n", FormatFinding(f).c_str());
}

// Each step of CmdPack returns "" when it went well, else the message of its failure (the line
// after "error: ").

// The application folder (canonical, in `*root`) and the output (`*out`), which must not lie
// inside it.
std::string PlaceOutput(const PackOptions& o, fs::path* root, std::string* out) {
  std::error_code error;
  if (!fs::is_directory(o.appDir, error)) return o.appDir + ": no such folder";
  *root = fs::canonical(o.appDir, error);
  if (error) return o.appDir + ": " + error.message();
  fs::path output = fs::weakly_canonical(fs::absolute(o.output), error);
  if (error) return o.output + ": " + error.message();
  *out = output.string();
  const std::string base = root->string();
  if (*out == base || out->compare(0, base.size() + 1, base + "/") == 0) {
    return "the output " + o.output + " lies inside APPDIR " + o.appDir +
           ": it would pack itself; write it elsewhere";
  }
  if (fs::is_directory(output, error)) return o.output + " is a folder";
  return "";
}

// The stub (--stub, else the shipped one that o->desktopStub chooses, then set in o->stub),
// opened once in `*stub`: a PE image with nothing appended.
std::string OpenStub(PackOptions* o, FileBytes* stub) {
  std::string stubError;
  if (o->stub.empty() &&
      !FindShippedStub(o->desktopStub ? StubBuild::kDesktop : StubBuild::kDevice, &o->stub,
                       &stubError)) {
    return stubError;
  }
  if (!stub->Open(o->stub)) return "cannot read the stub " + o->stub;
  std::vector<std::string> locatorMessages;
  uint32_t imageEnd = stub->StartsWithMz() ? LocateCapturingMessages(o->stub, &locatorMessages) : 0;
  if (imageEnd == 0 || !locatorMessages.empty()) return "the stub " + o->stub + " is not a PE image";
  if (imageEnd != stub->size()) {
    return "the stub " + o->stub + " has " + std::to_string(stub->size() - imageEnd) +
           " bytes behind its PE image (an installer, or a stub with trailing data); give "
           "the bare stub";
  }
  return "";
}

// The --setup file, when given: its text and its AppShortName. Its errors are printed; its
// warnings are left to the check of the finished installer, which repeats them.
std::string ReadSetup(const PackOptions& o, std::string* setupText, std::string* setupName) {
  if (o.setup.empty()) return "";
  if (!ReadWholeFile(o.setup, setupText)) return "cannot read --setup " + o.setup;
  std::vector<Finding> setupFindings;
  CheckSetupText(*setupText, &setupFindings);
  std::u16string wide = ToWide(o.setup);
  int32_t counts[SetupStringCount];
  SetupFileStatus status =
      CountSetupKeys((const WCHAR*)wide.c_str(), SetupKeyList, SetupStringCount, counts);
  if (status == SetupFileUnreadable) return "--setup " + o.setup + " is empty or cannot be read";
  std::string summary;
  if (status == SetupFileKeysIncomplete) KeyCountFindings(counts, &setupFindings, &summary);
  char slots[SetupStringCount][SetupSlotSize];
  if (ReadSetupFile((const WCHAR*)wide.c_str(), SetupKeyList, SetupStringCount, &slots[0][0]) ==
      SetupFileOk) {
    *setupName = slots[SetupStringId::AppShortName];
  }
  if (CountErrors(setupFindings) > 0) {
    PrintFindings(setupFindings);
    return "--setup " + o.setup + " breaks the rules above; nothing was written";
  }
  return "";
}

// The short name (UTF-8 in `*name`, in the device's code page in `*nameBytes`): --name, else the
// AppShortName of --setup, else the basename of APPDIR; --name and --setup must agree.
std::string ChooseShortName(const PackOptions& o, const fs::path& root,
                            const std::string& setupName, std::string* name,
                            std::string* nameBytes) {
  *name = o.name;
  if (!o.name.empty() && !o.setup.empty() && o.name != setupName) {
    return "--name " + o.name + " and the AppShortName of " + o.setup + " (" + setupName +
           ") disagree";
  }
  if (name->empty()) *name = !o.setup.empty() ? setupName : root.filename().string();
  std::u16string name16;
  if (!FromUtf8(*name, &name16) || !IsUsableShortName((const WCHAR*)name16.c_str())) {
    return "'" + *name +
           "' cannot be an AppShortName: it names a folder, a program and a "
           "shortcut, so it must be a non-empty file name without \\ / : * ? \" < > | or "
           "control characters";
  }
  if (!codepage::Encode(o.codePage, name16.data(), name16.size(), nameBytes)) {
    return "the short name '" + *name + "' cannot be written in code page " +
           std::to_string(o.codePage) + ", the device's";
  }
  return "";
}

// The files of APPDIR, their entry names in the device's code page below `nameBytes`, sorted by
// entry name. What cannot be packed goes to `findings`; when it holds errors they are printed.
std::string CollectFiles(const PackOptions& o, const fs::path& root, const std::string& nameBytes,
                         std::vector<Finding>* findings, std::vector<PackFile>* files) {
  std::vector<std::pair<std::string, std::string>> found;
  std::vector<std::string> emptyFolders;
  std::set<fs::path> open{root};
  WalkAppFolder(root, "", root, &open, &found, findings, &emptyFolders);
  for (const auto& file : found) {
    std::u16string below;
    std::string bytes;
    if (!FromUtf8(file.first, &below)) {
      findings->push_back(ErrorFinding("name-utf8", file.first,
                                       "the file name is not UTF-8, so its characters are unknown",
                                       "rename it"));
    } else if (!codepage::Encode(o.codePage, below.data(), below.size(), &bytes)) {
      findings->push_back(ErrorFinding("name-codepage", file.first,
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
      files->push_back(f);
    }
  }
  for (const std::string& folder : emptyFolders) {
    findings->push_back(WarningFinding(
        "empty-folder", folder,
        "the folder is empty: the installer creates folders only for the files in them",
        "put a file into it if the application needs it"));
  }
  if (CountErrors(*findings) > 0) {
    PrintFindings(*findings);
    return "APPDIR " + o.appDir + " breaks the rules above; nothing was written";
  }
  std::sort(files->begin(), files->end(),
            [](const PackFile& a, const PackFile& b) { return a.entry < b.entry; });
  return "";
}

// The installer in the temporary file `installerPath`: the stub, then the package at `zipPath`,
// with the permissions the umask gives a new file.
bool WriteInstaller(const std::string& installerPath, const FileBytes& stub,
                    const std::string& zipPath) {
  int fd = ::open(installerPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  mode_t mask = umask(0);
  umask(mask);
  bool written = fd >= 0 && fchmod(fd, 0666 & ~mask) == 0 && AppendBytes(fd, stub) &&
                 AppendFile(fd, zipPath);
  if (fd >= 0 && close(fd) != 0) written = false;
  return written;
}

// Checks the installer in `*installer` (signed first, with --sign-cert, as `pocketsfx sign` signs
// it) and puts it at `out` when it passes; prints `*findings` with the check's added. `*signedBy`
// names the signer of a signed installer.
std::string CheckAndPlace(const PackOptions& o, const std::string& signer, bool terminal,
                          Temporary* installer, const std::string& out,
                          std::vector<Finding>* findings, std::string* signedBy) {
  CheckOptions checkOptions;
  checkOptions.codePage = o.codePage;
  checkOptions.stub = o.stub;  // the stub this installer was made with is known
  if (o.sign) {
    if (terminal) fputs("pocketsfx pack: signing and checking", stderr);
    SignResult signedResult = SignInstaller(signer, installer->path(), out, o.signing, checkOptions);
    if (terminal) fputs("\r\033[K", stderr);
    const std::vector<Finding>& checked = signedResult.report.findings;
    findings->insert(findings->end(), checked.begin(), checked.end());
    PrintFindings(*findings);
    if (signedResult.status != 0) return signedResult.error;
    *signedBy = ", signed by " + signedResult.report.summary.signature.signer;
    return "";
  }
  if (terminal) fputs("pocketsfx pack: checking", stderr);
  CheckReport report = CheckPackageFile(installer->path(), checkOptions);
  if (terminal) fputs("\r\033[K", stderr);
  findings->insert(findings->end(), report.findings.begin(), report.findings.end());
  PrintFindings(*findings);
  if (CountErrors(report.findings) > 0) {
    return "the package breaks the rules above; nothing was written";
  }
  if (rename(installer->path().c_str(), out.c_str()) != 0) {
    return "cannot write " + o.output + ": " + strerror(errno);
  }
  installer->Forget();
  return "";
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
  // libzip turns each entry's MS-DOS time into the C library's local time and back. In UTC that
  // is exact (in a zone with daylight saving, a time its clocks skip came out an hour later),
  // and the zone file is not looked at again for every entry, by every thread at once.
  setenv("TZ", kLibzipZone, 1);
  tzset();

  fs::path root;
  std::string out, failure;
  FileBytes stub;
  std::string setupText, setupName, name, nameBytes;
  std::vector<Finding> findings;
  std::vector<PackFile> files;
  if (!(failure = PlaceOutput(o, &root, &out)).empty() ||
      !(failure = OpenStub(&o, &stub)).empty() ||
      !(failure = ReadSetup(o, &setupText, &setupName)).empty() ||
      !(failure = ChooseShortName(o, root, setupName, &name, &nameBytes)).empty() ||
      !(failure = CollectFiles(o, root, nameBytes, &findings, &files)).empty()) {
    return Fail(failure);
  }
  if (o.setup.empty()) setupText = SetupTemplate(name);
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
  PackageWrite package = WritePackage(zipFile.path(), out, o.output, setupText, &files,
                                      EntrySettings{o.store, o.level, dosTime, dosDate}, terminal);
  if (package.stopped) return Stopped(terminal);
  if (!package.error.empty()) return Fail(package.error);
  bool written = WriteInstaller(installer.path(), stub, zipFile.path());
  zipFile.Remove();
  if (!written) return Fail("cannot write " + o.output + ": " + strerror(errno));

  // The installer is checked (signed first, with --sign-cert) before it takes OUT's place.
  std::error_code error;
  const uint64_t unsignedSize = fs::file_size(installer.path(), error);
  std::string signedBy;
  if (!(failure = CheckAndPlace(o, signer, terminal, &installer, out, &findings, &signedBy))
           .empty()) {
    return Fail(failure);
  }
  uint64_t total = fs::file_size(out, error);
  std::string signature =
      o.sign ? ", signature " + std::to_string(total - unsignedSize) + signedBy : "";
  printf("%s: %llu bytes (stub %llu, package %llu%s; %zu files below %s/)\n", o.output.c_str(),
         (unsigned long long)total, (unsigned long long)stub.size(),
         (unsigned long long)(unsignedSize - stub.size()), signature.c_str(), files.size(),
         name.c_str());
  return 0;
}

}  // namespace pocketsfx
