// The package check (`pocketsfx check`, and pack's refusal) on arbitrary files: the end record,
// the directory walk, the local headers, the start-up diagnosis and setup.ini's rules, reached
// through CheckPackageFile, the one entry both commands use.
//
// Input: the first byte holds the options, the rest is the package.
//   bit 0      the file is the fixed PE32 image of fixed_image.h with the rest appended (an
//              installer: the locator and the installer-only rules run), else the rest alone;
//   bits 1-2   the device's code page: 1252, 932 (double-byte), 1251, 437;
//   bit 3      a second storage card with a long name beside "Storage Card";
//   bit 4      with bit 0, the image has its 16 data directories, and directory 4 (the
//              certificate table: a file offset and a size) takes the input's next 8 bytes, so
//              that the signature's place and its records are read as check reads a signed
//              installer's (without the bit the image has no data directory: unsigned).
//
// After each run:
//   - every finding is an error or a warning, has a rule that docs/authoring.md lists and says
//     what the problem is, and every text of the report is UTF-8;
//   - CountErrors counts the errors; a reader error line comes with at least one error;
//   - the summary's file size is the file's, and its entry count is its files plus its folders;
//   - the checked file is unchanged, and the scratch folder holds it and the temporary folder
//     (TMPDIR during the run) only, which is empty again: check writes nothing anywhere else
//     there and leaves nothing behind;
//   - TMPDIR and standard error are what they were, and no file descriptor is left open.
//
// Threads: the data test of a package whose directory claims 16 MiB of compressed data or more
// runs in several threads (see TestEntries in check.cpp), and a few kilobytes can claim that.
// libFuzzer, ASan and UBSan handle those threads; the target needs no -max_len for them.
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sanitizer/common_interface_defs.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fixed_image.h"
#include "fuzz/fuzz_support.h"
#include "tools/rules/check.h"
#include "tools/rules/package_rules.h"

namespace {

const char kPackageName[] = "package.exe";
const char kTemporaryName[] = "tmp";
// The table of rules in the documentation: rows "| `rule` | ..." of the section below.
const char kRulesDocument[] = POCKETSFX_SOURCE_DIR "/docs/authoring.md";
const char kRulesSection[] = "## What check reports";
const unsigned kCodePages[] = {1252, 932, 1251, 437};
const char kLongCard[] = "A storage card whose name takes up a good part of the path";
// The fixed image's optional header (at 88, 224 bytes): NumberOfRvaAndSizes, and data directory
// 4, the certificate table.
const size_t kDirectoryCountAt = 88 + 92;
const uint32_t kDirectoryCount = 16;
const size_t kCertificateEntryAt = 88 + 96 + 4 * 8;
const size_t kCertificateEntryBytes = 8;

// Reports a broken invariant and stops the run (libFuzzer keeps the input). The message goes
// to standard error and, as the sanitizers' summary line, to where libFuzzer sends its reports
// (with -close_fd_mask=2 standard error is closed).
[[noreturn]] void Fail(const std::string& what) {
  std::string message = "check_fuzz: " + what;
  fprintf(stderr, "%s\n", message.c_str());
  fflush(stderr);
  __sanitizer_report_error_summary(message.c_str());
  abort();
}

// The rule names of the tables in the rules section of the documentation.
std::set<std::string> DocumentedRules() {
  std::ifstream in(kRulesDocument);
  if (!in) Fail(std::string("cannot read ") + kRulesDocument);
  std::set<std::string> rules;
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    if (line.compare(0, 3, "## ") == 0) inSection = line == kRulesSection;
    if (!inSection || line.compare(0, 3, "| `") != 0) continue;
    size_t end = line.find('`', 3);
    if (end != std::string::npos) rules.insert(line.substr(3, end - 3));
  }
  if (rules.empty()) Fail(std::string("no rules listed in ") + kRulesDocument);
  return rules;
}

// Whether `text` is well-formed UTF-8 (RFC 3629: shortest forms, no surrogates, at most
// U+10FFFF). Checked here byte by byte rather than with the tool's own conversion, which the
// report's texts went through.
bool IsUtf8(const std::string& text) {
  const unsigned char* p = (const unsigned char*)text.data();
  const unsigned char* end = p + text.size();
  while (p < end) {
    unsigned char b = *p++;
    if (b < 0x80) continue;
    size_t more;
    uint32_t c, least;
    if (b >= 0xC2 && b <= 0xDF) {
      more = 1, c = b & 0x1F, least = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      more = 2, c = b & 0x0F, least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      more = 3, c = b & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if ((size_t)(end - p) < more) return false;
    for (size_t i = 0; i < more; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
      c = (c << 6) | (*p & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  }
  return true;
}

// The names in `folder` other than "." and "..".
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) Fail("cannot list " + folder);
  while (struct dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(d);
  return names;
}

// The lowest free file descriptor (open() returns it).
int LowestFreeDescriptor() {
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("cannot open /dev/null");
  close(fd);
  return fd;
}

struct stat StandardError() {
  struct stat st;
  memset(&st, 0, sizeof st);
  fstat(STDERR_FILENO, &st);
  return st;
}

bool ReadBack(const std::string& path, std::vector<uint8_t>* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (ok) {
    out->resize((size_t)st.st_size);
    ok = pread(fd, out->data(), out->size(), 0) == (ssize_t)out->size();
  }
  close(fd);
  return ok;
}

void CheckReportHolds(const pocketsfx::CheckReport& report, const std::set<std::string>& rules,
                 const std::string& path, size_t fileSize) {
  int errors = 0;
  for (const pocketsfx::Finding& f : report.findings) {
    if (f.severity == pocketsfx::Finding::kError) {
      ++errors;
    } else if (f.severity != pocketsfx::Finding::kWarning) {
      Fail("a finding of severity " + std::to_string((int)f.severity));
    }
    if (rules.count(f.rule) == 0) {
      Fail("rule '" + f.rule + "' is not listed in docs/authoring.md: " + FormatFinding(f));
    }
    // The subject may be empty: it is the entry name as stored, and a name can be empty.
    if (f.problem.empty()) Fail("a finding without a problem: " + FormatFinding(f));
    if (!IsUtf8(f.subject) || !IsUtf8(f.problem) || !IsUtf8(f.advice)) {
      Fail("a finding that is not UTF-8: " + FormatFinding(f));
    }
  }
  if (pocketsfx::CountErrors(report.findings) != errors) Fail("CountErrors miscounts");
  if (!report.readerErrorLine.empty() && errors == 0) {
    Fail("the reader error '" + report.readerErrorLine + "' without an error finding");
  }
  if (!IsUtf8(report.readerErrorLine)) Fail("the reader error line is not UTF-8");

  const pocketsfx::CheckSummary& summary = report.summary;
  if (!summary.fileRead) Fail("the summary does not give the file");
  if (summary.file != path || summary.fileBytes != fileSize) {
    Fail("the summary gives " + summary.file + " of " + std::to_string(summary.fileBytes) +
         " bytes, not " + path + " of " + std::to_string(fileSize));
  }
  if (summary.entriesRead && summary.entries != summary.files + summary.folders) {
    Fail("the entries do not add up: " + std::to_string(summary.entries) + " entries, " +
         std::to_string(summary.files) + " files, " + std::to_string(summary.folders) +
         " folders");
  }
  for (const std::string& line : pocketsfx::SummaryLines(summary)) {
    if (!IsUtf8(line)) Fail("a summary line that is not UTF-8: " + line);
  }
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::set<std::string> rules = DocumentedRules();
  static const std::vector<uint8_t> image = fuzzsupport::FixedImage();
  static const std::string scratch = fuzzsupport::ScratchFolder();
  static const std::string path = fuzzsupport::ScratchPath(kPackageName);
  static const std::string temporary = fuzzsupport::ScratchPath(kTemporaryName);
  static const bool prepared = [] {
    if (mkdir(temporary.c_str(), 0700) != 0) Fail("cannot make " + temporary);
    if (setenv("TMPDIR", temporary.c_str(), 1) != 0) Fail("cannot set TMPDIR");
    return true;
  }();
  (void)prepared;
  if (size == 0) return 0;

  const uint8_t flags = data[0];
  std::vector<uint8_t> file;
  const uint8_t* rest = data + 1;
  if ((flags & 1) != 0) {
    file = image;
    if ((flags & 16) != 0 && size > kCertificateEntryBytes) {
      for (int i = 0; i < 4; ++i) {
        file[kDirectoryCountAt + i] = (uint8_t)(kDirectoryCount >> (8 * i));
      }
      memcpy(&file[kCertificateEntryAt], rest, kCertificateEntryBytes);
      rest += kCertificateEntryBytes;
    }
  }
  file.insert(file.end(), rest, data + size);
  fuzzsupport::WriteWholeFile(path, file.data(), file.size());

  pocketsfx::CheckOptions options;
  options.codePage = kCodePages[(flags >> 1) & 3];
  if ((flags & 8) != 0) options.cards.push_back(kLongCard);
  const struct stat standardError = StandardError();
  // Taken for each run: between runs the sanitizers' symbolizer may open pipes of its own.
  const int freeDescriptor = LowestFreeDescriptor();

  pocketsfx::CheckReport report = pocketsfx::CheckPackageFile(path, options);

  CheckReportHolds(report, rules, path, file.size());
  std::vector<uint8_t> after;
  if (!ReadBack(path, &after) || after != file) Fail("the checked file changed");
  std::vector<std::string> names = Names(scratch);
  if (names.size() != 2) Fail("the scratch folder holds " + std::to_string(names.size()) + " names");
  std::vector<std::string> left = Names(temporary);
  if (!left.empty()) Fail("the temporary folder still holds " + left[0]);
  const char* tmpdir = getenv("TMPDIR");
  if (tmpdir == nullptr || temporary != tmpdir) Fail("TMPDIR changed");
  struct stat nowError = StandardError();
  if (nowError.st_dev != standardError.st_dev || nowError.st_ino != standardError.st_ino) {
    Fail("standard error is another file");
  }
  int lowest = LowestFreeDescriptor();
  if (lowest != freeDescriptor) {
    Fail("the lowest free file descriptor is " + std::to_string(lowest) + ", not " +
         std::to_string(freeDescriptor) + (lowest > freeDescriptor ? ": one was left open"
                                                                    : ": one was closed"));
  }
  return 0;
}
