// The entry rules of a package that only the PC side knows: encryption, compression methods,
// Zip64 fields, and names that the device's code page reads otherwise than another tool does.
#include "tools/rules/package_rules.h"

#include "platform/host/codepage.h"
#include "platform/platform.h"
#include "tools/support/text.h"

namespace pocketsfx {

namespace {

// Extra-field ids.
const uint16_t kExtraZip64 = 0x0001;
const uint16_t kExtraUnicodePath = 0x7075;

// General-purpose flags (beside kFlagUtf8).
const uint16_t kFlagEncrypted = 0x0001;

const unsigned kMethodAes = 99;

// The value of extra-field block `id` in `extra`, or false.
bool FindExtra(const std::string& extra, uint16_t id, std::string* value) {
  size_t p = 0;
  while (p + 4 <= extra.size()) {
    uint16_t blockId = Le16((const uint8_t*)extra.data() + p);
    uint16_t size = Le16((const uint8_t*)extra.data() + p + 2);
    if (p + 4 + size > extra.size()) return false;
    if (blockId == id) {
      *value = extra.substr(p + 4, size);
      return true;
    }
    p += 4 + size;
  }
  return false;
}

bool IsAscii(const std::string& s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string StoredNameShown(const std::string& stored) {
  std::string out;
  for (char c : stored) {
    if (c == 0) {
      out += "\\x00";
    } else {
      out += c;
    }
  }
  return out;
}

std::string MethodName(unsigned method) {
  switch (method) {
    case 0:
      return "stored";
    case 1:
      return "Shrink";
    case 6:
      return "Implode";
    case 8:
      return "deflate";
    case 9:
      return "Deflate64";
    case 12:
      return "bzip2";
    case 14:
      return "LZMA";
    case 19:
      return "LZ77";
    case 93:
      return "Zstandard";
    case 95:
      return "XZ";
    case 96:
      return "JPEG";
    case 97:
      return "WavPack";
    case 98:
      return "PPMd";
    case kMethodAes:
      return "AES encryption";
    default:
      return "method " + std::to_string(method);
  }
}

std::string NameAsDeviceReadsIt(const std::string& name, unsigned codePage) {
  std::u16string wide;
  codepage::Decode(codePage, name.data(), name.size(), &wide);
  return Utf8(wide);
}

void CheckRawEntry(const RawEntry& raw, unsigned codePage, std::vector<Finding>* findings) {
  // Every rule reads the name as the device does, up to its first NUL.
  RawEntry e = raw;
  e.name = raw.readName;
  const std::string page = "code page " + std::to_string(codePage);
  if ((e.flags & kFlagEncrypted) != 0 || e.method == kMethodAes) {
    findings->push_back(ErrorFinding("encrypted", e.name,
                                     "the entry is encrypted; the installer cannot decrypt it",
                                     "pack it without a password (no zip -P or -e)"));
  } else if (e.method != 0 && e.method != 8) {
    findings->push_back(ErrorFinding(
        "method", e.name,
        "compressed with " + MethodName(e.method) + " (method " + std::to_string(e.method) +
            "); the installer reads stored (0) and deflated (8) entries only",
        "pack it with deflate (7zz -mm=Deflate, or pocketsfx pack)"));
  }
  std::string zip64;
  if (e.HasZip64Marker() &&
      (FindExtra(e.extra, kExtraZip64, &zip64) || FindExtra(e.localExtra, kExtraZip64, &zip64))) {
    findings->push_back(
        ErrorFinding("zip64", e.name,
                     "its sizes or offset are in a Zip64 field, which the installer's "
                     "reader does not read",
                     "make the package without Zip64 (no zip -fz; at most 2 GiB)"));
  }
  if (IsAscii(e.name)) return;
  std::u16string wide;
  bool defined = codepage::Decode(codePage, e.name.data(), e.name.size(), &wide);
  std::string device = Utf8(wide);
  std::u16string asUtf8;
  if ((e.flags & kFlagUtf8) != 0) {
    if (FromUtf8(e.name, &asUtf8) && Utf8(asUtf8) != device) {
      findings->push_back(WarningFinding(
          "utf8-flag", e.name,
          "the name is marked UTF-8, which the device ignores: it reads the name in " + page +
              " as '" + device + "'",
          "pack it with pocketsfx pack, which writes names in the device's code page"));
      return;
    }
  }
  std::string unicodePath;
  if (FindExtra(e.extra, kExtraUnicodePath, &unicodePath) && unicodePath.size() > 5 &&
      unicodePath.substr(5) != device) {
    findings->push_back(WarningFinding(
        "unicode-path", e.name,
        "another tool shows the name as '" + unicodePath.substr(5) +
            "' (its Unicode path field), the device as '" + device + "' (" + page + ")",
        "pack it with pocketsfx pack, which writes names in the device's "
        "code page"));
    return;
  }
  if ((e.flags & kFlagUtf8) == 0 && FromUtf8(e.name, &asUtf8) && Utf8(asUtf8) != device) {
    findings->push_back(WarningFinding(
        "utf8-name", e.name,
        "the name is UTF-8 without the UTF-8 mark (as zip on Linux writes it); the device reads "
        "it in " +
            page + " as '" + device + "'",
        "pack it with pocketsfx pack, which writes names in the device's code page"));
    return;
  }
  if (!defined) {
    findings->push_back(WarningFinding("codepage", e.name,
                                       "the name holds bytes that " + page +
                                           " does not define; the device reads it as '" + device +
                                           "'",
                                       "rename the file, or pack with the device's --codepage"));
  }
}

}  // namespace pocketsfx
