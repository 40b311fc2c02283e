// The registry of the simulated device: a tree of keys below the four predefined roots, kept in
// memory and, with a device open, in <root>/registry.reg (REGEDIT4-style text, format in
// device.h), read when the device opens and rewritten by every call that changes it (a key
// created, a value set), before the call returns. A change that cannot be saved is undone and
// the call fails, so that what a caller was told is always what the file holds. Key and value
// names compare as Windows compares names and keep the case they were made with.
//
// As on Windows, the functions return their Windows code and leave the thread's last error
// alone.
#include "platform/host/host_internal.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <unordered_set>

namespace hostdev {
namespace {

// Turns registry calls into walks and edits of a key tree: Resolve maps a handle to a node,
// SplitSubKey cuts a subkey path into names, and the Reg functions follow or extend the tree from
// there. Creating a key or setting a value changes memory first, then SaveChange writes the tree
// out, and a failed save is rolled back. LoadRegistry goes the other way: it clears everything and
// lets Parse rebuild the tree from the text form that WriteKey and ValueText produce. All of this
// shares the single Registry behind Reg(), whose set of open handles decides which pointers may be
// dereferenced.
const LONG kErrorMoreData = 234;
const char* const kRegistryFile = "registry.reg";

// The bytes are kept as the caller passed them, including a text's terminator if it had one. An
// empty name is the key's default value, written as @ in the file.
struct RegValue {
  std::u16string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// Children sit behind unique_ptr so that a key keeps its address when the vector grows; open
// handles rely on that. Values are stored inline, so adding one can move the others.
struct RegKey {
  std::u16string name;
  std::vector<std::unique_ptr<RegKey>> children;
  std::vector<RegValue> values;
};

// What a non-predefined HKEY points to. The key pointer is borrowed from the tree, so the handle
// must not outlive the node.
struct OpenKey {
  uint32_t magic;
  RegKey* key;
  REGSAM access;
  std::string path;  // full name for the transcript, e.g. HKEY_LOCAL_MACHINE\Software\Quenlo
};
const uint32_t kKeyMagic = 0x4B455931u;

struct Registry {
  // The order matters: RootOf uses the low digits of a predefined handle as the index.
  RegKey roots[4];
  std::unordered_set<OpenKey*> open;
};

Registry& Reg() {
  static Registry registry;
  static bool named = false;
  // The names are filled in once, on first use; ResetRegistry empties the roots but leaves their
  // names alone.
  if (!named) {
    named = true;
    registry.roots[0].name = u"HKEY_CLASSES_ROOT";
    registry.roots[1].name = u"HKEY_CURRENT_USER";
    registry.roots[2].name = u"HKEY_LOCAL_MACHINE";
    registry.roots[3].name = u"HKEY_USERS";
  }
  return registry;
}

RegKey* RootOf(HKEY key) {
  uintptr_t v = (uintptr_t)key;
  // Predefined handles are numbers, not pointers: 0x80000002 gives index 2, HKEY_LOCAL_MACHINE.
  if (v >= 0x80000000u && v <= 0x80000003u) return &Reg().roots[v - 0x80000000u];
  return nullptr;
}

OpenKey* OpenFromHandle(HKEY key) {
  OpenKey* open = reinterpret_cast<OpenKey*>(key);
  // The set lookup must come first: it compares only the address, so a stale or made-up handle is
  // refused before its magic is read.
  if (Reg().open.count(open) == 0 || open->magic != kKeyMagic) return nullptr;
  return open;
}

// The key behind a handle (predefined or opened), its name and access; null when invalid.
RegKey* Resolve(HKEY key, std::string* path, REGSAM* access) {
  // Roots are tried first because they have no OpenKey, and so no stored access; they count as
  // opened with full access.
  if (RegKey* root = RootOf(key)) {
    if (path != nullptr) *path = ToUtf8(root->name.c_str(), root->name.size());
    if (access != nullptr) *access = KEY_ALL_ACCESS;
    return root;
  }
  if (OpenKey* open = OpenFromHandle(key)) {
    if (path != nullptr) *path = open->path;
    if (access != nullptr) *access = open->access;
    return open->key;
  }
  return nullptr;
}

// Looks at direct children only, and the returned pointer stays owned by the tree. Null means
// there is no such child.
RegKey* Child(RegKey* key, const std::u16string& name) {
  for (auto& child : key->children) {
    if (SameNameNoCase(child->name, name)) return child.get();
  }
  return nullptr;
}

// Splits a subkey path. A leading backslash or an empty component is refused (161); one
// trailing backslash is allowed.
LONG SplitSubKey(LPCWSTR subKey, std::vector<std::u16string>* parts) {
  parts->clear();
  // No parts is a success: the callers then end up at the parent key itself.
  if (subKey == nullptr || subKey[0] == 0) return ERROR_SUCCESS;
  if (subKey[0] == u'\\') return (LONG)kErrorBadPathname;
  std::u16string cur;
  // The terminating zero is handled as a separator too, so the last name is stored by the same
  // code. "A\B\" gives A and B, while "A\\B" has an empty name in the middle and is refused.
  for (const WCHAR* p = subKey;; ++p) {
    if (*p == u'\\' || *p == 0) {
      if (cur.empty()) {
        if (*p == 0) break;  // trailing backslash
        return (LONG)kErrorBadPathname;
      }
      // The limit applies to each name in UTF-16 units, not to the whole path.
      if (cur.size() > 255) return (LONG)ERROR_INVALID_PARAMETER;
      parts->push_back(cur);
      cur.clear();
      if (*p == 0) break;
    } else {
      cur += *p;
    }
  }
  return ERROR_SUCCESS;
}

// The handle lives until RegCloseKey or ResetRegistry deletes it; without the insert
// OpenFromHandle would refuse it.
HKEY NewHandle(RegKey* key, REGSAM access, const std::string& path) {
  OpenKey* open = new OpenKey{kKeyMagic, key, access, path};
  Reg().open.insert(open);
  return reinterpret_cast<HKEY>(open);
}

// --- text form ---

std::string QuoteRegText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // These are the two characters ParseQuoted unescapes, so the pair must change together.
    // C:\Temp is written as "C:\\Temp".
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string HexBytes(const std::vector<BYTE>& data) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < data.size(); ++i) {
    // Two digits for each byte, so 01 and AB become 01,ab; buf also has room for the terminator.
    snprintf(buf, sizeof buf, "%02x", data[i]);
    if (i > 0) out += ',';
    out += buf;
  }
  return out;
}

// A REG_SZ whose bytes are a terminated UTF-16 text without other NULs or control characters
// is written as a quoted string; anything else as hex so that its bytes survive exactly.
bool PlainText(const RegValue& value, std::string* text) {
  // At least the two terminator bytes are needed, and an odd length cannot be whole UTF-16 units.
  if (value.type != REG_SZ || value.data.size() < 2 || value.data.size() % 2 != 0) return false;
  size_t units = value.data.size() / 2;
  std::u16string wide;
  for (size_t i = 0; i < units; ++i) {
    // Units are stored low byte first: 41 00 is U+0041.
    char16_t c = (char16_t)(value.data[2 * i] | (value.data[2 * i + 1] << 8));
    // The last unit must be the terminator, which is left out of the text because Parse adds it
    // again. Earlier units below 0x20 are refused: a line break, for one, would split the entry
    // when the file is read.
    if (i + 1 == units) {
      if (c != 0) return false;
    } else if (c < 0x20) {
      return false;
    } else {
      wide += c;
    }
  }
  bool ok = true;
  *text = ToUtf8(wide.c_str(), wide.size(), &ok);
  // A text that does not convert is also refused here, which sends ValueText to the hex form.
  return ok;
}

std::string ValueText(const RegValue& value) {
  std::string text;
  if (PlainText(value, &text)) return QuoteRegText(text);
  // Only a four-byte REG_DWORD fits this form; other lengths fall through to hex so that the
  // length is kept. Bytes 01 00 00 00 give dword:00000001.
  if (value.type == REG_DWORD && value.data.size() == 4) {
    char buf[24];
    uint32_t v = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                 ((uint32_t)value.data[3] << 24);
    snprintf(buf, sizeof buf, "dword:%08x", v);
    return buf;
  }
  char prefix[24];
  // Parse assumes type 3 for a bare "hex:", so every other type must carry its number: type 7 with
  // bytes 41 00 becomes hex(7):41,00.
  if (value.type == 3) {
    snprintf(prefix, sizeof prefix, "hex:");
  } else {
    snprintf(prefix, sizeof prefix, "hex(%x):", value.type);
  }
  return prefix + HexBytes(value.data);
}

void WriteKey(const RegKey& key, const std::string& path, std::string* out) {
  *out += "\n[" + path + "]\n";
  // The section header is written even when there are no values, so an empty key is still there
  // after a reload.
  for (const RegValue& value : key.values) {
    std::string name = value.name.empty() ? "@" : QuoteRegText(ToUtf8(value.name.c_str(), value.name.size()));
    *out += name + "=" + ValueText(value) + "\n";
  }
  // Subkeys become sections of their own with the full path, so the file needs no nesting.
  for (const auto& child : key.children) {
    WriteKey(*child, path + "\\" + ToUtf8(child->name.c_str(), child->name.size()), out);
  }
}

std::string RegistryFile() { return State().root + "/" + kRegistryFile; }

// Rewrites registry.reg whole, through a temporary file that replaces it. False, with what went
// wrong in `*why` (device paths only), when it cannot.
bool Save(std::string* why) {
  if (!DeviceActive()) return true;  // without a device the registry lives in memory only
  std::string text = "REGEDIT4\n";
  for (const RegKey& root : Reg().roots) {
    for (const auto& child : root.children) {
      WriteKey(*child, ToUtf8(root.name.c_str(), root.name.size()) + "\\" +
                           ToUtf8(child->name.c_str(), child->name.size()),
               &text);
    }
  }
  std::string path = RegistryFile();
  // The temporary file is in the same directory, so the rename stays within one file system and
  // swaps the file in one step. Until then the old registry.reg is untouched.
  std::string temp = path + ".new";
  const std::string shown = std::string("\\") + kRegistryFile;
  FILE* f = fopen(temp.c_str(), "wb");
  if (f == nullptr) {
    *why = "cannot write " + shown + ".new: " + strerror(errno);
    return false;
  }
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose comes first in the expression so that the file is closed even after a short write. Its
  // result counts because buffered data may only fail to reach the disk at this point.
  ok = fclose(f) == 0 && ok;
  if (!ok) {
    *why = "cannot write " + shown + ".new: " + strerror(errno);
    // Comes after the message is built, since unlink may change errno.
    unlink(temp.c_str());
    return false;
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    *why = "cannot replace " + shown + ": " + strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

// Saves after a change; on failure the transcript says what was lost (`what`) and why, and the
// caller undoes the change. Returns the code for the caller's caller.
LONG SaveChange(const std::string& what) {
  std::string why;
  if (Save(&why)) return ERROR_SUCCESS;
  Record("registry not saved (" + std::to_string(ERROR_REGISTRY_IO_FAILED) + "): " + why + "; " +
         what);
  return ERROR_REGISTRY_IO_FAILED;
}

// Parses a quoted text at s[*pos] ('"' ... '"' with \\ and \" escapes).
bool ParseQuoted(const std::string& s, size_t* pos, std::string* out) {
  // On success *pos ends just past the closing quote, so the caller can check what follows; on
  // failure it is unchanged, though *out may hold part of the text.
  if (*pos >= s.size() || s[*pos] != '"') return false;
  out->clear();
  for (size_t i = *pos + 1; i < s.size(); ++i) {
    // A backslash makes the next character literal, so an escaped quote does not end the text.
    if (s[i] == '\\' && i + 1 < s.size()) {
      *out += s[++i];
    } else if (s[i] == '"') {
      *pos = i + 1;
      return true;
    } else {
      *out += s[i];
    }
  }
  return false;
}

// Reads pairs such as 01,ab; a single digit is accepted as a byte. Empty input succeeds with no
// bytes, which is how a zero-length value comes back.
bool ParseHex(const std::string& s, std::vector<BYTE>* out) {
  out->clear();
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == ',')) ++i;
    if (i >= s.size()) break;
    unsigned v = 0;
    int digits = 0;
    while (i < s.size() && isxdigit((unsigned char)s[i]) && digits < 2) {
      char c = s[i++];
      v = v * 16 + (unsigned)(isdigit((unsigned char)c) ? c - '0' : (tolower(c) - 'a' + 10));
      ++digits;
    }
    // After at most two digits a separator or the end must follow, so "abc" is refused and not cut
    // into two bytes.
    if (digits == 0 || (i < s.size() && s[i] != ',' && s[i] != ' ')) return false;
    out->push_back((BYTE)v);
  }
  return true;
}

// Used while loading, so it does not save. Existing keys are reused, which merges sections that
// name the same key; with no parts it returns the key it was given.
RegKey* CreatePath(RegKey* key, const std::vector<std::u16string>& parts, bool* created) {
  *created = false;
  for (const std::u16string& part : parts) {
    RegKey* child = Child(key, part);
    if (child == nullptr) {
      key->children.push_back(std::unique_ptr<RegKey>(new RegKey()));
      child = key->children.back().get();
      child->name = part;
      *created = true;
    }
    key = child;
  }
  return key;
}

// The pointer leads into the values vector and is good only until a value is added or removed.
RegValue* FindValue(RegKey* key, const std::u16string& name) {
  for (RegValue& value : key->values) {
    if (SameNameNoCase(value.name, name)) return &value;
  }
  return nullptr;
}

void RemoveValue(RegKey* key, const std::u16string& name) {
  for (auto it = key->values.begin(); it != key->values.end(); ++it) {
    if (SameNameNoCase(it->name, name)) {
      key->values.erase(it);
      return;
    }
  }
}

void SetValue(RegKey* key, const std::u16string& name, DWORD type, const BYTE* data, size_t size) {
  // Replacing a value keeps the spelling of its first name: setting "PATH" over "Path" leaves
  // "Path".
  if (RegValue* existing = FindValue(key, name)) {
    existing->type = type;
    existing->data.assign(data, data + size);
    return;
  }
  RegValue value;
  value.name = name;
  value.type = type;
  value.data.assign(data, data + size);
  key->values.push_back(value);
}

// Builds straight into the live tree, so a failure leaves the part read so far; LoadRegistry
// clears it.
bool Parse(const std::string& text, std::string* error) {
  std::vector<std::string> lines;
  size_t pos = 0;
  // With <= an empty text still yields one empty line, which then fails the header check.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    // Files with CR LF line ends are accepted too.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    pos = end + 1;
  }
  if (lines.empty() || lines[0] != "REGEDIT4") {
    *error = "registry.reg does not begin with REGEDIT4";
    return false;
  }
  RegKey* current = nullptr;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string line = lines[i];
    size_t number = i + 1;
    // Continued hex lists end a line with a backslash.
    while (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos &&
           i + 1 < lines.size()) {
      line.pop_back();
      std::string next = lines[++i];
      size_t start = next.find_first_not_of(' ');
      line += start == std::string::npos ? "" : next.substr(start);
    }
    if (line.empty() || line[0] == ';') continue;
    std::string where = "registry.reg line " + std::to_string(number) + ": ";
    if (line[0] == '[') {
      // Searching from the end lets a key name contain a ] itself.
      size_t close = line.rfind(']');
      if (close == std::string::npos) {
        *error = where + "key without ]";
        return false;
      }
      std::u16string path = ToUtf16(line.substr(1, close - 1).c_str());
      // Without a backslash slash is npos, so substr takes the whole path as the root name, and
      // the section is the root itself.
      size_t slash = path.find(u'\\');
      std::u16string rootName = path.substr(0, slash);
      RegKey* root = nullptr;
      for (RegKey& r : Reg().roots) {
        if (SameNameNoCase(r.name, rootName)) root = &r;
      }
      if (root == nullptr) {
        *error = where + "unknown root key";
        return false;
      }
      std::vector<std::u16string> parts;
      if (slash != std::u16string::npos && SplitSubKey(path.c_str() + slash + 1, &parts) != 0) {
        *error = where + "bad key name";
        return false;
      }
      bool created = false;
      current = CreatePath(root, parts, &created);
      continue;
    }
    if (current == nullptr) {
      *error = where + "value outside a key";
      return false;
    }
    std::string name;
    // After either branch this is the position just behind the name, where the = must stand.
    size_t at = 0;
    if (line[0] == '@') {
      at = 1;
    } else if (!ParseQuoted(line, &at, &name)) {
      *error = where + "bad value name";
      return false;
    }
    if (at >= line.size() || line[at] != '=') {
      *error = where + "missing =";
      return false;
    }
    std::string rest = line.substr(at + 1);
    std::u16string wideName = ToUtf16(name.c_str());
    if (!rest.empty() && rest[0] == '"') {
      size_t p = 0;
      std::string value;
      // The closing quote must be the last character; "a"b is refused.
      if (!ParseQuoted(rest, &p, &value) || p != rest.size()) {
        *error = where + "bad text value";
        return false;
      }
      std::u16string wide = ToUtf16(value.c_str());
      std::vector<BYTE> bytes;
      for (char16_t c : wide) {
        bytes.push_back((BYTE)(c & 0xFF));
        bytes.push_back((BYTE)(c >> 8));
      }
      // Restores the terminator that PlainText left out, so the text A becomes the bytes 41 00 00
      // 00 again.
      bytes.push_back(0);
      bytes.push_back(0);
      SetValue(current, wideName, REG_SZ, bytes.data(), bytes.size());
    } else if (rest.compare(0, 6, "dword:") == 0) {
      std::string digits = rest.substr(6);
      char* end = nullptr;
      unsigned long v = strtoul(digits.c_str(), &end, 16);
      // At most eight digits keeps the number within 32 bits, and *end catches the first character
      // that is not hex.
      if (digits.empty() || digits.size() > 8 || *end != 0) {
        *error = where + "bad dword value";
        return false;
      }
      BYTE bytes[4] = {(BYTE)v, (BYTE)(v >> 8), (BYTE)(v >> 16), (BYTE)(v >> 24)};
      SetValue(current, wideName, REG_DWORD, bytes, 4);
    } else if (rest.compare(0, 3, "hex") == 0) {
      DWORD type = 3;
      size_t colon = rest.find(':');
      if (colon == std::string::npos) {
        *error = where + "bad hex value";
        return false;
      }
      if (colon > 3) {
        // Passing this test also means colon is at least 5, so the length colon - 5 below cannot
        // wrap.
        if (rest[3] != '(' || rest[colon - 1] != ')') {
          *error = where + "bad hex type";
          return false;
        }
        // In hex(7): the colon is at index 6, so one character is taken from index 4: 7.
        std::string digits = rest.substr(4, colon - 5);
        char* end = nullptr;
        type = (DWORD)strtoul(digits.c_str(), &end, 16);
        if (digits.empty() || *end != 0) {
          *error = where + "bad hex type";
          return false;
        }
      }
      std::vector<BYTE> bytes;
      if (!ParseHex(rest.substr(colon + 1), &bytes)) {
        *error = where + "bad hex bytes";
        return false;
      }
      SetValue(current, wideName, type, bytes.data(), bytes.size());
    } else {
      *error = where + "unknown value form";
      return false;
    }
  }
  return true;
}

// Wraps the raw bytes in a nameless value so that the transcript shows the same form as the file.
std::string DisplayValue(DWORD type, const BYTE* data, size_t size) {
  RegValue value;
  value.type = type;
  value.data.assign(data, data + size);
  return ValueText(value);
}

}  // namespace

bool LoadRegistry(std::string* error) {
  // Done before reading, so keys and open handles from an earlier load do not carry over, even
  // when there is no file.
  ResetRegistry();
  std::string path = RegistryFile();
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) {
    if (errno == ENOENT) return true;  // a fresh device
    if (error != nullptr) *error = "cannot read " + path + ": " + strerror(errno);
    return false;
  }
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  std::string message;
  if (!Parse(text, &message)) {
    if (error != nullptr) *error = path + ": " + message;
    // Drops what Parse had built before the bad line, so a failed load leaves an empty registry
    // and not half of one.
    ResetRegistry();
    return false;
  }
  return true;
}

// Handles have to go together with the tree, because each holds a plain pointer into it. Values
// set on the roots themselves are cleared as well.
void ResetRegistry() {
  Registry& reg = Reg();
  for (OpenKey* open : reg.open) {
    open->magic = 0;
    delete open;
  }
  reg.open.clear();
  for (RegKey& root : reg.roots) {
    root.children.clear();
    root.values.clear();
  }
}

}  // namespace hostdev

using namespace hostdev;

LONG RegCreateKeyExW(HKEY parent, LPCWSTR subKey, DWORD reserved, LPWSTR className,
                     DWORD options, REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                     LPDWORD disposition) {
  // Checked before *result is set to null just below; later failures therefore leave the caller a
  // null handle.
  if (result == nullptr || reserved != 0) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::string path;
  RegKey* base = Resolve(parent, &path, nullptr);
  if (base == nullptr) return ERROR_INVALID_HANDLE;
  std::vector<std::u16string> parts;
  LONG rc = SplitSubKey(subKey, &parts);
  if (rc != ERROR_SUCCESS) return rc;
  // The first missing key is made with everything below it, so that undoing it is one erase.
  RegKey* key = base;
  // The existing key that receives the outermost new one. For A\B\C with only A present it is A,
  // and created lists the full names of B and C.
  RegKey* parentOfNew = nullptr;
  std::vector<std::string> created;  // full names of the keys made, outermost first
  for (const std::u16string& part : parts) {
    RegKey* child = Child(key, part);
    if (child == nullptr) {
      if (parentOfNew == nullptr) parentOfNew = key;
      key->children.push_back(std::unique_ptr<RegKey>(new RegKey()));
      child = key->children.back().get();
      child->name = part;
      path += "\\" + ToUtf8(part.c_str(), part.size());
      created.push_back(path);
    } else {
      // The path uses the spelling stored in the tree, not the caller's, so the transcript names a
      // key the same way each time.
      path += "\\" + ToUtf8(child->name.c_str(), child->name.size());
    }
    key = child;
  }
  // When every part already existed nothing has changed, so the file is not rewritten.
  if (!created.empty()) {
    LONG saved = SaveChange("key " + created.front() + " not created");
    if (saved != ERROR_SUCCESS) {
      // The new key was appended last, so pop_back removes exactly that one and all the keys made
      // below it. No handle to them exists yet.
      parentOfNew->children.pop_back();
      return saved;
    }
    for (const std::string& name : created) Record("registry key created " + name);
  }
  if (disposition != nullptr) {
    *disposition = created.empty() ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  }
  *result = NewHandle(key, access, path);
  return ERROR_SUCCESS;
}

// Follows the path without creating anything. An empty subkey gives a new handle to the same key,
// with the access asked for here and not that of the parent handle.
LONG RegOpenKeyExW(HKEY parent, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::string path;
  RegKey* key = Resolve(parent, &path, nullptr);
  if (key == nullptr) return ERROR_INVALID_HANDLE;
  std::vector<std::u16string> parts;
  LONG rc = SplitSubKey(subKey, &parts);
  if (rc != ERROR_SUCCESS) return rc;
  for (const std::u16string& part : parts) {
    key = Child(key, part);
    if (key == nullptr) return ERROR_FILE_NOT_FOUND;
    path += "\\" + ToUtf8(key->name.c_str(), key->name.size());
  }
  *result = NewHandle(key, access, path);
  return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY handle, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size) {
  std::string path;
  REGSAM access = 0;
  RegKey* key = Resolve(handle, &path, &access);
  if (key == nullptr) return ERROR_INVALID_HANDLE;
  // The access stored when the handle was opened decides; predefined roots pass because Resolve
  // reports full access for them.
  if ((access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  if (reserved != 0 || (data == nullptr && size > 0)) return ERROR_INVALID_PARAMETER;
  // A null name and an empty one both mean the default value.
  std::u16string wideName = name != nullptr ? std::u16string(name) : std::u16string();
  std::string name8 = ToUtf8(wideName.c_str(), wideName.size());
  const device::Faults& faults = State().faults;
  // A configured fault is returned before the tree is touched, so nothing needs undoing. With no
  // value name configured it applies to every value.
  if (faults.registryError != 0 &&
      (faults.registryValueName.empty() ||
       SameNameNoCase(ToUtf16(faults.registryValueName.c_str()), wideName))) {
    Record("fault: registry value " + path + "\\" + name8 + " not written (" +
           std::to_string(faults.registryError) + ")");
    return faults.registryError;
  }
  std::string shownName = path + "\\" + (name8.empty() ? "@" : name8);
  // What the value was, to put back when the change cannot be saved.
  const RegValue* before = FindValue(key, wideName);
  bool existed = before != nullptr;
  // A copy is needed because SetValue overwrites the entry in place, after which the old bytes are
  // gone.
  RegValue previous = existed ? *before : RegValue();
  SetValue(key, wideName, type, data, size);
  LONG saved = SaveChange("value " + shownName + " not set");
  if (saved != ERROR_SUCCESS) {
    if (existed) {
      SetValue(key, previous.name, previous.type, previous.data.data(), previous.data.size());
    } else {
      // The value did not exist before, so undoing means removing it, not leaving an empty one.
      RemoveValue(key, wideName);
    }
    return saved;
  }
  // Recorded only after the save, so the transcript does not report a value that was rolled back.
  Record("registry set " + shownName + " = " + DisplayValue(type, data, size));
  return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY handle, LPCWSTR name, LPDWORD reserved, LPDWORD type, BYTE* data,
                      LPDWORD size) {
  REGSAM access = 0;
  RegKey* key = Resolve(handle, nullptr, &access);
  if (key == nullptr) return ERROR_INVALID_HANDLE;
  if ((access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  if (reserved != nullptr || (data != nullptr && size == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  std::u16string wideName = name != nullptr ? std::u16string(name) : std::u16string();
  const RegValue* value = FindValue(key, wideName);
  if (value == nullptr) return ERROR_FILE_NOT_FOUND;
  // Written before the size check, so a caller whose buffer is too small still learns the type.
  if (type != nullptr) *type = value->type;
  DWORD needed = (DWORD)value->data.size();
  if (data != nullptr) {
    // The buffer is left alone and the needed size reported, so the caller can try again: 8 stored
    // bytes with *size 4 set *size to 8 and return 234.
    if (*size < needed) {
      *size = needed;
      return kErrorMoreData;
    }
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (needed > 0) memcpy(data, value->data.data(), needed);
  }
  // With a null data pointer this is the size query; otherwise it is the number of bytes copied.
  if (size != nullptr) *size = needed;
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY handle) {
  // Closing a predefined root succeeds and does nothing, so the root stays usable.
  if (RootOf(handle) != nullptr) return ERROR_SUCCESS;
  OpenKey* open = OpenFromHandle(handle);
  if (open == nullptr) return ERROR_INVALID_HANDLE;
  // Removed from the set before the delete, so the set holds no pointer to freed memory. The key
  // itself stays in the tree.
  Reg().open.erase(open);
  open->magic = 0;
  delete open;
  return ERROR_SUCCESS;  // every change was saved when it was made
}
