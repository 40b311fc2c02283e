// pack's walk of the application folder: the regular files below APPDIR in name order, with
// the findings for what cannot be packed (unreadable entries, symbolic links that leave APPDIR
// or loop, special files) and the empty folders, which the installer would not create.
#ifndef POCKETSFX_TOOLS_PACK_FOLDER_WALK_H
#define POCKETSFX_TOOLS_PACK_FOLDER_WALK_H

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/rules/package_rules.h"

namespace pocketsfx {

// Collects the files below `folder` (host path) whose path below APPDIR is `below` (UTF-8, '/'
// separated, "" for APPDIR itself). Symbolic links are followed when they stay inside APPDIR;
// `open` holds the resolved folders being walked, so that a link to an enclosing folder is no
// loop.
// Each file is (its path below APPDIR, its host path); `files` in walk order, names sorted by
// bytes within each folder.
void WalkAppFolder(const std::filesystem::path& folder, const std::string& below,
          const std::filesystem::path& root, std::set<std::filesystem::path>* open,
          std::vector<std::pair<std::string, std::string>>* files, std::vector<Finding>* findings,
          std::vector<std::string>* emptyFolders);

}  // namespace pocketsfx

#endif
