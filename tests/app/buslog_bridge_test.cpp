// The bridge that carries MDF library messages into the program's logger.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/buslog.h"
#include "runtime/msglog.h"

namespace {

// Records each line the logger writes: the level it gave the message, the full output line (which
// must name the source location) and the bare message text.
struct Captured {
  int level;
  std::string line;
  std::string text;
};
// Global because the output callback gets only the message and the user pointer, which is null
// here.
std::vector<Captured> g_lines;

void capture(msglog_message* m, void*) {
  g_lines.push_back({m->level, std::string(m->buf, m->pos), std::string(m->text, m->pos)});
}

TEST(BusLogBridge, MapsSeveritiesAndHonoursTheOutputLevel) {
  struct Case {
    mdf::MdfLogSeverity severity;
    int output_level;
    int expected_level;  // 0: nothing written
  };
  using S = mdf::MdfLogSeverity;
  // A message is written only when its mapped level reaches the output level: Warning maps to 4,
  // so it is dropped at level 5. Trace, Debug and the unknown severity 9 are never written, even
  // at level 1.
  const Case cases[] = {
      {S::Trace, 1, 0},     {S::Debug, 1, 0},   {S::Info, 3, 3},        {S::Notice, 3, 3},
      {S::Warning, 3, 4},   {S::Error, 3, 5},   {S::Critical, 5, 5},    {S::Alert, 5, 5},
      {S::Emergency, 6, 6}, {S::Warning, 5, 0}, {S::Emergency, 255, 0}, {(S)9, 1, 0},
  };
  BusLogInstallLogBridge();
  msglog_set_output(0xFFFF, nullptr, capture);
  for (const Case& c : cases) {
    g_lines.clear();
    msglog_set_output_level(c.output_level);
    {
      MdfLocation where;
      where.line = 42;
      where.file = "dg4block.cpp";
      where.function = "ReadData";
      mdf::MdfLogStream(where, c.severity) << "Failed " << 7;
    }
    if (c.expected_level == 0) {
      EXPECT_TRUE(g_lines.empty()) << (int)c.severity << " at " << c.output_level;
      continue;
    }
    ASSERT_EQ(g_lines.size(), 1u) << (int)c.severity;
    EXPECT_EQ(g_lines[0].level, c.expected_level);
    EXPECT_EQ(g_lines[0].text, "Failed 7");
    EXPECT_NE(g_lines[0].line.find("dg4block.cpp:42"), std::string::npos) << g_lines[0].line;
    EXPECT_NE(g_lines[0].line.find("ReadData"), std::string::npos) << g_lines[0].line;
  }
  // Puts back the output level, the stderr output and an empty callback, so later tests in the
  // process are not captured into g_lines.
  msglog_set_output_level(255);
  msglog_set_output(0xFFFF, nullptr, msglog_output_stderr);
  mdf::MdfLogStream::SetLogCallback({});
}

}  // namespace
