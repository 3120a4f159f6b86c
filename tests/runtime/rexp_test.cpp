/*
 * Tests the regex runtime through its C interface. A table of pattern/text rows is compiled with
 * rexp_compile, searched with rexp_search, and checked group by group through describe. Further
 * tests cover expected compile error codes, reuse of one handle across compile and free, and
 * iteration with REXP_CONTINUE and REXP_SPAN, where the group array carries the position between
 * calls. Template replacement is tested with and without a callback. Each test starts from a
 * zero-initialised rexp handle and releases it with rexp_free. The group array is sized by
 * rexp_group_count, and a null array is also passed to get only the result code.
 */
#include "runtime/rexp.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

// A group as "offset:text", or "-" when it took no part.
std::string describe(const char *text, const rexp_group &g) {
  // A null start marks a group that did not take part; otherwise the offset is the pointer
  // difference from the text, so a start at text+3 with length 1 over "abcd" gives "3:d".
  if (!g.start) return "-";
  return std::to_string(g.start - text) + ":" + std::string(g.start, (size_t)g.length);
}

// One row of the search table: compile_flags go to rexp_compile and search_flags to rexp_search;
// want lists group 0 first, then each capturing group in order.
struct SearchCase {
  const char *pattern;
  int compile_flags;
  int search_flags;
  std::string text;
  std::vector<std::string> want;  // all groups; empty: no match
};

// Long run of 'a' shared by the pathological rows, built once at namespace scope.
const std::string many_a(5000, 'a');

// Rows run in order in SearchTable; a row whose want is empty expects REXP_NO_MATCH and checks no
// groups.
const SearchCase search_cases[] = {
    // empty pattern and repetitions
    {"", 0, 0, "abc", {"0:"}},
    {"a+?", 0, 0, "b", {"0:"}},
    {"a+?", 0, 0, "aaa", {"0:aaa"}},
    {"x*", 0, 0, "aaa", {"0:"}},
    {"ab*c", 0, 0, "xxabbbc", {"2:abbbc"}},
    {"a?*b", 0, 0, "aab", {"0:aab"}},
    // leftmost, then longest; groups from the last iteration
    {"a|ab", 0, 0, "ab", {"0:ab"}},
    {"(a|b)*c", 0, 0, "xabac", {"1:abac", "3:a"}},
    {"\"(.*?)\"", 0, 0, "k \"a\" \"b\" z\n\"c\"", {"2:\"a\" \"b\"", "3:a\" \"b"}},
    {"(a)|(b)", 0, 0, "b", {"0:b", "-", "0:b"}},
    {"((a)(b))", 0, 0, "ab", {"0:ab", "0:ab", "0:a", "1:b"}},
    {"a{2}", 0, 0, "aa{2}", {"1:a{2}"}},  // no counted repetition
    // dot and newlines
    {"a.b", 0, 0, "a\nb a_b", {"4:a_b"}},
    {"a.b", REXP_DOT_ALL, 0, "a\nb a_b", {"0:a\nb"}},
    {"(?s)a.b", 0, 0, "a\nb", {"0:a\nb"}},
    // brackets
    {"[^a]", 0, 0, "a\n", {}},
    {"[^-a]", 0, 0, "-a\nb", {"3:b"}},
    {"[a-]+", 0, 0, "x-a-", {"1:-a-"}},
    {"[-a]+", 0, 0, "x-a-", {"1:-a-"}},
    {"[z-a]", 0, 0, "abcz", {}},
    {"[]", 0, 0, "abc", {}},
    {"[^]", 0, 0, "\na", {"1:a"}},
    {"[\\]\\-]+", 0, 0, "a]-b", {"1:]-"}},
    {"[[:digit:][:upper:]]+", 0, 0, "abC9d", {"2:C9"}},
    {"[[:^digit:]]+", 0, 0, "12ab3", {"2:ab"}},
    {"[[x]+", 0, 0, "a[x", {"1:[x"}},
    {"[\\d_]+", 0, 0, "a1_\xD9\xA3 ", {"1:1_\xD9\xA3"}},
    {"[\\Q]^\\E]+", 0, 0, "a]^\\", {"1:]^"}},
    // case-insensitive matching
    {"K", REXP_IGNORE_CASE, 0, "k", {"0:k"}},
    {"k", REXP_IGNORE_CASE, 0, "x\xE2\x84\xAA", {"1:\xE2\x84\xAA"}},  // Kelvin sign
    {"[A-C]+", REXP_IGNORE_CASE, 0, "xbAc", {"1:bAc"}},
    {"[[:upper:]]", REXP_IGNORE_CASE, 0, "1x", {"1:x"}},
    {"\xC3\xA4", REXP_IGNORE_CASE, 0, "\xC3\x84", {"0:\xC3\x84"}},
    {"a(?i)b", 0, 0, "aB", {"0:aB"}},
    {"(?i)a(?-i)b", 0, 0, "AB Ab", {"3:Ab"}},
    {"[a-c](?i)x", 0, 0, "BX bX", {"3:bX"}},  // the flag affects only what follows it
    // classes and named classes
    {"\\d+",
     0,
     0,
     "x\xD9\xA3"
     "4y",
     {"1:\xD9\xA3"
      "4"}},
    {"\\w+", 0, 0, "--h\xC3\xA9llo--", {"2:h\xC3\xA9llo"}},
    {"\\s+", 0, 0, "a \xE3\x80\x80\tb", {"1: \xE3\x80\x80\t"}},
    {"\\S+", 0, 0, "  ab ", {"2:ab"}},
    {"\\p{Devanagari}+", 0, 0, "x\xE0\xA4\x95\xE0\xA4\x96y", {"1:\xE0\xA4\x95\xE0\xA4\x96"}},
    {"\\p{Foo}", 0, 0, "p{Foo}", {"0:p{Foo}"}},
    {"\\P{L&}+", 0, 0, "ab12cd", {"2:12"}},
    {"\\p{Lu}", REXP_IGNORE_CASE, 0, "1a", {"1:a"}},
    {"\\p{Greek}+", 0, 0, "a\xCE\xB1\xCE\xB2", {"1:\xCE\xB1\xCE\xB2"}},
    // escapes and quoting
    {"\\x{41}\\x{20AC}", 0, 0, "zA\xE2\x82\xAC", {"1:A\xE2\x82\xAC"}},
    {"\\x41", 0, 0, "x41", {"0:x41"}},
    {"a\\x{0}b", 0, 0, "xa", {"1:a"}},  // a code of 0 ends the pattern
    {"\\Q.*\\E+", 0, 0, "a.**", {"1:.**"}},
    {"\\Q(a|b", 0, 0, "x(a|b", {"1:(a|b"}},
    {"a\\tb\\n", 0, 0, "a\tb\n", {"0:a\tb\n"}},
    {"\\E\\.", 0, 0, "E.", {"0:E."}},
    {"ab\\", 0, 0, "ab", {"0:ab"}},  // a lone backslash ends the pattern
    // anchors and word boundaries
    {"^b", 0, 0, "a\nb", {"2:b"}},
    {"\\Ab", 0, 0, "a\nb", {}},
    {"a$", 0, 0, "a\nb", {"0:a"}},
    {"a\\z", 0, 0, "a\n", {}},
    {"a\\Z", 0, 0, "a\n", {"0:a"}},
    {"\\b", 0, 0, " x", {"0:"}},
    {"\\B", 0, 0, " x", {}},
    {"\\Bb", 0, 0, "b ab", {"3:b"}},
    {"\\bx\\b", 0, 0, "axa x", {"4:x"}},
    // line mode
    {"b", 0, REXP_LINE, "ab\nb", {"3:b"}},
    {"a*", 0, REXP_LINE, "ab\naa\n", {"3:aa"}},
    // more live threads than the stack lists hold: retried with room
    {"x(a|b|c|d|e|f|g|h|i)", 0, 0, "xi", {"0:xi", "1:i"}},
    {"(a|b|c|d|e|f|g|h|i|j|k|l|m|n|o|p|q|r|s|t|u|v|w|x|y|z|0|1|2|3|4|5|6|7|8|9)+!",
     0,
     0,
     "zz9!",
     {"0:zz9!", "2:9"}},
    // pathological patterns finish in time linear in the text
    {"(a*)*b", 0, 0, many_a, {}},
    {"(a*)*b", 0, 0, many_a + "b", {"0:" + many_a + "b", "0:" + many_a}},
    {"(a|aa)*c", 0, 0, many_a, {}},
    {"(x+x+)+y", 0, 0, std::string(5000, 'x'), {}},
    {"(a?)*(a*)*(a+)*$", 0, 0, many_a + "!", {"5001:", "-", "-", "-"}},
    // malformed UTF-8 in the text: one byte at a time, never past the end
    {".", 0, 0, "\xFF", {"0:\xFF"}},
    {"a..c",
     0,
     0,
     "a\xE2\x82"
     "c",
     {"0:a\xE2\x82"
      "c"}},
    {"\xFF+", 0, 0, "a\xFF\xFF", {"1:\xFF\xFF"}},
};

TEST(Rexp, SearchTable) {
  for (const SearchCase &c : search_cases) {
    rexp re = {};
    ASSERT_EQ(rexp_compile(&re, c.pattern, c.compile_flags), 0) << c.pattern;
    // The count includes group 0: a pattern with no parentheses gives 1, and 31 capturing groups
    // give 32.
    int n = rexp_group_count(&re);
    std::vector<rexp_group> groups((size_t)n);
    int r = rexp_search(&re, c.text.c_str(), groups.data(), c.search_flags);
    // The text is cut to 40 bytes so the failure messages for the 5000-byte rows stay readable.
    std::string where = std::string("pattern ") + c.pattern + " on " + c.text.substr(0, 40);
    if (c.want.empty()) {
      EXPECT_EQ(r, REXP_NO_MATCH) << where;
    } else {
      ASSERT_EQ(r, REXP_MATCH) << where;
      // Every group must be listed in want, including ones that took no part, which appear as "-".
      ASSERT_EQ((size_t)n, c.want.size()) << where;
      for (int g = 0; g < n; g++)
        EXPECT_EQ(describe(c.text.c_str(), groups[g]), c.want[g]) << where << " group " << g;
    }
    // the result alone, without a group array
    EXPECT_EQ(rexp_search(&re, c.text.c_str(), nullptr, c.search_flags), r) << where;
    // The handle is local to the loop body, so each row frees its own program before the next
    // compile.
    rexp_free(&re);
  }
}

TEST(Rexp, CompileErrors) {
  // Inputs one step past each limit: 32 groups, 17 bracket expressions, and 20 nested open
  // parentheses.
  std::string groups32, brackets17, parens20;
  for (int i = 0; i < 32; i++) groups32 += "(a)";
  for (int i = 0; i < 17; i++) brackets17 += "[a]";
  for (int i = 0; i < 20; i++) parens20 += "(";
  parens20 += "a";
  struct Case {
    std::string pattern;
    int want;
  } cases[] = {
      {"(a", REXP_ERR_OPEN_GROUP},
      {"a)", REXP_ERR_CLOSE_GROUP},
      {")", REXP_ERR_CLOSE_GROUP},
      {"\\x{41", REXP_ERR_CLOSE_GROUP},
      {groups32, REXP_ERR_TOO_MANY_GROUPS},
      {brackets17, REXP_ERR_TOO_MANY_BRACKETS},
      {"[abc", REXP_ERR_BRACKET},
      {"[a-", REXP_ERR_BRACKET},
      {"[" + std::string(33, 'a') + "]", REXP_ERR_BRACKET},
      {"(", REXP_ERR_MISSING_OPERAND},
      {"*a", REXP_ERR_MISSING_OPERAND},
      {"a|", REXP_ERR_MISSING_OPERAND},
      {"|a", REXP_ERR_MISSING_OPERAND},
      {"()", REXP_ERR_MISSING_OPERAND},
      {"a()", REXP_ERR_MISSING_OPERAND},
      {"(a|)", REXP_ERR_MISSING_OPERAND},
      {"(?x)", REXP_ERR_BAD_FLAG},
      {parens20, REXP_ERR_TOO_MANY_OPERATORS},
  };
  // After a failed compile, the handle must hold the error in result, a null program and a group
  // count of 0. The one-shot rexp_match must report the same code for the same pattern.
  for (const Case &c : cases) {
    rexp re = {};
    EXPECT_EQ(rexp_compile(&re, c.pattern.c_str(), 0), c.want) << c.pattern;
    EXPECT_EQ(re.result, c.want);
    EXPECT_EQ(re.program, nullptr);
    EXPECT_EQ(rexp_group_count(&re), 0);
    EXPECT_EQ(rexp_match(c.pattern.c_str(), "a", nullptr, 0), c.want) << c.pattern;
  }
  // the limits themselves are fine
  rexp re = {};
  // Dropping one repetition gives 31 groups and 16 bracket expressions, which compile; the second
  // compile reuses the handle without a free in between.
  EXPECT_EQ(rexp_compile(&re, groups32.substr(3).c_str(), 0), 0);
  EXPECT_EQ(rexp_group_count(&re), 32);
  EXPECT_EQ(rexp_compile(&re, brackets17.substr(3).c_str(), 0), 0);
  rexp_free(&re);
}

TEST(Rexp, HandleIsReusable) {
  rexp re = {};
  // Two slots: group 0 and the one capturing group of each pattern used here.
  rexp_group g[2] = {};
  ASSERT_EQ(rexp_compile(&re, "(b+)", 0), 0);
  // compiling into a handle that holds a program reuses it
  ASSERT_EQ(rexp_compile(&re, "c(d)", 0), 0);
  EXPECT_EQ(rexp_search(&re, "abcd", g, 0), REXP_MATCH);
  EXPECT_EQ(describe("abcd", g[1]), "3:d");
  rexp_free(&re);
  // rexp_free clears program, which is what lets the same handle be compiled again below.
  EXPECT_EQ(re.program, nullptr);
  // after free, and after a failed compile
  ASSERT_EQ(rexp_compile(&re, "(b+)", 0), 0);
  rexp_free(&re);
  // A failed compile into a freed handle still leaves it usable for the next successful compile.
  ASSERT_EQ(rexp_compile(&re, "((", 0), REXP_ERR_MISSING_OPERAND);
  ASSERT_EQ(rexp_compile(&re, "(b+)", 0), 0);
  const char *text = "abbc";
  EXPECT_EQ(rexp_search(&re, text, g, 0), REXP_MATCH);
  EXPECT_EQ(describe(text, g[1]), "1:bb");
  rexp_free(&re);
}

// Collects each whole match by repeated REXP_CONTINUE searches. The group array g must persist and
// start zeroed, because it carries where the previous match ended.
std::vector<std::string> all_matches(const char *pattern, const char *text) {
  rexp re = {};
  EXPECT_EQ(rexp_compile(&re, pattern, 0), 0);
  rexp_group g[2] = {};
  std::vector<std::string> out;
  // The cap of 10 bounds the loop should a continued search keep matching without advancing.
  while (rexp_search(&re, text, g, REXP_CONTINUE) == REXP_MATCH && out.size() < 10)
    out.push_back(describe(text, g[0]));
  rexp_free(&re);
  return out;
}

TEST(Rexp, ContinueAndSpan) {
  EXPECT_EQ(all_matches("\\d+", "a1b22c333"), (std::vector<std::string>{"1:1", "3:22", "6:333"}));

  // the password-file pattern walks from pair to pair
  const char *pattern = "\\s*\"(default|[a-fA-F\\d]*)\"\\s*:\\s*\"(.*?)\"\\s*,?\\s*";
  const char *text =
      "{\n  \"default\": \"pw1\",\n  \"0000ABCD\" : \"p\\\"w2\"\n  \"name\": \"x\"\n}";
  rexp re = {};
  ASSERT_EQ(rexp_compile(&re, pattern, 4), 0);
  // Three slots: the whole match plus the key and value captures.
  rexp_group g[3] = {};
  std::vector<std::string> pairs;
  // Matches are leftmost-longest, so the lazy (.*?) still extends to the last quote on the line,
  // which keeps the escaped quote inside the second value. The "name" pair is skipped because its
  // key is not hex digits.
  while (rexp_search(&re, text, g, REXP_CONTINUE) == REXP_MATCH) {
    pairs.push_back(std::string(g[1].start, (size_t)g[1].length) + "=" +
                    std::string(g[2].start, (size_t)g[2].length));
  }
  EXPECT_EQ(pairs, (std::vector<std::string>{"default=pw1", "0000ABCD=p\\\"w2"}));
  rexp_free(&re);

  // a match of length 0 starts the next search at the text again
  rexp_group e[1] = {};
  // Both calls share e, so the second continues from the empty match at offset 0.
  ASSERT_EQ(rexp_match("x*", "abc", e, REXP_CONTINUE), REXP_MATCH);
  ASSERT_EQ(rexp_match("x*", "abc", e, REXP_CONTINUE), REXP_MATCH);
  EXPECT_EQ(describe("abc", e[0]), "0:");

  // span: no match ends beyond the span; anchors still refer to the text
  const char *t = "abcb";
  struct SpanCase {
    const char *pattern;
    int64_t from, length;
    const char *want;
  } spans[] = {
      {"b", 2, 1, nullptr},                          // the 'b' at 3 lies outside
      {"b", 2, 2, "3:b"},    {"c.", 2, 1, nullptr},  // would end beyond the span
      {"c$", 2, 1, "2:c"},                           // the end of the span counts as an end
      {"^c", 2, 2, nullptr}, {"b", 0, 0, "1:b"},     // an empty span means the whole text
  };
  for (const SpanCase &sc : spans) {
    // The span is passed in group 0 as a start pointer and a length. For example, from 2 with
    // length 1 covers only "c" of "abcb". On a match, group 0 is overwritten with the match
    // itself.
    rexp_group s[1] = {{t + sc.from, sc.length}};
    int r = rexp_match(sc.pattern, t, s, REXP_SPAN | REXP_CONTINUE);
    if (!sc.want) {
      EXPECT_EQ(r, REXP_NO_MATCH) << sc.pattern << " " << sc.from;
    } else {
      ASSERT_EQ(r, REXP_MATCH) << sc.pattern << " " << sc.from;
      EXPECT_EQ(describe(t, s[0]), sc.want);
    }
  }
}

// Replacement callback: returning false leaves the template's own expansion; returning true uses
// what it wrote into out. Here only a reference to group 1 is handled, turning "ab" into "AB". The
// letter arithmetic relies on the pattern [a-z]+ supplying only lowercase letters.
bool shout(unsigned group, const char *start, int64_t length, sstr *out, const char *pos) {
  if (group != 1 || *pos != '1') return false;
  sstr_set_len(out, 0);
  for (int64_t i = 0; i < length; i++) {
    char c = (char)(start[i] - 'a' + 'A');
    sstr_append(out, &c, 1);
  }
  return true;
}

TEST(Rexp, Replace) {
  struct Case {
    const char *pattern, *text, *tmpl;
    int max;
    rexp_replace_fn fn;
    int flags;
    const char *want;
    int count;
  } cases[] = {
      {"(\\d+)", "a1b22", "[$1]", 0, nullptr, 0, "a[1]b[22]", 2},
      {"(\\d+)", "a1b22", "[$1]", 0, nullptr, REXP_REPLACEMENTS_ONLY, "[1][22]", 2},
      {"(\\d+)", "a1b22", "[$1]", 1, nullptr, 0, "a[1]b22", 1},
      {"(a)(b)", "xab", "$2$1$$$x$3$", 0, nullptr, 0, "xba$x", 1},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)", "abcdefghijkl", "$12;|$12|$0", 0, nullptr, 0,
       "l|a2|abcdefghijkl", 1},
      {"x*", "axb", "-", 0, nullptr, 0, "-a--b-", 4},
      {"^", "ab", ">", 0, nullptr, 0, ">a>b>", 3},  // each search starts a text of its own
      {"([a-z]+)", "ab cd", "<$1>", 0, shout, 0, "<AB> <CD>", 2},
      {"q", "abc", "z", 0, nullptr, 0, "abc", 0},
  };
  // rexp_replace_pattern returns the number of replacements, and max 0 means no limit. In
  // templates, "$12;" refers to group 12, while "$12" is group 1 followed by a literal '2'.
  for (const Case &c : cases) {
    sstr out = {};
    EXPECT_EQ(rexp_replace_pattern(&out, c.pattern, c.text, c.tmpl, c.max, c.fn, c.flags), c.count)
        << c.pattern;
    EXPECT_STREQ(sstr_cstr(&out), c.want) << c.pattern << " " << c.tmpl;
    sstr_drop(&out);
  }
  sstr out = {};
  // A bad pattern returns its compile error code instead of a count and writes nothing to out.
  EXPECT_EQ(rexp_replace_pattern(&out, "(", "abc", "x", 0, nullptr, 0), REXP_ERR_MISSING_OPERAND);
  EXPECT_EQ(sstr_len(&out), 0);
  sstr_drop(&out);
}

}  // namespace
