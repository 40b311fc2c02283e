// Random and sequential reads of a host file of any size, for the rules that look at a package's
// raw bytes. Positions are 64-bit, so a file past the reader's 2 GiB is read as it is and the
// rules can name that limit.
#ifndef POCKETSFX_TOOLS_RULES_FILE_BYTES_H
#define POCKETSFX_TOOLS_RULES_FILE_BYTES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pocketsfx {

// Random access to a host file of any size.
class FileBytes {
 public:
  FileBytes() = default;
  ~FileBytes();
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  bool Open(const std::string& path);
  uint64_t size() const { return size_; }
  // False when the range is not wholly inside the file or the read fails.
  bool Read(uint64_t position, void* out, size_t count) const;
  uint32_t Le32At(uint64_t position) const;  // 0 when out of range
  bool StartsWithMz() const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// Reads of a file front to back through a buffer: one read of the file per kWindow bytes instead
// of one per field (the central directory, a few small fields per entry). Read answers as
// FileBytes::Read does.
class SequentialBytes {
 public:
  explicit SequentialBytes(const FileBytes& file) : file_(file), window_(kWindow) {}
  bool Read(uint64_t position, void* out, size_t count);

 private:
  static const size_t kWindow = 64 * 1024;
  const FileBytes& file_;
  std::vector<uint8_t> window_;
  uint64_t start_ = 0;
  size_t length_ = 0;
};

}  // namespace pocketsfx

#endif
