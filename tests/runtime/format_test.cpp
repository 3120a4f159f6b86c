#include "runtime/format.h"

#include <gtest/gtest.h>

#include <float.h>
#include <math.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string text(const sstr& s) { return std::string(sstr_cstr(&s), (size_t)sstr_len(&s)); }

TEST(FormatTest, AppendFormatGrowsFromInlineToHeap) {
  sstr s{};
  EXPECT_EQ(sstr_append_format(&s, "%s-%d", "ab", 7), 4);
  EXPECT_EQ(text(s), "ab-7");
  EXPECT_FALSE(sstr_is_heap(&s));

  sstr t{};
  EXPECT_EQ(sstr_append_format(&t, "%030d", 5), 30);
  EXPECT_TRUE(sstr_is_heap(&t));
  EXPECT_EQ(sstr_capacity(&t), 52);
  EXPECT_EQ(sstr_len(&t), 30);
  EXPECT_EQ(text(t), std::string(29, '0') + "5");

  // Longer than the formatter's internal piece size, onto existing text.
  std::string big(1500, 'q');
  EXPECT_EQ(sstr_append_format(&s, "[%s]", big.c_str()), 1502);
  EXPECT_EQ(text(s), "ab-7[" + big + "]");
  EXPECT_EQ(sstr_cstr(&s)[sstr_len(&s)], '\0');

  sstr u{};
  sstr_append_format(&u, "%11.1f|%13.3f|%08X|%04X", 1234.56, -0.5, 0x1ABCDEu, 0x7Fu);
  EXPECT_EQ(text(u), "     1234.6|       -0.500|001ABCDE|007F");
  sstr_drop(&u);

  EXPECT_EQ(sstr_append_format(&t, "%s", ""), 0);
  EXPECT_EQ(sstr_len(&t), 30);
  sstr_drop(&s);
  sstr_drop(&t);
}

TEST(FormatTest, AppendHex) {
  struct Case {
    std::vector<uint8_t> bytes;
    char separator;
    bool upper;
    const char* expected;
  };
  const Case cases[] = {
      {{0x0A, 0xFF}, ':', true, "0A:FF"},
      {{0x0A, 0xFF}, 0, false, "0aff"},
      {{0x5C}, ' ', true, "5C"},
      {{}, ' ', true, ""},
      {std::vector<uint8_t>(16, 0xAB), ' ', false,
       "ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab"},
  };
  for (const Case& c : cases) {
    sstr s{};
    sstr_assign(&s, "x", 1);
    sstr_append_hex(&s, c.bytes.data(), (int64_t)c.bytes.size(), c.separator, c.upper);
    EXPECT_EQ(text(s), std::string("x") + c.expected);
    EXPECT_EQ(sstr_cstr(&s)[sstr_len(&s)], '\0');
    sstr_drop(&s);
  }
}

// Values around every rounding edge of the last printed digit, for precision
// 1 and 3: decimal halves (whose binary form lies a little below or above
// them), their neighbouring doubles, carries into a new integer digit, zero of
// both signs, large and tiny magnitudes, and the non-finite values.
std::vector<double> rounding_edges(int precision) {
  const double unit = precision == 1 ? 0.1 : 0.001;
  std::vector<double> bases = {0.0,      1.0,   2.0,         9.0,      10.0, 99.0,
                               123.0,    999.0, 4096.0,      65535.0,  1e6,  1e8 + 7,
                               999999.0, 1e9,   123456789.0, 1e11 - 1, 1e12};
  std::vector<double> values = {0.0,     -0.0,    0.15,     0.25,      0.35,        2.675, 1.005,
                                0.0005,  0.0015,  0.045,    1e-300,    DBL_MIN / 4, 1e15,  1e20,
                                1.5e300, DBL_MAX, INFINITY, -INFINITY, NAN};
  for (double base : bases) {
    for (double half : {0.5, 4.5, 9.5, 4.4999, 4.5001, 9.4999, 9.9999, 9.99999}) {
      double v = base + half * unit;
      values.push_back(v);
      values.push_back(nextafter(v, 0.0));
      values.push_back(nextafter(v, INFINITY));
      values.push_back(-v);
    }
    values.push_back(base);
    values.push_back(nextafter(base, 0.0));
  }
  // Offsets as the trace writer computes them from second time stamps
  // with microsecond and nanosecond steps.
  for (double start : {0.0, 1700000000.0, 1700000000.123456}) {
    for (double step : {5e-5, 1.5e-6, 2.5e-7, 1e-9}) {
      for (int k = 0; k < 400; k++) {
        double t = start + step * k;
        values.push_back((t - start) * 1000.0);
        values.push_back((start - t) * 1000.0);
      }
    }
  }
  std::mt19937_64 random(7);
  for (int k = 0; k < 20000; k++) {
    double magnitude = pow(10.0, (double)(random() % 2400) / 100.0 - 6.0);
    values.push_back(magnitude * (double)(random() % 1000000) / 1e6);
  }
  return values;
}

TEST(FormatTest, FixedMatchesTheFormatterAtEveryRoundingEdge) {
  struct Column {
    const char* format;
    int width;
    int precision;
  };
  // The trace writer's time columns of format 1.1 and 2.1.
  for (const Column& c : {Column{"%11.1f", 11, 1}, Column{"%13.3f", 13, 3}}) {
    SCOPED_TRACE(c.format);
    int mismatches = 0;
    for (double v : rounding_edges(c.precision)) {
      sstr expected{};
      sstr_append_format(&expected, c.format, v);
      char out[FORMAT_FIXED_MAX];
      char* end = format_fixed(out, v, c.width, c.precision);
      std::string got(out, (size_t)(end - out));
      if (got != text(expected) && ++mismatches <= 20)
        ADD_FAILURE() << "value " << std::hexfloat << v << ": \"" << got << "\" instead of \""
                      << text(expected) << "\"";
      sstr_drop(&expected);
    }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST(FormatTest, AppendTime) {
  struct tm tm = {};
  tm.tm_year = 2023 - 1900;
  tm.tm_mon = 10;
  tm.tm_mday = 14;
  tm.tm_hour = 22;
  tm.tm_min = 13;
  tm.tm_sec = 20;
  sstr s{};
  sstr_append_time(&s, "%Y-%m-%d %H:%M:%S", &tm);
  EXPECT_EQ(text(s), "2023-11-14 22:13:20");
  // Longer than the inline room: the string moves to the heap.
  sstr_append_time(&s, " %Y-%m-%d %H:%M:%S %Y-%m-%d", &tm);
  EXPECT_EQ(text(s), "2023-11-14 22:13:20 2023-11-14 22:13:20 2023-11-14");
  // An empty expansion must end and leave the text alone.
  sstr_append_time(&s, "", &tm);
  EXPECT_EQ(sstr_len(&s), 50);
  sstr_drop(&s);
}

}  // namespace
