// Shell and device services of the simulated device: special folders, shortcuts and the
// storage-card search.
#include "platform/host/host_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hostdev {
namespace {

struct CardSearch : HostObject {
  size_t next = 0;  // index into the settings' storage cards
};

// The record of a card folder named `wide` (at most MAX_PATH - 1 units).
void FillCardRecord(const std::u16string& wide, LPWIN32_FIND_DATAW findData) {
  memset(findData, 0, sizeof *findData);
  findData->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY | 0x100u;  // cards are temporary folders
  for (size_t i = 0; i < wide.size(); ++i) findData->cFileName[i] = wide[i];
  findData->cFileName[wide.size()] = 0;
}

// Fills the record with the next card (in the settings' order) whose folder exists; under the
// cardNames fault, with the next of the fault's names as it stands.
bool NextCard(CardSearch* search, LPWIN32_FIND_DATAW findData) {
  const std::vector<std::string>& reported = State().faults.cardNames;
  if (!reported.empty()) {
    if (search->next >= reported.size()) return false;
    const std::string& name = reported[search->next++];
    Record("fault: storage-card search reports " + Quote(name));
    std::u16string wide = ToUtf16(name.c_str());
    if (wide.size() >= MAX_PATH) wide.resize(MAX_PATH - 1);
    FillCardRecord(wide, findData);
    return true;
  }
  const std::vector<std::string>& cards = State().settings.storageCards;
  while (search->next < cards.size()) {
    const std::string& name = cards[search->next++];
    std::string host;
    DWORD error = 0;
    struct stat st;
    if (!MapPath("\\" + name, &host, &error) || StatOnHost(host, &st) != 0 || !S_ISDIR(st.st_mode)) {
      continue;  // a card taken out
    }
    std::u16string wide = ToUtf16(name.c_str());
    if (wide.size() >= MAX_PATH) continue;
    FillCardRecord(wide, findData);
    return true;
  }
  return false;
}

void ReleaseSearch(CardSearch* search) {
  UnregisterObject(search);
  search->magic = 0;
  delete search;
}

}  // namespace

bool CloseCardSearch(HostObject* object) {
  if (object == nullptr || object->kind != HostObject::kCardSearch) return false;
  ReleaseSearch(static_cast<CardSearch*>(object));
  return true;
}

}  // namespace hostdev

using namespace hostdev;

BOOL SHGetSpecialFolderPath(HWND owner, LPWSTR path, int csidl, BOOL create) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  path[0] = 0;
  DWORD injected = State().faults.specialFolderError;
  if (injected != 0) {
    Record("fault: special folder " + std::to_string(csidl) + " not reported (" +
           std::to_string(injected) + ")");
    SetLastError(injected);
    return FALSE;
  }
  const device::Settings& settings = State().settings;
  std::string folder;
  if (csidl == CSIDL_PROGRAM_FILES) {
    folder = settings.programFiles;
  } else if (csidl == CSIDL_PROGRAMS) {
    folder = settings.programs;
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string wide = ToUtf16(folder.c_str());
  if (wide.empty()) {  // the device has no such folder
    Record("fault: special folder " + std::to_string(csidl) + " not reported (" +
           std::to_string(ERROR_FILE_NOT_FOUND) + ")");
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (wide.size() >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  for (size_t i = 0; i < wide.size(); ++i) path[i] = wide[i];
  path[wide.size()] = 0;
  return TRUE;  // reported as configured; never created
}

BOOL SHCreateShortcut(LPWSTR shortcutPath, LPWSTR target) {
  if (shortcutPath == nullptr || target == nullptr || target[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string host;
  DWORD error = 0;
  if (!MapPathW(shortcutPath, &host, &error)) {
    SetLastError(error);
    return FALSE;
  }
  size_t slash = host.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : host.substr(0, slash));
  struct stat st;
  if (StatOnHost(folder, &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (RefusedAsReadOnly(host)) return FALSE;
  // The Windows CE form: the target's length in characters, '#', the target.
  std::string contents = std::to_string(StrLenW(target)) + "#" + ToUtf8(target);
  int fd = OpenOnHost(host, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  // The shortcut is a file like any other: a full device (the short-write fault) takes no more
  // of it than fits, and then none at all.
  size_t allowed = AllowWrite(contents.size(), ShortWriteApplies(host), host);
  size_t done = 0;
  while (done < allowed) {
    ssize_t n = write(fd, contents.data() + done, allowed - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(fd);
      unlink(host.c_str());
      SetLastError(ErrorFromErrno(e, ERROR_WRITE_FAULT));
      return FALSE;
    }
    done += (size_t)n;
  }
  if (close(fd) != 0 || allowed < contents.size()) {
    unlink(host.c_str());
    SetLastError(allowed < contents.size() ? (DWORD)kErrorDiskFull : (DWORD)ERROR_WRITE_FAULT);
    return FALSE;
  }
  Record("shortcut " + DevicePathOf(host) + " -> " + contents);
  return TRUE;
}

HANDLE FindFirstFlashCard(LPWIN32_FIND_DATAW findData) {
  if (findData == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  DWORD injected = State().faults.cardSearchError;
  if (injected != 0) {
    Record("fault: storage-card search failed (" + std::to_string(injected) + ")");
    SetLastError(injected);
    return INVALID_HANDLE_VALUE;
  }
  if (!DeviceActive()) {
    SetLastError(kErrorNoMoreFiles);
    return INVALID_HANDLE_VALUE;
  }
  CardSearch* search = new CardSearch();
  search->magic = kObjectMagic;
  search->kind = HostObject::kCardSearch;
  if (!NextCard(search, findData)) {
    delete search;
    SetLastError(kErrorNoMoreFiles);
    return INVALID_HANDLE_VALUE;
  }
  RegisterObject(search);
  return search;
}

BOOL FindNextFlashCard(HANDLE handle, LPWIN32_FIND_DATAW findData) {
  CardSearch* search =
      static_cast<CardSearch*>(ObjectFromHandle(handle, HostObject::kCardSearch));
  if (search == nullptr || findData == nullptr) {
    SetLastError(search == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (NextCard(search, findData)) return TRUE;
  // The search is over: its handle is released here, since callers never end it themselves.
  ReleaseSearch(search);
  SetLastError(kErrorNoMoreFiles);
  return FALSE;
}
