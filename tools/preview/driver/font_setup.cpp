// The driver's font set-up and its second run (font_setup.h).
#include "tools/preview/driver/font_setup.h"

#include <windows.h>

#include <vector>

#include "installer/installer_dialog.h"  // the control ids of template 103
#include "tools/preview/driver/driver_lines.h"
#include "tools/preview/driver/font_links.h"
#include "tools/preview/driver/text_fit.h"

namespace previewdriver {

int SetUpFontsAndRun(const std::wstring& fonts, const std::wstring& installer, int argc,
                     wchar_t** argv) {
  std::vector<std::wstring> lines;
  for (size_t start = 0; start <= fonts.size();) {
    size_t end = fonts.find(L'\n', start);
    if (end == std::wstring::npos) end = fonts.size();
    lines.push_back(fonts.substr(start, end - start));
    start = end + 1;
  }
  const std::wstring dialogFace = lines[0];
  std::vector<std::wstring> entries;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (!lines[i].empty()) entries.push_back(lines[i]);
  }
  if (!fontlinks::SubstituteShellFont(dialogFace)) {
    return Fail("the dialog's font cannot be set up in the Wine prefix");
  }
  std::wstring face = dialogFace;
  if (face.empty() && !entries.empty()) {
    // The face that draws Wine's substitute, in the size of the dialog's font (this process
    // read the substitutes before they were written: its dialog font may be an earlier run's).
    // A program without the installer's template has no dialog to link fonts for.
    TemplateCopy copy(installer);
    HWND heading = copy.window() == nullptr ? nullptr : GetDlgItem(copy.window(), IDC_HEADING);
    if (heading != nullptr) {
      Measure measure(heading);
      face = fontlinks::FaceDrawing(measure.dc(), fontlinks::kWineShellFace);
    }
  }
  if (!face.empty() && !entries.empty() && !fontlinks::WriteLinks(face, entries)) {
    return Fail("the fonts cannot be linked to the dialog's font");
  }
  WCHAR self[MAX_PATH] = {0};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\"";
  for (int i = 1; i < argc; ++i) {
    if (std::wstring(argv[i]) == L"--fonts" && i + 1 < argc) {
      ++i;
      continue;
    }
    line += L" \"" + std::wstring(argv[i]) + L"\"";
  }
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process;
  std::vector<WCHAR> buffer(line.begin(), line.end());
  buffer.push_back(0);
  if (!CreateProcessW(self, buffer.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return Fail("the driver could not start again (error " + std::to_string(GetLastError()) + ")");
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return (int)code;
}

}  // namespace previewdriver
