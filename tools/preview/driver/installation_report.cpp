// The driver's report of what an installation left (installation_report.h).
#include "tools/preview/driver/installation_report.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "tools/preview/driver/dialog_driving.h"
#include "tools/preview/driver/driver_lines.h"

namespace previewdriver {

using dialogdriving::kMaxText;
using dialogdriving::ListFiles;

// Collects the files before writing the first line, as the order needs them all. Paths compare by
// code unit, so "Z" comes before "a".
void ReportFiles(const std::wstring& folder) {
  std::vector<std::pair<std::wstring, ULONGLONG>> files;
  ListFiles(folder, L"", 0, &files);
  std::sort(files.begin(), files.end());
  for (const auto& f : files) Say("file\t" + std::to_string(f.second) + "\t" + Field(f.first));
}

void ReportRegistry(const std::wstring& shortName) {
  std::wstring key = L"Software\\" + shortName;
  std::wstring shown = L"HKEY_LOCAL_MACHINE\\" + key + L"\\Path";
  HKEY handle = nullptr;
  std::wstring value;
  bool found = false;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) == ERROR_SUCCESS) {
    // The buffer has one unit more than the size offered to the query, so the text stays
    // terminated even when the stored value is not.
    std::vector<WCHAR> data(kMaxText + 1, 0);
    DWORD type = 0;
    DWORD size = kMaxText * sizeof(WCHAR);
    if (RegQueryValueExW(handle, L"Path", nullptr, &type, (BYTE*)data.data(), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ) {
      value = data.data();
      // Kept apart from the value, so that an empty string in the registry is reported as an empty
      // field and not as "-". A value of another type, or one longer than kMaxText units, is
      // reported as "-".
      found = true;
    }
    RegCloseKey(handle);
  }
  Say("registry\t" + Field(shown) + "\t" + (found ? Field(value) : "-"));
}

void ReportShortcut(const std::wstring& shortName) {
  WCHAR programs[MAX_PATH] = {0};
  if (!SHGetSpecialFolderPathW(nullptr, programs, CSIDL_PROGRAMS, FALSE)) return;
  std::wstring path = std::wstring(programs) + L"\\" + shortName + L".lnk";
  std::wstring target, arguments;
  // The file's presence alone decides between the fields and "-". A shortcut that exists but
  // cannot be loaded is reported with an empty target and empty arguments.
  bool found = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  if (found) {
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW* link = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IShellLinkW, reinterpret_cast<void**>(&link)))) {
      IPersistFile* file = nullptr;
      if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        // The link object is empty until Load fills it from the file, so the path and the
        // arguments can only be asked for afterwards.
        if (SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
          WCHAR text[MAX_PATH] = {0};
          if (SUCCEEDED(link->GetPath(text, MAX_PATH, nullptr, 0))) target = text;
          WCHAR args[MAX_PATH] = {0};
          if (SUCCEEDED(link->GetArguments(args, MAX_PATH))) arguments = args;
        }
        file->Release();
      }
      link->Release();
    }
    // Only a successful initialization is balanced here. It comes after both Release calls,
    // because COM objects must not be used once the apartment is closed.
    if (SUCCEEDED(init)) CoUninitialize();
  }
  Say("shortcut\t" + Field(path) + "\t" + (found ? Field(target) + "\t" + Field(arguments) : "-"));
}

}  // namespace previewdriver
