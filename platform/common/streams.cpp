// Finishing a written stream, the same on both builds.
//
// A stream's bytes reach the file only when the runtime flushes its buffer: a write returns the
// full count once the bytes are in the buffer, and a file smaller than the buffer is written by
// the close alone. A runtime may report that final flush's failure nowhere: Windows' C runtime
// returns 0 from fclose although its flush ran out of room (the last error is then 112), unless
// the stream's error flag was already set. So a writer flushes first, where the failure is
// reported, and looks at the error flag, and only then closes.
#include "platform/platform.h"

int PlatformCloseWritten(FILE* stream) {
  int flushed = fflush(stream);
  int failed = ferror(stream);
  int closed = fclose(stream);
  return flushed == 0 && failed == 0 && closed == 0 ? 0 : EOF;
}
