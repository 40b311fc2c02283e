// Fuzzes the appended-archive locator with arbitrary files: it must return without reading or
// writing outside its buffers, whatever the headers claim. (On the host its message boxes go to
// standard error; run with -close_fd_mask=2 to keep them out of the fuzzer's output.)
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "installer/locator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string path;
  if (path.empty()) {
    char name[] = "/tmp/psfx-locator-fuzz-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) abort();
    close(fd);
    path = name;
  }
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  std::u16string wide(path.begin(), path.end());
  volatile DWORD offset = FindArchiveOffset((const WCHAR*)wide.c_str());
  (void)offset;
  return 0;
}
