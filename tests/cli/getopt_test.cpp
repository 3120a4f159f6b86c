/*
 * Exercises a getopt-style scanner through its global state. Each test resets optind to 0, sets
 * opterr, then calls getopt, getopt_long or getopt_long_only repeatedly and records the result,
 * optarg and optopt of every call. Args keeps the words alive and exposes a writable char* vector,
 * so the scanner's reordering of argv can be checked afterwards through now(). scan_all drives
 * that loop until -1. The fixture clears POSIXLY_CORRECT around every test because that variable
 * makes the scanner stop at the first non-option.
 */
#include "cli/getopt.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// A mutable argument vector as the scanner sees it.
struct Args {
  std::vector<std::string> store;
  std::vector<char *> argv;
  explicit Args(std::vector<std::string> words) : store(std::move(words)) {
    // &s[0] points into each stored string's buffer; store is filled before this loop and never
    // resized, so the pointers stay valid while the Args object lives.
    for (auto &s : store) argv.push_back(&s[0]);
    // A trailing null keeps argv[argc] null, as in a C argument vector.
    argv.push_back(nullptr);
  }
  int argc() const { return (int)store.size(); }
  std::vector<std::string> now() const {
    std::vector<std::string> out;
    // Reads through argv rather than store, so the order shows whatever permutation the scanner
    // applied to the pointers.
    for (int i = 0; i < argc(); ++i) out.push_back(argv[i]);
    return out;
  }
};

// One call's outcome: result, optarg and optopt after it.
struct Step {
  int result;
  std::string arg;
  // Set only for '?' and ':' results and 0 otherwise (see scan_all), so expected steps carry 0 in
  // every other case.
  int opt;
  bool operator==(const Step &o) const {
    return result == o.result && arg == o.arg && opt == o.opt;
  }
};

// Lets gtest print Step values when an EXPECT_EQ on step vectors fails.
std::ostream &operator<<(std::ostream &os, const Step &s) {
  return os << "{" << s.result << ", \"" << s.arg << "\", " << s.opt << "}";
}

// 'buffer' is a prefix of 'buffer-size' and the two have different values, so '--buf' is ambiguous
// while '--buffer-s' picks the second entry; the all-null entry ends the table.
const option long_options[] = {
    {"buffer", required_argument, nullptr, 'b'},
    {"buffer-size", required_argument, nullptr, 'B'},
    {"help", no_argument, nullptr, 'h'},
    {"level", optional_argument, nullptr, 'l'},
    {nullptr, 0, nullptr, 0},
};

std::vector<Step> scan_all(Args &a, const char *optstring, const option *longopts = long_options,
                           bool long_only = false) {
  std::vector<Step> steps;
  // optind 0 restarts scanning from scratch, since every sequence reuses the globals left by the
  // previous one; opterr 0 keeps messages off stderr.
  optind = 0;
  opterr = 0;
  // The guard caps the loop at 50 calls, so a scanner that never returns -1 gives a failing step
  // list instead of hanging.
  for (int guard = 0; guard < 50; ++guard) {
    int r = long_only ? getopt_long_only(a.argc(), a.argv.data(), optstring, longopts, nullptr)
                      : getopt_long(a.argc(), a.argv.data(), optstring, longopts, nullptr);
    // A null optarg is recorded as an empty string, and optopt is kept only for the two error
    // results.
    steps.push_back({r, optarg ? optarg : "", r == '?' || r == ':' ? optopt : 0});
    if (r == -1) break;
  }
  return steps;
}

class GetoptTest : public ::testing::Test {
 protected:
  // Clearing the variable before and after each test keeps the one test that sets it from leaking
  // into the others.
  void SetUp() override { unsetenv("POSIXLY_CORRECT"); }
  void TearDown() override { unsetenv("POSIXLY_CORRECT"); }
};

TEST_F(GetoptTest, ShortOptionForms) {
  struct Case {
    std::vector<std::string> argv;
    const char *optstring;
    std::vector<Step> steps;
    int final_optind;
  };
  // A leading ':' turns a missing required value into ':' instead of '?'. 'o::' takes a value only
  // when it is attached, so in '-o v' the v stays an operand. A lone '-' is an operand and '--'
  // ends scanning. A leading '-' returns each operand as result 1 with the word in optarg, and a
  // leading '+' stops at the first operand.
  const Case cases[] = {
      {{"p", "-bvalue"}, "b:", {{'b', "value", 0}, {-1, "", 0}}, 2},
      {{"p", "-b", "value"}, "b:", {{'b', "value", 0}, {-1, "", 0}}, 3},
      {{"p", "-b"}, ":b:", {{':', "", 'b'}, {-1, "", 0}}, 2},
      {{"p", "-b"}, "b:", {{'?', "", 'b'}, {-1, "", 0}}, 2},
      {{"p", "-xyz", "-y"},
       "xyz",
       {{'x', "", 0}, {'y', "", 0}, {'z', "", 0}, {'y', "", 0}, {-1, "", 0}},
       3},
      {{"p", "-xq"}, "x", {{'x', "", 0}, {'?', "", 'q'}, {-1, "", 0}}, 2},
      {{"p", "-o", "v"}, "o::", {{'o', "", 0}, {-1, "", 0}}, 2},
      {{"p", "-ov"}, "o::", {{'o', "v", 0}, {-1, "", 0}}, 2},
      {{"p", "-", "-x"}, "x", {{'x', "", 0}, {-1, "", 0}}, 2},
      {{"p", "-x", "--", "-y"}, "xy", {{'x', "", 0}, {-1, "", 0}}, 3},
      {{"p", "a", "-x"}, "-x", {{1, "a", 0}, {'x', "", 0}, {-1, "", 0}}, 3},
      {{"p", "a", "-x"}, "+x", {{-1, "", 0}}, 1},
  };
  for (const Case &c : cases) {
    Args a(c.argv);
    // longopts is null here because only short forms are under test.
    EXPECT_EQ(scan_all(a, c.optstring, nullptr), c.steps) << c.argv[1] << " / " << c.optstring;
    EXPECT_EQ(optind, c.final_optind) << c.argv[1] << " / " << c.optstring;
  }
}

TEST_F(GetoptTest, PermutesNonOptionsBehindOptions) {
  Args a({"prog", "a", "-x", "b"});
  EXPECT_EQ(scan_all(a, "x", nullptr), (std::vector<Step>{{'x', "", 0}, {-1, "", 0}}));
  // 'a' moved behind '-x', so optind 2 names the first operand.
  EXPECT_EQ(a.now(), (std::vector<std::string>{"prog", "-x", "a", "b"}));
  EXPECT_EQ(optind, 2);

  // Values travel with their options; blocks keep their own order.
  Args b({"prog", "in1", "in2", "-b", "5", "in3", "--help", "--", "-x"});
  scan_all(b, "b:");
  EXPECT_EQ(b.now(), (std::vector<std::string>{"prog", "-b", "5", "--help", "--", "in1", "in2",
                                               "in3", "-x"}));
  // After reordering, index 5 is 'in1', the first word after '--'.
  EXPECT_EQ(optind, 5);
}

TEST_F(GetoptTest, PosixlyCorrectStopsAtFirstNonOption) {
  setenv("POSIXLY_CORRECT", "", 1);
  Args a({"prog", "a", "-x", "b"});
  EXPECT_EQ(scan_all(a, "x", nullptr), (std::vector<Step>{{-1, "", 0}}));
  EXPECT_EQ(optind, 1);
  EXPECT_EQ(a.now(), (std::vector<std::string>{"prog", "a", "-x", "b"}));
}

TEST_F(GetoptTest, LongOptions) {
  struct Case {
    std::vector<std::string> argv;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {{"p", "--buffer=5"}, {{'b', "5", 0}, {-1, "", 0}}},
      {{"p", "--buffer", "5"}, {{'b', "5", 0}, {-1, "", 0}}},
      {{"p", "--buffer-s=7"}, {{'B', "7", 0}, {-1, "", 0}}},
      {{"p", "--buf=1"}, {{'?', "", 0}, {-1, "", 0}}},     // ambiguous
      {{"p", "--he"}, {{'h', "", 0}, {-1, "", 0}}},        // unique abbreviation
      {{"p", "--help=1"}, {{'?', "", 'h'}, {-1, "", 0}}},  // value not allowed
      {{"p", "--buffer"}, {{':', "", 'b'}, {-1, "", 0}}},  // value missing
      {{"p", "--nope"}, {{'?', "", 0}, {-1, "", 0}}},
      {{"p", "--level", "3"}, {{'l', "", 0}, {-1, "", 0}}},  // optional value only with '='
      {{"p", "--level=3"}, {{'l', "3", 0}, {-1, "", 0}}},
      {{"p", "-W", "help"}, {{'h', "", 0}, {-1, "", 0}}},
      {{"p", "-Wbuffer=9"}, {{'b', "9", 0}, {-1, "", 0}}},
  };
  for (const Case &c : cases) {
    Args a(c.argv);
    // ':W;' returns ':' for missing values without messages, and 'W;' makes '-W name' and
    // '-Wname=value' act like '--name'.
    EXPECT_EQ(scan_all(a, ":W;"), c.steps) << c.argv[1];
  }
}

TEST_F(GetoptTest, NamesOfOneEntryAreNotAmbiguous) {
  int slot = -1;
  const option same[] = {
      {"buffer", required_argument, &slot, 3},
      {"buffer-size", required_argument, &slot, 3},
      {nullptr, 0, nullptr, 0},
  };
  Args a({"p", "--buf=2"});
  int index = -1;
  optind = 0;
  opterr = 0;
  // Both entries share flag and val, so the prefix is not ambiguous. With a non-null flag the call
  // returns 0, stores val through the flag and reports the first matching index.
  EXPECT_EQ(getopt_long(a.argc(), a.argv.data(), ":", same, &index), 0);
  EXPECT_EQ(slot, 3);
  EXPECT_EQ(index, 0);
  EXPECT_STREQ(optarg, "2");
}

TEST_F(GetoptTest, LongOnlyFallsBackToShortOptions) {
  Args a({"p", "-help", "-x", "-h"});
  // '-help' resolves through the long table, while '-x' has no long name and falls back to the
  // optstring.
  EXPECT_EQ(scan_all(a, "xh", long_options, true),
            (std::vector<Step>{{'h', "", 0}, {'x', "", 0}, {'h', "", 0}, {-1, "", 0}}));
}

TEST_F(GetoptTest, MessagesOnlyWhenAskedFor) {
  Args a({"prog", "-q", "--nope", "--buf=1"});
  optind = 0;
  opterr = 1;
  // Every capture must be closed by GetCapturedStderr before the next one starts.
  testing::internal::CaptureStderr();
  while (getopt_long(a.argc(), a.argv.data(), "x", long_options, nullptr) != -1) {
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(": invalid option -- q\n"), std::string::npos) << err;
  EXPECT_NE(err.find(": unrecognized option `--nope'\n"), std::string::npos) << err;
  EXPECT_NE(err.find(": option `--buf' is ambiguous\n"), std::string::npos) << err;

  Args b({"prog", "-q"});
  optind = 0;
  testing::internal::CaptureStderr();
  // The leading ':' in the optstring silences the message even though opterr is still 1.
  EXPECT_EQ(getopt(b.argc(), b.argv.data(), ":x"), '?');
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // opterr is global and outlives the test, so it is reset for the others.
  opterr = 0;
}

}  // namespace
