/*
 * Gives tests scratch folders, whole-file access, fixture paths, shell commands and hand-built PE
 * and ZIP bytes. File contents travel as Bytes vectors and paths as plain strings. The command
 * helpers go through Run, with ShellQuote around the paths they insert, and BuildZip combines
 * Deflate, Crc32 and the little-endian writers into one vector. Run and ReadFile report failure by
 * their return value, while ReadFileOrDie, Deflate and the TempDir constructor throw
 * std::runtime_error.
 */
#include "tests/support/test_support.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testsupport {

char Separator() {
#ifdef _WIN32
  return '\\';
#else
  return '/';
#endif
}

TempDir::TempDir() {
#ifdef _WIN32
  char base[MAX_PATH];
  DWORD n = GetTempPathA(MAX_PATH, base);
  // A result of MAX_PATH or more means that the buffer was too small and holds no path.
  if (n == 0 || n >= MAX_PATH) throw std::runtime_error("GetTempPathA failed");
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char name[MAX_PATH];
    // GetTempPathA ends its path with a backslash, so the format adds no separator before the
    // name.
    snprintf(name, sizeof name, "%spsfx-%lu-%u", base, (unsigned long)GetCurrentProcessId(),
             counter++);
    // Creation fails on a name that exists, so a folder left by an earlier process with the same
    // id is passed over and the next counter value is tried.
    if (CreateDirectoryA(name, nullptr)) {
      path_ = name;
      return;
    }
  }
  throw std::runtime_error("cannot create a scratch folder");
#else
  const char* tmp = getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the pattern would point at the file system's root.
  std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/psfx-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable copy with its own
  // terminating NUL.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
#endif
}

TempDir::~TempDir() { RemoveTree(path_); }

std::string TempDir::Join(const std::string& name) const {
  std::string out = path_;
  out += Separator();
  // Either separator in the name becomes the platform's, so a test can write "a/b" for both
  // builds.
  for (char c : name) out += (c == '/' || c == '\\') ? Separator() : c;
  return out;
}

bool FileExists(const std::string& path) {
#ifdef _WIN32
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  struct stat st;
  // lstat looks at the link itself, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
#endif
}

// When the file cannot be opened, *out keeps its old contents; after a read error it holds the
// bytes read so far and the result is false.
bool ReadFile(const std::string& path, Bytes* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out->clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  bool ok = ferror(f) == 0;
  fclose(f);
  return ok;
}

Bytes ReadFileOrDie(const std::string& path) {
  Bytes b;
  if (!ReadFile(path, &b)) throw std::runtime_error("cannot read " + path);
  return b;
}

bool WriteFile(const std::string& path, const Bytes& data) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  // Empty data skips fwrite, as data() may then be null; the file is still created or truncated.
  bool ok = data.empty() || fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose comes first in the condition so that it runs after a short write too; buffered data may
  // reach the disk only here, so its failure counts as a failed write.
  ok = (fclose(f) == 0) && ok;
  return ok;
}

bool WriteFile(const std::string& path, const std::string& data) {
  return WriteFile(path, ToBytes(data));
}

int64_t FileSize(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  fclose(f);
  return n;
}

// Removes depth first, because a folder can be removed only when it is empty. Failures are not
// reported, and an empty or missing path does nothing. A path that names a plain file is removed
// too on the host.
void RemoveTree(const std::string& path) {
  if (path.empty()) return;
#ifdef _WIN32
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((path + "\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string name = fd.cFileName;
      if (name == "." || name == "..") continue;
      std::string child = path + "\\" + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        // DeleteFileA refuses a read-only file, so the attribute is cleared first.
        SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(child.c_str());
      }
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryA(path.c_str());
#else
  struct stat st;
  // With lstat a symbolic link is not a directory here: the link is unlinked and its target stays
  // untouched.
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // A test may have taken away the folder's permissions; without them its entries could be
    // neither listed nor removed.
    chmod(path.c_str(), 0700);
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        RemoveTree(path + "/" + name);
      }
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
#endif
}

// Joins root and relative path in the form the runtime opens. Root "/src" with "tests/x.zip" gives
// /src/tests/x.zip on the host and Z:\src\tests\x.zip on Windows, where Wine's drive Z: stands for
// the host's root folder.
static std::string NativeFrom(const std::string& root, const std::string& relative) {
  std::string out;
#ifdef _WIN32
  out = "Z:";
  for (char c : root) out += c == '/' ? '\\' : c;
  out += '\\';
  for (char c : relative) out += c == '/' ? '\\' : c;
#else
  out = root + "/" + relative;
#endif
  return out;
}

std::string SourcePath(const std::string& relative) {
  return NativeFrom(POCKETSFX_SOURCE_DIR, relative);
}

std::string BinaryPath(const std::string& relative) {
  return NativeFrom(POCKETSFX_BINARY_DIR, relative);
}

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string ToString(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The same size, seed and flag give the same bytes on every platform, since the arithmetic is
// unsigned 32-bit throughout.
Bytes PseudoRandom(size_t size, uint32_t seed, bool compressible) {
  Bytes out(size);
  // The added 1 gives seed 0 the state 1; from state 0 xorshift would produce zeros forever.
  uint32_t x = seed * 2654435761u + 1;
  static const char kWords[] = "the quick brown fox jumps over the lazy dog pocketsfx setup ";
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // About three bytes in four become letters or spaces from kWords, an alphabet small enough for
    // deflate to shorten; the rest stay random. The modulus leaves out the terminating NUL.
    if (compressible && (x & 3) != 0) {
      out[i] = (uint8_t)kWords[(i + (x >> 24)) % (sizeof kWords - 1)];
    } else {
      out[i] = (uint8_t)(x >> 11);
    }
  }
  return out;
}

#ifdef _WIN32
std::wstring ShellLinkTarget(const std::wstring& linkPath) {
  // Initialization also fails when the thread already uses COM in another mode. The link can still
  // be read then, but that call must not be balanced by CoUninitialize, hence the check at the
  // end.
  HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::wstring target;
  IShellLinkW* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link)))) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      WCHAR path[MAX_PATH] = {0};
      if (SUCCEEDED(file->Load(linkPath.c_str(), STGM_READ)) &&
          SUCCEEDED(link->GetPath(path, MAX_PATH, nullptr, 0))) {
        target = path;
      }
      file->Release();
    }
    // Both interfaces are released before COM is shut down.
    link->Release();
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return target;
}
#endif

#ifndef _WIN32
// Captures standard output only; standard error goes wherever the caller's goes unless the command
// redirects it. The pipe is read to its end before pclose, so a command with much output does not
// block on a full pipe. A command ended by a signal gives -1, like one that could not be started.
int Run(const std::string& command, std::string* output) {
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  std::string text;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int status = pclose(p);
  if (output != nullptr) *output = text;
  if (status == -1) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveProgram(const std::string& name) {
  return Run("command -v " + ShellQuote(name) + " >/dev/null 2>&1") == 0;
}

// Empty lines are skipped: for "a\nb\n\n" the result is "b". A last line without a newline counts,
// and empty input gives an empty string.
std::string CommandResult::LastErrorLine() const {
  std::string last;
  size_t p = 0;
  while (p < err.size()) {
    size_t e = err.find('\n', p);
    if (e == std::string::npos) e = err.size();
    if (e > p) last = err.substr(p, e - p);
    p = e + 1;
  }
  return last;
}

CommandResult RunCapturing(const std::string& command, const std::string& scratch) {
  std::string errFile = scratch + "/stderr-capture.txt";
  CommandResult r;
  // The parentheses make the redirection cover the whole command, so in "a; b" the errors of both
  // are caught. The file name is fixed, so runs that overlap need different scratch folders.
  r.status = Run("( " + command + " ) 2>" + ShellQuote(errFile), &r.out);
  Bytes err;
  ReadFile(errFile, &err);
  r.err = ToString(err);
  unlink(errFile.c_str());
  return r;
}

std::string ToolPath() { return BinaryPath("tools/pocketsfx"); }

std::string BuiltStub() {
  const char* env = getenv("POCKETSFX_STUB_EXE");
  return env != nullptr && FileExists(env) ? env : "";
}

std::string DeviceStub() {
  const std::string stub = POCKETSFX_WINCE_STUB_EXE;
  return FileExists(stub) ? stub : "";
}

// Takes the first of these files that is installed, in the order listed.
std::string PlainPeImage() {
  const std::string dir = "/usr/lib/i386-linux-gnu/wine/i386-windows/";
  for (const char* name : {"lz32.dll", "icmp.dll", "msimsg.dll", "apisetschema.dll"}) {
    if (FileExists(dir + name)) return dir + name;
  }
  return "";
}

Bytes DeviceProgram() { return ReadFileOrDie(SourcePath("tests/support/programs/tiny-arm-ce.exe")); }
Bytes DesktopProgram() { return ReadFileOrDie(SourcePath("tests/support/programs/tiny-x86.exe")); }

// Builds 376 bytes: 0x80 up to the PE signature, 4 for it, 20 of COFF header and 0xE0 of optional
// header. Fields not set here stay zero, the section count among them.
Bytes PeHeaders(uint16_t machine, uint16_t subsystem, uint16_t subsystemMajor,
                uint16_t subsystemMinor, uint16_t magic) {
  const size_t kPe = 0x80, kOptionalSize = 0xE0;
  Bytes b(kPe + 4 + 20 + kOptionalSize, 0);
  auto put16 = [&](size_t at, uint16_t v) {
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
  };
  b[0] = 'M';
  b[1] = 'Z';
  // Offset 60 of the DOS header holds the position of the PE signature, which WithMachine reads
  // back.
  put16(60, (uint16_t)kPe);
  memcpy(&b[kPe], "PE\0\0", 4);
  const size_t coff = kPe + 4, optional = coff + 20;
  put16(coff, machine);
  put16(coff + 16, (uint16_t)kOptionalSize);
  put16(coff + 18, 0x0102);  // executable, 32-bit
  put16(optional, magic);
  put16(optional + 48, subsystemMajor);
  put16(optional + 50, subsystemMinor);
  put16(optional + 68, subsystem);
  return b;
}

Bytes WithMachine(Bytes stub, uint16_t machine) {
  if (stub.size() < 64) return stub;
  uint32_t pe = GetLe32(&stub[60]);
  // The sum is made in size_t, so that where it has 64 bits a huge offset cannot wrap round and
  // pass. The 6 bytes are the signature and the machine field; a stub too short for them comes
  // back unchanged.
  if ((size_t)pe + 6 > stub.size()) return stub;
  stub[pe + 4] = (uint8_t)machine;
  stub[pe + 5] = (uint8_t)(machine >> 8);
  return stub;
}

// Inside single quotes the shell takes everything literally except the quote itself, which is
// written by closing, escaping and reopening: it's becomes 'it'\''s'. An empty string becomes '',
// still one argument.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string Sha256Hex(const std::string& path, int64_t length) {
  std::string out;
  if (length < 0) {
    Run("sha256sum " + ShellQuote(path), &out);
  } else {
    Run("head -c " + std::to_string(length) + " " + ShellQuote(path) + " | sha256sum", &out);
  }
  // sha256sum prints the digest before the file name, so the first 64 characters are the digest;
  // without output the result is empty.
  return out.substr(0, 64);
}

// Ends in the word bash, so a caller appends its arguments after a space. BASH_ENV is unset
// because a non-interactive bash would run the file it names.
std::string BashWithOwnHome(const std::string& home) {
  return "env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u BASH_COMPLETION_USER_FILE "
         "-u BASH_COMPLETION_USER_DIR -u BASH_ENV HOME=" +
         ShellQuote(home) + " bash";
}

std::vector<std::string> FolderEntries(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = opendir(path.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  // readdir gives no fixed order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}
#endif

void PutLe16(Bytes& b, uint16_t v) {
  b.push_back((uint8_t)v);
  b.push_back((uint8_t)(v >> 8));
}

void PutLe32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
}

uint16_t GetLe16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t GetLe32(const uint8_t* p) {
  // Each byte is widened before its shift, as a top byte of 0x80 or more would not fit a signed
  // int. Reading bytewise also needs no alignment.
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

uint32_t Crc32(const Bytes& data) {
  // For empty data zlib returns its initial value 0, which is the CRC-32 of no bytes.
  return (uint32_t)crc32(crc32(0L, Z_NULL, 0), data.empty() ? Z_NULL : data.data(),
                         (uInt)data.size());
}

Bytes Deflate(const Bytes& data, int level) {
  z_stream zs;
  memset(&zs, 0, sizeof zs);
  // Negative window bits select raw deflate without the zlib header and checksum, the form that
  // ZIP entries hold.
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // Room for the worst case lets a single Z_FINISH call complete, so any result but Z_STREAM_END
  // is an error.
  Bytes out(deflateBound(&zs, (uLong)data.size()) + 16);
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = (uInt)data.size();
  zs.next_out = out.data();
  zs.avail_out = (uInt)out.size();
  int rc = deflate(&zs, Z_FINISH);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Writes each entry's local part to out and its directory record to central in the same pass, then
// appends central and the end record. Names, duplicates and flags are not checked, so fixtures can
// be malformed on purpose. No entries give just the 22-byte end record plus any comment.
Bytes BuildZip(const std::vector<FixtureEntry>& entries, const std::string& archiveComment) {
  Bytes out;
  Bytes central;
  for (const FixtureEntry& e : entries) {
    Bytes payload = e.method == 8 ? Deflate(e.data, e.level) : e.data;
    uint32_t crc = Crc32(e.data);
    // The mask is not zero, so the recorded value differs from the real one for any data.
    uint32_t recordedCrc = e.corruptCrc ? crc ^ 0xDEADBEEFu : crc;
    // Taken before the local header is written, since the directory must point at that header's
    // first byte.
    uint32_t offset = (uint32_t)out.size();
    uint16_t flags = (uint16_t)(e.flags | (e.dataDescriptor ? 0x0008 : 0));
    // Unsigned addition wraps, so a negative error lowers the size: 10 bytes with an error of -3
    // are recorded as 7.
    uint32_t recordedSize = (uint32_t)e.data.size() + (uint32_t)e.sizeError;
    // Local header.
    PutLe32(out, 0x04034B50);
    PutLe16(out, 20);
    PutLe16(out, flags);
    PutLe16(out, e.method);
    PutLe16(out, 0x6000);  // 12:00
    PutLe16(out, 0x5A21);  // 2025-01-01
    // With a data descriptor the local header holds zeros, and the real values follow the payload;
    // bit 3 in flags tells readers so.
    PutLe32(out, e.dataDescriptor ? 0 : recordedCrc);
    PutLe32(out, e.dataDescriptor ? 0 : (uint32_t)payload.size());
    PutLe32(out, e.dataDescriptor ? 0 : recordedSize);
    PutLe16(out, (uint16_t)e.name.size());
    PutLe16(out, (uint16_t)e.extra.size());
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), e.extra.begin(), e.extra.end());
    out.insert(out.end(), payload.begin(), payload.end());
    if (e.dataDescriptor) {
      PutLe32(out, 0x08074B50);
      PutLe32(out, recordedCrc);
      PutLe32(out, (uint32_t)payload.size());
      PutLe32(out, recordedSize);
    }
    // Central header.
    PutLe32(central, 0x02014B50);
    PutLe16(central, 0x031E);  // made by Unix, 3.0
    PutLe16(central, 20);
    PutLe16(central, flags);
    PutLe16(central, e.method);
    PutLe16(central, 0x6000);
    PutLe16(central, 0x5A21);
    // The directory carries the values even when the local header has zeros, and the same wrong
    // CRC or size as the local part.
    PutLe32(central, recordedCrc);
    PutLe32(central, (uint32_t)payload.size());
    PutLe32(central, recordedSize);
    PutLe16(central, (uint16_t)e.name.size());
    PutLe16(central, (uint16_t)e.extra.size());
    PutLe16(central, (uint16_t)e.comment.size());
    PutLe16(central, 0);
    PutLe16(central, 0);
    PutLe32(central, e.externalAttributes);
    PutLe32(central, offset);
    central.insert(central.end(), e.name.begin(), e.name.end());
    central.insert(central.end(), e.extra.begin(), e.extra.end());
    central.insert(central.end(), e.comment.begin(), e.comment.end());
  }
  // Must be read before central is appended, as it is where the directory starts.
  uint32_t centralOffset = (uint32_t)out.size();
  out.insert(out.end(), central.begin(), central.end());
  PutLe32(out, 0x06054B50);
  PutLe16(out, 0);
  PutLe16(out, 0);
  // The count is written twice, for this disk and for the whole archive, which are the same in a
  // single-file archive.
  PutLe16(out, (uint16_t)entries.size());
  PutLe16(out, (uint16_t)entries.size());
  PutLe32(out, (uint32_t)central.size());
  PutLe32(out, centralOffset);
  PutLe16(out, (uint16_t)archiveComment.size());
  out.insert(out.end(), archiveComment.begin(), archiveComment.end());
  return out;
}

}  // namespace testsupport
