// strings: loads the setup strings of a package as the installer does at start-up and prints them;
// when the load fails, says why in terms a package author can act on.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "installer/setup_file.h"
#include "installer/setup_strings.h"
#include "platform/platform.h"
#include "tools/commands.h"
#include "ziparchive/ziparchive.h"

namespace pocketsfx {

namespace {

const char kEntryName[] = "setup.ini";

std::u16string Units(const WCHAR* s) {
  std::u16string out;
  for (; *s != 0; ++s) out.push_back((char16_t)*s);
  return out;
}

std::string LowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  }
  return s;
}

// Entries whose last name component is "setup.ini" in another case or in a subfolder.
std::vector<std::string> NearMisses(ZipArchive* archive) {
  std::vector<std::string> found;
  ZipFinder* finder = ZIP_FindInit(archive, nullptr);
  if (finder == nullptr) return found;
  char name[1040];
  while (ZIP_FindNext(finder, name, sizeof name) == Ok) {
    std::string entry = name;
    size_t slash = entry.find_last_of("/\\");
    std::string last = slash == std::string::npos ? entry : entry.substr(slash + 1);
    if (LowerAscii(last) == kEntryName && entry != kEntryName) found.push_back(entry);
  }
  ZIP_FindFree(finder);
  return found;
}

// Says why LoadSetupStrings failed for FILE at `offset`; always returns 1.
int Diagnose(const std::string& file, int32_t offset, const TemporaryFolder& scratch) {
  if (file.size() + 1 > 260) {
    fprintf(stderr,
            "error: the path of %s is %zu bytes long; the installer hands the archive reader "
            "paths of at most 259 bytes\n",
            file.c_str(), file.size());
    return 1;
  }
  ZipArchive* archive = nullptr;
  int status = ZIP_OpenArchiveSfx(file.c_str(), offset, &archive);
  if (status != Ok) {
    fprintf(stderr, "%s: the archive at offset %ld does not open\n", file.c_str(), (long)offset);
    return ReportZipStatus(status);
  }
  std::string copy = scratch.path() + "/" + kEntryName;
  status = ZIP_ExtractFile(archive, kEntryName, copy.c_str());
  std::vector<std::string> nearMisses;
  if (status == NotFound) nearMisses = NearMisses(archive);
  ZIP_CloseArchive(&archive);
  if (status == NotFound) {
    for (const std::string& entry : nearMisses) {
      fprintf(stderr, "%s: found '%s', but the installer reads only the entry named exactly "
                      "'setup.ini' at the archive's root\n",
              file.c_str(), entry.c_str());
    }
    fprintf(stderr, "error: setup.ini is missing from the archive\n");
    return 1;
  }
  if (status != Ok) {
    fprintf(stderr, "%s: setup.ini does not extract\n", file.c_str());
    return ReportZipStatus(status);
  }

  std::u16string wideCopy = ToWide(copy);
  int32_t counts[SetupStringCount];
  SetupFileStatus read =
      CountSetupKeys((const WCHAR*)wideCopy.c_str(), SetupKeyList, SetupStringCount, counts);
  if (read == SetupFileUnreadable) {
    fprintf(stderr, "error: setup.ini is empty or cannot be read\n");
    return 1;
  }
  if (read == SetupFileOutOfMemory) {
    fprintf(stderr, "error: not enough memory to read setup.ini\n");
    return 1;
  }
  if (read == SetupFileOk) {
    WCHAR folder[260];
    std::string where = PlatformGetTempFolder(folder, 260)
                            ? ToNarrow(Units(folder))
                            : std::string("(no temporary folder)");
    fprintf(stderr,
            "error: setup.ini reads correctly on its own, but its temporary copy in %s could not "
            "be written or read\n",
            where.c_str());
    return 1;
  }

  // Some key is missing or repeated.
  FILE* f = fopen(copy.c_str(), "rb");
  if (f != nullptr) {
    unsigned char head[3] = {0, 0, 0};
    if (fread(head, 1, 3, f) == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
      fprintf(stderr, "setup.ini: begins with a UTF-8 byte-order mark, which is read as part of "
                      "the first line (a [Strings] header there does not open the section)\n");
    }
    fclose(f);
  }
  std::string missing;
  std::string repeated;
  int missingCount = 0;
  int repeatedCount = 0;
  for (int32_t i = 0; i < SetupStringCount; ++i) {
    const char* key = SetupKeyName(i);
    if (counts[i] == 0) {
      fprintf(stderr, "setup.ini: key %s is missing from the [Strings] section\n", key);
      missing += (missingCount++ ? ", " : "") + std::string(key);
    } else if (counts[i] > 1) {
      fprintf(stderr,
              "setup.ini: key %s occurs %ld times in the [Strings] section; it must occur "
              "exactly once\n",
              key, (long)counts[i]);
      repeated += (repeatedCount++ ? ", " : "") + std::string(key);
    }
  }
  std::string summary;
  if (missingCount > 0) summary += "missing: " + missing;
  if (repeatedCount > 0) summary += (summary.empty() ? "" : "; ") + std::string("repeated: ") + repeated;
  fprintf(stderr, "error: setup.ini does not give every key exactly once (%s)\n", summary.c_str());
  return 1;
}

}  // namespace

int CmdStrings(const Args& args) {
  ArchiveOptions options;
  Args rest = ParseArchiveOptions(args, &options);
  if (rest.size() != 1) throw UsageError{"expected FILE"};
  const std::string& file = rest[0];
  int32_t offset = 0;
  if (!ResolveOffset(options, file, &offset)) return 1;

  // A private scratch folder, so that the temporary copy of setup.ini never meets (and never
  // overwrites or deletes) a file of the same name in the shared temporary folder.
  TemporaryFolder scratch("strings");
  if (scratch.path().empty()) {
    fprintf(stderr, "error: cannot create a scratch folder for the temporary copy of setup.ini\n");
    return 1;
  }
  // The installer's temporary folder, for this process: the scratch folder.
  if (setenv("TMPDIR", scratch.path().c_str(), 1) != 0) {
    fprintf(stderr, "error: cannot set the temporary folder\n");
    return 1;
  }

  std::u16string wide = ToWide(file);
  SetupStrings::Reset();
  if (!LoadSetupStrings((const WCHAR*)wide.c_str(), (DWORD)offset)) {
    return Diagnose(file, offset, scratch);
  }
  for (int32_t i = 0; i < SetupStringCount; ++i) {
    printf("%s=%s\n", SetupKeyName(i), ToNarrow(Units(SetupStrings::Get(i))).c_str());
  }
  return 0;
}

}  // namespace pocketsfx
