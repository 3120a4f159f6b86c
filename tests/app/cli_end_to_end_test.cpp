// The command line of the built converter: usage, version, exit codes and the
// exact texts it prints.
#include <gtest/gtest.h>

#include <regex>

#include "cli_run.h"

namespace {

using namespace cli_test;

// The exact first line of the help text. The tests append one " [file(s)/folder(s)]" for each
// argument other than --help, up to two. With three or more, one copy followed by "..." is
// appended.
const char kUsageLine[] =
    "Usage: vandrel [--help] [-v|--version] [--verbosity=<n>] [--non-interactive] "
    "[-d|--delete-converted] [-X|--no-append-root] [-b|--buffer=<n>] [-p|--password-file=<file>] "
    "[-f|--trace-format={version1,version2}] [-O|--output-directory=<file>] "
    "[-i|--input-files=<file(s)/folder(s)>] file(s)/folder(s)";

// The glossary follows the usage line after one blank line. Standard output is compared whole, so
// every space of the column alignment must match.
const char kGlossary[] =
    "  --help                                   display this help and exit\n"
    "  -v, --version                            display tool version and exit\n"
    "  --verbosity=<n>                          verbosity level (0 to 4, 0=disable, 4=verbose, "
    "default=2)\n"
    "  --non-interactive                        does not print any progress output\n"
    "  -d, --delete-converted                   deletes files after conversion if specified\n"
    "  -X, --no-append-root                     do not add \"_out\" when converting folders\n"
    "  -b, --buffer=<n>                         buffer size in bytes. 0 disables and -1 takes "
    "entire file\n"
    "  -p, --password-file=<file>               path to decryption passwords file "
    "(default=passwords.json)\n"
    "  -f, --trace-format={version1,version2}   which trace version to output, defaults to 2.1\n"
    "  -O, --output-directory=<file>            path to output files\n"
    "  -i, --input-files=<file(s)/folder(s)>    paths to input files/folders (must have common "
    "root)\n";

// Every case exits with code 129, writes the whole help to standard output and writes nothing to
// standard error, even with no arguments at all.
TEST(CliEndToEnd, UsageGrowsWithThePositionalArguments) {
  fs::path dir = scratch_dir("usage");
  const std::string more = " [file(s)/folder(s)]";
  struct Case {
    std::vector<std::string> args;
    std::string tail;
  };
  // For example, {"a", "--help", "b"} has two arguments besides --help, so the tail is two copies
  // of `more`. The last case shows that an unknown option and -v each count as an argument there.
  const Case cases[] = {
      {{}, ""},
      {{"--help"}, ""},
      {{"--help", "a"}, more},
      {{"a", "--help", "b"}, more + more},
      {{"--help", "a", "b", "c"}, more + "..."},
      {{"--help", "--bogus", "-v"}, more + more},  // help wins over errors and version
  };
  for (const Case& c : cases) {
    RunResult r = run_vandrel(c.args, dir);
    EXPECT_EQ(r.code, 129) << c.args.size();
    EXPECT_EQ(r.out, std::string(kUsageLine) + c.tail + "\n\n" + kGlossary) << c.args.size();
    EXPECT_EQ(r.err, "");
  }
}

// Version wins over an unknown option and over a positional argument before it, and exits 0. The
// SHA line may be empty, which is why it uses * where the others use +.
TEST(CliEndToEnd, VersionPrintsThreeLines) {
  fs::path dir = scratch_dir("version");
  for (auto args : {std::vector<std::string>{"-v"}, {"--version", "--bogus"}, {"x", "-v"}}) {
    RunResult r = run_vandrel(args, dir);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(std::regex_match(
        r.out, std::regex("Version: [^\n]+\nBuild date: [^\n]+\nGIT SHA: [^\n]*\n")))
        << r.out;
    EXPECT_EQ(r.err, "");
  }
}

// Code 131 means a value that is not a number or is out of range, and 130 means an option with no
// value, including an empty one after "=". Code 134 means an unknown, repeated or overflowing
// option or a bad choice. Only 134 prints anything, one line per fault, and it goes to standard
// output.
TEST(CliEndToEnd, ParseErrorsGiveTheirExitCodes) {
  fs::path dir = scratch_dir("errors");
  fs::create_directories(dir / "in");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
  };
  // "-b abc" is rejected as not a number (131), while "3GB" parses but overflows (134).
  const Case cases[] = {
      {{"--verbosity=9", "in"}, 131, ""},
      {{"--verbosity=-1", "in"}, 131, ""},
      {{"-b", "abc", "in"}, 131, ""},
      {{"in", "-b"}, 130, ""},
      {{"--buffer=", "in"}, 130, ""},
      {{"in", "--trace-format"}, 130, ""},
      {{"--bogus", "in"}, 134, "vandrel: invalid option \"--bogus\"\n"},
      {{"--help=1", "in"}, 134, "vandrel: invalid option \"--help=1\"\n"},
      {{"-q", "in"}, 134, "vandrel: invalid option \"-q\"\n"},
      {{"-b", "1", "-b", "2", "in"}, 134, "vandrel: excess option -b|--buffer=2\n"},
      {{"-b", "3GB", "in"},
       134,
       "vandrel: integer overflow at option -b|--buffer=<n> (3GB is too large)\n"},
      {{"-f", "version3", "in"},
       134,
       "vandrel: invalid value \"version3\" to option -f|--trace-format={version1,version2}\n"},
      {{"-q", "-w", "in"}, 134, "vandrel: invalid option \"-q\"\nvandrel: invalid option \"-w\"\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run_vandrel(c.args, dir);
    EXPECT_EQ(r.code, c.code) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, "") << c.args[0];
  }
}

// Choice values match regardless of case ("VERSION1"), verbosity 5 is accepted, and buffer sizes
// take suffixes ("2KB") and hexadecimal values attached to the short flag ("-b0x10"). Only the
// exit code and the empty standard output are checked.
TEST(CliEndToEnd, AcceptedOptionsRunTheConversion) {
  fs::path dir = scratch_dir("accepted");
  fs::create_directories(dir / "empty");
  // An empty folder converts to nothing, successfully.
  for (auto args : {std::vector<std::string>{"empty"},
                    {"-f", "VERSION1", "empty"},
                    {"--trace-format=version2", "empty"},
                    {"--verbosity=5", "--non-interactive", "-i", "empty"},
                    {"-d", "-X", "--buffer=2KB", "empty"},
                    {"-b0x10", "empty"}}) {
    RunResult r = run_vandrel(args, dir);
    EXPECT_EQ(r.code, 0) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
  }
}

// Inputs under different roots, or the filesystem root itself, exit 132. Bad output, password or
// stat paths exit 129. Paths in the messages are absolute, built from the canonical scratch
// folder, because relative arguments are resolved against it.
TEST(CliEndToEnd, RootAndPasswordFailures) {
  fs::path dir = scratch_dir("roots");
  // x.mf4 is a regular file, so any path through it fails to stat with "Not a directory".
  write_file(dir / "a" / "x.mf4", "x");
  write_file(dir / "b" / "y.mf4", "y");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string line;
  };
  const Case cases[] = {
      {{"a/x.mf4", "b/y.mf4"}, 132, "No common root detected for all inputs"},
      {{"/"}, 132, "Could not find root for /"},
      {{"-O", "missing_out", "a/x.mf4"},
       129,
       "Invalid output path: " + (dir / "missing_out").string()},
      {{"-p", "nowhere.json", "a/x.mf4"},
       129,
       "Failed to open password file at " + (dir / "nowhere.json").string()},
      // A path that cannot be looked up has no type to query: the line says which, and why.
      {{"a/x.mf4/z.mf4"},
       129,
       "Could not stat path " + (dir / "a/x.mf4/z.mf4").string() + ": Not a directory"},
      {{"-O", "a/x.mf4/out", "a/x.mf4"},
       129,
       "Could not stat path " + (dir / "a/x.mf4/out").string() + ": Not a directory"},
  };
  for (const Case& c : cases) {
    RunResult r = run_vandrel(c.args, dir);
    EXPECT_EQ(r.code, c.code) << c.args[0];
    EXPECT_EQ(r.out, "");
    // Log lines carry a prefix before the message, so only the end of each line is matched.
    EXPECT_TRUE(has_line_ending(r.err, c.line)) << r.err;
  }
}

// run_vandrel clears POSIXLY_CORRECT in the child, so by default options after an input are still
// parsed and "-v" prints the version.
TEST(CliEndToEnd, PosixlyCorrectStopsAtTheFirstInput) {
  fs::path dir = scratch_dir("posixly");
  fs::create_directories(dir / "empty");
  RunResult permuted = run_vandrel({"empty", "-v"}, dir);
  EXPECT_EQ(permuted.code, 0);
  EXPECT_EQ(permuted.out.rfind("Version: ", 0), 0u);

  // "-v" is now an input path that does not exist.
  RunResult posix = run_vandrel({"--verbosity=3", "empty", "-v"}, dir, {"POSIXLY_CORRECT=1"});
  EXPECT_EQ(posix.code, 1);
  EXPECT_EQ(posix.out, "");
  EXPECT_TRUE(has_line_ending(posix.err, "Could not find input file/folder -v")) << posix.err;
}

// A missing input exits 1 at every level. Warnings appear from verbosity 3 and information lines
// from 4, and 5 behaves like 4.
TEST(CliEndToEnd, VerbosityFiltersLogLines) {
  fs::path dir = scratch_dir("verbosity");
  struct Case {
    std::string verbosity;
    bool warnings;  // the missing-input line has level W
    bool infos;     // the password count has level I
  };
  const Case cases[] = {{"", false, false},
                        {"--verbosity=0", false, false},
                        {"--verbosity=1", false, false},
                        {"--verbosity=2", false, false},
                        {"--verbosity=3", true, false},
                        {"--verbosity=4", true, true},
                        {"--verbosity=5", true, true}};
  for (const Case& c : cases) {
    std::vector<std::string> args = {"gone.mf4"};
    // An empty verbosity string runs with the default, which behaves like 2.
    if (!c.verbosity.empty()) args.insert(args.begin(), c.verbosity);
    RunResult r = run_vandrel(args, dir);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(has_line_ending(r.err, "Could not find input file/folder gone.mf4"), c.warnings)
        << c.verbosity << ": " << r.err;
    EXPECT_EQ(has_line_ending(r.err, "0 password(s) loaded"), c.infos)
        << c.verbosity << ": " << r.err;
  }
}

}  // namespace
