// The ZIP format as the archive reader reads it: the signatures of its records, the sizes of
// their fixed parts, and the reader's limits on a central header's variable parts and on file
// positions. The one home of these values: the reader (zip_internal.h) and the PC tool's rules,
// which name why an archive does not open, take them from here.
#ifndef POCKETSFX_ZIPARCHIVE_ZIP_FORMAT_H
#define POCKETSFX_ZIPARCHIVE_ZIP_FORMAT_H

#include "platform/common/portable.h"

// On-disk signatures (little-endian 32-bit values).
const uint32_t kZipLocalHeaderSignature = 0x04034B50u;
const uint32_t kZipCentralHeaderSignature = 0x02014B50u;
const uint32_t kZipEndRecordSignature = 0x06054B50u;

// Sizes of the fixed parts and the limits on a central header's variable parts.
const unsigned kZipEndRecordSize = 22;
const unsigned kZipCentralHeaderSize = 46;
const unsigned kZipLocalHeaderSize = 30;
const unsigned kZipMaxNameLength = 1024;
const unsigned kZipMaxExtraLength = 1024;
const unsigned kZipMaxCommentLength = 2048;

// The directory walk holds a central header's variable parts and the next entry's fixed header
// in one buffer of this size.
const unsigned kZipDirectoryBufferSize = 4096;

// Every absolute file position the reader seeks to lies in 0..kZipMaxPosition: the stream's
// positions are `long`, which is 32 bits wide on the device.
const int64_t kZipMaxPosition = 0x7FFFFFFF;

#endif
