// ReadSetupFile over arbitrary file contents, with the fifteen setup keys. Checks that the slots
// hold terminated values and that CountSetupKeys agrees with the reader.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz/fuzz_support.h"
#include "installer/setup_file.h"
#include "installer/setup_strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file = fuzzsupport::ScratchPath("setup.ini");
  static const std::u16string wideFile(file.begin(), file.end());
  fuzzsupport::WriteWholeFile(file, data, size);

  const WCHAR* path = (const WCHAR*)wideFile.c_str();
  char slots[SetupStringCount][SetupSlotSize];
  // The fill marks slots the reader leaves alone; the checks below look for it in each slot's last
  // byte.
  memset(slots, 0xAB, sizeof slots);
  SetupFileStatus status = ReadSetupFile(path, SetupKeyList, SetupStringCount, &slots[0][0]);
  // An empty file must count as unreadable, while one byte or more must give one of the other two
  // statuses.
  if (size == 0 && status != SetupFileUnreadable) abort();
  if (size > 0 && status != SetupFileOk && status != SetupFileKeysIncomplete) abort();

  int32_t counts[SetupStringCount];
  if (CountSetupKeys(path, SetupKeyList, SetupStringCount, counts) != status) abort();
  for (int32_t i = 0; i < SetupStringCount; ++i) {
    // This works only if the reader writes a stored slot through to its last byte, even for a
    // short value.
    bool written = (unsigned char)slots[i][SetupSlotSize - 1] != 0xAB;
    if (status == SetupFileOk && counts[i] != 1) abort();
    // A duplicated key, say with count 2, must still fill its slot, although the check above
    // forbids SetupFileOk for it.
    if (size > 0 && (counts[i] > 0) != written) abort();
    if (written && slots[i][SetupSlotSize - 1] != 0) abort();
  }
  return 0;
}
