// Temporary files beside a command's output that no failure and no interrupt may leave behind:
// a command builds its output in them and renames the finished one into place. On SIGINT,
// SIGTERM or SIGHUP the handler first ends the child process the command is waiting for (so
// that it can create nothing more), then removes every registered file and folder, and exits
// with 128 + the signal. While a library that cleans up after itself runs (libzip), the handler
// only records the signal, and the command stops once the library has returned.
#ifndef POCKETSFX_TOOLS_TEMPORARY_OUTPUT_H
#define POCKETSFX_TOOLS_TEMPORARY_OUTPUT_H

#include <signal.h>
#include <sys/types.h>

#include <string>

namespace pocketsfx {

// One registered temporary path (at most kMaxTemporaries at once).
class Temporary {
 public:
  Temporary() = default;
  ~Temporary() { Remove(); }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  // Makes the empty file "<base>.pocketsfx-XXXXXX" (mode 0600); false with errno set when the
  // folder is not writable or every slot is taken.
  bool Make(const std::string& base);
  // Makes the private folder "<base>.pocketsfx-XXXXXX" (mode 0700), removed once it is empty
  // (register what goes into it with Adopt).
  bool MakeFolder(const std::string& base);
  // Registers `path`, a file that a child process will create; it need not exist yet.
  bool Adopt(const std::string& path);
  // Removes the file (or the empty folder) and forgets it.
  void Remove();
  // The file now belongs to its final name: it is no longer removed.
  void Forget();
  const std::string& path() const { return path_; }

 private:
  // Make (folder false) and MakeFolder (folder true).
  bool Create(const std::string& base, bool folder);
  bool Register(const std::string& path, bool folder);
  int slot_ = -1;
  bool folder_ = false;
  std::string path_;
};

const int kMaxTemporaries = 16;

// Installs the handler for SIGINT, SIGTERM and SIGHUP.
void RemoveTemporariesOnSignals();
// While deferred, a signal is only recorded (StopSignal then returns it).
void DeferSignalExit(bool deferred);
// The signal that asked the command to stop, or 0.
int StopSignal();
// The child process a signal must end before the files are removed; 0 for none.
void SetChildToEnd(pid_t child);

}  // namespace pocketsfx

#endif
