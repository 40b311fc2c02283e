// Files and folders of the simulated device: CreateFileW and friends, folder operations, file
// streams and the temporary folder. Every path goes through MapPath, so that a device path names
// the same host file whichever call uses it. Failures set the Windows code as the last error;
// success leaves it alone except in CreateFileW, SetFilePointer and GetFileSize, which set it
// on success as Windows does.
#include "platform/host/codepage.h"
#include "platform/host/host_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <unordered_set>

namespace hostdev {
namespace {

// One open file. Its address is the HANDLE that CreateFileW returns; ObjectFromHandle casts that
// back to a HostObject pointer, so the HostObject base has to stay at the start of the object.
// CloseHandle closes the descriptor and frees it.
struct FileObject : HostObject {
  int fd;
  // The access asked for at open. With access 0 both flags are false, and the handle serves only
  // for seeking, sizing and closing.
  bool canRead;
  bool canWrite;
  bool shortWrite;  // subject to the short-write fault
  // Given to AllowWrite on each WriteFile. It is fixed at open, so a later MoveFileW does not
  // change it.
  std::string hostPath;
};

// Guards the set of live objects, not the contents of the objects. It is not recursive, so nothing
// may call CloseHandle or ObjectFromHandle while holding it.
std::mutex g_objectsLock;
// The set is built on first use, so it does not depend on the order in which static objects are
// set up. Callers hold g_objectsLock.
std::unordered_set<HostObject*>& LiveObjects() {
  static std::unordered_set<HostObject*> objects;
  return objects;
}

// The kind check in ObjectFromHandle is what makes the downcast valid; a handle of another kind
// gives null.
FileObject* FileFromHandle(HANDLE handle) {
  return static_cast<FileObject*>(ObjectFromHandle(handle, HostObject::kFile));
}

// The last component of a device path, as the caller spelt it.
std::string LastName(const std::string& path) {
  // Trailing separators are skipped first. For "\Temp\Note.txt\" end is 13, the last "t"; the
  // separator before it is at 5, so start is 6 and the 8 characters of "Note.txt" are returned.
  size_t end = path.find_last_not_of("\\/");
  if (end == std::string::npos) return std::string();
  size_t start = path.find_last_of("\\/", end);
  start = start == std::string::npos ? 0 : start + 1;
  return path.substr(start, end + 1 - start);
}

// Whether something that is not a folder may be at `host` (a MapPath result): false for a
// folder; `*existed` tells whether anything is there. From the resolution's facts when it found
// out, else from lstat(2).
bool ExistsAsFile(const std::string& host, const PathFacts& facts, bool* existed) {
  // lstat does not follow a link, so on this path a link to a folder counts as something that is
  // not a folder.
  struct stat st;
  if (facts.kind == PathFacts::kUnknown) {
    *existed = lstat(host.c_str(), &st) == 0;
    // A missing name also gives true, because nothing there stands in the way of creating a file.
    return !*existed || !S_ISDIR(st.st_mode);
  }
  *existed = facts.kind != PathFacts::kMissing;
  return facts.kind != PathFacts::kFolder;
}

}  // namespace

// Call it once the object's fields are filled in: from here on its handle can be found.
void RegisterObject(HostObject* object) {
  std::lock_guard<std::mutex> lock(g_objectsLock);
  LiveObjects().insert(object);
}

// Must come before the object is freed, so that no lookup can meet a dangling pointer.
void UnregisterObject(HostObject* object) {
  std::lock_guard<std::mutex> lock(g_objectsLock);
  LiveObjects().erase(object);
}

// Closes whatever is still open. It works on a copy because CloseHandle takes the lock itself and
// removes entries from the set, which would deadlock or upset an iteration made under the lock.
void ReleaseAllObjects() {
  std::vector<HostObject*> objects;
  {
    std::lock_guard<std::mutex> lock(g_objectsLock);
    objects.assign(LiveObjects().begin(), LiveObjects().end());
  }
  for (HostObject* object : objects) CloseHandle(object);
}

// Turns a handle into its object, or null if it is not live or not of the wanted kind. Kind 0
// accepts every kind, which CloseHandle relies on.
HostObject* ObjectFromHandle(HANDLE handle, int kind) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  HostObject* object = static_cast<HostObject*>(handle);
  std::lock_guard<std::mutex> lock(g_objectsLock);
  // The pointer is looked up as a plain value before anything is read through it, so a closed or
  // made-up handle is refused without touching its memory.
  if (LiveObjects().count(object) == 0) return nullptr;
  if (object->magic != kObjectMagic || (kind != 0 && object->kind != kind)) return nullptr;
  return object;
}

}  // namespace hostdev

using namespace hostdev;

// Maps the path, turns access and disposition into open(2) flags, opens the host file and wraps
// the descriptor in a registered FileObject. The share, security, flags and template arguments
// have no effect.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE templateFile) {
  // Only the two generic rights are understood. Access 0 passes this test and is opened read-only
  // below.
  if (path == nullptr || (access & ~(GENERIC_READ | GENERIC_WRITE)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string host;
  DWORD error = 0;
  PathFacts facts;
  if (!MapPathW(path, &host, &error, &facts)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  bool wantRead = (access & GENERIC_READ) != 0;
  bool wantWrite = (access & GENERIC_WRITE) != 0;
  int oflags = O_CLOEXEC;
  if (wantRead && wantWrite) {
    oflags |= O_RDWR;
  } else if (wantWrite) {
    oflags |= O_WRONLY;
  } else {
    oflags |= O_RDONLY;
  }
  bool existed = false;
  // Folders are turned away here because open(2) would accept one for reading. The value of
  // existed is also needed later, when the open may already have created the file.
  if (!ExistsAsFile(host, facts, &existed)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  switch (disposition) {
    case CREATE_NEW:
      // O_EXCL makes the existence test and the creation one step in the kernel, so existed is not
      // relied on for CREATE_NEW.
      oflags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      oflags |= O_CREAT | O_TRUNC;
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      oflags |= O_CREAT;
      break;
    case TRUNCATE_EXISTING:
      if (!wantWrite) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      oflags |= O_TRUNC;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  bool creates = (oflags & O_CREAT) != 0;
  // Opening an existing file just to read it passes in a read-only folder; writing, or creating a
  // file even with read access, does not. No code is set here: it is left to RefusedAsReadOnly.
  if ((wantWrite || (creates && !existed)) && RefusedAsReadOnly(host)) return INVALID_HANDLE_VALUE;
  int fd = OpenOnHost(host, oflags, 0666);
  if (fd < 0) {
    // Saved at once, since the calls below may change errno.
    int e = errno;
    if (e == EEXIST && disposition == CREATE_NEW) {
      SetLastError(ERROR_FILE_EXISTS);
    } else if (e == ENOENT) {
      SetLastError(NotFoundError(host));
    } else {
      SetLastError(ErrorFromErrno(e));
    }
    return INVALID_HANDLE_VALUE;
  }
  FileObject* file = new FileObject();
  file->magic = kObjectMagic;
  file->kind = HostObject::kFile;
  file->fd = fd;
  file->canRead = wantRead;
  file->canWrite = wantWrite;
  file->hostPath = host;
  // Settled once at open and only for handles that can write; WriteFile then just passes the flag
  // on.
  file->shortWrite = wantWrite && ShortWriteApplies(host);
  RegisterObject(file);
  if (creates && !existed) RecordFileCreated(host);
  // The open succeeded, yet the code tells the caller that the file was there before.
  // OPEN_EXISTING on the same file reports ERROR_SUCCESS.
  if (existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)) {
    SetLastError(ERROR_ALREADY_EXISTS);
  } else {
    SetLastError(ERROR_SUCCESS);
  }
  return file;
}

// Repeats read(2) until the count is met or the file ends. With 40 bytes left and a count of 100,
// the first read gives 40, the next 0, and the call succeeds with 40. The overlapped argument is
// ignored.
BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped) {
  // Cleared before any check, so a refused call reports zero bytes.
  if (read != nullptr) *read = 0;
  FileObject* file = FileFromHandle(handle);
  if (file == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!file->canRead) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (buffer == nullptr && count > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD total = 0;
  while (total < count) {
    // The leading :: is needed because the parameter named read hides the function.
    ssize_t n = ::read(file->fd, (char*)buffer + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes that arrived before the failure are still reported.
      if (read != nullptr) *read = total;
      SetLastError(errno == EISDIR ? ERROR_ACCESS_DENIED : ERROR_READ_FAULT);
      return FALSE;
    }
    if (n == 0) break;  // end of file: success with a short count, as on Windows
    total += (DWORD)n;
  }
  if (read != nullptr) *read = total;
  return TRUE;
}

// Writes as many bytes as AllowWrite permits, repeating write(2) after partial writes. The
// overlapped argument is ignored.
BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD count, LPDWORD written,
               LPOVERLAPPED overlapped) {
  if (written != nullptr) *written = 0;
  FileObject* file = FileFromHandle(handle);
  if (file == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!file->canWrite) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (buffer == nullptr && count > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // May be less than count. If 60 of 100 bytes are allowed, those 60 really reach the file, the
  // written count is 60, and the call fails below with the disk-full code.
  size_t allowed = AllowWrite(count, file->shortWrite, file->hostPath);
  DWORD total = 0;
  while (total < allowed) {
    ssize_t n = ::write(file->fd, (const char*)buffer + total, allowed - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (written != nullptr) *written = total;
      SetLastError(ErrorFromErrno(errno, ERROR_WRITE_FAULT));
      return FALSE;
    }
    total += (DWORD)n;
  }
  if (written != nullptr) *written = total;
  if (total < count) {
    SetLastError(kErrorDiskFull);
    return FALSE;
  }
  return TRUE;
}

// Works out the target position, refuses a negative one, then moves with lseek. The new position
// comes back in two halves when distanceHigh is given.
DWORD SetFilePointer(HANDLE handle, LONG distance, PLONG distanceHigh, DWORD method) {
  FileObject* file = FileFromHandle(handle);
  if (file == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  // With a high part, the low part is taken as unsigned: high -1 and low -10 make -10, but high 0
  // and low -10 make 4294967286. Without a high part, distance is a signed 32-bit offset.
  int64_t offset = distanceHigh != nullptr
                       ? (int64_t)(((uint64_t)(uint32_t)*distanceHigh << 32) | (uint32_t)distance)
                       : (int64_t)distance;
  int whence;
  switch (method) {
    case FILE_BEGIN:
      whence = SEEK_SET;
      break;
    case FILE_CURRENT:
      whence = SEEK_CUR;
      break;
    case FILE_END:
      whence = SEEK_END;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_SET_FILE_POINTER;
  }
  // The starting point is found only to test the result; seeking by 0 from the current position
  // reads it without moving. For FILE_BEGIN it stays 0.
  off_t base = 0;
  if (whence == SEEK_CUR) base = lseek(file->fd, 0, SEEK_CUR);
  if (whence == SEEK_END) {
    struct stat st;
    base = fstat(file->fd, &st) == 0 ? st.st_size : 0;
  }
  // Tested before the real seek so that the position is unchanged on failure. At position 4, an
  // offset of -10 gives -6 and is refused.
  if ((int64_t)base + offset < 0) {
    SetLastError(kErrorNegativeSeek);
    return INVALID_SET_FILE_POINTER;
  }
  off_t at = lseek(file->fd, (off_t)offset, whence);
  if (at < 0) {
    SetLastError(ErrorFromErrno(errno, ERROR_INVALID_PARAMETER));
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh != nullptr) {
    *distanceHigh = (LONG)((uint64_t)at >> 32);
  } else if ((uint64_t)at > 0xFFFFFFFEu) {
    // Without a high part the position must fit 32 bits (and not look like the failure value).
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  // With a high part, a low half of 0xFFFFFFFF is a valid result that looks like the failure
  // value; the cleared last error is how a caller tells them apart.
  SetLastError(ERROR_SUCCESS);
  return (DWORD)((uint64_t)at & 0xFFFFFFFFu);
}

// Reads the size from the open descriptor, not from the path. A size of 0x140000000 gives 1 in
// sizeHigh and returns 0x40000000.
DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
  FileObject* file = FileFromHandle(handle);
  struct stat st;
  if (file == nullptr || fstat(file->fd, &st) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0xFFFFFFFFu;
  }
  if (sizeHigh != nullptr) *sizeHigh = (DWORD)((uint64_t)st.st_size >> 32);
  // A low half of 0xFFFFFFFF equals the failure value, so callers need this code to tell success
  // from failure.
  SetLastError(ERROR_SUCCESS);
  return (DWORD)((uint64_t)st.st_size & 0xFFFFFFFFu);
}

// Files are closed here. Objects of other kinds are offered to CloseProcessObject and then
// CloseCardSearch, until one reports that it closed the object.
BOOL CloseHandle(HANDLE handle) {
  HostObject* object = ObjectFromHandle(handle, 0);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (object->kind == HostObject::kFile) {
    FileObject* file = static_cast<FileObject*>(object);
    // Taken out of the live set first, so no other lookup finds the object while it is being
    // closed and freed.
    UnregisterObject(file);
    close(file->fd);
    file->magic = 0;
    delete file;
    return TRUE;
  }
  if (CloseProcessObject(object) || CloseCardSearch(object)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

// Answers from the path resolution's facts when they settle the matter and asks the host only
// otherwise.
DWORD GetFileAttributesW(LPCWSTR path) {
  std::string host;
  PathFacts facts;
  if (!MapPathArgument(path, &host, &facts)) return INVALID_FILE_ATTRIBUTES;
  if (facts.kind == PathFacts::kFolder) return FILE_ATTRIBUTE_DIRECTORY;
  if (facts.kind == PathFacts::kMissing) {
    SetLastError(facts.NotFound());
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat st;
  if (StatOnHost(host, &st) != 0) {
    SetLastError(errno == ENOENT ? NotFoundError(host) : ErrorFromErrno(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  // Looks at the owner's write bit alone: mode 0444 reports read-only, 0644 normal. Folders have
  // returned by now, so they are never reported read-only.
  if ((st.st_mode & S_IWUSR) == 0) return FILE_ATTRIBUTE_READONLY;
  return FILE_ATTRIBUTE_NORMAL;
}

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
  return PlatformCreateDirectory(path, 0777);  // the host's usual mode, less the umask
}

BOOL PlatformCreateDirectory(const WCHAR* path, int mode) {
  std::string host;
  PathFacts folder;
  folder.lastIsFolder = true;
  bool mapped = MapPathArgument(path, &host, &folder);
  std::string named = mapped ? DevicePathOf(host) : path != nullptr ? ToUtf8(path) : std::string();
  if (CreateDirectoryFails(named) || !mapped) return FALSE;
  if (!State().faults.readOnlyFolders.empty()) {
    struct stat st;  // a folder that exists is not made again (183), read-only or not
    if (lstat(host.c_str(), &st) != 0 && RefusedAsReadOnly(host)) return FALSE;
  }
  if (IsDeviceRoot(host)) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  if (mkdir(host.c_str(), (mode_t)mode) != 0) {
    int e = errno;
    SetLastError(e == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(e));
    return FALSE;
  }
  RecordChange("folder created", host);
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR path) {
  std::string host;
  PathFacts folder;
  folder.lastIsFolder = true;
  if (!MapPathArgument(path, &host, &folder)) return FALSE;
  if (IsDeviceRoot(host)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  struct stat st;
  if (lstat(host.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      SetLastError(kErrorDirectory);
      return FALSE;
    }
    if (RefusedAsReadOnly(host)) return FALSE;
  }
  if (rmdir(host.c_str()) != 0) {
    int e = errno;
    SetLastError(e == ENOENT ? NotFoundError(host) : ErrorFromErrno(e));
    return FALSE;
  }
  RecordChange("folder removed", host);
  return TRUE;
}

// Deletes a file but never a folder. A name known to be missing is answered from the facts, before
// the read-only check.
BOOL DeleteFileW(LPCWSTR path) {
  std::string host;
  PathFacts facts;
  if (!MapPathArgument(path, &host, &facts)) return FALSE;
  if (facts.kind == PathFacts::kMissing) {
    SetLastError(facts.NotFound());
    return FALSE;
  }
  bool existed = false;
  // A missing file gets past this test, so that unlink reports it as not found and not as access
  // denied.
  if (!ExistsAsFile(host, facts, &existed) || (existed && RefusedAsReadOnly(host))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (unlink(host.c_str()) != 0) {
    int e = errno;
    SetLastError(e == ENOENT ? NotFoundError(host) : ErrorFromErrno(e));
    return FALSE;
  }
  RecordChange("file deleted", host);
  return TRUE;
}

// Renames a file or folder without ever replacing the target. The source is checked first, so a
// missing source is reported ahead of root, read-only or injected errors.
BOOL MoveFileW(LPCWSTR from, LPCWSTR to) {
  std::string hostFrom, hostTo;
  DWORD error = 0;
  if (from == nullptr || to == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!MapPathW(from, &hostFrom, &error) ||
      !MapPathW(to, &hostTo, &error)) {
    SetLastError(error);
    return FALSE;
  }
  struct stat st;
  if (lstat(hostFrom.c_str(), &st) != 0) {
    SetLastError(errno == ENOENT ? NotFoundError(hostFrom) : ErrorFromErrno(errno));
    return FALSE;
  }
  if (IsDeviceRoot(hostFrom) || IsDeviceRoot(hostTo)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (RefusedAsReadOnly(hostFrom) || RefusedAsReadOnly(hostTo)) return FALSE;
  // An injected failure comes after the ordinary checks, which therefore keep their own codes, and
  // before anything on the host changes.
  DWORD injected = State().faults.moveError;
  if (injected != 0) {
    Record("fault: file " + DevicePathOf(hostFrom) + " not moved (" + std::to_string(injected) +
           ")");
    SetLastError(injected);
    return FALSE;
  }
  // The target names the source itself in another case: the move gives it that spelling, as
  // on Windows. (The new spelling cannot exist: the target would have named it.)
  if (hostFrom == hostTo) {
    // Both paths map to one host file, so the new spelling must come from the caller's text.
    // Moving "\Docs\note.txt" to "\Docs\NOTE.TXT" keeps the host folder part and puts "NOTE.TXT"
    // after its last slash.
    std::string wanted = LastName(ToUtf8(to));
    std::string renamed = hostTo.substr(0, hostTo.find_last_of('/') + 1) + wanted;
    // With the same spelling there is nothing to change, and "." or ".." would name a folder, not
    // a new spelling.
    if (wanted.empty() || wanted == "." || wanted == ".." || renamed == hostTo) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    hostTo = renamed;
  }
  // Never replaces: the kernel refuses atomically where it can; otherwise an existing target is
  // checked first.
  long rc = syscall(SYS_renameat2, AT_FDCWD, hostFrom.c_str(), AT_FDCWD, hostTo.c_str(),
                    1u /* RENAME_NOREPLACE */);
  // These two codes mean that the file system does not support the flag or the kernel lacks the
  // call. Other errors are real answers and must not lead to the plain rename, which could replace
  // the target.
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
    struct stat target;
    if (lstat(hostTo.c_str(), &target) == 0) {
      // Set by hand so that the shared translation below reports an existing target in the same
      // way on both routes.
      errno = EEXIST;
      rc = -1;
    } else {
      rc = rename(hostFrom.c_str(), hostTo.c_str());
    }
  }
  if (rc != 0) {
    int e = errno;
    if (e == EEXIST || e == ENOTEMPTY) {
      SetLastError(ERROR_ALREADY_EXISTS);
    } else if (e == ENOENT) {
      // The source was found above, so ENOENT is put down to the target's folder.
      SetLastError(ERROR_PATH_NOT_FOUND);
    } else if (e == EXDEV) {
      // rename cannot cross file systems, and no copy is attempted in its place.
      SetLastError(ERROR_NOT_SUPPORTED);
    } else {
      SetLastError(ErrorFromErrno(e));
    }
    return FALSE;
  }
  RecordMove(hostFrom, hostTo);
  return TRUE;
}

// --- file streams ---

namespace {

// Parses a C mode string into open flags; false for a mode fopen would refuse.
bool ModeFlags(const char* mode, int* oflags, bool* writes) {
  // Only the first letter picks the base flags; the rest may come in any order, so "rb+" and "r+b"
  // give the same result.
  if (mode == nullptr) return false;
  int flags;
  switch (mode[0]) {
    case 'r':
      flags = O_RDONLY;
      *writes = false;
      break;
    case 'w':
      flags = O_WRONLY | O_CREAT | O_TRUNC;
      *writes = true;
      break;
    case 'a':
      flags = O_WRONLY | O_CREAT | O_APPEND;
      *writes = true;
      break;
    default:
      return false;
  }
  bool exclusive = false;
  for (const char* m = mode + 1; *m != 0; ++m) {
    if (*m == '+') {
      // The access bits are replaced while the others stay: "w+" still creates and truncates, "r+"
      // still needs an existing file.
      flags = (flags & ~(O_RDONLY | O_WRONLY)) | O_RDWR;
      *writes = true;
    } else if (*m == 'x') {
      exclusive = true;
    } else if (*m != 'b' && *m != 't') {
      return false;
    }
  }
  // "x" takes effect only with "w" or "a"; with "r" it is accepted but changes nothing.
  if (exclusive && (flags & O_CREAT) != 0) flags |= O_EXCL;
  *oflags = flags | O_CLOEXEC;
  return true;
}

// A stream that is not opened: the Windows code as the last error, the C library's as errno.
FILE* Refuse(DWORD error, int cError) {
  // errno is set last so that SetLastError cannot disturb it.
  SetLastError(error);
  errno = cError;
  return nullptr;
}

// For a path that could not be mapped: access denied becomes EACCES, and every other code becomes
// ENOENT.
FILE* Unmapped(DWORD error) {
  return Refuse(error, error == ERROR_ACCESS_DENIED ? EACCES : ENOENT);
}

// Opens a stream on the host file `host` (a MapPath result, with its facts) with the C mode
// `mode`.
FILE* OpenStream(const std::string& host, const PathFacts& facts, const char* mode) {
  int oflags = 0;
  bool writes = false;
  // The mode is checked before the host is touched, so a bad mode cannot create or truncate a
  // file.
  if (!ModeFlags(mode, &oflags, &writes)) return Refuse(ERROR_INVALID_PARAMETER, EINVAL);
  bool existed = false;
  if (!ExistsAsFile(host, facts, &existed)) return Refuse(ERROR_ACCESS_DENIED, EISDIR);
  if (writes && RefusedAsReadOnly(host)) {
    // Only errno is set here; the Windows code is left to RefusedAsReadOnly.
    errno = EACCES;
    return nullptr;
  }
  int fd = OpenOnHost(host, oflags, 0666);
  if (fd < 0) {
    int e = errno;
    SetLastError(e == ENOENT ? NotFoundError(host) : ErrorFromErrno(e));
    // Put back because the error translation above may have changed errno, which callers of fopen
    // look at.
    errno = e;
    return nullptr;
  }
  // On success the descriptor belongs to the stream. On failure it is still held here and must be
  // closed.
  FILE* stream = OpenStreamOnFd(fd, mode, writes && ShortWriteApplies(host), host);
  if (stream == nullptr) {
    int e = errno;
    close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    errno = e;
    return nullptr;
  }
  // A missing file opened with "r+" has already failed, so this is reached without a prior file
  // only when "w" or "a" made one.
  if (writes && !existed) RecordFileCreated(host);
  return stream;
}

}  // namespace

// Maps a narrow path by one of two routes, depending on whether a device is active, then hands
// over to OpenStream.
FILE* PlatformFopen(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return Refuse(ERROR_INVALID_PARAMETER, EINVAL);
  std::string host;
  DWORD error = 0;
  PathFacts facts;
  if (DeviceActive()) {
    // A narrow device path is in the device's ANSI code page: decoded first, so that the trail
    // byte of a double-byte character is never read as a separator. A byte that means nothing
    // in the page decodes to '?', which no name may hold.
    std::u16string wide;
    codepage::Decode(AnsiCodePage(), path, strlen(path), &wide);
    if (!MapPathW(wide.c_str(), &host, &error, &facts)) return Unmapped(error);
  } else if (!MapPath(path, &host, &error)) {
    return Unmapped(error);
  }
  return OpenStream(host, facts, mode);
}

// The wide path needs no code page. The converted mode string is a temporary that lives until
// OpenStream returns.
FILE* PlatformWfopen(const WCHAR* path, const WCHAR* mode) {
  if (path == nullptr || mode == nullptr) return Refuse(ERROR_INVALID_PARAMETER, EINVAL);
  std::string host;
  DWORD error = 0;
  PathFacts facts;
  if (!MapPathW(path, &host, &error, &facts)) return Unmapped(error);
  return OpenStream(host, facts, ToUtf8(mode).c_str());
}

BOOL PlatformGetTempFolder(WCHAR* out, size_t capacity) {
  std::u16string folder;
  if (DeviceActive()) {
    const std::string& temp = State().settings.temp;
    folder = ToUtf16(temp.empty() ? "\\Temp" : temp.c_str());
  } else {
    const char* tmp = getenv("TMPDIR");
    std::string host = tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp";
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    folder = ToUtf16(host.c_str());
  }
  if (out == nullptr || capacity == 0) return FALSE;
  if (folder.size() + 1 > capacity) {
    out[0] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  for (size_t i = 0; i < folder.size(); ++i) out[i] = folder[i];
  out[folder.size()] = 0;
  return TRUE;
}
