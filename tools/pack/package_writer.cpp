#include "tools/pack/package_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "tools/rules/package_rules.h"
#include "tools/temporary_output.h"

namespace pocketsfx {

namespace {

const uint32_t kFileAttributes = 0100644u << 16;  // Unix: regular file, rw-r--r--
// The package is compressed in at most this many parts at once, each of at least this many bytes
// of input (a small package is one part).
const size_t kMaxParts = 8;
const uint64_t kPartBytes = 4u << 20;


int StopRequested(zip_t*, void*) { return StopSignal() != 0 ? 1 : 0; }

// Adds `source` (null when it could not be made; freed when the entry is not added) as `entry`:
// deflated at the level, or stored (with --store, and for an empty file), with the fixed time and
// attributes. False when libzip refuses (zip_strerror says why).
bool AddEntry(zip_t* zip, const std::string& entry, zip_source_t* source, bool empty,
              const EntrySettings& settings) {
  if (source == nullptr) return false;
  zip_int64_t index = zip_file_add(zip, entry.c_str(), source, ZIP_FL_ENC_GUESS);
  if (index < 0) {
    zip_source_free(source);
    return false;
  }
  zip_uint64_t i = (zip_uint64_t)index;
  bool stored = settings.store || empty;
  return zip_set_file_compression(zip, i, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                  stored ? 0 : (zip_uint32_t)settings.level) == 0 &&
         zip_file_set_dostime(zip, i, settings.dosTime, settings.dosDate, 0) == 0 &&
         zip_file_set_external_attributes(zip, i, 0, ZIP_OPSYS_UNIX, kFileAttributes) == 0;
}

class Progress;

// One part of the package: some of its files compressed by libzip into a ZIP of their own (in a
// temporary file), from which the package takes the compressed entries over unchanged.
struct PackPart {
  PackPart() = default;
  ~PackPart() {
    if (archive != nullptr) zip_discard(archive);
  }
  Temporary file;
  std::vector<size_t> files;  // indices of the package's files, in the package's order
  uint64_t bytes = 0;
  size_t number = 0;          // its place among the parts
  Progress* progress = nullptr;
  zip_t* archive = nullptr;   // the written part, open for reading
  std::string error;          // why it was not written
  std::string failedFile;     // ... when a file could not be added
};

// The "writing N%" line on a terminal while the parts are written, their progress weighted by
// their bytes. Parts report from their own threads.
class Progress {
 public:
  Progress(bool shown, const std::vector<std::unique_ptr<PackPart>>& parts) : shown_(shown) {
    for (const auto& part : parts) {
      weight_.push_back((double)part->bytes + 1);
      total_ += weight_.back();
    }
    done_.assign(parts.size(), 0.0);
  }
  void Report(size_t part, double done) {
    if (!shown_) return;
    std::lock_guard<std::mutex> guard(lock_);
    done_[part] = done;
    double sum = 0;
    for (size_t i = 0; i < done_.size(); ++i) sum += done_[i] * weight_[i];
    int percent = (int)(sum / total_ * 100 + 0.5);
    if (percent == shown_percent_) return;
    shown_percent_ = percent;
    fprintf(stderr, "\rpocketsfx pack: writing %3d%%", percent);
    fflush(stderr);
  }

 private:
  bool shown_;
  std::mutex lock_;
  std::vector<double> weight_, done_;
  double total_ = 0;
  int shown_percent_ = -1;
};

void ReportPartProgress(zip_t*, double done, void* state) {
  PackPart* part = static_cast<PackPart*>(state);
  part->progress->Report(part->number, done);
}

// Cuts the files into parts of about equal size: as many as the machine runs threads at once
// (at most kMaxParts), and no more than the bytes fill at kPartBytes each. The largest files go
// first, each to the part with the fewest bytes so far; sets each file's part and index.
std::vector<std::unique_ptr<PackPart>> PlanParts(std::vector<PackFile>* files) {
  uint64_t total = 0;
  for (const PackFile& f : *files) total += f.size;
  unsigned hardware = std::thread::hardware_concurrency();
  size_t count = (size_t)std::min<uint64_t>(
      {total / kPartBytes + 1, hardware > 0 ? hardware : 1, kMaxParts, files->size()});
  std::vector<std::unique_ptr<PackPart>> parts;
  for (size_t k = 0; k < count; ++k) {
    parts.emplace_back(new PackPart());
    parts.back()->number = k;
  }
  std::vector<size_t> bySize(files->size());
  for (size_t i = 0; i < bySize.size(); ++i) bySize[i] = i;
  std::stable_sort(bySize.begin(), bySize.end(),
                   [&](size_t a, size_t b) { return (*files)[a].size > (*files)[b].size; });
  for (size_t i : bySize) {
    PackPart* least = parts[0].get();
    for (auto& part : parts) {
      if (part->bytes < least->bytes) least = part.get();
    }
    least->files.push_back(i);
    least->bytes += (*files)[i].size;
  }
  for (auto& part : parts) {
    std::sort(part->files.begin(), part->files.end());
    for (size_t k = 0; k < part->files.size(); ++k) {
      (*files)[part->files[k]].part = part->number;
      (*files)[part->files[k]].index = k;
    }
  }
  return parts;
}

// Writes one part (in its own thread): its files, named by their index there, with the package's
// settings. Sets `error` (and `failedFile`) when it cannot.
void WritePart(PackPart* part, const std::vector<PackFile>* files, EntrySettings settings) {
  int zipError = 0;
  zip_t* zip = zip_open(part->file.path().c_str(), ZIP_TRUNCATE, &zipError);
  if (zip == nullptr) {
    part->error = "libzip error " + std::to_string(zipError);
    return;
  }
  for (size_t k = 0; k < part->files.size(); ++k) {
    const PackFile& f = (*files)[part->files[k]];
    if (!AddEntry(zip, std::to_string(k), zip_source_file(zip, f.hostPath.c_str(), 0, -1),
                  f.empty, settings)) {
      part->failedFile = f.shown;
      part->error = zip_strerror(zip);
      zip_discard(zip);
      return;
    }
  }
  zip_register_progress_callback_with_state(zip, 0.01, ReportPartProgress, nullptr, part);
  zip_register_cancel_callback_with_state(zip, StopRequested, nullptr, nullptr);
  if (zip_close(zip) != 0) {
    part->error = zip_strerror(zip);
    zip_discard(zip);
  }
}

// Writes every part, each in a thread of its own (a part that gets no thread is written after
// the others), and opens the written ones for reading.
void WriteParts(const std::vector<std::unique_ptr<PackPart>>& parts,
                const std::vector<PackFile>& files, const EntrySettings& settings,
                Progress* progress) {
  std::vector<std::thread> threads;
  std::vector<PackPart*> left;
  for (const auto& part : parts) {
    part->progress = progress;
    try {
      threads.emplace_back(WritePart, part.get(), &files, settings);
    } catch (const std::system_error&) {
      left.push_back(part.get());
    }
  }
  for (std::thread& thread : threads) thread.join();
  for (PackPart* part : left) WritePart(part, &files, settings);
  for (const auto& part : parts) {
    if (!part->error.empty()) continue;
    int zipError = 0;
    part->archive = zip_open(part->file.path().c_str(), ZIP_RDONLY, &zipError);
    if (part->archive == nullptr) part->error = "libzip error " + std::to_string(zipError);
  }
}

// Clears the UTF-8 mark (general-purpose bit 11) that libzip sets on names whose bytes happen to
// be valid UTF-8, in the central and the local headers of the ZIP file at `path`, which libzip
// wrote without an archive comment (its end record is its last 22 bytes).
bool ClearUtf8Marks(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  uint8_t end[kEndRecordSize];
  bool ok = fstat(fd, &st) == 0 && st.st_size >= (off_t)kEndRecordSize &&
            pread(fd, end, sizeof end, st.st_size - kEndRecordSize) == (ssize_t)sizeof end &&
            Le32(end) == kEndRecord;
  off_t at = ok ? (off_t)Le32(end + 16) : 0;
  for (unsigned i = 0, count = ok ? Le16(end + 10) : 0; ok && i < count; ++i) {
    uint8_t header[kCentralHeaderSize];
    ok = pread(fd, header, sizeof header, at) == (ssize_t)sizeof header &&
         Le32(header) == kCentralHeader;
    if (ok && (Le16(header + 8) & kFlagUtf8) != 0) {
      uint8_t flags[2] = {(uint8_t)(header[8]), (uint8_t)(header[9] & ~(kFlagUtf8 >> 8))};
      ok = pwrite(fd, flags, 2, at + 8) == 2 &&
           pwrite(fd, flags, 2, (off_t)Le32(header + 42) + 6) == 2;
    }
    at += kCentralHeaderSize + Le16(header + 28) + Le16(header + 30) + Le16(header + 32);
  }
  if (close(fd) != 0) ok = false;
  return ok;
}

}  // namespace

PackageWrite WritePackage(const std::string& zipPath, const std::string& outputPath,
                          const std::string& outputShown, const std::string& setupText,
                          std::vector<PackFile>* files, const EntrySettings& settings,
                          bool terminal) {
  PackageWrite result;
  auto failed = [&result](const std::string& error) {
    result.error = error;
    return result;
  };
  auto stopped = [&result]() {
    result.stopped = true;
    return result;
  };
  // The files are compressed in parts, each a ZIP of its own written in a thread; the package
  // then takes each compressed entry over unchanged, so that it holds the bytes one libzip
  // archive of all the files would hold.
  std::vector<std::unique_ptr<PackPart>> parts = PlanParts(files);
  for (auto& part : parts) {
    if (!part->file.Make(outputPath)) {
      return failed("cannot write " + outputShown + ": " + strerror(errno));
    }
  }
  Progress progress(terminal, parts);
  DeferSignalExit(true);
  WriteParts(parts, *files, settings, &progress);
  DeferSignalExit(false);
  if (StopSignal() != 0) return stopped();
  for (auto& part : parts) {
    if (!part->failedFile.empty()) {
      return failed("cannot add " + part->failedFile + " to the package: " + part->error);
    }
    if (!part->error.empty()) return failed("cannot write the package: " + part->error);
  }

  int zipError = 0;
  zip_t* zip = zip_open(zipPath.c_str(), ZIP_TRUNCATE, &zipError);
  if (zip == nullptr) {
    return failed("cannot write " + outputShown + " (libzip error " + std::to_string(zipError) +
                  ")");
  }
  bool added = AddEntry(zip, "setup.ini",
                        zip_source_buffer(zip, setupText.data(), setupText.size(), 0),
                        setupText.empty(), settings);
  std::string failedFile = added ? "" : "setup.ini";
  for (size_t i = 0; added && i < files->size(); ++i) {
    const PackFile& file = (*files)[i];
    const PackPart& part = *parts[file.part];
    zip_source_t* source = zip_source_zip(zip, part.archive, file.index, ZIP_FL_COMPRESSED, 0, -1);
    added = AddEntry(zip, file.entry, source, file.empty, settings);
    if (!added) failedFile = file.shown;
  }
  if (!added) {
    std::string why = zip_strerror(zip);
    zip_discard(zip);
    return failed("cannot add " + failedFile + " to the package: " + why);
  }
  zip_register_cancel_callback_with_state(zip, StopRequested, nullptr, nullptr);
  DeferSignalExit(true);
  int closed = zip_close(zip);
  DeferSignalExit(false);
  if (closed != 0 || StopSignal() != 0) {
    std::string why = closed != 0 ? zip_strerror(zip) : "";
    if (closed != 0) zip_discard(zip);
    if (StopSignal() != 0) return stopped();
    if (terminal) fputs("\n", stderr);
    return failed("cannot write the package: " + why);
  }
  parts.clear();
  if (terminal) fputs("\r\033[K", stderr);
  if (!ClearUtf8Marks(zipPath)) return failed("cannot finish the package " + zipPath);
  return result;
}
}  // namespace pocketsfx
