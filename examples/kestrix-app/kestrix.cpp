// Kestrix: the example package's application, a small GUI program for Windows CE / Windows
// Mobile (W functions only; the same source builds as a desktop PE32 for Wine). C++03, as the
// device's compiler takes it; the device build links no runtime and has its own entry (below).
//
// Started with "-silent" (how the installer runs it once after installation), it creates its
// user profile and exits without a window: the folder "Profile" beside its own file and in it
// "profile.ini". An existing profile is kept as it is. Exit code 0 when the profile exists
// afterwards, 1 otherwise.
//
// Started otherwise, it shows one window with its name and the profile's path until closed.
#include <windows.h>

namespace {

const WCHAR kWindowClass[] = L"KestrixMain";
const WCHAR kTitle[] = L"Kestrix Field Notes";
const WCHAR kProfileFolder[] = L"Profile";
const WCHAR kProfileFile[] = L"profile.ini";
// UTF-8, CRLF line ends.
const char kDefaultProfile[] =
    "; Kestrix user profile\r\n"
    "[Profile]\r\n"
    "Observer=\r\n"
    "Units=metric\r\n"
    "LastSpecies=\r\n";

WCHAR g_profilePath[MAX_PATH];

size_t Length(const WCHAR* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Appends `tail` to `buffer` (capacity MAX_PATH); false when it does not fit.
bool Append(WCHAR* buffer, const WCHAR* tail) {
  size_t used = Length(buffer);
  size_t extra = Length(tail);
  if (used + extra + 1 > MAX_PATH) return false;
  for (size_t i = 0; i <= extra; ++i) buffer[used + i] = tail[i];
  return true;
}

// The folder of the program's own file, without a trailing backslash, into `folder`.
bool ProgramFolder(WCHAR* folder) {
  DWORD length = GetModuleFileNameW(NULL, folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  WCHAR* cut = folder + length;
  while (cut > folder && *cut != L'\\') --cut;
  *cut = 0;
  return true;
}

// Fills g_profilePath with <program folder>\Profile\profile.ini; `folder` receives the
// profile folder.
bool ProfilePaths(WCHAR* folder) {
  if (!ProgramFolder(folder)) return false;
  if (!Append(folder, L"\\") || !Append(folder, kProfileFolder)) return false;
  g_profilePath[0] = 0;
  return Append(g_profilePath, folder) && Append(g_profilePath, L"\\") &&
         Append(g_profilePath, kProfileFile);
}

bool CreateProfile() {
  WCHAR folder[MAX_PATH];
  if (!ProfilePaths(folder)) return false;
  if (!CreateDirectoryW(folder, NULL) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  HANDLE file = CreateFileW(g_profilePath, GENERIC_WRITE, 0, NULL, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    // A profile that is there already stays untouched.
    return GetFileAttributesW(g_profilePath) != INVALID_FILE_ATTRIBUTES;
  }
  DWORD size = sizeof kDefaultProfile - 1;
  DWORD written = 0;
  BOOL ok = WriteFile(file, kDefaultProfile, size, &written, NULL) && written == size;
  CloseHandle(file);
  if (!ok) {
    DeleteFileW(g_profilePath);  // never leave a half-written profile behind
    return false;
  }
  return true;
}

// True when one of the blank-separated words of the command line is "-silent". Windows CE hands
// a program only its arguments; desktop Windows may put the program's path first.
bool IsSilent(const WCHAR* commandLine) {
  static const WCHAR kSilent[] = L"-silent";
  const size_t wordLength = sizeof kSilent / sizeof kSilent[0] - 1;
  const WCHAR* p = commandLine;
  while (p != NULL && *p != 0) {
    while (*p == L' ' || *p == L'\t') ++p;
    const WCHAR* start = p;
    bool quoted = false;
    while (*p != 0 && (quoted || (*p != L' ' && *p != L'\t'))) {
      if (*p == L'"') quoted = !quoted;
      ++p;
    }
    if ((size_t)(p - start) == wordLength) {
      bool same = true;
      for (size_t i = 0; i < wordLength; ++i) same = same && start[i] == kSilent[i];
      if (same) return true;
    }
  }
  return false;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      RECT area;
      GetClientRect(window, &area);
      WCHAR text[2 * MAX_PATH];
      text[0] = 0;
      const WCHAR* parts[] = {kTitle, L"\r\n\r\nProfile: ", g_profilePath};
      size_t used = 0;
      for (size_t k = 0; k < sizeof parts / sizeof parts[0]; ++k) {
        const WCHAR* part = parts[k];
        for (size_t i = 0; part[i] != 0 && used + 1 < sizeof text / sizeof text[0]; ++i) {
          text[used++] = part[i];
        }
      }
      text[used] = 0;
      DrawTextW(dc, text, -1, &area, DT_LEFT | DT_WORDBREAK);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

int RunWindow(HINSTANCE instance) {
  WNDCLASSW windowClass;
  ZeroMemory(&windowClass, sizeof windowClass);
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
  windowClass.lpszClassName = kWindowClass;
  if (!RegisterClassW(&windowClass)) return 1;
  HWND window = CreateWindowExW(0, kWindowClass, kTitle, WS_VISIBLE | WS_CAPTION | WS_SYSMENU,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                NULL, NULL, instance, NULL);
  if (window == NULL) return 1;
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  MSG message;
  while (GetMessageW(&message, NULL, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return (int)message.wParam;
}

}  // namespace

namespace {

int KestrixMain(HINSTANCE instance, const WCHAR* commandLine) {
  if (IsSilent(commandLine)) return CreateProfile() ? 0 : 1;
  WCHAR folder[MAX_PATH];
  if (!ProfilePaths(folder)) g_profilePath[0] = 0;
  return RunWindow(instance);
}

}  // namespace

#ifdef _WIN32_WCE
// The process entry on Windows CE, which the loader calls with WinMain's arguments (the command
// line holds the arguments only); its result ends the process. The program has no static
// constructors, so no C runtime start-up is needed.
extern "C" int WINAPI WinMainCRTStartup(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int) {
  return KestrixMain(instance, commandLine);
}
#else
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  return KestrixMain(instance, GetCommandLineW());
}
#endif
