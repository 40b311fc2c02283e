// zipbench: drives the archive reader the way the installer does, for the benchmarks.
//   zipbench extract ARCHIVE DEST    extract every file entry below DEST (folders made as needed)
//   zipbench enumerate ARCHIVE       open (directory read) and enumerate every entry; prints the
//                                    entry count and the time of each phase
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "ziparchive/ziparchive.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Makes the folders of `path` below `dest` that this run has not made yet (`made` remembers
// them), as an extracting tool does: one mkdir per folder, not one per folder and file.
void MakeParents(const std::string& dest, const std::string& path, std::set<std::string>* made) {
  for (size_t p = path.find('/', dest.size() + 1); p != std::string::npos;
       p = path.find('/', p + 1)) {
    std::string folder = path.substr(0, p);
    if (made->insert(folder).second) mkdir(folder.c_str(), 0755);
  }
}

int Extract(const char* archivePath, const std::string& dest) {
  ZipArchive* archive = nullptr;
  int status = ZIP_OpenArchive(archivePath, &archive);
  if (status != Ok) {
    fprintf(stderr, "open failed: %d\n", status);
    return 1;
  }
  ZipFinder* finder = ZIP_FindInit(archive, nullptr);
  char name[1040];
  long files = 0;
  std::set<std::string> made;
  while ((status = ZIP_FindNext(finder, name, sizeof name)) == Ok) {
    size_t n = strlen(name);
    if (n > 0 && name[n - 1] == '/') continue;
    std::string target = dest + "/" + name;
    MakeParents(dest, target, &made);
    status = ZIP_ExtractFile(archive, name, target.c_str());
    if (status != Ok) {
      fprintf(stderr, "extract %s failed: %d\n", name, status);
      break;
    }
    ++files;
  }
  ZIP_FindFree(finder);
  ZIP_CloseArchive(&archive);
  if (status != NotFound) return 1;
  printf("%ld files\n", files);
  return 0;
}

int Enumerate(const char* archivePath) {
  auto start = std::chrono::steady_clock::now();
  ZipArchive* archive = nullptr;
  int status = ZIP_OpenArchive(archivePath, &archive);
  if (status != Ok) {
    fprintf(stderr, "open failed: %d\n", status);
    return 1;
  }
  double openSeconds = Seconds(start);
  auto walk = std::chrono::steady_clock::now();
  ZipFinder* finder = ZIP_FindInit(archive, nullptr);
  char name[1040];
  long entries = 0;
  while (ZIP_FindNext(finder, name, sizeof name) == Ok) ++entries;
  ZIP_FindFree(finder);
  double walkSeconds = Seconds(walk);
  ZIP_CloseArchive(&archive);
  printf("%ld entries; directory read %.3f s, enumeration (with implied folders) %.3f s, total %.3f s\n",
         entries, openSeconds, walkSeconds, Seconds(start));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "extract") == 0) return Extract(argv[2], argv[3]);
  if (argc == 3 && strcmp(argv[1], "enumerate") == 0) return Enumerate(argv[2]);
  fprintf(stderr, "usage: zipbench extract ARCHIVE DEST | zipbench enumerate ARCHIVE\n");
  return 2;
}
