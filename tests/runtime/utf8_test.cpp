/*
 * Tests the UTF-8 and Unicode helpers: encoding one code point, validating, bounded decoding,
 * stepping by code points, case-insensitive comparison, case mappings and character classes. Most
 * tests walk a table of cases and print the failing value in hex. The decoding test instead tries
 * every pair of leading bytes at every length from 1 to 4. The table test compares the case
 * mappings with the character database files and skips when those files are absent.
 */
#include "runtime/utf8.h"

#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each case sits on an edge of the 1-, 2-, 3- or 4-byte form. Surrogates and values above U+10FFFF
// must produce no bytes, so their expected string is empty and the returned count must be 0.
TEST(Utf8, PutCp) {
  struct Case {
    uint32_t cp;
    std::string want;
  } cases[] = {
      {0x24, "\x24"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, ""},
      {0xDFFF, ""},
      {0x110000, ""},
  };
  for (const Case &c : cases) {
    // buf holds exactly four bytes, the longest encoding, so utf8_put_cp must never write more
    // than that.
    char buf[4] = {};
    int n = utf8_put_cp(buf, c.cp);
    EXPECT_EQ(std::string(buf, (size_t)n), c.want) << std::hex << c.cp;
  }
}

// The rejected cases cover overlong forms, a surrogate, a value past U+10FFFF, a truncated
// sequence, a lone continuation byte and a byte that never occurs in UTF-8.
TEST(Utf8, IsValid) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"\xC0\x80", false},          // overlong NUL
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE2\x82", false},          // ends inside a sequence
      {"\x80", false},
      {"\xFF", false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(utf8_is_valid(c.text.data(), (int64_t)c.text.size()), c.valid) << c.text;
  }
  // n bounds the check; a NUL ends it early
  EXPECT_TRUE(utf8_is_valid("ok\xFF", 2));
  // The three-byte sequence cut to two bytes by n counts as truncated, not as valid.
  EXPECT_FALSE(utf8_is_valid("\xE2\x82\xAC", 2));
  // The literal holds an embedded NUL, so with n of 4 the check stops there and never looks at the
  // 0xFF after it.
  EXPECT_TRUE(utf8_is_valid("ok\0\xFF", 4));
}

// Whatever the bytes, decoding stays within n bytes and moves on by at least one.
TEST(Utf8, DecodeIsBoundedForEveryByteSequence) {
  // There are 65536 pairs of leading bytes, each followed by two continuation bytes and decoded
  // with n from 1 to 4, so every prefix length of every possible start is exercised.
  for (int b0 = 0; b0 < 256; b0++) {
    for (int b1 = 0; b1 < 256; b1++) {
      const char text[4] = {(char)b0, (char)b1, (char)0x80, (char)0x80};
      for (int64_t n = 1; n <= 4; n++) {
        uint32_t cp;
        int used = utf8_decode(text, n, &cp);
        ASSERT_GE(used, 1);
        ASSERT_LE(used, n);
        // a decoded code point is exactly what the text encodes there
        if (!utf8_is_malformed(cp)) {
          char re[4];
          // Re-encoding must give back the same count and the same bytes, which rules out
          // accepting an overlong form.
          ASSERT_EQ(utf8_put_cp(re, cp), used);
          ASSERT_EQ(memcmp(re, text, (size_t)used), 0);
        }
      }
    }
  }
  uint32_t cp;
  EXPECT_EQ(utf8_decode("\xE2\x82\xAC", 3, &cp), 3);
  EXPECT_EQ(cp, 0x20ACu);
  // When n cuts the sequence, one byte is consumed and cp is 0xDCE2, which is 0xDC00 plus the lead
  // byte 0xE2.
  EXPECT_EQ(utf8_decode("\xE2\x82\xAC", 2, &cp), 1);  // cut by n
  EXPECT_EQ(cp, 0xDCE2u);
  // n is INT64_MAX, so only the embedded NUL stops the decoder after the lead byte.
  EXPECT_EQ(utf8_decode("\xE2\0", INT64_MAX, &cp), 1);  // never passes a NUL
}

// The third argument is a byte offset and the fourth a count of code points to step, backward when
// negative. From offset 6, one step back lands on the euro sign at 3 and three steps back land on
// 'a' at 0. A step that leaves the text gives 0.
TEST(Utf8, CpAt) {
  const std::string t =
      "a\xC3\xA9\xE2\x82\xAC"
      "b";  // a é € b at offsets 0 1 3 6
  const char *p = t.data();
  int64_t n = (int64_t)t.size();
  EXPECT_EQ(utf8_cp_at(p, n, 0, 0), (uint32_t)'a');
  EXPECT_EQ(utf8_cp_at(p, n, 0, 1), 0xE9u);
  EXPECT_EQ(utf8_cp_at(p, n, 0, 2), 0x20ACu);
  EXPECT_EQ(utf8_cp_at(p, n, 1, 2), (uint32_t)'b');
  EXPECT_EQ(utf8_cp_at(p, n, 6, -1), 0x20ACu);
  EXPECT_EQ(utf8_cp_at(p, n, 6, -3), (uint32_t)'a');
  EXPECT_EQ(utf8_cp_at(p, n, 0, 4), 0u);   // past the end
  EXPECT_EQ(utf8_cp_at(p, n, 1, -2), 0u);  // before the start
}

// Only the sign of utf8_icmp is checked, after mapping it to -1, 0 or 1. A string that is a prefix
// of the other sorts first.
TEST(Utf8, Icmp) {
  struct Case {
    std::string a, b;
    int sign;
  } cases[] = {
      {"Hello", "hELLO", 0},    {"\xC3\x84rger", "\xC3\xA4RGER", 0},  // Ä and ä
      {"K", "\xE2\x84\xAA", 0},                                       // Kelvin sign folds to k
      {"abc", "abd", -1},       {"abcd", "abc", 1},
      {"ab", "abc", -1},
  };
  for (const Case &c : cases) {
    int r = utf8_icmp(c.a.data(), (int64_t)c.a.size(), c.b.data(), (int64_t)c.b.size());
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b;
  }
  // a NUL in b ends the comparison as equal
  EXPECT_EQ(utf8_icmp("abX", 3, "ab\0", 3), 0);
}

// The rows are chosen where fold, lower and upper disagree. Folding changes 0xB5, 0x17F and 0x345
// while lowering leaves them alone. U+0130 lowers but does not fold, and U+00DF uppercases to
// U+1E9E.
TEST(Unicode, CaseMappings) {
  struct Case {
    uint32_t cp, fold, lower, upper;
  } cases[] = {
      {'A', 'a', 'a', 'A'},
      {'z', 'z', 'z', 'Z'},
      {0x100, 0x101, 0x101, 0x100},
      {0x101, 0x101, 0x101, 0x100},
      {0xB5, 0x3BC, 0xB5, 0x39C},
      {0xDF, 0xDF, 0xDF, 0x1E9E},
      {0x1E9E, 0xDF, 0xDF, 0x1E9E},
      {0x130, 0x130, 0x69, 0x130},
      {0x131, 0x131, 0x131, 'I'},
      {0x17F, 's', 0x17F, 'S'},
      {0x1C4, 0x1C6, 0x1C6, 0x1C4},
      {0x1C5, 0x1C6, 0x1C5, 0x1C5},  // titlecase: only folding changes it
      {0x1C6, 0x1C6, 0x1C6, 0x1C4},
      {0x23A, 0x2C65, 0x2C65, 0x23A},
      {0x345, 0x3B9, 0x345, 0x345},
      {0x1F80, 0x1F80, 0x1F80, 0x1F88},
      {0x1FB3, 0x1FB3, 0x1FB3, 0x1FBC},
      {0x2160, 0x2170, 0x2160, 0x2160},  // Roman numeral
      {0x2170, 0x2170, 0x2170, 0x2170},
      {0x24B6, 0x24D0, 0x24B6, 0x24B6},  // circled letter
      {0x212A, 'k', 'k', 0x212A},        // Kelvin sign
      {0x410, 0x430, 0x430, 0x410},      // Cyrillic
      {0x430, 0x430, 0x430, 0x410},
      {0xFF21, 0xFF41, 0xFF41, 0xFF21},      // fullwidth A
      {0x10400, 0x10400, 0x10400, 0x10400},  // beyond the BMP: unchanged
      {'1', '1', '1', '1'},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(uni_fold(c.cp), c.fold) << std::hex << c.cp;
    EXPECT_EQ(uni_lower(c.cp), c.lower) << std::hex << c.cp;
    EXPECT_EQ(uni_upper(c.cp), c.upper) << std::hex << c.cp;
  }
}

// Empty fields between separators are kept, but a trailing separator adds no empty field because
// std::getline stops at the end of input.
std::vector<std::string> split(const std::string &line, char sep) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  std::string field;
  while (std::getline(ss, field, sep)) out.push_back(field);
  return out;
}

// The compressed tables against Debian's copy of the character database, code point by
// code point over the whole BMP.
TEST(Unicode, TablesAgreeWithCharacterDatabase) {
  std::ifstream folding("/usr/share/unicode/CaseFolding.txt");
  std::ifstream data("/usr/share/unicode/UnicodeData.txt");
  if (!folding || !data) GTEST_SKIP() << "unicode-data is not installed";

  std::map<uint32_t, uint32_t> fold, lower, upper;
  std::string line;
  // Each line holds the code, the status and the mapping. Only status C and S are kept, compared
  // with the leading space left after the semicolon, and only when both ends are in the BMP.
  while (std::getline(folding, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto f = split(line, ';');
    uint32_t cp = std::stoul(f[0], nullptr, 16), to = std::stoul(f[2], nullptr, 16);
    if ((f[1] == " C" || f[1] == " S") && cp < 0x10000 && to < 0x10000) fold[cp] = to;
  }
  while (std::getline(data, line)) {
    auto f = split(line, ';');
    uint32_t cp = std::stoul(f[0], nullptr, 16);
    // Field 2 is the general category, field 12 the simple uppercase mapping and field 13 the
    // simple lowercase mapping. Lines outside the BMP or with fewer than 14 fields are skipped.
    if (cp >= 0x10000 || f.size() < 14) continue;
    if (f[2] == "Lu" && !f[13].empty()) lower[cp] = std::stoul(f[13], nullptr, 16);
    if (f[2] == "Ll" && !f[12].empty()) upper[cp] = std::stoul(f[12], nullptr, 16);
  }
  // This mapping is added by hand so the expected table agrees with uni_upper, as the CaseMappings
  // test also expects.
  upper[0xDF] = 0x1E9E;
  for (uint32_t cp = 0; cp < 0x10000; cp++) {
    // A code point that is absent from a table, or mapped outside the BMP, is expected to map to
    // itself.
    auto want = [cp](const std::map<uint32_t, uint32_t> &m) {
      auto it = m.find(cp);
      return it == m.end() || it->second >= 0x10000 ? cp : it->second;
    };
    ASSERT_EQ(uni_fold(cp), want(fold)) << std::hex << cp;
    ASSERT_EQ(uni_lower(cp), want(lower)) << std::hex << cp;
    ASSERT_EQ(uni_upper(cp), want(upper)) << std::hex << cp;
  }
}

// The cases probe general categories and scripts at their edges. A class of -1 or UNI_CLASS_COUNT
// is out of range and must give false.
TEST(Unicode, Classes) {
  struct Case {
    int cls;
    uint32_t cp;
    bool in;
  } cases[] = {
      {UNI_CC, 0x00, true},          {UNI_CC, 0x9F, true},
      {UNI_CC, 0xA0, false},         {UNI_LT, 0x1C5, true},
      {UNI_LT, 0x1C4, false},        {UNI_ND, '7', true},
      {UNI_ND, 0x0663, true},        {UNI_ND, 0xFF19, true},
      {UNI_ND, 'a', false},          {UNI_NL, 0x2160, true},
      {UNI_PC, '_', true},           {UNI_PC, 0x203F, true},
      {UNI_PD, '-', true},           {UNI_PD, 0x2014, true},
      {UNI_PF, 0xBB, true},          {UNI_PI, 0xAB, true},
      {UNI_SC, '$', true},           {UNI_SC, 0x20AC, true},
      {UNI_ZL, 0x2028, true},        {UNI_ZP, 0x2029, true},
      {UNI_ZS, ' ', true},           {UNI_ZS, 0x3000, true},
      {UNI_ZS, '\t', false},         {UNI_ARABIC, 0x0627, true},
      {UNI_CYRILLIC, 0x0416, true},  {UNI_DEVANAGARI, 0x0915, true},
      {UNI_GREEK, 0x03A9, true},     {UNI_HAN, 0x4E2D, true},
      {UNI_HAN, 0x9FFF, true},       {UNI_LATIN, 'A', true},
      {UNI_LATIN, 0x0101, true},     {UNI_LATIN, 0x0416, false},
      {UNI_GREEK, 0x1F600, false},   {-1, 'A', false},
      {UNI_CLASS_COUNT, 'A', false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(uni_in_class(c.cls, c.cp), c.in) << c.cls << " " << std::hex << c.cp;

  // uni_is_alpha accepts letters and the letter number U+2160 but not digits or the euro sign.
  // uni_is_word accepts connector punctuation and non-ASCII digits but not dashes.
  EXPECT_TRUE(uni_is_alpha('q'));
  EXPECT_FALSE(uni_is_alpha('1'));
  EXPECT_TRUE(uni_is_alpha(0x4E2D));
  EXPECT_TRUE(uni_is_alpha(0x2160));
  EXPECT_FALSE(uni_is_alpha(0x20AC));
  EXPECT_TRUE(uni_is_cased(0xE9));
  EXPECT_TRUE(uni_is_cased(0x1C5));
  EXPECT_FALSE(uni_is_cased(0x4E2D));
  EXPECT_TRUE(uni_is_word('_'));
  EXPECT_TRUE(uni_is_word(0x0663));
  EXPECT_TRUE(uni_is_word(0x203F));
  EXPECT_FALSE(uni_is_word('-'));
  EXPECT_FALSE(uni_is_word(0x2014));
}

}  // namespace
