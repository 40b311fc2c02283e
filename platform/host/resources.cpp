// The program's resources on the simulated device: the compiled installer.rc (.res format)
// embedded in the library, read as a sequence of RESOURCEHEADER records:
//   DWORD DataSize, DWORD HeaderSize, TYPE and NAME (each 0xFFFF + ordinal WORD, or a
//   NUL-terminated UTF-16 name), padding to a DWORD, DWORD DataVersion, WORD MemoryFlags,
//   WORD LanguageId, DWORD Version, DWORD Characteristics; then DataSize bytes of data, padded
//   to a DWORD. The first record is an empty one (type 0) that marks the format.
#include "platform/host/host_internal.h"

#include <string.h>

#include "platform/common/byte_order.h"

namespace hostdev {

extern const uint8_t kInstallerRes[];
extern const size_t kInstallerResSize;

namespace {

struct ResId {
  bool isOrdinal = false;
  WORD ordinal = 0;
  std::u16string name;  // upper case
};

struct ResourceRecord {
  ResId type;
  ResId name;
  WORD language = 0;
  const BYTE* data = nullptr;
  DWORD size = 0;
};

// Reads a TYPE or NAME field at `*pos` within [0, end).
bool ReadResId(const uint8_t* base, size_t end, size_t* pos, ResId* id) {
  if (*pos + 2 > end) return false;
  if (Le16(base + *pos) == 0xFFFF) {
    if (*pos + 4 > end) return false;
    id->isOrdinal = true;
    id->ordinal = Le16(base + *pos + 2);
    *pos += 4;
    return true;
  }
  id->isOrdinal = false;
  id->name.clear();
  while (true) {
    if (*pos + 2 > end) return false;
    char16_t c = Le16(base + *pos);
    *pos += 2;
    if (c == 0) return true;
    id->name += UpcaseUnit(c);
  }
}

const std::vector<ResourceRecord>& Table() {
  static std::vector<ResourceRecord> table;
  static bool parsed = false;
  if (parsed) return table;
  parsed = true;
  const uint8_t* base = kInstallerRes;
  size_t total = kInstallerResSize;
  size_t offset = 0;
  while (offset + 8 <= total) {
    uint32_t dataSize = Le32(base + offset);
    uint32_t headerSize = Le32(base + offset + 4);
    if (headerSize < 16 || headerSize > total - offset || dataSize > total - offset - headerSize) {
      break;  // a damaged file: keep what was read
    }
    size_t headerEnd = offset + headerSize;
    size_t pos = offset + 8;
    ResourceRecord record;
    if (!ReadResId(base, headerEnd, &pos, &record.type) ||
        !ReadResId(base, headerEnd, &pos, &record.name)) {
      break;
    }
    pos = (pos + 3) & ~(size_t)3;
    if (pos + 16 > headerEnd) break;
    record.language = Le16(base + pos + 6);
    record.data = base + headerEnd;
    record.size = dataSize;
    if (!(record.type.isOrdinal && record.type.ordinal == 0)) table.push_back(record);
    offset = (headerEnd + dataSize + 3) & ~(size_t)3;
  }
  return table;
}

// The identifier a caller passes: an ordinal (MAKEINTRESOURCE or "#123") or a name.
ResId FromArgument(LPCWSTR id) {
  ResId out;
  if (IS_INTRESOURCE(id)) {
    out.isOrdinal = true;
    out.ordinal = (WORD)(uintptr_t)id;
    return out;
  }
  if (id[0] == u'#') {
    uint32_t value = 0;
    bool digits = id[1] != 0;
    for (const WCHAR* p = id + 1; *p != 0; ++p) {
      if (*p < u'0' || *p > u'9' || value > 0xFFFF) {
        digits = false;
        break;
      }
      value = value * 10 + (uint32_t)(*p - u'0');
    }
    if (digits && value <= 0xFFFF) {
      out.isOrdinal = true;
      out.ordinal = (WORD)value;
      return out;
    }
  }
  for (const WCHAR* p = id; *p != 0; ++p) out.name += UpcaseUnit(*p);
  return out;
}

bool Same(const ResId& a, const ResId& b) {
  if (a.isOrdinal != b.isOrdinal) return false;
  return a.isOrdinal ? a.ordinal == b.ordinal : a.name == b.name;
}

// The instance handle the simulated device gives the program: the image base of a Windows program.
HINSTANCE const kProgramInstance = reinterpret_cast<HINSTANCE>((uintptr_t)0x00400000u);

// Whether `module` names the program, whose resources these are: null or its instance handle.
// Any other module fails as it does on Windows, with ERROR_RESOURCE_DATA_NOT_FOUND (there is no
// image with a resource section at that address).
bool IsProgramModule(HMODULE module) {
  if (module == nullptr || module == kProgramInstance) return true;
  SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
  return false;
}

const ResourceRecord* FromHandle(HRSRC handle) {
  const std::vector<ResourceRecord>& table = Table();
  const ResourceRecord* record = reinterpret_cast<const ResourceRecord*>(handle);
  if (table.empty() || record < &table.front() || record > &table.back()) return nullptr;
  return record;
}

}  // namespace

bool ResourceBytesLeft(const void* data, size_t* size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (const ResourceRecord& record : Table()) {
    if (p >= record.data && p < record.data + record.size) {
      *size = (size_t)(record.data + record.size - p);
      return true;
    }
  }
  return false;
}

}  // namespace hostdev

using namespace hostdev;

HINSTANCE device::ProgramInstance() { return kProgramInstance; }

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  if (!IsProgramModule(module)) return nullptr;
  if (name == nullptr || type == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ResId wantName = FromArgument(name);
  ResId wantType = FromArgument(type);
  bool typeSeen = false;
  const std::vector<ResourceRecord>& table = Table();
  for (const ResourceRecord& record : table) {
    if (!Same(record.type, wantType)) continue;
    typeSeen = true;
    if (Same(record.name, wantName)) return reinterpret_cast<HRSRC>(const_cast<ResourceRecord*>(&record));
  }
  SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  const ResourceRecord* record = FromHandle(resource);
  if (record == nullptr) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  return const_cast<BYTE*>(record->data);
}

DWORD SizeofResource(HMODULE module, HRSRC resource) {
  const ResourceRecord* record = FromHandle(resource);
  if (record == nullptr) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  return record->size;
}

LPVOID LockResource(HGLOBAL data) { return data; }

bool device::ResourceLanguage(LPCWSTR name, LPCWSTR type, WORD* language) {
  HRSRC found = FindResourceW(nullptr, name, type);
  const ResourceRecord* record = FromHandle(found);
  if (record == nullptr) return false;
  *language = record->language;
  return true;
}
