/*
 * Each call lists one folder and sends every entry to `files`, to `findings` or into a recursive
 * call, so a bad entry is reported and the walk goes on. Links are checked first, and an accepted
 * target is then handled like a plain entry. All levels share the output lists and `open`, which
 * grows and shrinks with the recursion.
 */
#include "tools/pack/folder_walk.h"

#include <algorithm>
#include <system_error>

namespace pocketsfx {

namespace fs = std::filesystem;

// `root` must already be canonical, because it is compared as text with canonical paths. Only
// subfolders enter `open` here, so a link back to the starting folder is caught at first sight
// only if the caller has added that folder.
void WalkAppFolder(const fs::path& folder, const std::string& below, const fs::path& root,
          std::set<fs::path>* open, std::vector<std::pair<std::string, std::string>>* files,
          std::vector<Finding>* findings, std::vector<std::string>* emptyFolders) {
  std::error_code error;
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  if (error) {
    findings->push_back(ErrorFinding("unreadable", below.empty() ? "." : below,
                                     "the folder cannot be read (" + error.message() + ")",
                                     "make it readable"));
    return;
  }
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  if (names.empty() && !below.empty()) emptyFolders->push_back(below);
  for (const std::string& name : names) {
    fs::path host = folder / name;
    std::string shown = below.empty() ? name : below + "/" + name;
    fs::file_status link = fs::symlink_status(host, error);
    fs::file_status target = link;
    if (!error && fs::is_symlink(link)) {
      fs::path resolved = fs::canonical(host, error);
      std::string r = resolved.string(), base = root.string();
      // The added slash shuts out siblings that share the prefix: with base /a/app, /a/app2/x
      // differs at the seventh character.
      if (error || (r != base && r.compare(0, base.size() + 1, base + "/") != 0)) {
        findings->push_back(
            ErrorFinding("symlink", shown,
                         error ? "the symbolic link leads nowhere"
                               : "the symbolic link leads out of APPDIR (to " + r + ")",
                         "copy the file into APPDIR instead of linking it"));
        continue;
      }
      target = fs::status(host, error);
    }
    if (error) {
      findings->push_back(ErrorFinding(
          "unreadable", shown, "cannot be read (" + error.message() + ")", "make it readable"));
      continue;
    }
    if (fs::is_directory(target)) {
      fs::path resolved = fs::canonical(host, error);
      if (!error && open->insert(resolved).second) {
        WalkAppFolder(host, shown, root, open, files, findings, emptyFolders);
        // Freed on the way out, so two sibling links to one folder are both walked.
        open->erase(resolved);
      } else {
        findings->push_back(ErrorFinding(
            "symlink", shown, "the symbolic link leads to a folder that encloses it (a loop)",
            "remove the link"));
      }
    } else if (fs::is_regular_file(target)) {
      files->push_back({shown, host.string()});
    } else {
      findings->push_back(ErrorFinding("special-file", shown,
                                       "is not a regular file or folder (a device, socket or pipe)",
                                       "remove it from APPDIR"));
    }
  }
}

}  // namespace pocketsfx
