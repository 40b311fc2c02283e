// The device state, its root and path mapping, the transcript and fault bookkeeping.
#include "platform/host/codepage.h"
#include "platform/host/host_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <unordered_map>

namespace hostdev {
namespace {

std::mutex g_transcriptLock;
std::vector<std::string>& Lines() {
  static std::vector<std::string> lines;
  return lines;
}

bool Within(const std::string& path, const std::string& root) {
  if (path == root) return true;
  if (root == "/") return !path.empty() && path[0] == '/';
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

std::string Child(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// The error with which the device's name rules refuse one component of a UTF-8 path (a
// character they list), or 0. A character beyond ASCII is decoded only when the rules list one.
DWORD RefusedNameError(const std::string& name) {
  for (unsigned char c : name) {
    if (c < 0x80) {
      if (DWORD e = RefusedCharacterError(c)) return e;
    }
  }
  if (!RefusesBeyondAscii()) return 0;
  std::u16string wide = ToUtf16(name.c_str());
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + ((char32_t)wide[++i] - 0xDC00);
    }
    if (c >= 0x80) {
      if (DWORD e = RefusedCharacterError(c)) return e;
    }
  }
  return 0;
}

bool ValidName(const std::string& name) { return RefusedNameError(name) == 0; }

// The length of a UTF-8 text in UTF-16 units.
size_t Utf16Length(const std::string& text) {
  size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

// Creates every missing folder of an absolute host path.
bool MakeFolders(const std::string& path) {
  std::string cur;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    cur = path.substr(0, next);
    if (!cur.empty()) {
      struct stat st;
      if (stat(cur.c_str(), &st) != 0) {
        if (mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) return false;
      } else if (!S_ISDIR(st.st_mode)) {
        return false;
      }
    }
    pos = next + 1;
  }
  return true;
}

}  // namespace

DeviceState& State() {
  static DeviceState state;
  return state;
}

bool DeviceActive() { return State().open; }

void Record(const std::string& line) {
  if (!State().open) return;
  std::lock_guard<std::mutex> lock(g_transcriptLock);
  Lines().push_back(line);
}

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += (char)c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += (char)c;
    }
  }
  out += '"';
  return out;
}

std::string Hex32(uint32_t value) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%08x", value);
  return buf;
}

namespace {

EntryType TypeOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryType::kFolder;
  if (S_ISLNK(mode)) return EntryType::kLink;
  return EntryType::kOther;
}

// How one path component stands in its host folder.
enum Presence {
  kPresent,  // `*next` names the entry, of type `*type`
  kAbsent,   // no entry of that name in any case: `*next` is the name as given
  kUnsure,   // the host reported another error; `*next` is the name the path continues with
};

// Finds the entry `name` of host folder `folder`, spelt as the folder holds it: from the kept
// folders where they know it, else from lstat(2) and, for a name not spelt so on the host, a
// look for it in another case.
Presence FindEntry(const std::string& folder, const std::string& name, std::string* next,
                   EntryType* type) {
  std::string spelling;
  struct stat st;
  if (LookUpName(folder, name, &spelling, type)) {
    if (spelling.empty()) {
      *next = Child(folder, name);
      return kAbsent;
    }
    *next = Child(folder, spelling);
    if (*type != EntryType::kUnknown) return kPresent;
    if (lstat(next->c_str(), &st) != 0) return kUnsure;  // gone meanwhile: the host decides
    *type = TypeOfMode(st.st_mode);
    NoteEntryType(folder, spelling, *type);
    return kPresent;
  }
  *next = Child(folder, name);
  if (lstat(next->c_str(), &st) == 0) {
    *type = TypeOfMode(st.st_mode);
    return kPresent;
  }
  if (errno != ENOENT) return kUnsure;
  if (!FindNameInOtherCase(folder, name, &spelling)) return kAbsent;
  *next = Child(folder, spelling);
  if (lstat(next->c_str(), &st) != 0) return kUnsure;
  *type = TypeOfMode(st.st_mode);
  return kPresent;
}

}  // namespace

bool MapPath(const std::string& path, std::string* hostPath, DWORD* error, PathFacts* facts) {
  PathFacts ignored;
  if (facts == nullptr) facts = &ignored;
  bool lastIsFolder = facts->lastIsFolder;
  *facts = PathFacts();
  facts->lastIsFolder = lastIsFolder;
  if (path.empty()) {
    *error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  DeviceState& state = State();
  if (!state.open) {
    std::string host = path;
    for (char& c : host) {
      if (c == '\\') c = '/';
    }
    *hostPath = host;
    return true;
  }
  // Normalise: separators of both kinds, no empty or "." components, ".." never above the root.
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find_first_of("\\/", pos);
    if (next == std::string::npos) next = path.size();
    std::string part = path.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) {
        *error = ERROR_ACCESS_DENIED;
        return false;
      }
      parts.pop_back();
      continue;
    }
    if (DWORD refused = RefusedNameError(part)) {
      *error = refused;
      return false;
    }
    parts.push_back(part);
  }
  // The trailing dots and blanks the rules remove or refuse, then the lengths they allow.
  const device::NameRules& rules = CurrentNameRules();
  size_t pathUnits = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    if (DWORD e = ApplyTrailingRules(&parts[i], last, last && lastIsFolder)) {
      *error = e;
      return false;
    }
    size_t units = Utf16Length(parts[i]);
    if (units > rules.maxName || parts[i].size() > device::kMaxHostNameBytes) {
      *error = ERROR_FILENAME_EXCED_RANGE;
      return false;
    }
    pathUnits += 1 + units;
  }
  if (pathUnits > rules.maxPath) {
    *error = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  if (!parts.empty() && IsRemovedCard(parts[0])) {
    *error = kErrorNotReady;
    return false;
  }
  // Resolve existing components, each in whatever case the device holds it; a symbolic link must
  // stay inside the root.
  RefreshNames();
  std::string cur = state.root;
  for (size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    std::string next;
    EntryType type = EntryType::kUnknown;
    Presence presence = FindEntry(cur, parts[i], &next, &type);
    if (presence != kPresent || (type != EntryType::kFolder && type != EntryType::kLink && !last)) {
      // Nothing there (or a file in the way): the rest is named literally, no link can follow.
      if (presence == kAbsent || presence == kPresent) {
        facts->kind = PathFacts::kMissing;
        facts->folderMissing = !last;
      }
      cur = next;
      for (size_t j = i + 1; j < parts.size(); ++j) cur += "/" + parts[j];
      break;
    }
    if (type == EntryType::kLink) {
      char* real = realpath(next.c_str(), nullptr);
      if (real == nullptr) {  // dangling or looping: refuse rather than create through it
        *error = ERROR_ACCESS_DENIED;
        return false;
      }
      std::string resolved = real;
      free(real);
      if (!Within(resolved, state.root)) {
        *error = ERROR_ACCESS_DENIED;
        return false;
      }
      cur = resolved;
    } else {
      cur = next;
      if (last) facts->kind = type == EntryType::kFolder ? PathFacts::kFolder : PathFacts::kFile;
    }
  }
  *hostPath = cur;
  return true;
}

bool MapPathW(const WCHAR* path, std::string* hostPath, DWORD* error, PathFacts* facts) {
  bool valid = true;
  std::string narrow = ToUtf8(path, StrLenW(path), &valid);
  if (!valid) {
    *error = ERROR_INVALID_NAME;
    return false;
  }
  return MapPath(narrow, hostPath, error, facts);
}

bool MapPathArgument(const WCHAR* path, std::string* hostPath, PathFacts* facts) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  DWORD error = 0;
  if (!MapPathW(path, hostPath, &error, facts)) {
    SetLastError(error);
    return false;
  }
  return true;
}

bool IsDeviceRoot(const std::string& hostPath) {
  return State().open && hostPath == State().root;
}

std::string DevicePathOf(const std::string& hostPath) {
  DeviceState& state = State();
  if (!state.open || !Within(hostPath, state.root)) return hostPath;
  if (hostPath == state.root) return "\\";
  std::string rest = hostPath.substr(state.root == "/" ? 0 : state.root.size());
  for (char& c : rest) {
    if (c == '/') c = '\\';
  }
  return rest;
}

int OpenOnHost(const std::string& hostPath, int oflags, int mode) {
  if (State().open) oflags |= O_NOFOLLOW;
  int fd;
  do {
    fd = open(hostPath.c_str(), oflags, mode);
  } while (fd < 0 && errno == EINTR);
  // Only a read-only open can succeed on a folder (one for writing fails with EISDIR).
  if (fd >= 0 && (oflags & O_ACCMODE) == O_RDONLY) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      close(fd);
      errno = EISDIR;
      return -1;
    }
  }
  return fd;
}

int StatOnHost(const std::string& hostPath, struct stat* st) {
  return State().open ? lstat(hostPath.c_str(), st) : stat(hostPath.c_str(), st);
}

namespace {

// Whether writes are counted (the fault at the n-th write, or a run that learns the writes).
bool CountingWrites() {
  const device::Faults& faults = State().faults;
  return faults.shortWriteAt > 0 || faults.countWrites;
}

}  // namespace

bool ShortWriteApplies(const std::string& hostPath) {
  DeviceState& state = State();
  if (state.writeBudget < 0 && !CountingWrites()) return false;
  if (state.faults.shortWritePath.empty()) return true;
  return DevicePathOf(hostPath).find(state.faults.shortWritePath) != std::string::npos;
}

size_t AllowWrite(size_t count, bool applies, const std::string& hostPath) {
  DeviceState& state = State();
  if (!applies) return count;
  size_t allowed = count;
  if (CountingWrites() && count > 0) {
    std::vector<std::string>& writes = state.counted.writes;
    writes.push_back(DevicePathOf(hostPath));
    if ((int64_t)writes.size() == state.faults.shortWriteAt) {
      allowed = count / 2;
      Record("fault: write " + std::to_string(writes.size()) + " to " + writes.back() +
             " falls short: " + std::to_string(allowed) + " of " + std::to_string(count) +
             " bytes (" + std::to_string(kErrorDiskFull) + ")");
    }
  }
  if (state.writeBudget < 0) return allowed;
  size_t budget = (uint64_t)state.writeBudget < allowed ? (size_t)state.writeBudget : allowed;
  state.writeBudget -= (int64_t)budget;
  if (budget < allowed) Record("fault: short write after " + std::to_string(budget) + " bytes");
  return budget;
}

bool CreateDirectoryFails(const std::string& devicePath) {
  DeviceState& state = State();
  if (!state.open) return false;
  std::vector<std::string>& calls = state.counted.folders;
  calls.push_back(devicePath);
  if ((int64_t)calls.size() != state.faults.createDirectoryFailsAt) return false;
  DWORD code = state.faults.createDirectoryError;
  Record("fault: folder " + devicePath + " not created (" + std::to_string(code) + ")");
  SetLastError(code);
  return true;
}

bool RefusedAsReadOnly(const std::string& hostPath) {
  DeviceState& state = State();
  for (const std::string& folder : state.faults.readOnlyFolders) {
    std::string host;
    DWORD error = 0;
    if (!MapPath(folder, &host, &error) || hostPath == host || !Within(hostPath, host)) continue;
    // In a folder that does not exist nothing can be changed anyway: the call fails by itself.
    struct stat st;
    if (lstat(hostPath.substr(0, hostPath.rfind('/')).c_str(), &st) != 0) return false;
    Record("fault: " + DevicePathOf(hostPath) + " not changed: read-only folder " +
           DevicePathOf(host) + " (" + std::to_string(ERROR_ACCESS_DENIED) + ")");
    SetLastError(ERROR_ACCESS_DENIED);
    return true;
  }
  return false;
}

namespace {

// Device streams are glibc streams on cookies of their own, so that the buffering fits how the
// archive reader uses them (entry data in pieces of 4095 bytes):
//   - a stream that writes (or reads something other than a regular file) has a buffer of
//     kStreamBuffer bytes: sixteen pieces make one write(2). glibc ignores the size given to
//     setvbuf without a buffer, so the cookie owns the buffer and releases it when the stream is
//     closed;
//   - a stream that only reads a regular file keeps glibc's small buffer, and its cookie reads
//     the file through a window of kStreamBuffer bytes at a time with pread(2). glibc forgets a
//     cookie stream's position at every fseek and refills its buffer from the new one; the reader
//     seeks to each entry's local header and then to its data, a few bytes on, and with the window
//     both refills come from one read of the file instead of two. Like any read buffer, the
//     window shows the file as it was when it was read: a stream that reads a file while another
//     writes it sees what the window holds;
//   - a stream under the fault at the n-th write (or while writes are counted for it) is
//     unbuffered, so that each fwrite is one write of the count;
//   - under a full storage (Faults::shortWriteAfter) a stream keeps its buffer, as the device's
//     runtime does: a write returns the full count once its bytes are in the buffer, and they are
//     lost when the buffer is flushed (by a full buffer, fflush or fclose) onto the full storage.
//     fflush reports that (EOF, the error flag set, last error 112); fclose does not (below).
const size_t kStreamBuffer = 64 * 1024;

struct StreamCookie {
  int fd = -1;
  std::string hostPath;
  bool countsWrites = false;  // the short-write faults apply, or writes are counted
  char* buffer = nullptr;     // the stream's buffer, for a stream that writes
  uint64_t lost = 0;          // bytes handed to a write that the storage did not take
  // For a stream that only reads: the position the stream reads at, and the bytes of the file
  // from `windowStart` on (`windowLength` of them) in `window`.
  bool readsOnly = false;
  off64_t position = 0;
  char* window = nullptr;
  off64_t windowStart = 0;
  size_t windowLength = 0;
};

ssize_t ReadWindowed(StreamCookie* c, char* buffer, size_t size) {
  if (c->position < c->windowStart ||
      c->position >= c->windowStart + (off64_t)c->windowLength) {
    ssize_t n;
    do {
      n = pread(c->fd, c->window, kStreamBuffer, c->position);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    c->windowStart = c->position;
    c->windowLength = (size_t)n;
    if (n == 0) return 0;  // the end of the file
  }
  size_t offset = (size_t)(c->position - c->windowStart);
  size_t n = c->windowLength - offset < size ? c->windowLength - offset : size;
  memcpy(buffer, c->window + offset, n);
  c->position += (off64_t)n;
  return (ssize_t)n;
}

ssize_t CookieRead(void* cookie, char* buffer, size_t size) {
  StreamCookie* c = static_cast<StreamCookie*>(cookie);
  if (c->readsOnly) return ReadWindowed(c, buffer, size);
  ssize_t n;
  do {
    n = read(c->fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t CookieWrite(void* cookie, const char* buffer, size_t size) {
  StreamCookie* c = static_cast<StreamCookie*>(cookie);
  size_t allowed = c->countsWrites ? AllowWrite(size, true, c->hostPath) : size;
  size_t total = 0;
  while (total < allowed) {
    ssize_t n = write(c->fd, buffer + total, allowed - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      c->lost += size - total;
      return total > 0 ? (ssize_t)total : -1;
    }
    total += (size_t)n;
  }
  if (total < size) {
    c->lost += size - total;
    errno = ENOSPC;
    SetLastError(kErrorDiskFull);
  }
  return (ssize_t)total;  // a short count marks the stream's error flag
}

int CookieSeek(void* cookie, off64_t* offset, int whence) {
  StreamCookie* c = static_cast<StreamCookie*>(cookie);
  if (!c->readsOnly) {
    off_t at = lseek(c->fd, (off_t)*offset, whence);
    if (at < 0) return -1;
    *offset = at;
    return 0;
  }
  off64_t base = 0;
  if (whence == SEEK_CUR) {
    base = c->position;
  } else if (whence == SEEK_END) {
    struct stat st;
    if (fstat(c->fd, &st) != 0) return -1;
    base = st.st_size;
  } else if (whence != SEEK_SET) {
    errno = EINVAL;
    return -1;
  }
  if (*offset < -base) {
    errno = EINVAL;
    return -1;
  }
  c->position = base + *offset;
  *offset = c->position;
  return 0;
}

// Called by fclose after the stream has written what it buffered; the stream does not touch its
// buffer after this.
int CookieClose(void* cookie) {
  StreamCookie* c = static_cast<StreamCookie*>(cookie);
  int rc = close(c->fd);
  free(c->buffer);
  free(c->window);
  delete c;
  return rc;
}

// The device streams that write, with their cookies, for the device's fclose. Never destroyed:
// an fclose may come from another object's destructor at exit.
std::mutex g_writingStreamsLock;
std::unordered_map<FILE*, StreamCookie*>& WritingStreams() {
  static std::unordered_map<FILE*, StreamCookie*>* streams =
      new std::unordered_map<FILE*, StreamCookie*>();
  return *streams;
}

// The cookie of `stream` when it is a device stream that writes, taken out of the list; else
// null.
StreamCookie* TakeWritingStream(FILE* stream) {
  std::lock_guard<std::mutex> lock(g_writingStreamsLock);
  auto found = WritingStreams().find(stream);
  if (found == WritingStreams().end()) return nullptr;
  StreamCookie* cookie = found->second;
  WritingStreams().erase(found);
  return cookie;
}

}  // namespace

FILE* OpenStreamOnFd(int fd, const char* mode, bool shortWrite, const std::string& hostPath) {
  StreamCookie* cookie = new StreamCookie;
  cookie->fd = fd;
  cookie->hostPath = hostPath;
  cookie->countsWrites = shortWrite;
  // The window reads with pread(2): for a regular file only (a pipe or a device file is read
  // as it comes).
  struct stat st;
  cookie->readsOnly = mode[0] == 'r' && strchr(mode, '+') == nullptr && fstat(fd, &st) == 0 &&
                      S_ISREG(st.st_mode);
  if (cookie->readsOnly) {
    cookie->window = static_cast<char*>(malloc(kStreamBuffer));
  }
  bool unbuffered = shortWrite && CountingWrites();
  if (!cookie->readsOnly && !unbuffered) {
    cookie->buffer = static_cast<char*>(malloc(kStreamBuffer));
  }
  cookie_io_functions_t io = {CookieRead, CookieWrite, CookieSeek, CookieClose};
  FILE* stream = nullptr;
  if ((cookie->readsOnly ? cookie->window : cookie->buffer) != nullptr || unbuffered) {
    stream = fopencookie(cookie, mode, io);
  } else {
    errno = ENOMEM;
  }
  if (stream == nullptr) {
    free(cookie->buffer);
    free(cookie->window);
    delete cookie;
    return nullptr;
  }
  if (unbuffered) {
    setvbuf(stream, nullptr, _IONBF, 0);
  } else if (cookie->buffer != nullptr) {
    setvbuf(stream, cookie->buffer, _IOFBF, kStreamBuffer);
  }
  if (!cookie->readsOnly) {
    std::lock_guard<std::mutex> lock(g_writingStreamsLock);
    WritingStreams()[stream] = cookie;
  }
  return stream;
}

void RecordChange(const char* what, const std::string& hostPath) {
  if (!DeviceActive()) return;
  Record(std::string(what) + " " + DevicePathOf(hostPath));
}

void RecordFileCreated(const std::string& hostPath) {
  RecordChange("file created", hostPath);
  if (DeviceActive()) OnFileCreated();
}

bool FindCard(const std::string& name, std::string* card) {
  std::u16string wide = ToUtf16(name.c_str());
  for (const std::string& each : State().settings.storageCards) {
    if (!SameFileName(ToUtf16(each.c_str()), wide)) continue;
    *card = each;
    return true;
  }
  return false;
}

void RemoveCard(const std::string& card) {
  if (!IsRemovedCard(card)) State().removedCards.push_back(ToUtf16(card.c_str()));
  Record("fault: storage card \\" + card + " removed (" + std::to_string(kErrorNotReady) + ")");
}

bool IsRemovedCard(const std::string& name) {
  const std::vector<std::u16string>& removed = State().removedCards;
  if (removed.empty()) return false;
  std::u16string wide = ToUtf16(name.c_str());
  for (const std::u16string& card : removed) {
    if (SameFileName(card, wide)) return true;
  }
  return false;
}

void RecordMove(const std::string& fromHost, const std::string& toHost) {
  if (!DeviceActive()) return;
  Record("file moved " + DevicePathOf(fromHost) + " -> " + DevicePathOf(toHost));
}

}  // namespace hostdev

// ---------------------------------------------------------------------------------------------
// device.h
// ---------------------------------------------------------------------------------------------

namespace device {

using namespace hostdev;

bool Open(const Settings& settings, std::string* error) {
  Close();
  if (settings.root.empty()) {
    if (error != nullptr) *error = "no device root given";
    return false;
  }
  std::string root = settings.root;
  if (root[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
      if (error != nullptr) *error = "cannot read the current folder";
      return false;
    }
    root = std::string(cwd) + "/" + root;
  }
  if (!MakeFolders(root)) {
    if (error != nullptr) *error = "cannot create the device root " + root + ": " + strerror(errno);
    return false;
  }
  char* real = realpath(root.c_str(), nullptr);
  if (real == nullptr) {
    if (error != nullptr) *error = "cannot resolve the device root " + root;
    return false;
  }
  if (!codepage::Known(settings.codePage)) {
    free(real);
    if (error != nullptr) {
      *error = "unknown code page " + std::to_string(settings.codePage) + " (known: " +
               codepage::KnownPagesText() + ")";
    }
    return false;
  }
  for (const std::string& card : settings.storageCards) {
    if (card.empty() || card == "." || card == ".." || card.find_first_of("\\/") != std::string::npos ||
        !ValidName(card)) {
      free(real);
      if (error != nullptr) *error = "a storage card must be one folder name of the root: \"" + card + "\"";
      return false;
    }
  }
  DeviceState& state = State();
  state.root = real;
  free(real);
  state.settings = settings;
  state.open = true;
  SetNameRules(settings.names);
  if (!settings.modulePath.empty()) state.modulePath = settings.modulePath;

  std::vector<std::string> folders = {settings.temp.empty() ? "\\Temp" : settings.temp};
  if (settings.createSpecialFolders) {
    if (!settings.programFiles.empty()) folders.push_back(settings.programFiles);
    if (!settings.programs.empty()) folders.push_back(settings.programs);
  }
  for (const std::string& card : settings.storageCards) folders.push_back("\\" + card);
  for (const std::string& folder : folders) {
    std::string host;
    DWORD code = 0;
    if (!MapPath(folder, &host, &code) || !MakeFolders(host)) {
      if (error != nullptr) *error = "cannot create the device folder " + folder;
      Close();
      return false;
    }
  }
  if (!LoadRegistry(error)) {
    Close();
    return false;
  }
  return true;
}

void Close() {
  DeviceState& state = State();
  ReleaseAllObjects();
  ResetNames();
  ResetRegistry();
  ResetDialogs();
  ResetProcesses();
  state.open = false;
  SetNameRules(DefaultNameRules());
  state.root.clear();
  state.settings = Settings();
  state.faults = Faults();
  state.writeBudget = -1;
  state.processes.clear();
  state.messageBoxes.clear();
  state.removedCards.clear();
  state.counted = Counts();
  ClearTranscript();
}

bool IsOpen() { return State().open; }

std::string Root() { return State().root; }

bool HostPath(const std::string& devicePath, std::string* hostPath) {
  DWORD error = 0;
  return MapPath(devicePath, hostPath, &error);
}

NameRules DefaultNameRules() { return hostdev::DefaultNameRulesImpl(); }

std::u16string NameKey(const std::u16string& name, const NameRules& rules) {
  return hostdev::NameKeyFor(name, rules);
}

bool FindRefusedNameUnit(const std::u16string& path, size_t* at, const NameRules& rules,
                         DWORD* error) {
  DWORD ignored = 0;
  return hostdev::FindRefusedUnitFor(path, rules, at, error != nullptr ? error : &ignored);
}

bool FindNameTooLongForHost(const std::u16string& path, std::u16string* name) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of(u"\\/", start);
    if (end == std::u16string::npos) end = path.size();
    std::u16string part = path.substr(start, end - start);
    if (hostdev::ToUtf8((const WCHAR*)part.data(), part.size()).size() > kMaxHostNameBytes) {
      *name = part;
      return true;
    }
    start = end + 1;
  }
  return false;
}

void SetModulePath(const std::string& path) { State().modulePath = path; }

std::string Transcript() {
  std::lock_guard<std::mutex> lock(g_transcriptLock);
  std::string out;
  for (const std::string& line : Lines()) {
    out += line;
    out += '\n';
  }
  return out;
}

std::vector<std::string> TranscriptLines() {
  std::lock_guard<std::mutex> lock(g_transcriptLock);
  return Lines();
}

bool WriteTranscript(const std::string& hostPath) {
  std::string text = Transcript();
  FILE* f = fopen(hostPath.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = fclose(f) == 0 && ok;
  return ok;
}

void ClearTranscript() {
  std::lock_guard<std::mutex> lock(g_transcriptLock);
  Lines().clear();
}

void SetFaults(const Faults& faults) {
  DeviceState& state = State();
  state.faults = faults;
  state.writeBudget = faults.shortWriteAfter;
  state.counted = Counts();
}

Faults CurrentFaults() { return State().faults; }

Counts Counted() { return State().counted; }

std::vector<ProcessRecord> Processes() { return State().processes; }

std::vector<MessageBoxRecord> MessageBoxes() { return State().messageBoxes; }

}  // namespace device

DWORD GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size) {
  const std::string& module8 = hostdev::State().modulePath;
  // The simulated device runs one program: any module handle names it.
  if (module8.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  if (path == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::u16string wide = hostdev::ToUtf16(module8.c_str());
  if (wide.size() + 1 > size) {
    // As on Windows: the text is cut and terminated, the result is the size given.
    for (DWORD i = 0; i + 1 < size; ++i) path[i] = wide[i];
    path[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  for (size_t i = 0; i < wide.size(); ++i) path[i] = wide[i];
  path[wide.size()] = 0;
  return (DWORD)wide.size();
}

// --- the device's fclose ---
//
// Every fclose of the programs that link the simulated device comes here (the host build links
// them with -Wl,--wrap=fclose; __real_fclose is the C library's). A device stream that writes is
// closed as Windows' C runtime closes a stream: its buffer is flushed, but a flush that fails
// there is not reported. The close fails only when the stream's error flag was set before it (an
// earlier write or fflush failed) or the file cannot be closed. What the close lost goes into the
// transcript. Every other stream is the C library's to close.
extern "C" int __real_fclose(FILE* stream);

extern "C" int __wrap_fclose(FILE* stream) {
  hostdev::StreamCookie* cookie = hostdev::TakeWritingStream(stream);
  if (cookie == nullptr) return __real_fclose(stream);
  bool failedBefore = ferror(stream) != 0;
  uint64_t lostBefore = cookie->lost;
  fflush(stream);  // the close's own flush, whose result the runtime does not look at
  uint64_t lost = cookie->lost - lostBefore;
  std::string path = hostdev::DevicePathOf(cookie->hostPath);
  int closed = __real_fclose(stream);  // releases the cookie
  int result = closed != 0 || failedBefore ? EOF : 0;
  if (lost > 0) {
    hostdev::Record("fault: the close of " + path + " lost its last " + std::to_string(lost) +
                    " bytes (" + std::to_string(hostdev::kErrorDiskFull) + ")" +
                    (result == 0 ? " and reports success" : ""));
  }
  return result;
}
