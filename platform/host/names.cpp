// Names on the simulated device compare as Windows compares them: case-insensitively, each
// UTF-16 unit upper-cased by Unicode's simple upper-case mapping (the same for every locale; no
// normalisation; surrogate pairs unchanged), while every file and folder keeps the spelling it was
// created with.
//
// The device's folders are host folders, whose names are case-sensitive. A device name that no
// host entry spells exactly is looked for among the other entries of its folder. So that
// this costs one hash lookup and not a read of the folder each time (an extraction creates many
// new names in one folder), the entries of every folder looked into are kept by their upper-cased
// form, and an inotify watch on the folder keeps that list true whoever changes the folder: the
// device itself, a program it started, or anyone beside it. The same entries, with their types
// (folder, symbolic link, other) as far as the folder's listing and the watch's events give them,
// tell path resolution whether a name exists and whether it is a folder, so that resolving a path
// costs no stat(2) per component. Where no watch can be had (no inotify, the watch limit reached,
// a folder that cannot be searched, a network or FUSE file system whose changes inotify may never
// hear of), the folder is looked at on the host for each lookup: slower, never stale.
#include "platform/host/host_internal.h"

#include <dirent.h>
#include <errno.h>
#include <stdint.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace hostdev {
namespace {

// --- the upper-case mapping ---

// Runs of the simple upper-case mapping of the Basic Multilingual Plane (UnicodeData.txt field
// 12, Unicode 14, as glibc 2.36's C.UTF-8 towupper gives it): every `stride`-th unit from `first`
// to `last` maps to itself + `delta`. Units outside every run map to themselves.
struct UpcaseRun {
  uint16_t first;
  uint16_t last;
  uint8_t stride;
  int32_t delta;
};

const UpcaseRun kUpcaseRuns[] = {
    {0x0061, 0x007A, 1, -32}, {0x00B5, 0x00B5, 1, 743}, {0x00E0, 0x00F6, 1, -32},
    {0x00F8, 0x00FE, 1, -32}, {0x00FF, 0x00FF, 1, 121}, {0x0101, 0x012F, 2, -1},
    {0x0131, 0x0131, 1, -232}, {0x0133, 0x0137, 2, -1}, {0x013A, 0x0148, 2, -1},
    {0x014B, 0x0177, 2, -1}, {0x017A, 0x017E, 2, -1}, {0x017F, 0x017F, 1, -300},
    {0x0180, 0x0180, 1, 195}, {0x0183, 0x0185, 2, -1}, {0x0188, 0x0188, 1, -1},
    {0x018C, 0x018C, 1, -1}, {0x0192, 0x0192, 1, -1}, {0x0195, 0x0195, 1, 97},
    {0x0199, 0x0199, 1, -1}, {0x019A, 0x019A, 1, 163}, {0x019E, 0x019E, 1, 130},
    {0x01A1, 0x01A5, 2, -1}, {0x01A8, 0x01A8, 1, -1}, {0x01AD, 0x01AD, 1, -1},
    {0x01B0, 0x01B0, 1, -1}, {0x01B4, 0x01B6, 2, -1}, {0x01B9, 0x01B9, 1, -1},
    {0x01BD, 0x01BD, 1, -1}, {0x01BF, 0x01BF, 1, 56}, {0x01C5, 0x01C5, 1, -1},
    {0x01C6, 0x01C6, 1, -2}, {0x01C8, 0x01C8, 1, -1}, {0x01C9, 0x01C9, 1, -2},
    {0x01CB, 0x01CB, 1, -1}, {0x01CC, 0x01CC, 1, -2}, {0x01CE, 0x01DC, 2, -1},
    {0x01DD, 0x01DD, 1, -79}, {0x01DF, 0x01EF, 2, -1}, {0x01F2, 0x01F2, 1, -1},
    {0x01F3, 0x01F3, 1, -2}, {0x01F5, 0x01F5, 1, -1}, {0x01F9, 0x021F, 2, -1},
    {0x0223, 0x0233, 2, -1}, {0x023C, 0x023C, 1, -1}, {0x023F, 0x0240, 1, 10815},
    {0x0242, 0x0242, 1, -1}, {0x0247, 0x024F, 2, -1}, {0x0250, 0x0250, 1, 10783},
    {0x0251, 0x0251, 1, 10780}, {0x0252, 0x0252, 1, 10782}, {0x0253, 0x0253, 1, -210},
    {0x0254, 0x0254, 1, -206}, {0x0256, 0x0257, 1, -205}, {0x0259, 0x0259, 1, -202},
    {0x025B, 0x025B, 1, -203}, {0x025C, 0x025C, 1, 42319}, {0x0260, 0x0260, 1, -205},
    {0x0261, 0x0261, 1, 42315}, {0x0263, 0x0263, 1, -207}, {0x0265, 0x0265, 1, 42280},
    {0x0266, 0x0266, 1, 42308}, {0x0268, 0x0268, 1, -209}, {0x0269, 0x0269, 1, -211},
    {0x026A, 0x026A, 1, 42308}, {0x026B, 0x026B, 1, 10743}, {0x026C, 0x026C, 1, 42305},
    {0x026F, 0x026F, 1, -211}, {0x0271, 0x0271, 1, 10749}, {0x0272, 0x0272, 1, -213},
    {0x0275, 0x0275, 1, -214}, {0x027D, 0x027D, 1, 10727}, {0x0280, 0x0280, 1, -218},
    {0x0282, 0x0282, 1, 42307}, {0x0283, 0x0283, 1, -218}, {0x0287, 0x0287, 1, 42282},
    {0x0288, 0x0288, 1, -218}, {0x0289, 0x0289, 1, -69}, {0x028A, 0x028B, 1, -217},
    {0x028C, 0x028C, 1, -71}, {0x0292, 0x0292, 1, -219}, {0x029D, 0x029D, 1, 42261},
    {0x029E, 0x029E, 1, 42258}, {0x0345, 0x0345, 1, 84}, {0x0371, 0x0373, 2, -1},
    {0x0377, 0x0377, 1, -1}, {0x037B, 0x037D, 1, 130}, {0x03AC, 0x03AC, 1, -38},
    {0x03AD, 0x03AF, 1, -37}, {0x03B1, 0x03C1, 1, -32}, {0x03C2, 0x03C2, 1, -31},
    {0x03C3, 0x03CB, 1, -32}, {0x03CC, 0x03CC, 1, -64}, {0x03CD, 0x03CE, 1, -63},
    {0x03D0, 0x03D0, 1, -62}, {0x03D1, 0x03D1, 1, -57}, {0x03D5, 0x03D5, 1, -47},
    {0x03D6, 0x03D6, 1, -54}, {0x03D7, 0x03D7, 1, -8}, {0x03D9, 0x03EF, 2, -1},
    {0x03F0, 0x03F0, 1, -86}, {0x03F1, 0x03F1, 1, -80}, {0x03F2, 0x03F2, 1, 7},
    {0x03F3, 0x03F3, 1, -116}, {0x03F5, 0x03F5, 1, -96}, {0x03F8, 0x03F8, 1, -1},
    {0x03FB, 0x03FB, 1, -1}, {0x0430, 0x044F, 1, -32}, {0x0450, 0x045F, 1, -80},
    {0x0461, 0x0481, 2, -1}, {0x048B, 0x04BF, 2, -1}, {0x04C2, 0x04CE, 2, -1},
    {0x04CF, 0x04CF, 1, -15}, {0x04D1, 0x052F, 2, -1}, {0x0561, 0x0586, 1, -48},
    {0x10D0, 0x10FA, 1, 3008}, {0x10FD, 0x10FF, 1, 3008}, {0x13F8, 0x13FD, 1, -8},
    {0x1C80, 0x1C80, 1, -6254}, {0x1C81, 0x1C81, 1, -6253}, {0x1C82, 0x1C82, 1, -6244},
    {0x1C83, 0x1C84, 1, -6242}, {0x1C85, 0x1C85, 1, -6243}, {0x1C86, 0x1C86, 1, -6236},
    {0x1C87, 0x1C87, 1, -6181}, {0x1C88, 0x1C88, 1, 35266}, {0x1D79, 0x1D79, 1, 35332},
    {0x1D7D, 0x1D7D, 1, 3814}, {0x1D8E, 0x1D8E, 1, 35384}, {0x1E01, 0x1E95, 2, -1},
    {0x1E9B, 0x1E9B, 1, -59}, {0x1EA1, 0x1EFF, 2, -1}, {0x1F00, 0x1F07, 1, 8},
    {0x1F10, 0x1F15, 1, 8}, {0x1F20, 0x1F27, 1, 8}, {0x1F30, 0x1F37, 1, 8}, {0x1F40, 0x1F45, 1, 8},
    {0x1F51, 0x1F57, 2, 8}, {0x1F60, 0x1F67, 1, 8}, {0x1F70, 0x1F71, 1, 74},
    {0x1F72, 0x1F75, 1, 86}, {0x1F76, 0x1F77, 1, 100}, {0x1F78, 0x1F79, 1, 128},
    {0x1F7A, 0x1F7B, 1, 112}, {0x1F7C, 0x1F7D, 1, 126}, {0x1F80, 0x1F87, 1, 8},
    {0x1F90, 0x1F97, 1, 8}, {0x1FA0, 0x1FA7, 1, 8}, {0x1FB0, 0x1FB1, 1, 8}, {0x1FB3, 0x1FB3, 1, 9},
    {0x1FBE, 0x1FBE, 1, -7205}, {0x1FC3, 0x1FC3, 1, 9}, {0x1FD0, 0x1FD1, 1, 8},
    {0x1FE0, 0x1FE1, 1, 8}, {0x1FE5, 0x1FE5, 1, 7}, {0x1FF3, 0x1FF3, 1, 9},
    {0x214E, 0x214E, 1, -28}, {0x2170, 0x217F, 1, -16}, {0x2184, 0x2184, 1, -1},
    {0x24D0, 0x24E9, 1, -26}, {0x2C30, 0x2C5F, 1, -48}, {0x2C61, 0x2C61, 1, -1},
    {0x2C65, 0x2C65, 1, -10795}, {0x2C66, 0x2C66, 1, -10792}, {0x2C68, 0x2C6C, 2, -1},
    {0x2C73, 0x2C73, 1, -1}, {0x2C76, 0x2C76, 1, -1}, {0x2C81, 0x2CE3, 2, -1},
    {0x2CEC, 0x2CEE, 2, -1}, {0x2CF3, 0x2CF3, 1, -1}, {0x2D00, 0x2D25, 1, -7264},
    {0x2D27, 0x2D27, 1, -7264}, {0x2D2D, 0x2D2D, 1, -7264}, {0xA641, 0xA66D, 2, -1},
    {0xA681, 0xA69B, 2, -1}, {0xA723, 0xA72F, 2, -1}, {0xA733, 0xA76F, 2, -1},
    {0xA77A, 0xA77C, 2, -1}, {0xA77F, 0xA787, 2, -1}, {0xA78C, 0xA78C, 1, -1},
    {0xA791, 0xA793, 2, -1}, {0xA794, 0xA794, 1, 48}, {0xA797, 0xA7A9, 2, -1},
    {0xA7B5, 0xA7C3, 2, -1}, {0xA7C8, 0xA7CA, 2, -1}, {0xA7D1, 0xA7D1, 1, -1},
    {0xA7D7, 0xA7D9, 2, -1}, {0xA7F6, 0xA7F6, 1, -1}, {0xAB53, 0xAB53, 1, -928},
    {0xAB70, 0xABBF, 1, -38864}, {0xFF41, 0xFF5A, 1, -32},
};

const size_t kUnits = 0x10000;

struct UpcaseTable {
  char16_t map[kUnits];
  UpcaseTable() {
    for (size_t i = 0; i < kUnits; ++i) map[i] = (char16_t)i;
    for (const UpcaseRun& run : kUpcaseRuns) {
      for (uint32_t c = run.first; c <= run.last; c += run.stride) {
        map[c] = (char16_t)(c + run.delta);
      }
    }
  }
};

const UpcaseTable& Table() {
  static const UpcaseTable table;
  return table;
}

// The key a host name is compared by; false for a name that is not UTF-8 (no device path can
// spell it, so it never matches).
bool NameKey(const std::string& name, std::u16string* key) {
  bool valid = true;
  *key = ToUtf16(name.data(), name.size(), &valid);
  if (!valid) return false;
  for (char16_t& c : *key) c = FileNameUnit(c);
  return true;
}

// --- the entries of folders ---

const uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                            IN_MOVE_SELF | IN_ATTRIB | IN_ONLYDIR | IN_DONT_FOLLOW;
// Room for many events per read (each is a header and a name of at most NAME_MAX + 1 bytes).
const size_t kEventBuffer = 64 * 1024;

// File systems (statfs magic numbers) whose folders can change without this machine's inotify
// hearing of it: changed by another machine, or by a FUSE daemon on its own. No folder on them
// is kept.
const uint32_t kRemoteFileSystems[] = {
    0x6969u,      // NFS
    0x517Bu,      // SMB
    0xFF534D42u,  // CIFS
    0xFE534D42u,  // SMB2
    0x65735546u,  // FUSE (sshfs, virtiofs, ...)
    0x01021997u,  // 9P
    0x00C36400u,  // Ceph
    0x5346414Fu,  // AFS
    0x73757245u,  // Coda
    0x01161970u,  // GFS2
    0x7461636Fu,  // OCFS2
    0x0BD00BD0u,  // Lustre
};

// The spellings in one folder, by key; each list sorted in byte order.
typedef std::unordered_map<std::u16string, std::vector<std::string>> Spellings;

struct Folder {
  int watch = -1;
  Spellings names;
  // Every entry by its exact name (also the names that are not UTF-8, which only an exact
  // spelling reaches), with its type as far as it is known.
  std::unordered_map<std::string, EntryType> types;
};

void AddSpelling(Spellings* names, const std::string& name) {
  std::u16string key;
  if (!NameKey(name, &key)) return;
  std::vector<std::string>& list = (*names)[key];
  auto at = std::lower_bound(list.begin(), list.end(), name);
  if (at == list.end() || *at != name) list.insert(at, name);
}

void RemoveSpelling(Spellings* names, const std::string& name) {
  std::u16string key;
  if (!NameKey(name, &key)) return;
  auto found = names->find(key);
  if (found == names->end()) return;
  std::vector<std::string>& list = found->second;
  auto at = std::lower_bound(list.begin(), list.end(), name);
  if (at != list.end() && *at == name) list.erase(at);
  if (list.empty()) names->erase(found);
}

void AddEntry(Folder* folder, const std::string& name, EntryType type) {
  folder->types[name] = type;
  AddSpelling(&folder->names, name);
}

void RemoveEntry(Folder* folder, const std::string& name) {
  folder->types.erase(name);
  RemoveSpelling(&folder->names, name);
}

EntryType TypeOfDirent(unsigned char type) {
  switch (type) {
    case DT_DIR:
      return EntryType::kFolder;
    case DT_LNK:
      return EntryType::kLink;
    case DT_UNKNOWN:
      return EntryType::kUnknown;
    default:
      return EntryType::kOther;
  }
}

// Reads every entry of a host folder; false when it cannot be read.
bool ReadFolder(const std::string& path, Folder* folder) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return false;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") AddEntry(folder, name, TypeOfDirent(entry->d_type));
  }
  closedir(dir);
  return true;
}

bool OnRemoteFileSystem(const std::string& path) {
  struct statfs fs;
  if (statfs(path.c_str(), &fs) != 0) return true;  // unknown: treated as one
  for (uint32_t magic : kRemoteFileSystems) {
    if ((uint32_t)fs.f_type == magic) return true;
  }
  return false;
}

// The entries of the folders looked into, each kept true by an inotify watch. Changes reach the
// kept entries when Drain reads the watch's events: every lookup of an operation comes after one
// Drain (Refresh), and every change made before that moment, by anyone, has queued its event
// by then (the kernel queues it within the call that makes the change). An overflowing event
// queue forgets every folder; a folder whose attributes change (its permissions decide what a
// lookup below it may find) is forgotten with everything below it and read again when next
// looked into.
class NameCache {
 public:
  // See FindNameInOtherCase.
  bool Find(const std::string& folder, const std::string& name, std::string* found) {
    std::u16string key;
    if (!NameKey(name, &key)) return false;
    std::lock_guard<std::mutex> guard(lock_);
    Drain();
    const Spellings* names = nullptr;
    Folder uncached;
    if (Folder* known = Watched(folder)) {
      names = &known->names;
    } else if (ReadFolder(folder, &uncached)) {
      names = &uncached.names;
    } else {
      return false;
    }
    auto match = names->find(key);
    if (match == names->end() || match->second.empty()) return false;
    *found = match->second.front();
    return true;
  }

  // See LookUpName.
  bool LookUp(const std::string& folder, const std::string& name, std::string* spelling,
              EntryType* type) {
    if (name.size() > NAME_MAX) return false;  // the host's own error decides
    std::lock_guard<std::mutex> guard(lock_);
    Folder* known = Watched(folder);
    if (known == nullptr) return false;
    spelling->clear();
    *type = EntryType::kUnknown;
    auto exact = known->types.find(name);
    if (exact == known->types.end()) {
      std::u16string key;
      if (!NameKey(name, &key)) return true;
      auto match = known->names.find(key);
      if (match == known->names.end() || match->second.empty()) return true;
      exact = known->types.find(match->second.front());
      if (exact == known->types.end()) return true;
    }
    *spelling = exact->first;
    *type = exact->second;
    return true;
  }

  void NoteType(const std::string& folder, const std::string& spelling, EntryType type) {
    std::lock_guard<std::mutex> guard(lock_);
    auto known = folders_.find(folder);
    if (known == folders_.end()) return;
    auto entry = known->second.types.find(spelling);
    if (entry != known->second.types.end()) entry->second = type;
  }

  void Refresh() {
    std::lock_guard<std::mutex> guard(lock_);
    Drain();
  }

  // Forgets every kept folder and releases its watch. The inotify instance itself stays open for
  // the next device: closing one waits for the kernel's grace period (10 ms and more), which a
  // run that opens many devices (the tests, the installation fuzz target) paid on every close.
  // The events still queued for the released watches are read and dropped.
  void Reset() {
    std::lock_guard<std::mutex> guard(lock_);
    DropAll();
    Drain();
    watchLimitReached_ = false;
  }

 private:
  // The kept folder `path`, watched and read on first use; null when it cannot be kept (no
  // inotify, the watch limit reached, a folder that cannot be read or searched, a remote file
  // system): the caller then looks on the host itself.
  Folder* Watched(const std::string& path) {
    auto known = folders_.find(path);
    if (known != folders_.end()) return &known->second;
    if (!started_) {
      started_ = true;
      inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }
    if (inotify_ < 0 || watchLimitReached_) return nullptr;
    // A folder that cannot be searched answers a lookup below it with an error, not a name.
    if (access(path.c_str(), X_OK) != 0 || OnRemoteFileSystem(path)) return nullptr;
    // The watch comes first, so that no change made while the folder is read goes unseen; an
    // event for a name the reading saw already changes nothing.
    int watch = inotify_add_watch(inotify_, path.c_str(), kWatchMask);
    if (watch < 0) {
      // Out of watches: no more folders are kept until one of ours is released.
      if (errno == ENOSPC) watchLimitReached_ = true;
      return nullptr;
    }
    if (watches_.count(watch) != 0) return nullptr;  // the same folder by another path
    Folder folder;
    folder.watch = watch;
    if (!ReadFolder(path, &folder)) {
      inotify_rm_watch(inotify_, watch);
      return nullptr;
    }
    watches_[watch] = path;
    return &(folders_[path] = std::move(folder));
  }

  // Forgets `path` and every folder below it (moved or removed: their paths no longer hold).
  void DropTree(const std::string& path) {
    watchLimitReached_ = false;
    auto it = folders_.lower_bound(path);
    while (it != folders_.end() &&
           (it->first == path ||
            (it->first.size() > path.size() && it->first.compare(0, path.size(), path) == 0 &&
             it->first[path.size()] == '/'))) {
      watches_.erase(it->second.watch);
      inotify_rm_watch(inotify_, it->second.watch);
      it = folders_.erase(it);
    }
  }

  void DropAll() {
    watchLimitReached_ = false;
    for (auto& entry : folders_) inotify_rm_watch(inotify_, entry.second.watch);
    folders_.clear();
    watches_.clear();
  }

  // Applies every change reported since the last call.
  void Drain() {
    if (inotify_ < 0) return;
    alignas(struct inotify_event) char buffer[kEventBuffer];
    for (;;) {
      ssize_t n = read(inotify_, buffer, sizeof buffer);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        return;  // EAGAIN: nothing more
      }
      for (ssize_t at = 0; at < n;) {
        const struct inotify_event* event =
            reinterpret_cast<const struct inotify_event*>(buffer + at);
        at += (ssize_t)(sizeof(struct inotify_event) + event->len);
        Apply(*event);
      }
    }
  }

  void Apply(const struct inotify_event& event) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      DropAll();
      return;
    }
    auto watched = watches_.find(event.wd);
    if (watched == watches_.end()) return;  // a folder already forgotten
    std::string path = watched->second;
    if ((event.mask & IN_IGNORED) != 0) {  // the watch went with its folder
      watchLimitReached_ = false;
      watches_.erase(watched);
      folders_.erase(path);
      return;
    }
    if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
      DropTree(path);
      return;
    }
    if ((event.mask & IN_ATTRIB) != 0) {
      // A folder's permissions changed (or other attributes): it, or the subfolder named, is
      // read again when next looked into. A file's attributes change no entry.
      if (event.len == 0) {
        DropTree(path);
      } else if ((event.mask & IN_ISDIR) != 0) {
        DropTree(path + "/" + event.name);
      }
      return;
    }
    if (event.len == 0) return;
    std::string name = event.name;  // NUL-padded
    Folder& folder = folders_[path];
    if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
      // A new entry (or one that replaced another of its name) of a type not yet known unless
      // it is a folder.
      AddEntry(&folder, name, (event.mask & IN_ISDIR) != 0 ? EntryType::kFolder : EntryType::kUnknown);
    } else if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
      RemoveEntry(&folder, name);
      if ((event.mask & IN_ISDIR) != 0) DropTree(path + "/" + name);
    }
  }

  std::mutex lock_;
  bool started_ = false;
  bool watchLimitReached_ = false;
  int inotify_ = -1;
  std::map<std::string, Folder> folders_;         // host folder -> its entries
  std::unordered_map<int, std::string> watches_;  // watch -> host folder
};

NameCache& Cache() {
  static NameCache cache;
  return cache;
}

// --- the name rules of the device (device::NameRules) ---

// Which case pair of the rules a UTF-16 unit's folding follows.
enum Script { kAscii = 1, kLatin = 2, kGreek = 4 };

int ScriptOf(char16_t c) {
  if (c < 0x80) return kAscii;
  if ((c >= 0x0370 && c <= 0x03FF) || (c >= 0x1F00 && c <= 0x1FFF)) return kGreek;
  return kLatin;
}

int FoldedScripts(const device::NameRules& rules) {
  return (rules.foldAscii ? kAscii : 0) | (rules.foldLatin1 ? kLatin : 0) |
         (rules.foldGreek ? kGreek : 0);
}

// The upper-case mapping restricted to the folded scripts: one table per combination (eight at
// most), made on first use.
struct FoldTable {
  char16_t map[kUnits];
  explicit FoldTable(int scripts) {
    const UpcaseTable& full = Table();
    for (size_t i = 0; i < kUnits; ++i) {
      char16_t c = (char16_t)i;
      map[i] = (ScriptOf(c) & scripts) != 0 ? full.map[i] : c;
    }
  }
};

const FoldTable& FoldTableFor(int scripts) {
  static std::mutex lock;
  static std::unique_ptr<FoldTable> tables[8];
  std::lock_guard<std::mutex> guard(lock);
  if (!tables[scripts]) tables[scripts].reset(new FoldTable(scripts));
  return *tables[scripts];
}

// The rules of the open device in the form the path calls ask them: the error of each refused
// ASCII character by its value, the others in a list.
struct ActiveRules {
  device::NameRules rules = device::DefaultNameRules();
  DWORD asciiError[0x80] = {};
  std::vector<device::NameRules::RefusedChar> beyondAscii;
  const char16_t* fold = nullptr;

  void Set(const device::NameRules& given) {
    rules = given;
    for (DWORD& e : asciiError) e = 0;
    beyondAscii.clear();
    for (const device::NameRules::RefusedChar& r : rules.refused) {
      if (r.c < 0x80) {
        if (asciiError[r.c] == 0) asciiError[r.c] = r.error;
      } else {
        beyondAscii.push_back(r);
      }
    }
    fold = FoldTableFor(FoldedScripts(rules)).map;
  }
};

ActiveRules& Active() {
  static ActiveRules active;
  if (active.fold == nullptr) active.Set(device::DefaultNameRules());
  return active;
}

DWORD RefusedErrorIn(const device::NameRules& rules, char32_t c) {
  for (const device::NameRules::RefusedChar& r : rules.refused) {
    if (r.c == c) return r.error;
  }
  return 0;
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// How the rules take a name's trailing dot or blank: `last` for the last name of a path,
// `folder` when that name is a folder's.
device::NameRules::Trailing TrailingRule(const device::NameRules& rules, char16_t c, bool last,
                                         bool folder) {
  if (c == u'.') return last && !folder ? rules.trailingDot : rules.folderTrailingDot;
  // A blank is taken from the last name only: a name on the way keeps its blanks, as on Windows.
  return last ? rules.trailingBlank : device::NameRules::kKept;
}

// The length of `name` once the trailing dots and blanks that the rules remove are taken away;
// false when the rules refuse one of them.
bool TrimmedLength(const std::u16string& name, size_t begin, size_t end, const device::NameRules& rules,
                   bool last, bool folder, size_t* length, size_t* refusedAt) {
  size_t n = end;
  while (n > begin && (name[n - 1] == u'.' || name[n - 1] == u' ')) {
    device::NameRules::Trailing rule = TrailingRule(rules, name[n - 1], last, folder);
    if (rule == device::NameRules::kRefused) {
      *refusedAt = n - 1;
      return false;
    }
    if (rule == device::NameRules::kKept) break;
    --n;
  }
  *length = n - begin;
  return true;
}

}  // namespace

device::NameRules DefaultNameRulesImpl() {
  device::NameRules rules;
  for (char32_t c = 1; c < 0x20; ++c) rules.refused.push_back({c, ERROR_INVALID_NAME});
  for (char c : std::string("<>:\"|?*")) rules.refused.push_back({(char32_t)c, ERROR_INVALID_NAME});
  return rules;
}

void SetNameRules(const device::NameRules& rules) { Active().Set(rules); }

const device::NameRules& CurrentNameRules() { return Active().rules; }

char16_t FileNameUnit(char16_t c) { return Active().fold[c]; }

bool SameFileName(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  const char16_t* fold = Active().fold;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold[a[i]] != fold[b[i]]) return false;
  }
  return true;
}

DWORD RefusedCharacterError(char32_t c) {
  ActiveRules& active = Active();
  if (c < 0x80) return active.asciiError[c];
  for (const device::NameRules::RefusedChar& r : active.beyondAscii) {
    if (r.c == c) return r.error;
  }
  return 0;
}

bool RefusesBeyondAscii() { return !Active().beyondAscii.empty(); }

DWORD ApplyTrailingRules(std::string* name, bool last, bool folder) {
  const device::NameRules& rules = Active().rules;
  size_t n = name->size();
  while (n > 0 && ((*name)[n - 1] == '.' || (*name)[n - 1] == ' ')) {
    device::NameRules::Trailing rule = TrailingRule(rules, (char16_t)(*name)[n - 1], last, folder);
    if (rule == device::NameRules::kRefused) return ERROR_INVALID_NAME;
    if (rule == device::NameRules::kKept) break;
    --n;
  }
  if (n == 0) return ERROR_INVALID_NAME;  // nothing is left of it
  name->resize(n);
  return 0;
}

std::u16string NameKeyFor(const std::u16string& path, const device::NameRules& rules) {
  const char16_t* fold = FoldTableFor(FoldedScripts(rules)).map;
  std::u16string key;
  key.reserve(path.size());
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    bool last = end == path.size();
    size_t length = end - start, ignored = 0;
    if (!TrimmedLength(path, start, end, rules, last, false, &length, &ignored)) length = end - start;
    for (size_t i = start; i < start + length; ++i) key += fold[path[i]];
    if (last) break;
    key += path[end];
    start = end + 1;
  }
  return key;
}

bool FindRefusedUnitFor(const std::u16string& path, const device::NameRules& rules, size_t* at,
                        DWORD* error) {
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !IsSeparator(path[i])) {
      char16_t c = path[i];
      bool lead = c >= 0xD800 && c <= 0xDBFF;
      bool trail = c >= 0xDC00 && c <= 0xDFFF;
      if (lead && i + 1 < path.size() && path[i + 1] >= 0xDC00 && path[i + 1] <= 0xDFFF) {
        char32_t full = 0x10000 + (((char32_t)c - 0xD800) << 10) + ((char32_t)path[i + 1] - 0xDC00);
        if (DWORD e = RefusedErrorIn(rules, full)) {
          *at = i;
          *error = e;
          return true;
        }
        ++i;  // a whole pair: a character beyond the Basic Multilingual Plane
        continue;
      }
      // A NUL would end the name where the path call sees it: never a character of a name.
      DWORD e = lead || trail || c == 0 ? (DWORD)ERROR_INVALID_NAME : RefusedErrorIn(rules, c);
      if (e != 0) {
        *at = i;
        *error = e;
        return true;
      }
      continue;
    }
    // The end of a name: a trailing dot or blank the rules refuse.
    size_t length = 0, refusedAt = 0;
    if (i > start && !TrimmedLength(path, start, i, rules, i == path.size(), false, &length, &refusedAt)) {
      *at = refusedAt;
      *error = ERROR_INVALID_NAME;
      return true;
    }
    start = i + 1;
  }
  return false;
}

char16_t UpcaseUnit(char16_t c) { return Table().map[c]; }

bool SameNameNoCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpcaseUnit(a[i]) != UpcaseUnit(b[i])) return false;
  }
  return true;
}

bool FindNameInOtherCase(const std::string& folder, const std::string& name, std::string* found) {
  return Cache().Find(folder, name, found);
}

void RefreshNames() { Cache().Refresh(); }

bool LookUpName(const std::string& folder, const std::string& name, std::string* spelling,
                EntryType* type) {
  return Cache().LookUp(folder, name, spelling, type);
}

void NoteEntryType(const std::string& folder, const std::string& spelling, EntryType type) {
  Cache().NoteType(folder, spelling, type);
}

void ResetNames() { Cache().Reset(); }

}  // namespace hostdev
