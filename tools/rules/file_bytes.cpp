// FileBytes on pread(2), and the buffered front-to-back reads of SequentialBytes.
#include "tools/rules/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/common/byte_order.h"

namespace pocketsfx {

FileBytes::~FileBytes() {
  if (fd_ >= 0) close(fd_);
}

// Accepts a regular file alone, since Read relies on a fixed size and on positions; a folder or
// pipe is closed again and fd_ goes back to -1.
bool FileBytes::Open(const std::string& path) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  struct stat st;
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd_);
    fd_ = -1;
    return false;
  }
  size_ = (uint64_t)st.st_size;
  return true;
}

bool FileBytes::Read(uint64_t position, void* out, size_t count) const {
  // The order of the tests keeps the subtraction from wrapping: with size 100, position 90 and
  // count 11, 11 > 10 refuses the read.
  if (fd_ < 0 || position > size_ || count > size_ - position) return false;
  size_t done = 0;
  while (done < count) {
    ssize_t n = pread(fd_, (char*)out + done, count - done, (off_t)(position + done));
    // pread may return fewer bytes than asked, so the loop goes on; 0 here means that the file has
    // shrunk since Open.
    if (n <= 0) return false;
    done += (size_t)n;
  }
  return true;
}

uint32_t FileBytes::Le32At(uint64_t position) const {
  uint8_t b[4];
  return Read(position, b, 4) ? Le32(b) : 0;
}

bool FileBytes::StartsWithMz() const {
  uint8_t b[2];
  return Read(0, b, 2) && b[0] == 'M' && b[1] == 'Z';
}

bool SequentialBytes::Read(uint64_t position, void* out, size_t count) {
  if (count > kWindow) return file_.Read(position, out, count);
  // A read that crosses the buffer's end refills from its own position: 46 bytes at 65500 need
  // 65546, past 65536.
  if (position < start_ || position - start_ + count > length_) {
    if (position > file_.size() || count > file_.size() - position) return false;
    uint64_t rest = file_.size() - position;
    size_t n = rest < kWindow ? (size_t)rest : kWindow;
    if (!file_.Read(position, window_.data(), n)) return false;
    start_ = position;
    length_ = n;
  }
  memcpy(out, window_.data() + (position - start_), count);
  return true;
}

}  // namespace pocketsfx
