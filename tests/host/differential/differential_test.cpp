// `check` against the device: packages drawn at random from a valid base, each with a few twists
// (names and NUL bytes in them, layout, setup.ini, methods, flags, sizes, the program and the
// installer's processor, the end record's counts), go through check and a dry run in this
// process, the tool's own functions (CheckPackageFile, CmdDryRun). The two must agree:
//   - no error from check: the installer ends with 1, and every file entry is on the device
//     whole, under its name as the device reads it, except an entry that a warning names;
//   - an error from check: the dry run fails or loses an entry, unless every error is one of the
//     policy rules below (rules for what the device accepts but an author does not want).
// A name longer than the simulated device's host folders hold is the one exception to the first
// rule: check warns (dry-run-name-length) that a device takes it but a dry run stops with -616.
// A disagreement prints the package's twists and what each side said.
//
// POCKETSFX_DIFFERENTIAL_PACKAGES (default kDefaultPackages) and POCKETSFX_DIFFERENTIAL_SEED
// (default kDefaultSeed) choose the run; package i of seed s is the same package on every run.
// POCKETSFX_DIFFERENTIAL_KEEP names a folder that receives the installer of each disagreement.
// The regressions/ folder holds one small package per rule the comparison found missing: each
// is checked and dry-run in the same way, and check must name its rule (the file name up to the
// first '.'; ".cp<N>." in the name gives the device's code page).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/host/codepage.h"
#include "platform/host/device.h"
#include "tests/support/installer_reset.h"
#include "tests/support/packages.h"
#include "tests/support/test_support.h"
#include "tools/commands.h"
#include "tools/rules/check.h"
#include "tools/rules/package_rules.h"
#include "tools/support/text.h"
#include "tools/support/zip_status.h"
#include "ziparchive/ziparchive.h"

using namespace testsupport;

namespace {

const int kDefaultPackages = 3000;
const unsigned kDefaultSeed = 20261225;
const int kMaxTwists = 3;

// Errors for what the device accepts, as docs/authoring.md lists them ("Errors for what a device
// accepts"): an entry outside the application folder installs beside it; a path or a
// post-install text too long below a storage card installs in \Program Files (only the
// installation onto that card fails); of two entries of one name the later installs; an
// entry only marked encrypted installs; setup.ini lines the reader ignores or reads otherwise
// than the author meant leave the texts wrong, not the files.
const char* const kPolicyRules[] = {
    "outside",           "card-path-length", "card-post-install-length",
    "duplicate",         "encrypted",
    "setup-unknown-key", "setup-syntax",     "setup-blank",     "setup-long-value",
    "setup-encoding",    "setup-nul",
};

bool IsPolicy(const std::string& rule) {
  for (const char* p : kPolicyRules) {
    if (rule == p) return true;
  }
  return false;
}

long EnvNumber(const char* name, long fallback) {
  const char* value = getenv(name);
  return value != nullptr && value[0] != 0 ? strtol(value, nullptr, 10) : fallback;
}

// A package to be: its entries in archive order, the device's code page, the twists applied.
struct Package {
  std::string app = "Tern";
  unsigned codePage = 1252;
  uint16_t processor = 0x014C;  // the installer's machine: x86 the desktop build, ARM the device's
  int endOnDisk = 0, endTotal = 0, endDisk = 0;  // added to the end record's fields
  std::vector<ZipEntrySpec> entries;
  std::vector<std::string> twists;
};

std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += (char)c;
    }
  }
  return out;
}

// --- the twists ---

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  Package Make() {
    Package p;
    if (Chance(25)) {
      p.processor = Chance(80) ? 0x01C0 : 0x01C2;
      p.twists.push_back(p.processor == 0x01C0 ? "an ARM installer" : "a Thumb installer");
    }
    program_ = p.processor == 0x014C ? DesktopProgram() : DeviceProgram();
    p_processor_ = p.processor;
    if (Chance(10)) {
      // A long name: its shortcut on the card, or also in \Program Files, exceeds 259.
      p.app = Pick<std::string>(
          {"Kestrix", "tern", "Caf\xE9", "A", std::string(105 + Below(16), 'L')});
      p.twists.push_back("application " + Printable(p.app));
    }
    std::string app8 = p.app;
    if (p.app == "Caf\xE9") app8 = "Caf\xC3\xA9";  // setup.ini is UTF-8, names are 1252
    p.entries.push_back(FileEntry("setup.ini", ToBytes(SetupIniFor(app8, app8 + " Setup"))));
    p.entries.push_back(FileEntry(p.app + "/" + p.app + ".exe", Program()));
    p.entries.push_back(FileEntry(p.app + "/readme.txt", ToBytes("tides\n")));
    p.entries.push_back(FileEntry(p.app + "/data/table.bin", PseudoRandom(Below(3000), Next())));
    // The twists find setup.ini first and the program second; a shuffle comes last.
    int twists = 1 + (int)Below(kMaxTwists);
    bool shuffle = false;
    for (int i = 0; i < twists; ++i) shuffle = !Twist(&p) || shuffle;
    if (shuffle) {
      std::shuffle(p.entries.begin(), p.entries.end(), rng_);
      p.twists.push_back("entries shuffled");
    }
    return p;
  }

 private:
  uint32_t Next() { return (uint32_t)rng_(); }
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : Next() % n; }
  bool Chance(int percent) { return (int)Below(100) < percent; }
  template <typename T>
  T Pick(const std::vector<T>& from) {
    return from[Below((uint32_t)from.size())];
  }

  // The package's program, built for the installer's processor, with some bytes behind it.
  Bytes Program() {
    Bytes b = program_;
    Bytes rest = PseudoRandom(Below(400), Next());
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
  }

  // A program the device may or may not start: no PE image, or a PE for another processor or
  // subsystem, or one that asks for a newer Windows CE.
  Bytes OtherProgram(std::string* what) {
    switch (Below(12)) {
      case 0: *what = "a text"; return ToBytes("not a program\r\n");
      case 1: *what = "MZ and noise"; {
        Bytes b = ToBytes("MZ");
        Bytes rest = PseudoRandom(Below(300), Next());
        b.insert(b.end(), rest.begin(), rest.end());
        return b;
      }
      case 2: *what = "an empty file"; return Bytes();
      case 3: *what = "the desktop program (x86)"; return DesktopProgram();
      case 4: *what = "the device program (ARM, Windows CE)"; return DeviceProgram();
      case 5: {
        uint16_t machine = Pick<uint16_t>({0x014C, 0x01C0, 0x01C2, 0x01C4, 0x8664, 0xAA64, 0x0166});
        uint16_t subsystem = Pick<uint16_t>({2, 3, 9, 1});
        char text[64];
        snprintf(text, sizeof text, "PE headers for machine 0x%04X, subsystem %u", machine,
                 subsystem);
        *what = text;
        return PeHeaders(machine, subsystem, 4, 0, machine == 0x8664 || machine == 0xAA64 ? 0x20B
                                                                                          : 0x10B);
      }
      case 6: {
        uint16_t major = Pick<uint16_t>({3, 4, 5, 6, 7});
        uint16_t minor = Pick<uint16_t>({0, 2, 21});
        *what = "an ARM CE program of subsystem version " + std::to_string(major) + "." +
                std::to_string(minor);
        return PeHeaders(0x01C0, 9, major, minor);
      }
      case 7: {  // the headers cut short
        Bytes b = PeHeaders(0x01C0, 9);
        b.resize(60 + Below((uint32_t)b.size() - 60));
        *what = "PE headers cut at byte " + std::to_string(b.size());
        return b;
      }
      case 8: {  // e_lfanew pointing elsewhere
        Bytes b = PeHeaders(0x014C, 2);
        uint32_t to = Pick<uint32_t>({0, 4, 0x7FFFFFF0u, (uint32_t)b.size()});
        for (int i = 0; i < 4; ++i) b[60 + i] = (uint8_t)(to >> (8 * i));
        *what = "e_lfanew " + std::to_string(to);
        return b;
      }
      case 9: {  // a Thumb program, or the CE program with another subsystem
        Bytes b = DeviceProgram();
        uint32_t pe = GetLe32(&b[60]);
        if (Chance(50)) {
          b[pe + 4] = 0xC2;  // machine 0x01C2
          *what = "the device program marked Thumb";
        } else {
          b[pe + 24 + 68] = 2;  // subsystem Windows GUI
          *what = "the device program marked Windows GUI";
        }
        return b;
      }
      case 10: {  // a bad optional-header magic
        Bytes b = PeHeaders(p_processor_, p_processor_ == 0x014C ? 2 : 9);
        b[0x80 + 24] = 0x07;
        b[0x80 + 25] = 0x01;
        *what = "a ROM image's optional-header magic";
        return b;
      }
      default: *what = "the right program for the installer"; return Program();
    }
  }

  // An entry of the application folder, made for the twist.
  ZipEntrySpec& AddFile(Package* p, const std::string& below) {
    p->entries.push_back(FileEntry(p->app + "/" + below, PseudoRandom(1 + Below(200), Next())));
    return p->entries.back();
  }

  // Some existing file entry other than setup.ini and the program.
  ZipEntrySpec& SomeData(Package* p) {
    std::vector<size_t> data;
    for (size_t i = 0; i < p->entries.size(); ++i) {
      const std::string& n = p->entries[i].name;
      if (n != "setup.ini" && n != p->app + "/" + p->app + ".exe" && n.back() != '/') {
        data.push_back(i);
      }
    }
    if (data.empty()) return AddFile(p, "extra.txt");
    return p->entries[Pick(data)];
  }

  std::string NameWith(const std::string& piece) {
    return Pick<std::string>({"a", "notes", "x.y"}) + piece +
           Pick<std::string>({"", ".txt", "b", " c"});
  }

  // Applies one twist; false for the shuffle of the entries, which Make does last.
  bool Twist(Package* p) {
    switch (Below(24)) {
      case 0: {  // a character, refused or not
        std::string c = Pick<std::string>({"*", "?", "<", ">", "|", "\"", ":", "\\", "!", "#",
                                           "$", "%", "&", "'", "(", ")", "+", ",", ";", "=", "@",
                                           "[", "]", "^", "_", "`", "{", "}", "~", "\x7F"});
        if (Chance(30)) c = std::string(1, (char)(1 + Below(31)));
        std::string name = NameWith(c);
        if (Chance(30)) name += "/" + NameWith("");  // in a folder's name
        AddFile(p, name);
        p->twists.push_back("name with " + Printable(c) + ": " + Printable(name));
        break;
      }
      case 1: {  // a length near the limits
        size_t target = 230 + Below(35);
        std::string name = p->app + "/";
        while (name.size() < target) {
          size_t part = std::min<size_t>(target - name.size(), 1 + Below(120));
          name += std::string(part, (char)('a' + Below(26)));
          if (name.size() < target) name += "/";
        }
        if (name.back() == '/') name.back() = 'z';
        p->entries.push_back(FileEntry(name, PseudoRandom(1 + Below(100), Next())));
        p->twists.push_back("name of " + std::to_string(name.size()) + " bytes");
        break;
      }
      case 2: {  // dots and blanks
        std::string name = Pick<std::string>({"a.", "a ", " a", "a..", "..a", ".a", "a. .",
                                              "...", " ", "a/./b", "a/../b", "a//b", "a/ /b",
                                              "a . b", "a. /b", "a./b"});
        AddFile(p, name);
        p->twists.push_back("dots and blanks: '" + name + "'");
        break;
      }
      case 3: {  // case
        ZipEntrySpec copy = SomeData(p);
        std::string first = copy.name, other = copy.name;
        for (char& c : other) c = (char)(Chance(50) ? toupper(c) : tolower(c));
        if (other == first) other[other.size() - 1] = (char)toupper(other.back());
        copy.name = other;
        copy.data = PseudoRandom(1 + Below(100), Next());
        p->entries.push_back(copy);
        p->twists.push_back("names differing in case: " + first + ", " + other);
        break;
      }
      case 4: {  // code-page bytes
        std::string bytes;
        int n = 1 + (int)Below(4);
        for (int i = 0; i < n; ++i) bytes += (char)(0x80 + Below(0x80));
        if (Chance(25)) {
          p->codePage = 932;
          bytes = Pick<std::string>({"\x82\xA0", "\x95\x5C", "\x81\x20", "\x81", "\xA0",
                                     "\x88\x9F", "\xFD\x40"});
        }
        if (Chance(20)) bytes = Pick<std::string>({"\x81", "\x8D", "\x8F", "\x90", "\x9D"});
        std::string name = NameWith(bytes);
        if (Chance(30)) {
          name = std::string(60 + Below(70), 'n') + bytes + std::string(Below(60), 'm');
        }
        if (Chance(15)) name = std::string(90 + Below(130), (char)Pick<int>({0xE9, 0x80, 0xFC}));
        AddFile(p, name);
        p->twists.push_back("code page " + std::to_string(p->codePage) + " bytes: " +
                            Printable(name));
        break;
      }
      case 5: {  // UTF-8 names, marked or not
        std::string piece = Pick<std::string>({"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x90\xA6",
                                               "\xD0\x96", "\xE6\x97\xA5"});
        ZipEntrySpec& e = AddFile(p, NameWith(piece));
        if (Chance(60)) e.flags |= pocketsfx::kFlagUtf8;
        p->twists.push_back(std::string("UTF-8 name ") + (e.flags != 0 ? "marked" : "unmarked") +
                            ": " + Printable(e.name));
        break;
      }
      case 6: {  // a duplicate
        ZipEntrySpec copy = SomeData(p);
        if (Chance(50)) copy.data = PseudoRandom(1 + Below(100), Next());
        p->entries.push_back(copy);
        p->twists.push_back("duplicate " + copy.name);
        break;
      }
      case 7: {  // a file that is also a folder
        std::string file = SomeData(p).name;
        std::string inner = file + "/" + Pick<std::string>({"inner.txt", "x/y"});
        ZipEntrySpec f = FileEntry(inner, PseudoRandom(1 + Below(100), Next()));
        if (Chance(50)) {
          p->entries.push_back(f);
        } else {
          p->entries.insert(p->entries.begin() + 1, f);  // before the file
        }
        p->twists.push_back("file and folder: " + file + ", " + inner);
        break;
      }
      case 8: {  // depth
        std::string name;
        int depth = 5 + (int)Below(60);
        for (int i = 0; i < depth; ++i) name += std::string(1, (char)('a' + Below(26))) + "/";
        AddFile(p, name + "deep.txt");
        p->twists.push_back("depth " + std::to_string(depth));
        break;
      }
      case 9: {  // outside the application folder
        std::string name = Pick<std::string>({"Other/x.txt", "root.txt", "Ter/x", "TernX/y"});
        p->entries.push_back(FileEntry(name, PseudoRandom(1 + Below(100), Next())));
        p->twists.push_back("outside: " + name);
        break;
      }
      case 10: {  // folder entries
        std::string name = Pick<std::string>({p->app + "/data/", p->app + "/empty/",
                                              p->app + "/readme.txt/", p->app + "/a*b/"});
        ZipEntrySpec e = FileEntry(name, Bytes(), 0);
        p->entries.push_back(e);
        p->twists.push_back("folder entry " + name);
        break;
      }
      case 11: {  // setup.ini's name and place
        std::string name = Pick<std::string>({"SETUP.INI", "Setup.ini", p->app + "/setup.ini",
                                              p->app + "/SETUP.ini", "setup.ini/"});
        if (Chance(50) || name.back() == '/') {
          ZipEntrySpec copy = p->entries[0];
          copy.name = name;
          if (name.back() == '/') copy.data.clear();
          p->entries.push_back(copy);
          p->twists.push_back("setup.ini also as " + name);
        } else {
          p->entries[0].name = name;
          p->twists.push_back("setup.ini as " + name);
        }
        break;
      }
      case 12: {  // setup.ini's keys
        std::string ini = ToString(p->entries[0].data);
        const std::vector<std::string> keys = {"AppShortName", "WindowCaption", "Install",
                                               "Cancel", "AreYouSure"};
        std::string key = Pick(keys);
        size_t at = ini.find(key + "=");
        if (at == std::string::npos) at = ini.find("Cancel=");
        if (at == std::string::npos) break;  // an earlier twist took it
        size_t end = ini.find_first_of("\r\n", at);
        if (end == std::string::npos) end = ini.size();
        size_t next = ini.find_first_not_of("\r\n", end);
        std::string line = ini.substr(at, (next == std::string::npos ? ini.size() : next) - at);
        std::string what;
        switch (Below(6)) {
          case 0: ini.erase(at, line.size()); what = "missing " + key; break;
          case 1: ini += line; what = "repeated " + key; break;
          case 2: ini += "Unknown=1\r\n"; what = "unknown key"; break;
          case 3: ini.insert(at + key.size(), " "); what = "blank before '=' of " + key; break;
          case 4: ini.insert(at + key.size() + 1, " "); what = "blank after '=' of " + key; break;
          default: ini.insert(end, std::string(200, 'v')); what = "long value of " + key; break;
        }
        p->entries[0].data = ToBytes(ini);
        p->twists.push_back("setup.ini " + what);
        break;
      }
      case 13: {  // setup.ini's encoding
        std::string ini = ToString(p->entries[0].data);
        std::string what;
        switch (Below(5)) {
          case 0: {
            size_t at = ini.find("Install=");
            if (at == std::string::npos) at = 0;
            ini.insert(at + 8, "Caf\xE9 ");
            what = "Latin-1";
            break;
          }
          case 1: {
            std::string utf16 = "\xFF\xFE";
            for (char c : ini) utf16 += std::string(1, c) + '\0';
            ini = utf16;
            what = "UTF-16";
            break;
          }
          case 2: ini = "\xEF\xBB\xBF" + ini; what = "byte-order mark"; break;
          case 3: {
            std::string lf;
            for (char c : ini) {
              if (c != '\r') lf += c;
            }
            ini = lf;
            what = "LF lines";
            break;
          }
          default: ini = "; comment\r\n" + ini + std::string(1, '\0') + "tail"; what = "NUL"; break;
        }
        p->entries[0].data = ToBytes(ini);
        p->twists.push_back("setup.ini " + what);
        break;
      }
      case 14: {  // methods
        ZipEntrySpec& e = Chance(20) ? p->entries[0] : SomeData(p);
        uint16_t method = (uint16_t)Pick<int>({0, 0, 8, 1, 9, 12, 14, 93, 98});
        e.method = method;
        if (method == 8) e.level = (int)Below(10);
        p->twists.push_back(e.name + " method " + std::to_string(method));
        break;
      }
      case 15: {  // flags
        ZipEntrySpec& e = Chance(20) ? p->entries[0] : SomeData(p);
        if (Chance(50)) {
          e.flags |= 0x0001;
          p->twists.push_back(e.name + " marked encrypted");
        } else {
          e.dataDescriptor = true;
          p->twists.push_back(e.name + " with a data descriptor");
        }
        break;
      }
      case 16: {  // CRC and sizes
        ZipEntrySpec& e = Chance(20) ? p->entries[0] : SomeData(p);
        if (Chance(50)) {
          e.corruptCrc = true;
          p->twists.push_back(e.name + " with a wrong CRC-32");
        } else {
          e.sizeError = Pick<int>({-1, 1, 100, -(int)e.data.size()});
          p->twists.push_back(e.name + " with its size off by " + std::to_string(e.sizeError));
        }
        break;
      }
      case 17: {  // an empty file, or the program replaced
        if (Chance(50)) {
          AddFile(p, "empty.dat").data.clear();
          p->twists.push_back("an empty file");
        } else {
          const std::string program = p->app + "/" + p->app + ".exe";
          p->entries.erase(std::remove_if(p->entries.begin(), p->entries.end(),
                                          [&](const ZipEntrySpec& e) { return e.name == program; }),
                           p->entries.end());
          p->twists.push_back("no program");
        }
        break;
      }
      case 18: {  // a NUL byte in a name: before, inside or after the extension, at the start of
                  // a component, in a folder's name, in a folder entry
        std::string name = Pick<std::string>(
            {std::string("notes\0.txt", 10), std::string("notes.t\0xt", 10),
             std::string("notes.txt\0", 10), std::string("notes.txt\0.bak", 14),
             std::string("\0notes.txt", 10), std::string("da\0ta/x.txt", 11),
             std::string("\0data/x.txt", 11), std::string("data/\0", 6),
             std::string("x\0/", 3), std::string("\0", 1), std::string("a/b\0/c", 6)});
        if (Chance(10)) name = std::string("\0", 1) + p->app + "/x.txt";  // at the root
        if (name[0] == 0 && name.size() > 1 && name[1] == 'T') {
          p->entries.push_back(FileEntry(name, PseudoRandom(1 + Below(50), Next())));
        } else if (name.back() == '/') {
          p->entries.push_back(FileEntry(p->app + "/" + name, Bytes(), 0));
        } else {
          AddFile(p, name);
        }
        p->twists.push_back("a NUL in a name: " + Printable(p->entries.back().name));
        break;
      }
      case 19: {  // a NUL-cut name that shadows another entry, or the program
        bool program = Chance(50);
        std::string target = program ? p->app + "/" + p->app + ".exe" : SomeData(p).name;
        if (Chance(20)) {
          for (char& c : target) c = (char)toupper(c);
        }
        std::string name = target + std::string("\0", 1) + Pick<std::string>({"", ".old", "x"});
        std::string what = "a text";
        Bytes data = Chance(50) ? OtherProgram(&what) : ToBytes("an old text\n");
        ZipEntrySpec e = FileEntry(name, data);
        if (Chance(50)) {
          p->entries.push_back(e);
        } else {
          p->entries.insert(p->entries.begin() + 1, e);  // before the entry it shadows
        }
        p->twists.push_back("a NUL-cut name shadowing " + Printable(target) + " (" + what + ")");
        break;
      }
      case 20: {  // the program: no PE image, or another processor's
        const std::string program = p->app + "/" + p->app + ".exe";
        for (ZipEntrySpec& e : p->entries) {
          if (e.name != program) continue;
          std::string what;
          e.data = OtherProgram(&what);
          p->twists.push_back("the program is " + what);
          break;
        }
        break;
      }
      case 21: {  // the end record's counts
        switch (Below(4)) {
          case 0: p->endOnDisk = -1; break;
          case 1: p->endTotal = Pick<int>({-1, 1, 5}); break;
          case 2: p->endOnDisk = p->endTotal = Pick<int>({-1, 2}); break;
          default: p->endDisk = 1; break;
        }
        p->twists.push_back("end record: entries on this disk " + std::to_string(p->endOnDisk) +
                            ", total " + std::to_string(p->endTotal) + ", disks " +
                            std::to_string(p->endDisk));
        break;
      }
      case 22: {  // a folder entry holding a NUL and a file below it
        std::string folder = p->app + "/" + Pick<std::string>({std::string("d\0", 2), std::string("\0d", 2), "d"});
        p->entries.push_back(FileEntry(folder + "/", Bytes(), 0));
        p->entries.push_back(FileEntry(folder + "/f.txt", PseudoRandom(1 + Below(50), Next())));
        p->twists.push_back("folder and file below it: " + Printable(folder) + "/");
        break;
      }
      default:  // the order of the entries
        return false;
    }
    return true;
  }

  std::mt19937 rng_;
  Bytes program_;
  uint16_t p_processor_ = 0x014C;
};

// --- the two sides ---

// Standard output and error of the process, sent to /dev/null while the object lives.
class Quiet {
 public:
  Quiet() {
    fflush(stdout);
    fflush(stderr);
    out_ = dup(1);
    err_ = dup(2);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    close(null);
  }
  ~Quiet() {
    fflush(stdout);
    fflush(stderr);
    dup2(out_, 1);
    dup2(err_, 2);
    close(out_);
    close(err_);
  }

 private:
  int out_, err_;
};

struct Outcome {
  std::vector<pocketsfx::Finding> findings;
  int errors = 0;
  bool policyOnly = true;  // every error is a policy rule (true when there is none)
  int dryRunStatus = -1;   // CmdDryRun's: 0 when the installer ended with 1
  std::string transcript;
  std::vector<std::string> lost;  // file entries not on the device whole, and why
  std::set<std::string> warnedLost;
};

// The device path of a file entry as the device reads its name, in UTF-8.
std::string DevicePathOf(const std::string& name, unsigned codePage, const std::string& app) {
  if (name == "setup.ini") return "\\Program Files\\" + app + "\\setup.ini";
  std::string path = "\\Program Files\\" + pocketsfx::NameAsDeviceReadsIt(name, codePage);
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// Whether a finding names the entry `name`.
bool Names(const pocketsfx::Finding& f, const std::string& name, unsigned codePage) {
  std::u16string unused;
  return f.subject == pocketsfx::NameAsDeviceReadsIt(name, codePage) ||
         (pocketsfx::FromUtf8(name, &unused) && f.subject == name) ||
         f.problem.find("'" + pocketsfx::NameAsDeviceReadsIt(name, codePage) + "'") !=
             std::string::npos;
}

Outcome Compare(const std::string& installer, const Package& p, const std::string& deviceRoot) {
  Outcome o;
  pocketsfx::CheckOptions options;
  options.codePage = p.codePage;
  ResetInstaller();
  o.findings = pocketsfx::CheckPackageFile(installer, options).findings;
  // Of two entries of one name the device reads only the later: what check finds in either
  // needs the device to read the first one to show.
  std::set<std::string> duplicates;
  for (const pocketsfx::Finding& f : o.findings) {
    if (f.rule == "duplicate") duplicates.insert(f.subject);
  }
  for (const pocketsfx::Finding& f : o.findings) {
    if (f.severity != pocketsfx::Finding::kError) continue;
    ++o.errors;
    if (!IsPolicy(f.rule) && duplicates.count(f.subject) == 0) o.policyOnly = false;
  }

  ResetInstaller();
  std::string transcript = deviceRoot + ".transcript";
  {
    Quiet quiet;
    o.dryRunStatus = pocketsfx::CmdDryRun({"--device", deviceRoot, "--codepage",
                                           std::to_string(p.codePage), "--transcript",
                                           transcript, installer});
  }
  o.transcript = ToString(ReadFileOrDie(transcript));

  // What the device holds, read through its own names.
  std::string app8 = p.app == "Caf\xE9" ? "Caf\xC3\xA9" : p.app;
  device::Settings settings;
  settings.root = deviceRoot;
  settings.codePage = p.codePage;
  EXPECT_TRUE(device::Open(settings));
  std::map<std::string, int> count;
  for (const ZipEntrySpec& e : p.entries) ++count[e.name];
  for (const ZipEntrySpec& e : p.entries) {
    if (e.name.empty() || e.name.back() == '/') continue;
    std::string path = DevicePathOf(e.name, p.codePage, app8), host;
    Bytes found;
    std::string why;
    if (e.name.find('\0') != std::string::npos) {
      why = "its name holds a NUL byte, which no file name on the device holds";
    } else if (!device::HostPath(path, &host)) {
      why = "the device cannot name it";
    } else if (!ReadFile(host, &found)) {
      why = "missing";
    } else if (found != e.data) {
      why = "other bytes (" + std::to_string(found.size()) + " for " +
            std::to_string(e.data.size()) + ")";
    }
    if (why.empty()) continue;
    bool warned = false;
    for (const pocketsfx::Finding& f : o.findings) {
      if (f.severity == pocketsfx::Finding::kWarning && Names(f, e.name, p.codePage)) warned = true;
    }
    std::string line = Printable(e.name) + " at " + Printable(path) + ": " + why;
    if (warned) {
      o.warnedLost.insert(line);
    } else {
      o.lost.push_back(line);
    }
  }
  device::Close();
  return o;
}

// "" when the two sides agree, else what disagrees.
std::string Disagreement(const Outcome& o) {
  bool installed = o.dryRunStatus == 0;
  bool hostLimit = false;
  for (const pocketsfx::Finding& f : o.findings) {
    if (f.rule == "dry-run-name-length") hostLimit = true;
  }
  if (o.errors == 0) {
    if (hostLimit) return "";
    if (!installed) return "check found no error, but the installation did not end with 1";
    if (!o.lost.empty()) return "check found no error, but entries are not on the device whole";
    return "";
  }
  if (o.policyOnly) return "";
  if (installed && o.lost.empty()) {
    return "check found an error, but the device installed every entry whole";
  }
  return "";
}

std::string Report(const Package& p, const Outcome& o, const std::string& verdict) {
  char machine[16];
  snprintf(machine, sizeof machine, "0x%04X", p.processor);
  std::string text = verdict + "\n  code page " + std::to_string(p.codePage) +
                     ", installer machine " + machine + "\n  twists:\n";
  for (const std::string& t : p.twists) text += "    " + t + "\n";
  text += "  entries:\n";
  for (const ZipEntrySpec& e : p.entries) text += "    " + Printable(e.name) + "\n";
  text += "  check said:\n";
  for (const pocketsfx::Finding& f : o.findings) {
    text += "    " + Printable(pocketsfx::FormatFinding(f)) + "\n";
  }
  text += "  the dry run said: status " + std::to_string(o.dryRunStatus) + "\n";
  for (const std::string& line : Lines(o.transcript)) {
    if (line.rfind("messagebox", 0) == 0 || line.rfind("exit code", 0) == 0 ||
        line.rfind("process", 0) == 0) {
      text += "    " + line + "\n";
    }
  }
  for (const std::string& l : o.lost) text += "    lost: " + l + "\n";
  for (const std::string& l : o.warnedLost) text += "    lost (warned): " + l + "\n";
  return text;
}

std::string Stub() {
  std::string stub = BuiltStub();
  return stub.empty() ? PlainPeImage() : stub;
}

// The package's archive, its end record's fields changed as the package says.
Bytes PackageZip(const Package& p) {
  Bytes zip = BuildZip(p.entries);
  if (zip.size() < 22) return zip;
  uint8_t* end = &zip[zip.size() - 22];  // the writer adds no comment
  auto add = [&](size_t at, int delta) {
    int value = (end[at] | (end[at + 1] << 8)) + delta;
    end[at] = (uint8_t)value;
    end[at + 1] = (uint8_t)(value >> 8);
  };
  add(4, p.endDisk);
  add(6, p.endDisk);
  add(8, p.endOnDisk);
  add(10, p.endTotal);
  return zip;
}

std::string WriteInstaller(const TempDir& dir, const std::string& name, const Bytes& stub,
                           const Bytes& zip) {
  Bytes file = stub;
  file.insert(file.end(), zip.begin(), zip.end());
  std::string path = dir.Join(name);
  EXPECT_TRUE(WriteFile(path, file));
  return path;
}

TEST(Differential, CheckPredictsTheDevice) {
  std::string stubPath = Stub();
  ASSERT_FALSE(stubPath.empty()) << "no stub (POCKETSFX_STUB_EXE) and no Wine PE32 image";
  Bytes stub = ReadFileOrDie(stubPath);
  // The device build's installers: the desktop stub's copy with its machine set to ARM or Thumb
  // (the dry run runs the stub's code in-process; the file only carries the package).
  const std::map<uint16_t, Bytes> stubs = {
      {0x014C, stub}, {0x01C0, WithMachine(stub, 0x01C0)}, {0x01C2, WithMachine(stub, 0x01C2)}};
  const long packages = EnvNumber("POCKETSFX_DIFFERENTIAL_PACKAGES", kDefaultPackages);
  const unsigned seed = (unsigned)EnvNumber("POCKETSFX_DIFFERENTIAL_SEED", kDefaultSeed);
  const char* keep = getenv("POCKETSFX_DIFFERENTIAL_KEEP");  // a folder for the disagreements
  TempDir dir;
  long twists = 0, agreements = 0, clean = 0, policyOnly = 0, refused = 0;
  std::map<std::string, int> rulesSeen;
  for (long i = 0; i < packages; ++i) {
    Generator generator(seed * 2654435761u + (uint32_t)i);
    Package p = generator.Make();
    twists += (long)p.twists.size();
    std::string installer = WriteInstaller(dir, "Setup.exe", stubs.at(p.processor), PackageZip(p));
    std::string root = dir.Join("device");
    Outcome o;
    try {
      o = Compare(installer, p, root);
    } catch (const std::exception& e) {
      device::Close();
      ADD_FAILURE() << "package " << i << " of seed " << seed << ": " << e.what() << "\n"
                    << Report(p, o, "an exception");
      RemoveTree(root);
      continue;
    }
    RemoveTree(root);
    std::string verdict = Disagreement(o);
    for (const pocketsfx::Finding& f : o.findings) ++rulesSeen[f.rule];
    if (o.errors == 0) ++clean;
    else if (o.policyOnly) ++policyOnly;
    else ++refused;
    if (verdict.empty()) {
      ++agreements;
    } else {
      if (keep != nullptr && keep[0] != 0) {
        WriteFile(std::string(keep) + "/package-" + std::to_string(seed) + "-" +
                      std::to_string(i) + ".exe",
                  ReadFileOrDie(installer));
      }
      ADD_FAILURE() << "package " << i << " of seed " << seed << ": " << Report(p, o, verdict);
    }
  }
  std::string rules;
  for (const auto& r : rulesSeen) rules += " " + r.first + "=" + std::to_string(r.second);
  printf("differential: seed %u, %ld packages, %ld twists, %ld agreements, %ld disagreements; "
         "%ld without error, %ld with policy errors only, %ld refused\nfindings by rule:%s\n",
         seed, packages, twists, agreements, packages - agreements, clean, policyOnly, refused,
         rules.c_str());
}

// The package of each rule the comparison found missing, made by Python's zipfile: check names
// the rule, and the two sides agree.
TEST(Differential, RegressionsAgree) {
  std::string stubPath = Stub();
  ASSERT_FALSE(stubPath.empty()) << "no stub (POCKETSFX_STUB_EXE) and no Wine PE32 image";
  Bytes stub = ReadFileOrDie(stubPath);
  TempDir dir;
  const std::string folder = SourcePath("tests/host/differential/regressions");
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".zip") files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    Package p;
    size_t page = file.find(".cp");
    if (page != std::string::npos) p.codePage = (unsigned)atoi(file.c_str() + page + 3);
    p.twists.push_back("the package " + file);
    // The entries as the comparison reads them back: names and data from the archive itself.
    std::string path = folder + "/" + file;
    std::string installer = WriteInstaller(dir, "Setup.exe", stub, ReadFileOrDie(path));
    ZipArchive* archive = nullptr;
    ASSERT_EQ(ZIP_OpenArchive(path.c_str(), &archive), Ok);
    for (const std::string& name : pocketsfx::EntryNames(archive)) {
      ZipEntrySpec e;
      e.name = name;
      if (name.back() != '/') {
        std::string out = dir.Join("entry");
        ASSERT_EQ(ZIP_ExtractFile(archive, name.c_str(), out.c_str()), Ok) << name;
        e.data = ReadFileOrDie(out);
      }
      p.entries.push_back(e);
    }
    ZIP_CloseArchive(&archive);
    std::string root = dir.Join("device");
    Outcome o = Compare(installer, p, root);
    RemoveTree(root);
    std::string rule = file.substr(0, file.find('.'));
    bool named = false;
    for (const pocketsfx::Finding& f : o.findings) named = named || f.rule == rule;
    EXPECT_TRUE(named) << Report(p, o, "check does not name " + rule);
    std::string verdict = Disagreement(o);
    EXPECT_EQ(verdict, "") << Report(p, o, verdict);
  }
}

}  // namespace
