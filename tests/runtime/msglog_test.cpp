#include "runtime/msglog.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_lines;

void capture(msglog_message* msg, void*) { g_lines.emplace_back(msg->buf, msg->pos); }

// Routes the default output into g_lines for the duration of a test.
class MsglogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lines.clear();
    msglog_set_output(0xFFFF, nullptr, capture);
  }
  void TearDown() override {
    msglog_set_output(0xFFFF, nullptr, msglog_output_stderr);
    msglog_set_tag_prefix(nullptr);
    msglog_set_mem_width(32);
    msglog_set_output_level(255);
  }
};

const char* const kContext = R"(\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [ \d]{4}\d [ \d]{4}\d )";

TEST_F(MsglogTest, LineLayout) {
  struct Case {
    int level;
    const char* function;
    const char* file;
    const char* tag;
    const char* prefix;
    const char* expected_after_context;
  };
  const Case cases[] = {
      {4, nullptr, nullptr, nullptr, nullptr, "W Could not find input file/folder in\\.mf4"},
      {1, nullptr, nullptr, "", nullptr, "V Could not find input file/folder in\\.mf4"},
      {0, nullptr, nullptr, nullptr, nullptr, "\\? Could not find input file/folder in\\.mf4"},
      {7, nullptr, nullptr, nullptr, nullptr, "\\? Could not find input file/folder in\\.mf4"},
      {5, "Open", "src/sub/file1", "", nullptr,
       "E Open@file1:42 Could not find input file/folder in\\.mf4"},
      {6, nullptr, "src\\sub\\file1", nullptr, nullptr,
       "F @file1:42 Could not find input file/folder in\\.mf4"},
      {3, nullptr, nullptr, "net", nullptr, "I net Could not find input file/folder in\\.mf4"},
      {2, nullptr, nullptr, "net", "app", "D app\\.net Could not find input file/folder in\\.mf4"},
      {2, nullptr, nullptr, nullptr, "app", "D app Could not find input file/folder in\\.mf4"},
      {2, nullptr, nullptr, "net", "", "D net Could not find input file/folder in\\.mf4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected_after_context);
    g_lines.clear();
    msglog_set_tag_prefix(c.prefix);
    if (c.file)
      msglog_write_at(c.function, c.file, 42, c.level, c.tag,
                      "Could not find input file/folder %.*s", 6, "in.mf4 and more");
    else
      msglog_write(c.level, c.tag, "Could not find input file/folder %.*s", 6, "in.mf4 and more");
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_TRUE(
        std::regex_match(g_lines[0], std::regex(std::string(kContext) + c.expected_after_context)))
        << g_lines[0];
  }
}

TEST_F(MsglogTest, ContextIsThirtyThreeCharactersAndShowsThisProcess) {
  msglog_write(3, nullptr, "x");
  ASSERT_EQ(g_lines.size(), 1u);
  ASSERT_EQ(g_lines[0].size(), 34u);
  EXPECT_EQ(std::stol(g_lines[0].substr(19, 5)), (long)getpid());
}

TEST_F(MsglogTest, WritesDoNotFilterButCallSitesCompareWithTheOutputLevel) {
  EXPECT_EQ(msglog_output_level, 255);
  msglog_write(1, nullptr, "always formatted");
  EXPECT_EQ(g_lines.size(), 1u);

  msglog_set_output_level(4);
  g_lines.clear();
  for (int level = 1; level <= 6; ++level)
    if (level >= msglog_output_level) msglog_write(level, nullptr, "%d", level);
  ASSERT_EQ(g_lines.size(), 3u);
  EXPECT_EQ(g_lines[0].substr(31), "W 4");
  EXPECT_EQ(g_lines[2].substr(31), "F 6");
}

TEST_F(MsglogTest, LongMessagesAreCutAtTheLineLimit) {
  std::string long_text(2000, 'x');
  int length = msglog_write(5, nullptr, "%s", long_text.c_str());
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0].size(), 510u);
  EXPECT_EQ(length, 510);
  EXPECT_EQ(g_lines[0].substr(33), std::string(510 - 33, 'x'));

  // A cut never falls inside a UTF-8 character: the character goes whole.
  for (const std::string character : {"\xC3\xBC", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
    g_lines.clear();
    std::string text;
    while (text.size() < 600) text += character;
    length = msglog_write(5, nullptr, "%s", text.c_str());
    ASSERT_EQ(g_lines.size(), 1u);
    const size_t kept = (510 - 33) / character.size() * character.size();
    EXPECT_EQ(g_lines[0].substr(33), text.substr(0, kept));
    EXPECT_EQ(length, (int)(33 + kept));
  }

  // A location that overflows the line is cut as well; nothing is written past the limit.
  g_lines.clear();
  msglog_write_at(long_text.c_str(), "f.cpp", 1, 5, nullptr, "message");
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0].size(), 510u);
}

TEST_F(MsglogTest, DefaultOutputEndsEachLineWithALineFeed) {
  char buf[16] = "abc";
  msglog_message msg = {};
  msg.buf = buf;
  msg.pos = buf + 3;
  msg.end = buf + 14;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int saved = dup(2);
  dup2(fds[1], 2);
  msglog_output_stderr(&msg, nullptr);
  dup2(saved, 2);
  close(saved);
  close(fds[1]);
  char out[16] = {};
  EXPECT_EQ(read(fds[0], out, sizeof out), 4);
  close(fds[0]);
  EXPECT_STREQ(out, "abc\n");
}

TEST_F(MsglogTest, MemoryDumpRows) {
  unsigned char data[40];
  for (unsigned i = 0; i < sizeof data; ++i) data[i] = (unsigned char)('0' + i);
  data[1] = 0x07;
  msglog_dump(3, nullptr, data, sizeof data, "dump of %u bytes", (unsigned)sizeof data);
  ASSERT_EQ(g_lines.size(), 3u);
  EXPECT_EQ(g_lines[0].substr(31), "I dump of 40 bytes");
  std::string row1 = g_lines[1].substr(33);
  std::string row2 = g_lines[2].substr(33);
  EXPECT_EQ(row1.substr(0, 6), "300732");
  EXPECT_EQ(row1.size(), 3u * 32 + 2);
  EXPECT_EQ(row1.substr(66, 4), "0?23");
  EXPECT_EQ(row2, "5051525354555657" + std::string(66 - 16, ' ') + "PQRSTUVW");

  // A dump that cannot fit one full row is skipped after the message line.
  g_lines.clear();
  msglog_set_mem_width(200);
  msglog_dump(3, nullptr, data, sizeof data, "too wide");
  EXPECT_EQ(g_lines.size(), 1u);
}

TEST_F(MsglogTest, OutputMaskSelectsParts) {
  msglog_set_output(MSGLOG_PART_MESSAGE, nullptr, capture);
  msglog_write_at("f", "a/b.cpp", 7, 4, "t", "only %s", "text");
  msglog_set_output(MSGLOG_PART_TAG | MSGLOG_PART_LOCATION | MSGLOG_PART_MESSAGE, nullptr, capture);
  msglog_write_at("f", "a/b.cpp", 7, 4, "t", "text");
  msglog_set_output(MSGLOG_PART_CONTEXT, nullptr, capture);
  msglog_write(4, "t", "text");
  ASSERT_EQ(g_lines.size(), 3u);
  EXPECT_EQ(g_lines[0], "only text");
  EXPECT_EQ(g_lines[1], "t f@b.cpp:7 text");
  EXPECT_EQ(g_lines[2].size(), 33u);
}

// Writes as a call site does: only at the output level or above.
void write_at_level(int level, const char* text) {
  if (level >= msglog_output_level) msglog_write(level, nullptr, "%s", text);
}

std::vector<std::string> after_context(const std::vector<std::string>& lines) {
  std::vector<std::string> rest;
  for (const std::string& line : lines) rest.push_back(line.substr(31));
  return rest;
}

std::vector<std::string> g_other_output;
void capture_other(msglog_message* msg, void*) { g_other_output.emplace_back(msg->text, msg->pos); }

// Lines of a hold wait for its release and keep their order; the release lowers as many of the
// first ones as it is asked to, dump rows included, and drops those it lowers below the output
// level. Lines for another output than the default one do not wait.
TEST_F(MsglogTest, HeldLinesWaitAndTheFirstOfThemMayBeLowered) {
  struct Case {
    int output_level;
    int lowered;
    std::vector<std::string> released;  // after the context
  };
  const Case cases[] = {
      {1, 4, {"W first", "I second", "W third", "W 6162  ab", "E fourth"}},
      {1, 0, {"E first", "I second", "F third", "F 6162  ab", "E fourth"}},
      {5, 3, {"E fourth"}},
  };
  const msglog_format format = {2};
  const msglog_output other = {MSGLOG_PART_MESSAGE, nullptr, capture_other};
  const msglog_route other_route = {&format, &other};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output_level * 100 + c.lowered);
    g_lines.clear();
    g_other_output.clear();
    msglog_set_output_level(c.output_level);
    msglog_set_mem_width(2);
    msglog_hold(0);
    write_at_level(5, "first");
    write_at_level(3, "second");
    if (6 >= msglog_output_level) msglog_dump(6, nullptr, "ab", 2, "third");
    msglog_write_via(&other_route, 5, nullptr, "elsewhere");
    write_at_level(5, "fourth");
    EXPECT_TRUE(g_lines.empty());
    EXPECT_EQ(g_other_output, std::vector<std::string>{"elsewhere"});
    EXPECT_EQ(msglog_held_lines(), c.output_level == 1 ? 5 : 4);
    msglog_release(c.lowered, 4);
    EXPECT_EQ(msglog_held_lines(), 0);
    EXPECT_EQ(after_context(g_lines), c.released);
    // The hold has ended.
    g_lines.clear();
    write_at_level(5, "after");
    EXPECT_EQ(after_context(g_lines), std::vector<std::string>{"E after"});
  }
}

// A hold whose lines' levels are all open (a hold at level 0) and that runs out of room sends out
// every waiting line as written, and goes on holding: nothing is lost, nothing comes out of order,
// at most the room waits at once, and the release lowers the lines that wait.
TEST_F(MsglogTest, HoldBeyondItsRoomWritesEveryLineAsWritten) {
  const std::string text(400, 'x');
  msglog_set_output_level(1);
  msglog_hold(0);
  int written = 0;
  while (g_lines.empty()) msglog_write(5, nullptr, "%d %s", written++, text.c_str());
  // What waited fills most of the room, and no more.
  size_t waited = 0;
  for (int i = 0; i + 1 < written; ++i) waited += g_lines[i].size();
  EXPECT_GT(waited, MSGLOG_HOLD_BYTES * 3 / 4);
  EXPECT_LE(waited, MSGLOG_HOLD_BYTES);
  const int went_out = (int)g_lines.size();
  EXPECT_EQ(went_out, written - 1);
  msglog_write(5, nullptr, "%d %s", written++, text.c_str());
  EXPECT_EQ((int)g_lines.size(), went_out);
  msglog_release(written, 4);
  ASSERT_EQ((int)g_lines.size(), written);
  for (int i = 0; i < written; ++i)
    EXPECT_EQ(g_lines[i].substr(31), (i < went_out ? "E " : "W ") + std::to_string(i) + " " + text);
}

// A hold beyond its room keeps the lines whose level the release may still change, at the hold's
// level or above: the waiting lines below it, whose level is settled, go out in their order to
// make room. A release that lowers what waited, after a later step that succeeded, then lowers
// every line of an open level however many lines waited, and a read done again after the seal
// writes each line once, also those that went out early, before a line of an open level that
// kept waiting.
TEST_F(MsglogTest, HoldBeyondItsRoomKeepsTheLinesWhoseLevelIsOpen) {
  struct Line {
    int level;
    std::string id;
  };
  const auto many = [](const char* prefix, int count) {
    std::vector<Line> lines;
    for (int i = 0; i < count; ++i) lines.push_back({3, prefix + std::to_string(i)});
    return lines;
  };
  const auto joined = [](std::vector<Line> a, const std::vector<Line>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    std::vector<Line> first_read;
    std::vector<Line> second_read;     // after the first read's failure and the seal
    std::vector<std::string> written;  // level letter and id, in any order
  };
  const std::vector<Line> settled = many("a", 200);
  const std::vector<Line> amid = joined(joined(many("a", 100), {{5, "lost"}}), many("b", 100));
  std::vector<std::string> settled_written, amid_written{"E lost", "W failed", "W again"};
  for (const Line& line : settled) settled_written.push_back("I " + line.id);
  settled_written.insert(settled_written.end(), {"W failed", "W again"});
  for (const Line& line : amid)
    if (line.level == 3) amid_written.push_back("I " + line.id);
  const Case cases[] = {
      {"settled lines beyond the room, then the pass's failure", settled, settled, settled_written},
      {"a line of an open level amid settled ones, said again by the second read", amid, amid,
       amid_written},
  };
  const std::string padding(400, 'x');
  const auto write_lines = [&](const std::vector<Line>& lines) {
    msglog_in_read = true;
    for (const Line& line : lines)
      msglog_write(line.level, nullptr, "%s %s", line.id.c_str(), padding.c_str());
    msglog_in_read = false;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_lines.clear();
    msglog_set_output_level(1);
    msglog_hold(5);
    write_lines(c.first_read);
    write_lines({{5, "failed"}});
    // Memory stays bounded: settled lines went out to make room.
    EXPECT_FALSE(g_lines.empty());
    msglog_write(5, nullptr, "again %s", padding.c_str());
    msglog_hold_seal();
    write_lines(c.second_read);
    msglog_hold_tell();
    msglog_release(msglog_held_lines(), 4);
    std::vector<std::string> written;
    for (const std::string& line : after_context(g_lines))
      written.push_back(line.substr(0, line.size() - padding.size() - 1));
    std::vector<std::string> expected = c.written;
    std::sort(written.begin(), written.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(written, expected);
  }
}

// Lines wait from the hold's start, whatever their level, until they are told to go, in their
// order. Sealed, those waiting wait for the release while the later step's lines go out when told,
// unless one of the hold's level shows that the later step failed too: then what waited goes out
// as written, before that line, and the release finds nothing.
TEST_F(MsglogTest, LinesWaitUntilToldAndASealedHoldForTheLaterStep) {
  struct Case {
    int later_level;  // of the line after the seal
    std::vector<std::string> after_seal;
    std::vector<std::string> released;
  };
  const Case cases[] = {
      {4, {"W later"}, {"W first error", "I after it"}},
      {5, {"E first error", "I after it", "E later"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.later_level);
    g_lines.clear();
    msglog_set_output_level(1);
    msglog_hold(5);
    write_at_level(3, "before");
    write_at_level(4, "warning before");
    EXPECT_TRUE(g_lines.empty());
    msglog_hold_tell();
    EXPECT_EQ(after_context(g_lines), (std::vector<std::string>{"I before", "W warning before"}));
    g_lines.clear();
    write_at_level(5, "first error");
    write_at_level(3, "after it");
    EXPECT_TRUE(g_lines.empty());
    msglog_hold_seal();
    write_at_level(c.later_level, "later");
    EXPECT_TRUE(g_lines.empty());
    msglog_hold_tell();
    EXPECT_EQ(after_context(g_lines), c.after_seal);
    g_lines.clear();
    msglog_release(2, 4);
    EXPECT_EQ(after_context(g_lines), c.released);
  }
}

// Lines of a read, written as a reader's calls write them.
void write_read(const std::vector<std::string>& texts) {
  msglog_in_read = true;
  for (const std::string& text : texts) write_at_level(3, text.c_str());
  msglog_in_read = false;
}

// A read done again writes each line once: it skips the lines the first read wrote as long as it
// writes the same ones, and the lines that still waited are dropped, a line of no read with them.
// After a seal they wait for the release instead, and a line of the later read that one of them
// said already goes out in its place; where that read is done again before its line went out, the
// line waits for the release again.
TEST_F(MsglogTest, AReadDoneAgainWritesEachLineOnce) {
  struct Case {
    const char* name;
    bool seal;
    std::vector<std::string> second_read;
    bool second_again;              // the second read is done again before its lines are told
    std::vector<std::string> told;  // by the second read
    std::vector<std::string> released;
  };
  const Case cases[] = {
      {"again, the same", false, {"a", "b", "c", "d"}, false, {"I c", "I d"}, {}},
      {"again, different from the second line on",
       false,
       {"a", "x", "c"},
       false,
       {"I x", "I c"},
       {}},
      {"sealed, the same", true, {"a", "b", "c", "d"}, false, {"I c", "I d"}, {"E pass"}},
      {"sealed, different from the third line on",
       true,
       {"a", "b", "y"},
       false,
       {"I y"},
       {"I c", "E pass"}},
      {"sealed, the same twice", true, {"a", "b", "c", "d"}, true, {"I c", "I d"}, {"E pass"}},
      {"sealed, different from the third line on, twice",
       true,
       {"a", "b", "y"},
       true,
       {"I y"},
       {"I c", "E pass"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_lines.clear();
    msglog_set_output_level(1);
    msglog_hold(5);
    write_read({"a", "b"});
    msglog_hold_tell();
    write_read({"c"});
    write_at_level(5, "pass");
    EXPECT_EQ(after_context(g_lines), (std::vector<std::string>{"I a", "I b"}));
    g_lines.clear();
    if (c.seal) {
      msglog_hold_seal();
    } else {
      msglog_hold_redo();
    }
    write_read(c.second_read);
    if (c.second_again) {
      msglog_hold_redo();
      write_read(c.second_read);
    }
    msglog_hold_tell();
    EXPECT_EQ(after_context(g_lines), c.told);
    g_lines.clear();
    msglog_release(0, 4);
    EXPECT_EQ(after_context(g_lines), c.released);
  }
}

// What fd 2 receives while `act` runs.
std::string fd2_during(const std::function<void()>& act) {
  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  const int saved = dup(2);
  dup2(pipe_fds[1], 2);
  close(pipe_fds[1]);
  act();
  dup2(saved, 2);
  close(saved);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) got.append(buf, (size_t)n);
  close(pipe_fds[0]);
  return got;
}

int g_signal_at_line = -1;  // the released line during whose output a signal comes
std::string g_at_signal;

void capture_until_signal(msglog_message* msg, void* arg) {
  if ((int)g_lines.size() == g_signal_at_line)
    g_at_signal = fd2_during(msglog_write_held_at_signal);
  capture(msg, arg);
}

// A signal that ends the run writes the waiting lines to fd 2 as formatted, each on its line,
// whatever the output: all of them as written during the hold; during the release those not yet
// handed out, at the level the release gives them (the one being written is not written again);
// none after it.
TEST_F(MsglogTest, ASignalWritesWhatWaitsToStandardError) {
  struct Case {
    int signal_at_line;  // -1: at the end of the hold, before the release
    std::vector<std::string> at_signal;
  };
  const Case cases[] = {
      {-1, {"E first", "I second", "E third"}},
      {0, {"I second", "W third"}},
      {1, {"W third"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal_at_line);
    g_lines.clear();
    g_at_signal.clear();
    g_signal_at_line = c.signal_at_line;
    msglog_set_output(0xFFFF, nullptr, capture_until_signal);
    msglog_set_output_level(1);
    msglog_hold(5);
    write_at_level(5, "first");
    write_at_level(3, "second");
    write_at_level(5, "third");
    msglog_hold_seal();
    write_at_level(4, "passed");
    msglog_hold_tell();
    EXPECT_EQ(after_context(g_lines), std::vector<std::string>{"W passed"});
    g_lines.clear();
    if (c.signal_at_line < 0) g_at_signal = fd2_during(msglog_write_held_at_signal);
    msglog_release(3, 4);
    std::istringstream written(g_at_signal);
    std::vector<std::string> lines;
    for (std::string line; std::getline(written, line);) lines.push_back(line);
    EXPECT_EQ(after_context(lines), c.at_signal) << g_at_signal;
    EXPECT_EQ(g_at_signal.back(), '\n');
    EXPECT_EQ(after_context(g_lines), (std::vector<std::string>{"W first", "I second", "W third"}));
    EXPECT_EQ(fd2_during(msglog_write_held_at_signal), "");
  }
}

}  // namespace
