// What packaging/ holds beside the build: the manual page and the bash completion, held against
// the usage text of the built tool (`pocketsfx --help`), so that a command or an option added to
// the tool and forgotten in either one fails here; the page rendered by groff and man without a
// warning; the completion run in bash as bash-completion runs it; and the version that the page
// and the changelog name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

const char kManPage[] = "packaging/pocketsfx.1";
const char kCompletion[] = "packaging/pocketsfx.bash";
const char kBashCompletionLibrary[] = "/usr/share/bash-completion/bash_completion";

// One command of the usage text: its name and every option that it takes, from its own line
// ("template [-o FILE] NAME") and from the option groups that line names ("pack [PACK] ...").
struct UsageCommand {
  std::string name;
  std::set<std::string> options;
};

struct Usage {
  std::vector<UsageCommand> commands;
  std::set<std::string> topLevel;  // --version, and --help / -h
  std::set<std::string> AllOptions() const {
    std::set<std::string> all = topLevel;
    for (const UsageCommand& c : commands) all.insert(c.options.begin(), c.options.end());
    return all;
  }
};

// Option words ("--cancel-after", "-o") in a piece of text.
std::set<std::string> OptionWords(const std::string& text) {
  static const std::regex option("(^|[\\s|\\[(,])(--?[a-z][a-z0-9-]*)");
  std::set<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) {
    found.insert((*it)[2]);
  }
  return found;
}

// The first column of a usage line: what stands before the gap (two spaces or more) that
// separates it from its description, without the leading indent.
std::string FirstColumn(const std::string& line) {
  size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos) return "";
  size_t gap = line.find("  ", start);
  return line.substr(start, gap == std::string::npos ? std::string::npos : gap - start);
}

// Reads the usage text: the "commands:" list ("  NAME SYNOPSIS   description", a description
// going on in lines indented further), then the option groups, each a paragraph whose first
// line begins with the group's name ("PACK:", "POS, where ...") and whose lines list options
// in their first column.
Usage ParseUsage(const std::string& text) {
  std::vector<std::string> lines = Lines(text);
  std::map<std::string, std::set<std::string>> groups;
  std::map<std::string, std::vector<std::string>> groupsOf;
  Usage usage;
  static const std::regex groupHeading("^([A-Z]+)(?:[,:]| [(]).*");
  static const std::regex groupUse("\\[([A-Z]+)\\]");
  std::string section;
  for (const std::string& line : lines) {
    std::smatch m;
    if (line.empty()) {
      section.clear();
    } else if (line == "commands:") {
      section = "commands:";
    } else if (std::regex_match(line, m, groupHeading)) {
      section = m[1];
      groups[section];
    } else if (section == "commands:" && line.compare(0, 2, "  ") == 0 && line[2] != ' ') {
      std::string synopsis = FirstColumn(line);
      std::string name = synopsis.substr(0, synopsis.find(' '));
      if (name[0] == '-') {
        usage.topLevel.insert(name);
        continue;
      }
      UsageCommand command{name, OptionWords(synopsis)};
      for (std::sregex_iterator it(synopsis.begin(), synopsis.end(), groupUse), end; it != end;
           ++it) {
        groupsOf[name].push_back((*it)[1]);
      }
      usage.commands.push_back(command);
    } else if (!section.empty() && section != "commands:" && line.compare(0, 3, "  -") == 0) {
      // An option line; a description going on below it is indented further.
      std::set<std::string> words = OptionWords(FirstColumn(line));
      groups[section].insert(words.begin(), words.end());
    }
  }
  for (UsageCommand& command : usage.commands) {
    for (const std::string& group : groupsOf[command.name]) {
      EXPECT_TRUE(groups.count(group)) << command.name << " names the group " << group
                                       << ", which the usage text does not list";
      command.options.insert(groups[group].begin(), groups[group].end());
    }
  }
  if (text.find("--help") != std::string::npos) usage.topLevel.insert("--help");
  if (text.find(", -h)") != std::string::npos) usage.topLevel.insert("-h");
  return usage;
}

Usage ToolUsage() {
  std::string out;
  EXPECT_EQ(testsupport::Run(ShellQuote(ToolPath()) + " --help", &out), 0) << out;
  return ParseUsage(out);
}

std::string ProjectVersion() {
  std::string text = ToString(ReadFileOrDie(SourcePath("CMakeLists.txt")));
  std::smatch m;
  EXPECT_TRUE(std::regex_search(text, m, std::regex("project\\(pocketsfx VERSION ([0-9.]+)")));
  return m[1];
}

// The manual page's source with the escapes that its text uses undone ("\-" is "-", font
// changes vanish), one line per element.
std::vector<std::string> ManPageLines() {
  std::string text = ToString(ReadFileOrDie(SourcePath(kManPage)));
  text = std::regex_replace(text, std::regex("\\\\f[BIRP]"), "");
  text = std::regex_replace(text, std::regex("\\\\-"), "-");
  return Lines(text);
}

// The parser itself, on a usage text of the same shape: a group named on a command line lends
// its options to that command only; options on a command's own line and in a group's
// description column are the command's too.
TEST(Usage, ReadsCommandsTheirOwnOptionsAndTheirGroups) {
  const std::string text =
      "usage: tool COMMAND\n"
      "\n"
      "commands:\n"
      "  make [MAKE] -o OUT DIR    make OUT\n"
      "                            (also --dry here)\n"
      "  show [-v] FILE            show FILE\n"
      "  help                      print this text (also --help, -h)\n"
      "  --version                 print the version\n"
      "\n"
      "MAKE:\n"
      "  --level N | --store       how to pack; --fast and --store agree\n"
      "  --no-folder a|b\n"
      "  NAME_OF_VARIABLE          not an option\n"
      "\n"
      "exit status: 0 success; --quiet is not listed\n";
  Usage usage = ParseUsage(text);
  ASSERT_EQ(usage.commands.size(), 3u);
  EXPECT_EQ(usage.commands[0].name, "make");
  EXPECT_EQ(usage.commands[0].options,
            (std::set<std::string>{"-o", "--level", "--store", "--no-folder"}));
  EXPECT_EQ(usage.commands[1].name, "show");
  EXPECT_EQ(usage.commands[1].options, std::set<std::string>{"-v"});
  EXPECT_EQ(usage.commands[2].name, "help");
  EXPECT_TRUE(usage.commands[2].options.empty());
  EXPECT_EQ(usage.topLevel, (std::set<std::string>{"--version", "--help", "-h"}));
}

// The real usage text reads as expected: a parser that found nothing would pass every check
// below.
TEST(Usage, ToolUsageNamesItsCommandsAndOptions) {
  Usage usage = ToolUsage();
  std::vector<std::string> names;
  for (const UsageCommand& c : usage.commands) names.push_back(c.name);
  for (const char* name : {"pack", "check", "template", "list", "extract", "dry-run", "preview"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  std::set<std::string> all = usage.AllOptions();
  for (const char* option : {"-o", "--setup", "--codepage", "--offset", "--no-folder",
                             "--cancel-after", "--timeout", "--version", "--help"}) {
    EXPECT_TRUE(all.count(option)) << option;
  }
}

// Every command has its own subsection (".SS pocketsfx NAME ..."), every option a tagged
// paragraph (".TP" then a line that begins with the option).
TEST(ManPage, DescribesEveryCommandAndOptionOfTheUsage) {
  std::set<std::string> commands, tags;
  std::vector<std::string> lines = ManPageLines();
  static const std::regex subsection("^\\.SS \"?pocketsfx ([a-z-]+).*");
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    if (std::regex_match(lines[i], m, subsection)) commands.insert(m[1]);
    if (lines[i] == ".TP" && i + 1 < lines.size()) {
      // ".BR -o , --output OUT" or ".BI --name SHORT": the options are the tag's words.
      std::set<std::string> words = OptionWords(lines[i + 1].substr(lines[i + 1].find(' ') + 1));
      tags.insert(words.begin(), words.end());
    }
  }
  Usage usage = ToolUsage();
  for (const UsageCommand& c : usage.commands) {
    EXPECT_TRUE(commands.count(c.name)) << "the manual page has no section for " << c.name;
    for (const std::string& option : c.options) {
      EXPECT_TRUE(tags.count(option))
          << "the manual page does not describe " << c.name << "'s option " << option;
    }
  }
  for (const std::string& option : usage.topLevel) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    EXPECT_TRUE(OptionWords(all).count(option)) << "the manual page never names " << option;
  }
}

TEST(ManPage, RendersWithoutWarnings) {
  std::string page = ShellQuote(SourcePath(kManPage));
  struct Renderer {
    const char* program;
    std::string command;
  } renderers[] = {
      {"groff", "groff -man -ww -z " + page},
      {"man", "MANWIDTH=80 man -l --warnings " + page + " > /dev/null"},
  };
  for (const Renderer& r : renderers) {
    if (!HaveProgram(r.program)) {
      ADD_FAILURE() << r.program << " is not installed (scripts/install-deps.sh)";
      continue;
    }
    std::string out;
    EXPECT_EQ(testsupport::Run(r.command + " 2>&1", &out), 0) << r.command << "\n" << out;
    EXPECT_EQ(out, "") << r.command;
  }
}

TEST(ManPageAndChangelog, NameTheProjectVersion) {
  std::string version = ProjectVersion();
  ASSERT_FALSE(version.empty());
  std::vector<std::string> lines = ManPageLines();
  std::string th;
  for (const std::string& line : lines) {
    if (line.compare(0, 4, ".TH ") == 0) th = line;
  }
  EXPECT_NE(th.find("\"pocketsfx " + version + "\""), std::string::npos) << th;

  if (!HaveProgram("dpkg-parsechangelog")) GTEST_SKIP() << "dpkg-parsechangelog is not installed";
  std::string out;
  ASSERT_EQ(testsupport::Run("dpkg-parsechangelog -l " + ShellQuote(SourcePath("packaging/changelog")) +
                    " -S Version 2>&1",
                &out),
            0)
      << out;
  EXPECT_EQ(out, version + "\n");
}

class Completion : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveProgram("bash") || !FileExists(kBashCompletionLibrary)) {
      GTEST_SKIP() << "bash and bash-completion are needed";
    }
    ASSERT_TRUE(WriteFile(dir_.Join("notes.txt"), std::string("n")));
    ASSERT_TRUE(WriteFile(dir_.Join("setup file.ini"), std::string("s")));
    ASSERT_EQ(testsupport::Run("mkdir " + ShellQuote(dir_.Join("appdir"))), 0);
  }

  // What bash offers for the command line `line` with the cursor at its end, run in the test's
  // folder as bash-completion runs the completion: the library loaded, then packaging/'s file,
  // then its function for the words of the line. HOME is the test's folder and the XDG folders
  // are unset: the library would otherwise run the caller's ~/.bash_completion and look for
  // completions below the caller's home.
  std::set<std::string> Complete(const std::string& line) {
    const std::string script =
        "source " + std::string(kBashCompletionLibrary) + " && source \"$1\" || exit 9\n"
        "COMP_LINE=$2; COMP_POINT=${#2}\n"
        "read -ra COMP_WORDS <<< \"$2\"\n"
        "[[ $2 == *' ' ]] && COMP_WORDS+=('')\n"
        "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
        "_pocketsfx\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    std::string out;
    int status = testsupport::Run("cd " + ShellQuote(dir_.Path()) + " && " +
                                      BashWithOwnHome(dir_.Path()) + " -c " + ShellQuote(script) +
                         " bash " + ShellQuote(SourcePath(kCompletion)) + " " + ShellQuote(line) +
                         " 2>&1",
                     &out);
    EXPECT_EQ(status, 0) << line << "\n" << out;
    std::set<std::string> offered;
    for (const std::string& word : Lines(out)) {
      if (!word.empty()) offered.insert(word);
    }
    return offered;
  }

  TempDir dir_;
};

// Every command at the first word; for each command, every option that the usage text gives it
// once a word begins with "-".
TEST_F(Completion, OffersEveryCommandAndItsOptions) {
  Usage usage = ToolUsage();
  ASSERT_FALSE(usage.commands.empty());
  std::set<std::string> first = Complete("pocketsfx ");
  for (const UsageCommand& c : usage.commands) {
    EXPECT_TRUE(first.count(c.name)) << "no completion for the command " << c.name;
    if (c.name == "help") continue;
    std::set<std::string> options = Complete("pocketsfx " + c.name + " -");
    for (const std::string& option : c.options) {
      EXPECT_TRUE(options.count(option)) << "no completion for " << c.name << " " << option;
    }
  }
  for (const std::string& option : usage.topLevel) {
    if (option != "-h") {
      EXPECT_TRUE(first.count(option)) << option;
    }
  }
}

TEST_F(Completion, CompletesWordsFilesAndFolders) {
  using Set = std::set<std::string>;
  struct Case {
    std::string line;
    Set offered;
  } cases[] = {
      {"pocketsfx ch", {"check"}},
      {"pocketsfx dry", {"dry-run"}},
      {"pocketsfx check --c", {"--codepage", "--card"}},
      {"pocketsfx preview --no", {"--no-sandbox"}},
      // A file where a file is expected (folders too, to reach files inside them).
      {"pocketsfx check ", {"appdir", "notes.txt", "setup file.ini"}},
      {"pocketsfx pack --setup se", {"setup file.ini"}},
      {"pocketsfx dry-run --transcript no", {"notes.txt"}},
      {"pocketsfx extract --sfx ", {"appdir", "notes.txt", "setup file.ini"}},
      // A folder where a folder is expected.
      {"pocketsfx pack -o Setup.exe ", {"appdir"}},
      {"pocketsfx dry-run --device ", {"appdir"}},
      {"pocketsfx preview --prefix ", {"appdir"}},
      // Fixed values, and nothing for a value of the user's own.
      {"pocketsfx dry-run --no-folder ", {"program-files", "programs"}},
      {"pocketsfx pack --level ", {"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
      {"pocketsfx check --codepage 125",
       {"1250", "1251", "1252", "1253", "1254", "1255", "1256", "1257", "1258"}},
      {"pocketsfx dry-run --select ", {}},
      {"pocketsfx template ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Complete(c.line), c.offered) << c.line;
}

// The caller's home stays out of the completion's run: a ~/.bash_completion there, which
// bash-completion's library runs when it loads, is not run.
TEST_F(Completion, LeavesTheCallersHomeAlone) {
  TempDir callersHome;
  const std::string marker = callersHome.Join("ran");
  ASSERT_TRUE(WriteFile(callersHome.Join(".bash_completion"),
                        "echo ran > " + ShellQuote(marker) + "\n"));
  const char* saved = getenv("HOME");
  const std::string savedHome = saved != nullptr ? saved : "";
  ASSERT_EQ(setenv("HOME", callersHome.Path().c_str(), 1), 0);
  std::set<std::string> offered = Complete("pocketsfx ch");
  if (saved != nullptr) setenv("HOME", savedHome.c_str(), 1);
  else unsetenv("HOME");
  EXPECT_EQ(offered, std::set<std::string>{"check"});
  EXPECT_FALSE(FileExists(marker)) << "the completion's run read the caller's ~/.bash_completion";
}

}  // namespace
