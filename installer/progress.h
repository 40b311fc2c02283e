// The one-operation interface through which extraction reports its progress.
#ifndef POCKETSFX_INSTALLER_PROGRESS_H
#define POCKETSFX_INSTALLER_PROGRESS_H

#include <stdint.h>

class ProgressListener {
 public:
  // Called before each file with the number of files extracted so far (not scaled).
  virtual void ReportProgress(int32_t position) = 0;

 protected:
  ~ProgressListener() {}
};

#endif
