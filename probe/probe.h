// pocketsfx-probe: the parts of the program that measures a handheld and writes its facts as a
// device profile (docs/probe.md; the format is that of docs/device-profile.md, version 1).
//
// The probe is a Windows program only (the device build with a Windows CE compiler, the desktop
// build with mingw-w64 for tests under Wine); it has no build on the simulated device, whose
// facts are the profile itself. Its sources are C++03, like the stub's, and use no heap, no
// exceptions and no standard library beyond what the platform layer offers: every buffer is a
// fixed one with a named limit, and a text that does not fit is reported, never cut silently.
#ifndef POCKETSFX_PROBE_PROBE_H
#define POCKETSFX_PROBE_PROBE_H

#include "platform/platform.h"

// The profile as it is written: UTF-8 lines ending in CRLF, built in memory and written to the
// file in one piece, so that a failed run leaves no half-written profile.
class ProfileText {
 public:
  // The whole profile of a device with a few cards is about 3 KB.
  static const size_t kCapacity = 16384;

  ProfileText();
  // "[name]" on a line of its own.
  void Section(const char* name);
  // "# text". `text` is ASCII.
  void Comment(const char* text);
  // "key = value" with a UTF-16 value; control characters in it become blanks and blanks at its
  // ends are dropped (the reader ignores them), so that the value reads back as it is written.
  void Value(const char* key, const WCHAR* value);
  void Value(const char* key, const char* value);  // an ASCII value
  void Number(const char* key, uint64_t value);
  // A whole line as given (ASCII), without its line end.
  void Line(const char* text);

  // False once something did not fit (the text is then unusable).
  bool Complete() const { return !overflow_; }
  const char* Data() const { return text_; }
  size_t Size() const { return size_; }

 private:
  void Append(const char* text);
  char text_[kCapacity];
  size_t size_;
  bool overflow_;
};

// Decimal digits of `value` into `out` (at least 21 bytes), terminated.
void FormatUnsigned(char* out, uint64_t value);

// The sections [system], [screen], [folders], [cards] and [services], in that order.
void ProbeDevice(ProfileText* profile);

// The [names] section, measured in a folder of the probe's own made below `tempFolder` (no
// trailing separator) and removed afterwards. Returns false (with the section still written as
// far as it was measured, and `leftOver` naming the folder) when the folder could not be made
// or not be removed completely; `leftOver` (kPathUnits) is empty otherwise.
bool ProbeNames(ProfileText* profile, const WCHAR* tempFolder, WCHAR* leftOver);

// Units of the path buffers that hold a folder path of the device (the profile's folders, the
// output path): the Windows path limit.
const size_t kPathUnits = MAX_PATH;

#endif
