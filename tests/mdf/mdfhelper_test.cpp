/*
 * Checks the mdf helper functions against fixed expected values. Time stamps in nanoseconds since
 * 1970 become local, UTC and fixed-offset date and time texts, and local offsets are read under a
 * zone held by ScopedTimezone. CANopen date and time byte arrays are converted in both directions.
 * Numbers are formatted with decimals and units. Text is trimmed and converted between encodings,
 * and thin C library wrappers are exercised. Tests whose expected results depend on the time zone
 * set one first.
 */
#include "mdfhelper.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "scoped_timezone.h"

using namespace mdf;

namespace {

// Nanoseconds per second; every helper takes or returns nanoseconds, so second counts are scaled
// by this.
constexpr uint64_t kNs = 1'000'000'000;
// 2023-11-14 22:13:20.123456789 UTC, a Tuesday in winter time.
constexpr uint64_t kWinterNs = 1'700'000'000 * kNs + 123'456'789;
// 2023-07-16 10:34:56.789 UTC, a Sunday in summer time (12:34:56 in Central Europe).
constexpr uint64_t kSummerSundayNs = 1'689'503'696 * kNs + 789'000'000;

// Central Europe is one hour ahead in winter, so 22:13:20 UTC reads 23:13:20. Milliseconds are
// shown only when nonzero, and 1'999'999 ns gives .001, so the fraction is cut, not rounded. In
// NsToTimezone* both numbers add minutes to UTC: 60 + 60 moves 22:13:20 to 00:13:20 on the next
// day, and -300 moves it to 17:13:20.
TEST(MdfHelperTest, DateAndTimeTexts) {
  // The local expectations below hold only while this zone is in effect.
  ScopedTimezone zone(kCentralEurope);
  struct Case {
    std::string text;
    std::string expected;
  };
  // Each text is computed here, while the zone above is still set.
  const Case cases[] = {
      {NsToLocalIsoTime(kWinterNs), "2023-11-14 23:13:20.123"},
      {NsToLocalIsoTime(1'700'000'000 * kNs), "2023-11-14 23:13:20"},
      {NsToLocalIsoTime(1'700'000'000 * kNs + 1'999'999), "2023-11-14 23:13:20.001"},
      {NsToLocalIsoTime(kSummerSundayNs), "2023-07-16 12:34:56.789"},
      {NsToLocalDate(kWinterNs), "14:11:2023"},
      {NsToLocalTime(kWinterNs), "23:13:20"},
      {NsToUtcDate(kWinterNs), "14:11:2023"},
      {NsToUtcTime(kWinterNs), "22:13:20"},
      {NsToTimezoneDate(kWinterNs, 60, 60), "15:11:2023"},
      {NsToTimezoneTime(kWinterNs, 60, 60), "00:13:20"},
      {NsToTimezoneTime(kWinterNs, -300, 0), "17:13:20"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

// Under a fixed UTC-5 zone the whole offset is standard time and the daylight part is zero, so 10
// h UTC converts to 5 h local. Under permanent daylight time the total of -4 h is the standard -5
// h plus one hour of daylight offset.
TEST(MdfHelperTest, LocalOffsetsSeparateStandardTimeFromDaylightSaving) {
  {
    ScopedTimezone zone(kUtcMinus5);
    EXPECT_EQ(LocalOffsetSeconds(), -5 * 3600);
    EXPECT_EQ(LocalTimezoneOffsetNs(), -5 * 3600 * static_cast<int64_t>(kNs));
    EXPECT_EQ(LocalDstOffsetNs(), 0);
    EXPECT_EQ(UtcNsToLocalNs(10 * 3600 * static_cast<int64_t>(kNs)),
              5 * 3600 * static_cast<int64_t>(kNs));
  }
  {
    ScopedTimezone zone(kPermanentDst);
    EXPECT_EQ(LocalOffsetSeconds(), -4 * 3600);
    EXPECT_EQ(LocalTimezoneOffsetNs(), -5 * 3600 * static_cast<int64_t>(kNs));
    EXPECT_EQ(LocalDstOffsetNs(), 3600 * static_cast<int64_t>(kNs));
  }
  // The clock is checked only for plausibility, being later than 1'600'000'000 s, and for not
  // going backwards between two calls.
  const uint64_t before = NowNs();
  EXPECT_GT(before, 1'600'000'000 * kNs);
  EXPECT_GE(NowNs(), before);
}

// The seven date bytes hold the milliseconds within the minute in little-endian order (56789 =
// 0xDDD5), the minute, the hour with 0x80 for summer time, the day with the weekday in its top
// three bits, the month, and the year modulo 100.
TEST(MdfHelperTest, CanOpenDateAndTime) {
  {
    ScopedTimezone zone(kCentralEurope);
    const std::vector<uint8_t> date = NsToCanOpenDateArray(kSummerSundayNs);
    // 56789 ms in the minute, 34 min, 12 h + summer, day 16 + Sunday (7), July, 2023.
    EXPECT_EQ(date, (std::vector<uint8_t>{0xD5, 0xDD, 34, 12 | 0x80, 16 | (7 << 5), 7, 23}));
    EXPECT_EQ(CanOpenDateArrayToNs(date), kSummerSundayNs);
    const std::vector<uint8_t> winter = NsToCanOpenDateArray(kWinterNs);
    EXPECT_EQ(winter[3], 23);             // no summer-time bit
    EXPECT_EQ(winter[4], 14 | (2 << 5));  // Tuesday
    // Only whole milliseconds survive the round trip, so 123'456'789 ns comes back as 123'000'000.
    EXPECT_EQ(CanOpenDateArrayToNs(winter), kWinterNs / 1'000'000 * 1'000'000);
  }
  // With a zero offset the array fields read as UTC directly.
  ScopedTimezone zone("UTC0");
  // The year byte counts from 2000 below 70 and from 1900 from 70 up.
  EXPECT_EQ(CanOpenDateArrayToNs({0, 0, 0, 0, 1, 1, 69}), 3'124'224'000 * kNs);
  // 0xE8 0x03 is 1000 ms in little-endian order, so 1970-01-01 plus 1000 ms is one second past the
  // epoch.
  EXPECT_EQ(CanOpenDateArrayToNs({0xE8, 0x03, 0, 0, 1, 1, 70}), 1 * kNs);
  // Days since 1984-01-01 and all 32 bits of the milliseconds.
  constexpr uint64_t k1984 = 441'763'200;
  // The six time bytes are four bytes of milliseconds and two bytes of days, both little-endian:
  // 1000 ms plus one day.
  EXPECT_EQ(CanOpenTimeArrayToNs({0xE8, 0x03, 0, 0, 1, 0}), (k1984 + 86'400 + 1) * kNs);
  EXPECT_EQ(CanOpenTimeArrayToNs({0xFF, 0xFF, 0xFF, 0xFF, 0, 0}),
            k1984 * kNs + 0xFFFFFFFFull * 1'000'000);
  // 3 s + 4 ms is 3004 ms = 0x0BBC, and the day field is 2.
  EXPECT_EQ(NsToCanOpenTimeArray((k1984 + 2 * 86'400 + 3) * kNs + 4'000'000),
            (std::vector<uint8_t>{0xBC, 0x0B, 0, 0, 2, 0}));
  // A short array reads its missing bytes as zero instead of reading past it.
  EXPECT_EQ(CanOpenTimeArrayToNs({}), k1984 * kNs);
}

// decimals is a maximum. Without fixed, trailing zeros drop, so 2.000 becomes "2". Halves round
// upward, so 2.5 gives 3 and -2.5 gives -2. Values that would need too many digits switch to six
// significant digits with an exponent. With fixed and 30 decimals, only 20 are printed. A
// non-empty unit follows after one space. NaN prints in lower case with 2 decimals but in upper
// case with 0.
TEST(MdfHelperTest, FormatDouble) {
  struct Case {
    double value;
    uint8_t decimals;
    bool fixed;
    const char* unit;
    const char* expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {3.14159, 2, false, "", "3.14"},
      {2.5, 3, false, "V", "2.5 V"},
      {2.0, 3, false, "", "2"},
      {2.0, 3, true, "", "2.000"},
      {-2.0, 3, false, "", "-2"},
      {2.5, 0, false, "", "3"},
      {-2.5, 0, false, "", "-2"},
      {2.5, 0, true, "", "3"},
      {12'345'678.0, 0, false, "", "1.23457E+07"},
      {12'345'678.5, 6, false, "", "1.23457E+07"},
      {0.125, 6, false, "", "0.125"},
      {0.0001, 3, false, "", "0"},
      {0.5, 30, true, "", "0.50000000000000000000"},
      {1.25, 4, true, "A", "1.2500 A"},
      {nan, 2, false, "", "nan"},
      {nan, 0, false, "", "NAN"},
      {std::numeric_limits<double>::infinity(), 0, false, "", "INF"},
      {1e30, 0, false, "", "1E+30"},
      {1e30, 2, false, "", "1E+30"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDouble(c.value, c.decimals, c.fixed, c.unit), c.expected)
        << c.value << " decimals " << int{c.decimals} << (c.fixed ? " fixed" : "");
  }
}

// Trim strips space, tab, newline, carriage return, vertical tab and form feed from both ends and
// keeps inner whitespace; a text of whitespace only becomes empty. Latin-1 bytes above 0x7F become
// two UTF-8 bytes, so 0xE9 becomes C3 A9.
TEST(MdfHelperTest, TrimAndTextBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b\t\n", "a b"}, {" \t \t", ""}, {"", ""}, {"\r\v\fx\f", "x"}, {"x", "x"}};
  for (auto [text, expected] : cases) {
    Trim(text);
    EXPECT_EQ(text, expected);
  }
  EXPECT_EQ(TextToByteArray("ab"), (std::vector<uint8_t>{'a', 'b'}));
  EXPECT_EQ(Latin1ToUtf8("a\xE9\xFF"), "a\xC3\xA9\xC3\xBF");
}

TEST(MdfHelperTest, Utf16AndUtf8Conversions) {
  // "A", e acute, euro sign, U+1F600 as a surrogate pair.
  const std::wstring utf16 = {L'A', 0xE9, 0x20AC, 0xD83D, 0xDE00};
  const std::string utf8 = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_EQ(Utf16ToUtf8(utf16), utf8);
  EXPECT_EQ(Utf8ToUtf16(utf8), utf16);
  // Each wide character is taken as one 16-bit unit: 0x10041 keeps only 0x0041.
  EXPECT_EQ(Utf16ToUtf8(std::wstring{static_cast<wchar_t>(0x10041)}), "A");  // narrowed to 16 bits

  // The invalid cases are a lone low surrogate, a high surrogate at the end, and a high surrogate
  // followed by a non-surrogate.
  const std::wstring bad_utf16[] = {{0xDE00}, {L'a', 0xD83D}, {0xD83D, L'a'}};
  for (const auto& text : bad_utf16) {
    try {
      Utf16ToUtf8(text);
      ADD_FAILURE() << "accepted an unpaired surrogate";
    } catch (const std::range_error& error) {
      EXPECT_STREQ(error.what(), "wstring_convert::to_bytes");
    }
  }
  // The invalid cases are a cut two-byte sequence, an overlong NUL, an encoded surrogate, a code
  // point above U+10FFFF, a lone continuation byte, and a cut three-byte sequence.
  const std::string bad_utf8[] = {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                  "\x80", "\xE2\x82"};
  for (const auto& text : bad_utf8) {
    try {
      Utf8ToUtf16(text);
      ADD_FAILURE() << "accepted invalid UTF-8";
    } catch (const std::range_error& error) {
      EXPECT_STREQ(error.what(), "wstring_convert::from_bytes");
    }
  }
}

// CompareNoCaseN compares only the first 7 characters, so the eighth character, a space, is not
// checked.
TEST(MdfHelperTest, CLibraryWrappers) {
  EXPECT_EQ(CompareNoCase("mdf", "MDF"), 0);
  EXPECT_NE(CompareNoCase("mdf", "MDF4"), 0);
  EXPECT_EQ(CompareNoCaseN("unfinmf ", "UnFinMF", 7), 0);

  // The handle starts non-null so the test can see a failed open set it to null while returning
  // the errno value.
  FILE* file = reinterpret_cast<FILE*>(1);
  EXPECT_EQ(OpenCFile(file, VANDREL_TEST_TMPDIR "/no/such/file", "rb"), ENOENT);
  EXPECT_EQ(file, nullptr);
  ASSERT_EQ(OpenCFile(file, VANDREL_SOURCE_DIR "/CMakeLists.txt", "rb"), 0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(FileSeek(file, 5, SEEK_SET), 0);
  EXPECT_EQ(FileTell(file), 5);
  fclose(file);

  char buffer[64];
  ASSERT_EQ(ErrorText(ENOENT, buffer, sizeof buffer), buffer);
  EXPECT_STREQ(buffer, "No such file or directory");
  // A five-byte buffer keeps four characters of the message and its terminator.
  char small[5];
  ASSERT_EQ(ErrorText(ENOENT, small, sizeof small), small);
  EXPECT_STREQ(small, "No s");
}

}  // namespace
