// pocketsfx-probe's entry: measures the device it runs on and writes the facts as a device
// profile, by default to pocketsfx-device.txt in the user's documents folder (CSIDL_PERSONAL:
// \My Documents on a handheld, Documents on desktop Windows), or beside the probe itself when
// the system has no such folder; then says in a message box where it wrote it.
//
//   pocketsfx-probe.exe [-o PATH] [-quiet]
//     -o PATH   write the profile to PATH instead
//     -quiet    show no message box (for tests and scripted runs); the exit code tells
//
// Exit code: 0 the profile was written with every fact measured; 1 it could not be written, or
// a measurement failed (the profile, when written, says which in a comment), or the probe's
// folder in the temporary folder could not be removed; 2 a usage error.
//
// Nothing else on the device changes: the probe installs nothing, writes no registry value, and
// its measurements happen in a folder of its own below the temporary folder, removed at the end.
#include "probe/probe.h"

#ifndef POCKETSFX_PROBE_VERSION
#define POCKETSFX_PROBE_VERSION "0.0.0"
#endif
#ifdef _WIN32_WCE
#define POCKETSFX_PROBE_BUILD "device build"
#else
#define POCKETSFX_PROBE_BUILD "desktop build"
#endif

#ifndef CSIDL_PERSONAL
#define CSIDL_PERSONAL 0x0005
#endif

namespace {

const WCHAR kCaption[] = L"pocketsfx probe";
const WCHAR kFileName[] = L"pocketsfx-device.txt";
// The longest message shown: a path and a sentence.
const size_t kMessageUnits = kPathUnits + 200;

ProfileText g_profile;

struct Options {
  bool quiet;
  bool usageError;
  WCHAR output[kPathUnits];
};

// The next argument of a command line: blanks separate arguments, double quotes group blanks
// into one ("" inside quotes is not special). Returns false at the end of the line; an argument
// longer than `capacity` units is cut there and `*tooLong` set.
bool NextArgument(const WCHAR** line, WCHAR* out, size_t capacity, bool* tooLong) {
  const WCHAR* p = *line;
  while (*p == L' ' || *p == L'\t') ++p;
  if (*p == 0) {
    *line = p;
    return false;
  }
  size_t n = 0;
  bool quoted = false;
  for (; *p != 0 && (quoted || (*p != L' ' && *p != L'\t')); ++p) {
    if (*p == L'"') {
      quoted = !quoted;
      continue;
    }
    if (n + 1 < capacity) {
      out[n++] = *p;
    } else {
      *tooLong = true;
    }
  }
  out[n] = 0;
  *line = p;
  return true;
}

void ParseOptions(const WCHAR* commandLine, Options* options) {
  options->quiet = false;
  options->usageError = false;
  options->output[0] = 0;
  const WCHAR* p = commandLine != NULL ? commandLine : L"";
  WCHAR argument[kPathUnits];
  bool tooLong = false;
  while (NextArgument(&p, argument, kPathUnits, &tooLong)) {
    if (StrCmpW(argument, L"-quiet") == 0) {
      options->quiet = true;
    } else if (StrCmpW(argument, L"-o") == 0 &&
               NextArgument(&p, options->output, kPathUnits, &tooLong) &&
               options->output[0] != 0) {
      // the path is taken
    } else {
      options->usageError = true;
    }
  }
  if (tooLong) options->usageError = true;
}

// Where the profile goes when no -o is given.
bool DefaultOutput(WCHAR* out) {
  WCHAR folder[kPathUnits];
  if (!SHGetSpecialFolderPath(NULL, folder, CSIDL_PERSONAL, FALSE)) {
    // No documents folder: beside the probe.
    DWORD n = GetModuleFileNameW(NULL, folder, kPathUnits);
    if (n == 0 || n >= kPathUnits) return false;
    WCHAR* separator = StrRChrW(folder, L'\\');
    if (separator == NULL) return false;
    *separator = 0;
  }
  size_t n = StrLenW(folder);
  if (n > 0 && folder[n - 1] == L'\\') folder[n - 1] = 0;
  return FormatW(out, kPathUnits, L"%s\\%s", folder, kFileName) < (int)kPathUnits;
}

// The thread's last error, or `fallback` when a failed call left none.
DWORD ErrorOr(DWORD fallback) {
  DWORD error = GetLastError();
  return error != 0 ? error : fallback;
}

// Writes the whole profile to `path`, replacing an earlier one. On failure nothing of it is
// left and the error is returned.
DWORD WriteProfile(const WCHAR* path, const ProfileText& profile) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            NULL);
  if (file == INVALID_HANDLE_VALUE) return ErrorOr(ERROR_WRITE_FAULT);
  DWORD written = 0;
  DWORD error = 0;
  if (!WriteFile(file, profile.Data(), (DWORD)profile.Size(), &written, NULL)) {
    error = ErrorOr(ERROR_WRITE_FAULT);
  } else if (written != profile.Size()) {
    error = ERROR_WRITE_FAULT;
  }
  if (!CloseHandle(file) && error == 0) error = ErrorOr(ERROR_WRITE_FAULT);
  if (error == 0) return 0;
  DeleteFileW(path);
  return error;
}

int Report(const Options& options, const WCHAR* message, UINT icon, int exitCode) {
  if (!options.quiet) MessageBoxW(NULL, message, kCaption, MB_OK | icon);
  return exitCode;
}

int ProbeMain(const WCHAR* commandLine) {
  Options options;
  ParseOptions(commandLine, &options);
  WCHAR message[kMessageUnits];
  if (options.usageError) {
    return Report(options, L"Usage: pocketsfx-probe.exe [-o PATH] [-quiet]", MB_ICONERROR, 2);
  }
  if (options.output[0] == 0 && !DefaultOutput(options.output)) {
    return Report(options, L"The probe found no folder to write its file to.", MB_ICONERROR, 1);
  }

  g_profile.Line("pocketsfx-device-profile 1");
  g_profile.Comment("written by pocketsfx-probe " POCKETSFX_PROBE_VERSION
                    " (" POCKETSFX_PROBE_BUILD ")");
  ProbeDevice(&g_profile);
  WCHAR temp[kPathUnits];
  WCHAR leftOver[kPathUnits];
  leftOver[0] = 0;
  bool measured = false;
  if (PlatformGetTempFolder(temp, kPathUnits)) {
    measured = ProbeNames(&g_profile, temp, leftOver);
  } else {
    g_profile.Section("names");
    g_profile.Comment("the device has no temporary folder: no name rule was measured");
  }
  if (!g_profile.Complete()) {
    return Report(options, L"The device's facts do not fit the probe's buffer.", MB_ICONERROR, 1);
  }
  DWORD error = WriteProfile(options.output, g_profile);
  if (error != 0) {
    FormatW(message, kMessageUnits, L"The probe could not write\n%s\n(error %lu).",
            options.output, (unsigned long)error);
    return Report(options, message, MB_ICONERROR, 1);
  }
  if (leftOver[0] != 0) {
    FormatW(message, kMessageUnits,
            L"The device's facts are in\n%s\nThe folder %s could not be removed: delete it.",
            options.output, leftOver);
    return Report(options, message, MB_ICONWARNING, 1);
  }
  if (!measured) {
    FormatW(message, kMessageUnits,
            L"The device's facts are in\n%s\nThe name rules could not be measured.",
            options.output);
    return Report(options, message, MB_ICONWARNING, 1);
  }
  FormatW(message, kMessageUnits, L"The device's facts are in\n%s", options.output);
  return Report(options, message, MB_ICONINFORMATION, 0);
}

}  // namespace

// Windows CE calls WinMain with a UTF-16 command line (it has no wWinMain); desktop Windows
// calls wWinMain (the program is linked with -municode).
#ifdef _WIN32_WCE
extern "C" int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine,
                              int show) {
#else
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show) {
#endif
  (void)instance;
  (void)previous;
  (void)show;
  return ProbeMain(commandLine);
}
