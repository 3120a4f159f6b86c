/*
 * Tests how a single streamed log statement such as MDF_ERROR() << ... becomes one message for
 * each of the two process-wide MdfLogStream callbacks. The first callback takes the location,
 * severity and joined text. The second takes the severity, a "file:function" source string and the
 * same text, and is called after the first. The callbacks are static, so the fixture uninstalls
 * both after every test; otherwise lambdas that capture a finished test's locals by reference
 * would stay installed.
 */
#include "mdf/mdflogstream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using mdf::MdfLogSeverity;
using mdf::MdfLogStream;

namespace {

class MdfLogStreamTest : public ::testing::Test {
 protected:
  void TearDown() override {
    MdfLogStream::SetLogCallback({});
    MdfLogStream::SetLogTextCallback({});
  }
};

// Logs from a function outside any test, for tests that only count deliveries.
void LogSite() {
  MDF_ERROR() << "Failed to read. File: "
              << "a.mf4"
              << ", index " << 3;
}

TEST_F(MdfLogStreamTest, WithoutCallbacksAMessageIsDropped) { EXPECT_NO_THROW(LogSite()); }

TEST_F(MdfLogStreamTest, OneStatementIsOneMessageToEachCallbackInOrder) {
  std::vector<std::string> calls;
  MdfLocation seen;
  MdfLogSeverity seen_severity = MdfLogSeverity::Trace;
  MdfLogStream::SetLogCallback(
      [&](const MdfLocation& location, MdfLogSeverity severity, const std::string& text) {
        seen = location;
        seen_severity = severity;
        calls.push_back("first:" + text);
      });
  MdfLogStream::SetLogTextCallback(
      [&](MdfLogSeverity, const std::string& source, const std::string& text) {
        calls.push_back("second:" + source + "|" + text);
      });

  // The macro starts on the next line, so the location reports that line. No column is recorded,
  // and the function is gtest's TestBody.
  const int line = __LINE__ + 1;
  MDF_ERROR() << "Failed to read. File: "
              << "a.mf4"
              << ", index " << 3;

  EXPECT_EQ(seen_severity, MdfLogSeverity::Error);
  EXPECT_EQ(seen.line, line);
  EXPECT_EQ(seen.column, 0);
  EXPECT_EQ(seen.function, "TestBody");
  EXPECT_NE(seen.file.find("mdflogstream_test"), std::string::npos);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "first:Failed to read. File: a.mf4, index 3");
  EXPECT_EQ(calls[1], "second:" + seen.file + ":TestBody|Failed to read. File: a.mf4, index 3");

  calls.clear();
  MDF_DEBUG();  // no text still makes one message
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "first:");
  EXPECT_EQ(seen_severity, MdfLogSeverity::Debug);
}

TEST_F(MdfLogStreamTest, TextCallbackSourceOfEmptyLocationIsColon) {
  std::string source;
  MdfLogStream::SetLogTextCallback(
      [&](MdfLogSeverity, const std::string& s, const std::string&) { source = s; });
  { MdfLogStream log(MdfLocation{}, MdfLogSeverity::Info); }
  EXPECT_EQ(source, ":");
}

// After token.reset() the installed lambda holds the only reference, so the weak_ptr expires
// exactly when installing an empty callback destroys the old target.
TEST_F(MdfLogStreamTest, UninstallingDestroysTheOldTargetAndStopsDelivery) {
  int calls = 0;
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  MdfLogStream::SetLogCallback(
      [&calls, token](const MdfLocation&, MdfLogSeverity, const std::string&) { ++calls; });
  token.reset();
  LogSite();
  EXPECT_EQ(calls, 1);

  MdfLogStream::SetLogCallback({});
  EXPECT_TRUE(watch.expired());
  LogSite();
  EXPECT_EQ(calls, 1);
}

}  // namespace
