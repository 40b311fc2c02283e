// Archives made at test time by archivers nobody here wrote (Info-ZIP zip, 7-Zip, bsdtar,
// Python's zipfile) over a small tree: they open, list, test and extract byte-identical, also
// when appended to real PE32 images and opened at the offset the locator finds.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "installer/locator.h"
#include "tests/host/zipcorpus/corpus_support.h"

using namespace testsupport;
using namespace zipcorpus;

namespace {

const char kWineDir[] = "/usr/lib/i386-linux-gnu/wine/i386-windows";

// The tree every archiver packs: nested folders, an empty file, an empty folder, 1 MiB of random
// bytes and a compressible text.
std::map<std::string, Bytes> TreeFiles() {
  std::map<std::string, Bytes> files;
  files["top.txt"] = ToBytes("top level\n");
  files["a/random.bin"] = PseudoRandom(1 << 20, 1234);
  files["a/b/empty.txt"] = {};
  files["a/b/c/text.txt"] = PseudoRandom(300000, 99, true);
  files["a/b/c/d/e/deep.txt"] = ToBytes("deep\n");
  return files;
}

void MakeTree(const std::string& root) {
  for (const auto& [name, data] : TreeFiles()) {
    std::string path = root + "/" + name;
    ASSERT_EQ(Run("mkdir -p " + ShellQuote(path.substr(0, path.rfind('/')))), 0);
    ASSERT_TRUE(WriteFile(path, data));
  }
  ASSERT_EQ(Run("mkdir -p " + ShellQuote(root + "/empty-dir")), 0);
}

struct Archiver {
  const char* name;
  const char* program;
  const char* command;  // run inside the tree; writes $OUT
};

const char kPythonWriter[] =
    "import os, sys, zipfile\n"
    "method = zipfile.ZIP_STORED if sys.argv[2] == 'stored' else zipfile.ZIP_DEFLATED\n"
    "with zipfile.ZipFile(sys.argv[1], 'w', method) as z:\n"
    "    for root, dirs, files in sorted(os.walk('.')):\n"
    "        dirs.sort()\n"
    "        for d in dirs:\n"
    "            z.write(os.path.join(root, d))\n"
    "        for f in sorted(files):\n"
    "            z.write(os.path.join(root, f))\n";

const Archiver kArchivers[] = {
    {"zip -0", "zip", "zip -q -r -0 \"$OUT\" ."},
    {"zip -1", "zip", "zip -q -r -1 \"$OUT\" ."},
    {"zip -6", "zip", "zip -q -r -6 \"$OUT\" ."},
    {"zip -9", "zip", "zip -q -r -9 \"$OUT\" ."},
    // Written to a pipe, zip cannot seek back: every entry gets a data descriptor.
    {"zip streamed (data descriptors)", "zip", "zip -q -r - . | cat > \"$OUT\""},
    {"7zz deflate", "7zz", "7zz a -tzip \"$OUT\" . >/dev/null"},
    {"7zz store", "7zz", "7zz a -tzip -mx0 \"$OUT\" . >/dev/null"},
    {"7zz deflate -mx9", "7zz", "7zz a -tzip -mx9 \"$OUT\" . >/dev/null"},
    {"bsdtar", "bsdtar", "bsdtar --format zip -cf \"$OUT\" ."},
    {"bsdtar store", "bsdtar", "bsdtar --format zip --options zip:compression=store -cf \"$OUT\" ."},
    {"python stored", "python3", "python3 \"$PYW\" \"$OUT\" stored"},
    {"python deflated", "python3", "python3 \"$PYW\" \"$OUT\" deflated"},
};

// Entry name without a leading "./" (bsdtar and the Python writer keep it).
std::string Clean(const std::string& name) {
  return name.compare(0, 2, "./") == 0 ? name.substr(2) : name;
}

class Archivers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new TempDir;
    MakeTree(scratch_->Join("tree"));
    WriteFile(scratch_->Join("writer.py"), std::string(kPythonWriter));
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }

  // Builds the archive of `a`; empty when its program is missing.
  static std::string Make(const Archiver& a, size_t index) {
    if (!HaveProgram(a.program)) return "";
    std::string out = scratch_->Join("archive" + std::to_string(index) + ".zip");
    std::string cmd = "cd " + ShellQuote(scratch_->Join("tree")) + " && OUT=" + ShellQuote(out) +
                      " PYW=" + ShellQuote(scratch_->Join("writer.py")) + " sh -c " +
                      ShellQuote(a.command);
    EXPECT_EQ(testsupport::Run(cmd), 0) << a.name;
    return out;
  }

  // Checks a read archive against the tree and against unzip's listing.
  static void CheckAgainstTree(const ReadResult& r, const std::string& archive) {
    ASSERT_EQ(r.open, Ok);
    EXPECT_EQ(r.test, Ok);
    std::map<std::string, Bytes> tree = TreeFiles();
    std::set<std::string> files;
    for (const auto& [name, status] : r.extraction) {
      EXPECT_EQ(status, Ok) << name;
      std::string clean = Clean(name);
      files.insert(clean);
      auto it = tree.find(clean);
      if (it == tree.end()) {
        ADD_FAILURE() << "unexpected entry " << name;
        continue;
      }
      EXPECT_TRUE(r.content.at(name) == it->second) << name;
    }
    std::set<std::string> expectedFiles;
    for (const auto& [name, data] : tree) expectedFiles.insert(name);
    EXPECT_EQ(files, expectedFiles);

    // The listing holds everything unzip lists, plus only directories implied by the names.
    std::string text;
    ASSERT_EQ(testsupport::Run("unzip -Z1 " + ShellQuote(archive), &text), 0);
    std::vector<std::string> unzipLines = Lines(text);
    std::set<std::string> unzipNames(unzipLines.begin(), unzipLines.end());
    std::set<std::string> ours(r.names.begin(), r.names.end());
    EXPECT_EQ(ours.size(), r.names.size()) << "a name listed twice";
    for (const std::string& n : unzipNames) EXPECT_TRUE(ours.count(n)) << "missing " << n;
    for (const std::string& n : ours) {
      if (unzipNames.count(n)) continue;
      EXPECT_EQ(n.back(), '/') << n;
      bool isAncestor = false;
      for (const std::string& u : unzipNames) isAncestor |= u.compare(0, n.size(), n) == 0;
      EXPECT_TRUE(isAncestor) << n;
    }
    for (const char* dir : {"a/", "a/b/", "a/b/c/", "a/b/c/d/", "a/b/c/d/e/"}) {
      bool found = ours.count(dir) || ours.count(std::string("./") + dir);
      EXPECT_TRUE(found) << dir;
    }
  }

  static TempDir* scratch_;
};

TempDir* Archivers::scratch_ = nullptr;

TEST_F(Archivers, OpenListTestAndExtractByteIdentical) {
  ASSERT_TRUE(HaveProgram("unzip"));
  size_t made = 0;
  for (size_t i = 0; i < sizeof kArchivers / sizeof kArchivers[0]; ++i) {
    const Archiver& a = kArchivers[i];
    SCOPED_TRACE(a.name);
    std::string archive = Make(a, i);
    if (archive.empty()) {
      ADD_FAILURE() << a.program << " is not installed";
      continue;
    }
    ++made;
    TempDir scratch;
    ReadResult r = ReadArchive(archive, 0, scratch);
    CheckAgainstTree(r, archive);
  }
  EXPECT_EQ(made, sizeof kArchivers / sizeof kArchivers[0]);
}

// PE32 images of Wine's that end exactly where their sections end.
std::vector<std::string> ImagesEndingAtSections(size_t wanted) {
  std::vector<std::string> all;
  if (DIR* d = opendir(kWineDir)) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() > 4 && name.substr(name.size() - 4) == ".dll") {
        all.push_back(std::string(kWineDir) + "/" + name);
      }
    }
    closedir(d);
  }
  std::sort(all.begin(), all.end());
  std::vector<std::string> out;
  for (const std::string& path : all) {
    std::u16string wide(path.begin(), path.end());
    DWORD end = FindArchiveOffset((const WCHAR*)wide.c_str());
    if (end != 0 && (int64_t)end == FileSize(path)) out.push_back(path);
    if (out.size() == wanted) break;
  }
  return out;
}

TEST_F(Archivers, AppendedToRealImagesOpenAtTheLocatedOffset) {
  std::vector<std::string> images = ImagesEndingAtSections(3);
  ASSERT_EQ(images.size(), 3u) << "Wine's PE32 DLLs (package wine32) are missing";
  // The win32 build of the stub itself, when the test run names it (scripts/test-all.sh does).
  const char* stub = getenv("POCKETSFX_STUB_EXE");
  if (stub != nullptr && *stub != 0) {
    ASSERT_TRUE(FileExists(stub)) << stub;
    images.push_back(stub);
  }
  const size_t picks[] = {2, 4, 5, 8, 10};  // zip -6, streamed, 7zz, bsdtar, python stored
  for (size_t pick : picks) {
    const Archiver& a = kArchivers[pick];
    std::string archive = Make(a, pick);
    ASSERT_FALSE(archive.empty()) << a.program;
    Bytes zip = ReadFileOrDie(archive);
    for (const std::string& image : images) {
      SCOPED_TRACE(std::string(a.name) + " behind " + image);
      TempDir scratch;
      Bytes combined = ReadFileOrDie(image);
      size_t imageSize = combined.size();
      combined.insert(combined.end(), zip.begin(), zip.end());
      std::string path = scratch.Join("setup.exe");
      ASSERT_TRUE(WriteFile(path, combined));
      std::u16string wide(path.begin(), path.end());
      DWORD offset = FindArchiveOffset((const WCHAR*)wide.c_str());
      ASSERT_EQ(offset, (DWORD)imageSize);
      CheckAgainstTree(ReadArchive(path, (int32_t)offset, scratch), archive);
      EXPECT_EQ(ReadArchive(path, 0, scratch).open, Corrupt);
    }
  }
}

}  // namespace
