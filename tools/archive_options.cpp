// The reading commands' archive position: --offset N / --sfx, and the offset they choose.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "installer/locator.h"
#include "platform/platform.h"
#include "tools/commands.h"
#include "tools/rules/package_rules.h"
#include "tools/support/text.h"

namespace pocketsfx {

// Separates the options that place the archive from a command's other arguments, then turns them
// into a byte offset within the file. Parsing comes first and fills ArchiveOptions, which
// ResolveOffset reads together with the file name. An explicit number is used without looking at
// the file; otherwise the offset is 0 or comes from the PE headers. Bad usage throws UsageError,
// while a failed lookup prints an error and returns false.
Args ParseArchiveOptions(const Args& args, ArchiveOptions* out) {
  Args rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--sfx") {
      if (out->sfx || out->offsetGiven) throw UsageError{"--sfx and --offset may be given once, not both"};
      out->sfx = true;
    } else if (a == "--offset" || a.rfind("--offset=", 0) == 0) {
      if (out->sfx || out->offsetGiven) throw UsageError{"--sfx and --offset may be given once, not both"};
      std::string value;
      if (a == "--offset") {
        if (i + 1 >= args.size()) throw UsageError{"--offset needs a number"};
        // Steps over the value so that the loop does not read it as an argument.
        value = args[++i];
      } else {
        value = a.substr(9);
      }
      // strtoll sets errno on overflow but does not clear it on success.
      errno = 0;
      char* end = nullptr;
      // Base 0 accepts prefixes: "0x200" is 512 and "010" is 8.
      long long v = std::strtoll(value.c_str(), &end, 0);
      if (value.empty() || *end != 0 || errno != 0 || v < 0 || v > 0x7FFFFFFF) {
        throw UsageError{"--offset needs a number from 0 to 2147483647, not '" + value + "'"};
      }
      out->offsetGiven = true;
      out->offset = (int32_t)v;
    } else if (a.size() > 1 && a[0] == '-' && a != "--") {
      throw UsageError{"unknown option '" + a + "'"};
    } else if (a == "--") {
      // Everything after "--" is passed on unchanged, even if it begins with a dash.
      rest.insert(rest.end(), args.begin() + (long)i + 1, args.end());
      break;
    } else {
      rest.push_back(a);
    }
  }
  return rest;
}

bool ResolveOffset(const ArchiveOptions& options, const std::string& file, int32_t* offset) {
  if (options.offsetGiven) {
    *offset = options.offset;
    return true;
  }
  if (!options.sfx) {
    FileBytes bytes;
    // A file that cannot be opened also gets offset 0 and true, so success here does not prove it
    // readable.
    if (!bytes.Open(file) || !bytes.StartsWithMz()) {
      *offset = 0;
      return true;
    }
  }
  std::u16string wide = ToWide(file);
  DWORD located = FindArchiveOffset((const WCHAR*)wide.c_str());
  if (located == 0) {
    fprintf(stderr, "error: no archive offset could be read from the PE headers of %s\n",
            file.c_str());
    return false;
  }
  // The result is a signed 32-bit value, so a larger offset would not fit.
  if (located > 0x7FFFFFFFu) {
    fprintf(stderr, "error: the PE headers of %s give an offset beyond 2 GiB (%lu)\n",
            file.c_str(), (unsigned long)located);
    return false;
  }
  *offset = (int32_t)located;
  return true;
}

}  // namespace pocketsfx
