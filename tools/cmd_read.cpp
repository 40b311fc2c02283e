// locate, list, test, extract: one call of the reader's interface each, as the installer makes it.
// Without --offset or --sfx the archive is read where a PE image ends (a file that begins with
// "MZ"), else at byte 0 (a plain ZIP).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>
#include <system_error>

#include "installer/locator.h"
#include "tools/commands.h"
#include "tools/rules/package_rules.h"
#include "tools/support/text.h"
#include "tools/support/zip_status.h"
#include "ziparchive/zip_tool.h"
#include "ziparchive/ziparchive.h"

namespace pocketsfx {

namespace {

// Opens FILE at the position the options choose; prints the reason and returns nonzero on failure.
int OpenPackage(const ArchiveOptions& options, const std::string& file, ZipArchive** archive) {
  int32_t offset = 0;
  // ResolveOffset prints its own reason before it returns false, so this path adds no line and no
  // reader status.
  if (!ResolveOffset(options, file, &offset)) return 1;
  int status = ZIP_OpenArchiveSfx(file.c_str(), offset, archive);
  if (status != Ok) {
    // The file and offset come first because ReportZipStatus has to write the last line on
    // standard error.
    fprintf(stderr, "%s: the archive at offset %ld does not open\n", file.c_str(), (long)offset);
    return ReportZipStatus(status);
  }
  return 0;
}

// Demands exactly `count` arguments. The commands call it before they open anything, so a wrong
// count ends as a usage error even when FILE does not exist.
void ExpectPositionals(const Args& rest, size_t count, const char* what) {
  if (rest.size() != count) throw UsageError{std::string("expected ") + what};
}

}  // namespace

// Takes no options, so it does its own small parse: a lone "-" counts as a file name, while
// anything longer that begins with '-' is refused.
int CmdLocate(const Args& args) {
  Args rest;
  for (const std::string& a : args) {
    if (a.size() > 1 && a[0] == '-') throw UsageError{"unknown option '" + a + "'"};
    rest.push_back(a);
  }
  ExpectPositionals(rest, 1, "FILE");
  std::u16string wide = ToWide(rest[0]);
  DWORD offset = FindArchiveOffset((const WCHAR*)wide.c_str());
  if (offset == 0) {
    fprintf(stderr, "error: %s: no archive offset (the locator returned 0)\n", rest[0].c_str());
    return 1;
  }
  std::error_code error;
  uintmax_t size = std::filesystem::file_size(rest[0], error);
  // An offset equal to the size passes: a 4096-byte file with offset 4096 is a program with
  // nothing behind it yet, and 4096 is printed. When the size cannot be read, this test is skipped
  // and the offset still printed.
  if (!error && offset > size) {
    fprintf(stderr,
            "error: %s: the PE headers place the archive at byte %lu, beyond the file's %ju "
            "bytes\n",
            rest[0].c_str(), (unsigned long)offset, size);
    return 1;
  }
  printf("%lu\n", (unsigned long)offset);
  return 0;
}

// The stored names that the reader cuts at a NUL byte, by the name it reads, each list in the
// order that an enumeration returns entries of one name (the later in the directory first).
std::map<std::string, std::vector<std::string>> CutNames(const ArchiveOptions& options,
                                                          const std::string& file) {
  std::map<std::string, std::vector<std::string>> cut;
  int32_t offset = 0;
  FileBytes bytes;
  std::vector<RawEntry> raw;
  if (!ResolveOffset(options, file, &offset) || !bytes.Open(file) ||
      !ReadCentralDirectory(bytes, (uint64_t)offset, &raw)) {
    return cut;
  }
  bool any = false;
  for (const RawEntry& e : raw) any = any || e.IsCut();
  if (!any) return cut;
  for (auto e = raw.rbegin(); e != raw.rend(); ++e) cut[e->readName].push_back(e->name);
  return cut;
}

int CmdList(const Args& args) {
  ArchiveOptions options;
  Args rest = ParseArchiveOptions(args, &options);
  ExpectPositionals(rest, 1, "FILE");
  ZipArchive* archive = nullptr;
  if (int rc = OpenPackage(options, rest[0], &archive)) return rc;
  // A name the reader cut is listed as it reads it, followed by where the stored name was cut.
  std::map<std::string, std::vector<std::string>> cut = CutNames(options, rest[0]);
  std::map<std::string, size_t> seen;
  ZipFinder* finder = ZIP_FindInit(archive, nullptr);
  if (finder == nullptr) {
    ZIP_CloseArchive(&archive);
    fprintf(stderr, "%s: the enumeration cannot start\n", rest[0].c_str());
    return ReportZipStatus(OutOfMemory);
  }
  int status;
  char name[kEntryNameBytes];
  while ((status = ZIP_FindNext(finder, name, sizeof name)) == Ok) {
    auto stored = cut.find(name);
    size_t index = seen[name]++;
    if (stored == cut.end() || index >= stored->second.size() ||
        stored->second[index].size() == strlen(name)) {
      printf("%s\n", name);
      continue;
    }
    printf("%s\t(cut: the stored name is '%s', %zu bytes, and the reader reads it up to the "
           "NUL at byte %zu)\n",
           name, StoredNameShown(stored->second[index]).c_str(), stored->second[index].size(),
           strlen(name));
  }
  ZIP_FindFree(finder);
  ZIP_CloseArchive(&archive);
  if (status != NotFound) return ReportZipStatus(status);
  return 0;
}

int CmdTest(const Args& args) {
  ArchiveOptions options;
  Args rest = ParseArchiveOptions(args, &options);
  ExpectPositionals(rest, 1, "FILE");
  ZipArchive* archive = nullptr;
  if (int rc = OpenPackage(options, rest[0], &archive)) return rc;
  int status = ZIP_TestArchive(archive);
  if (status != Ok) {
    // The exported test reports a status only: find the entry, in the same order.
    std::string failed;
    for (const std::string& name : EntryNames(archive)) {
      // A name that ends in '/' is a folder entry with no data to test.
      if (!name.empty() && name.back() == '/') continue;
      // This looks entries up by name, so a failing entry hidden behind another of the same name
      // is not found here. `failed` then stays empty, which leads to the message about shared
      // names.
      if (ZipTestEntry(archive, name.c_str()) != Ok) {
        failed = name;
        break;
      }
    }
    if (failed.empty()) {
      fprintf(stderr, "%s: an entry that shares its name with another does not test\n",
              rest[0].c_str());
    } else {
      fprintf(stderr, "%s: entry '%s' does not test\n", rest[0].c_str(), failed.c_str());
    }
  }
  // The search above still reads the archive, so it is closed only now, on success and failure
  // alike.
  ZIP_CloseArchive(&archive);
  if (status != Ok) return ReportZipStatus(status);
  printf("Ok\n");
  return 0;
}

int CmdExtract(const Args& args) {
  ArchiveOptions options;
  Args rest = ParseArchiveOptions(args, &options);
  ExpectPositionals(rest, 3, "FILE NAME OUTPUT");
  ZipArchive* archive = nullptr;
  if (int rc = OpenPackage(options, rest[0], &archive)) return rc;
  int status = ZIP_ExtractFile(archive, rest[1].c_str(), rest[2].c_str());
  // Closed before the status is examined, so that both outcomes release the archive.
  ZIP_CloseArchive(&archive);
  if (status != Ok) {
    fprintf(stderr, "%s: '%s' does not extract to %s\n", rest[0].c_str(), rest[1].c_str(),
            rest[2].c_str());
    return ReportZipStatus(status);
  }
  return 0;
}

}  // namespace pocketsfx
