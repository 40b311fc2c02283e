// ReadSetupFile over arbitrary file contents, with the fifteen setup keys. Checks that the slots
// hold terminated values and that CountSetupKeys agrees with the reader.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "installer/setup_file.h"
#include "installer/setup_strings.h"

namespace {

std::string gPath;
std::u16string gWidePath;

void MakeScratchFile() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") +
                        "/setup-file-fuzz-XXXXXX";
  char buffer[4096];
  snprintf(buffer, sizeof buffer, "%s", pattern.c_str());
  int fd = mkstemp(buffer);
  if (fd < 0) abort();
  close(fd);
  gPath = buffer;
  for (const char* p = buffer; *p != 0; ++p) gWidePath.push_back((char16_t)(unsigned char)*p);
  atexit([] { unlink(gPath.c_str()); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (gPath.empty()) MakeScratchFile();
  FILE* f = fopen(gPath.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  if (fclose(f) != 0) abort();

  const WCHAR* path = (const WCHAR*)gWidePath.c_str();
  char slots[SetupStringCount][SetupSlotSize];
  memset(slots, 0xAB, sizeof slots);
  SetupFileStatus status = ReadSetupFile(path, SetupKeyList, SetupStringCount, &slots[0][0]);
  if (size == 0 && status != SetupFileUnreadable) abort();
  if (size > 0 && status != SetupFileOk && status != SetupFileKeysIncomplete) abort();

  int32_t counts[SetupStringCount];
  if (CountSetupKeys(path, SetupKeyList, SetupStringCount, counts) != status) abort();
  for (int32_t i = 0; i < SetupStringCount; ++i) {
    bool written = (unsigned char)slots[i][SetupSlotSize - 1] != 0xAB;
    if (status == SetupFileOk && counts[i] != 1) abort();
    if (size > 0 && (counts[i] > 0) != written) abort();
    if (written && slots[i][SetupSlotSize - 1] != 0) abort();
  }
  return 0;
}
