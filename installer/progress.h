// The one-operation interface through which extraction reports its progress, and through which
// the listener can stop it between two files.
#ifndef POCKETSFX_INSTALLER_PROGRESS_H
#define POCKETSFX_INSTALLER_PROGRESS_H

#include "platform/common/portable.h"

class ProgressListener {
 public:
  // Called before each file with the number of files extracted so far and the number of file
  // entries the archive holds (0 <= filesDone < filesTotal), and once more, with both equal,
  // when every file has been extracted. The answer before a file decides whether that file is
  // extracted: false stops the extraction there, with the files so far left in place. The
  // answer to the last call is not used.
  virtual bool ReportProgress(int32_t filesDone, int32_t filesTotal) = 0;

 protected:
  ~ProgressListener() {}
};

#endif
