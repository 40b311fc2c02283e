// Measures the file-name rules of Wine (or of desktop Windows): which characters CreateFileW refuses
// and with what error, what becomes of trailing dots and blanks in file and folder names, case
// pairs, the longest name and path. A one-off, from which tests/host/agreement/wine-profile.txt
// was written by hand: i686-w64-mingw32-g++ -municode -static -Dmain=wmain measure_names.cpp,
// then tests/wine/wine-run.sh measure_names.exe.
#include <windows.h>
#include <stdio.h>
#include <string>
// Runs naming experiments against the live file system and prints what each call returned and
// which names the folder then holds. Every probe works inside one scratch folder, whose path is
// kept in `base`. A probe creates files or folders there, prints the error code and usually a
// listing, then empties the folder, because a leftover name would change the next result. The
// folder is removed at the end.
static std::wstring base;
// Empties `dir` by recursion but keeps `dir` itself. Results of the deletions are ignored.
static void Clean(const std::wstring& dir) {
  WIN32_FIND_DATAW fd; HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
  // Without skipping "." and "..", the recursion would enter the same folder again or climb out of
  // it.
  if (h != INVALID_HANDLE_VALUE) { do { std::wstring n = fd.cFileName; if (n==L"."||n==L"..") continue;
    // RemoveDirectoryW takes only an empty folder, so the contents go first.
    std::wstring p = dir + L"\\" + n; if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) { Clean(p); RemoveDirectoryW(p.c_str()); } else DeleteFileW(p.c_str()); } while (FindNextFileW(h,&fd)); FindClose(h); }
}
// Gives the names as the system stored them, such as "[a][d/]", where the slash marks a folder. An
// empty folder gives "", while "(none)" means that the search could not be started.
static std::string List(const std::wstring& dir) {
  std::string out; WIN32_FIND_DATAW fd; HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return "(none)";
  do { std::wstring n = fd.cFileName; if (n==L"."||n==L"..") continue; char b[600]; WideCharToMultiByte(CP_UTF8,0,n.c_str(),-1,b,600,0,0); out += "["; out += b; out += (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? "/]" : "]"; } while (FindNextFileW(h,&fd));
  FindClose(h); return out;
}
// Returns 0 on success, else the Win32 error. CREATE_NEW refuses an existing name with
// ERROR_FILE_EXISTS, which the case test relies on.
static DWORD Make(const std::wstring& p) {
  HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, 0, CREATE_NEW, 0, 0);
  if (h == INVALID_HANDLE_VALUE) return GetLastError(); CloseHandle(h); return 0;
}
int main() {
  // GetTempPathW ends its result with a backslash, so the folder name is appended directly.
  WCHAR t[MAX_PATH]; GetTempPathW(MAX_PATH, t); base = std::wstring(t) + L"psfxmeasure";
  // The folder may remain from an earlier run, so a failed creation is ignored and old contents
  // are cleared.
  CreateDirectoryW(base.c_str(), 0); Clean(base);
  printf("temp %ls\n", t);
  int chars[] = {1,2,9,10,13,31,'<','>',':','"','|','?','*',0x7f,'+',',',';','=','[',']','%','#','&','\'','^','~',0xa0,0xe9,0x3a3};
  // The character stands between "c" and "x", so the rules for trailing characters do not affect
  // the result.
  for (int c : chars) { std::wstring n = L"c"; n += (wchar_t)c; n += L"x"; DWORD e = Make(base + L"\\" + n);
    printf("char U+%04X %s %lu\n", c, e ? "refused" : "accepted", e); Clean(base); }
  // Here the control character comes last. Only deviations from error 123 (ERROR_INVALID_NAME) are
  // printed, so no "ctl" line means that all 31 were refused that way.
  for (int c = 1; c < 32; ++c) { std::wstring n = L"c"; n += (wchar_t)c; DWORD e = Make(base + L"\\" + n); if (!e) printf("ctl U+%04X accepted\n", c); else if (e != 123) printf("ctl U+%04X err %lu\n", c, e); Clean(base);}
  DWORD e;
  // The listing tells whether the dot survived: "[a]" if it was dropped, "[a.]" if it was kept.
  e = Make(base + L"\\a."); printf("file a. -> %lu %s\n", e, List(base).c_str()); Clean(base);
  e = Make(base + L"\\a "); printf("file 'a ' -> %lu %s\n", e, List(base).c_str()); Clean(base);
  e = Make(base + L"\\a. ."); printf("file 'a. .' -> %lu %s\n", e, List(base).c_str()); Clean(base);
  // No Clean follows, because the next probe creates its file inside this folder.
  e = CreateDirectoryW((base + L"\\d.").c_str(), 0) ? 0 : GetLastError(); printf("folder d. -> %lu %s\n", e, List(base).c_str());
  e = Make(base + L"\\d.\\f"); printf("file d.\\f -> %lu %s / in d: %s\n", e, List(base).c_str(), List(base + L"\\d").c_str()); Clean(base);
  e = CreateDirectoryW((base + L"\\d ").c_str(), 0) ? 0 : GetLastError(); printf("folder 'd ' -> %lu %s\n", e, List(base).c_str());
  e = Make(base + L"\\d \\f"); printf("file 'd \\f' -> %lu %s\n", e, List(base + L"\\d").c_str()); Clean(base);
  // intermediate without a prior CreateDirectory: folder "g" exists, path "g.\x"
  CreateDirectoryW((base + L"\\g").c_str(), 0); e = Make(base + L"\\g.\\x"); printf("file g.\\x with g -> %lu %s\n", e, List(base + L"\\g").c_str()); Clean(base);
  CreateDirectoryW((base + L"\\h.").c_str(), 0); printf("attr h. after mkdir h.: %lx; attr h: %lx\n", GetFileAttributesW((base + L"\\h.").c_str()), GetFileAttributesW((base + L"\\h").c_str())); Clean(base);
  // case
  struct P { const wchar_t* a; const wchar_t* b; const char* n; } pairs[] = {{L"a",L"A","ascii"},{L"\x00e9",L"\x00c9","latin1"},{L"\x03c3",L"\x03a3","greek"},{L"\x00ff",L"\x0178","y-diaeresis"},{L"\x0101",L"\x0100","a-macron"},{L"\x0436",L"\x0416","cyrillic"}};
  // The first spelling is created, then the second. ERROR_FILE_EXISTS on the second means that
  // both name one file, and the listing shows which spelling was kept.
  for (auto& p : pairs) { Make(base + L"\\" + p.a); e = Make(base + L"\\" + p.b); printf("case %s: %s (%lu) %s\n", p.n, e == ERROR_FILE_EXISTS ? "folded" : e ? "error" : "distinct", e, List(base).c_str()); Clean(base); }
  // max name
  int maxName = 0; for (int n = 1; n <= 400; ++n) { std::wstring nm(n, L'x'); if (Make(base + L"\\" + nm) == 0) maxName = n; Clean(base); }
  printf("max-name %d\n", maxName);
  // max path: base + \ + names
  int maxPath = 0; std::wstring full;
  // The shortest path adds a separator and one character to `base`.
  for (int total = (int)base.size() + 2; total <= 1200; ++total) {
    // Each round adds 100 characters, a separator and 99 letters, and leaves 1 to 100 for the file
    // name. With a base of 30, a total of 131 needs no folder and a name of 100, while 132 needs
    // one folder and a name of 1.
    std::wstring p = base; while ((int)p.size() + 1 + 100 < total) { p += L"\\" + std::wstring(99, L'y'); }
    std::wstring dir = p; int rest = total - (int)p.size() - 1; if (rest < 1) continue; p += L"\\" + std::wstring(rest, L'z');
    // make folders
    size_t at = base.size(); bool okd = true; while ((at = dir.find(L'\\', at + 1)) != std::wstring::npos || at == std::wstring::npos) { std::wstring sub = at == std::wstring::npos ? dir : dir.substr(0, at); if (sub.size() > base.size() && !CreateDirectoryW(sub.c_str(), 0) && GetLastError() != ERROR_ALREADY_EXISTS) okd = false; if (at == std::wstring::npos) break; }
    if (okd && Make(p) == 0) { maxPath = (int)p.size(); } else if (okd) { printf("path %d fails %lu\n", (int)p.size(), GetLastError()); }
    Clean(base);
    // Goes a few lengths past the last success, in case a longer path works again. After a maximum
    // of 259, the loop ends at 265.
    if (maxPath && (int)p.size() > maxPath + 5) break;
  }
  printf("max-path %d (base %d)\n", maxPath, (int)base.size());
  Clean(base); RemoveDirectoryW(base.c_str());
  printf("acp %u oemcp %u\n", GetACP(), GetOEMCP());
  return 0;
}
