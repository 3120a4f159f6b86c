/*
 * Tests the small-string record sstr, which keeps short text inline with its length in byte 23 and
 * switches to a heap buffer marked by the top bit of that byte. Tests cover growth, in-place
 * editing, search, replace, formatting, line reading, case mapping, hashing, and a vector that
 * takes ownership of pushed strings. Str wraps a record so each test drops it on scope exit.
 * expect_text checks after each operation that the length, the bytes and the terminating NUL
 * agree.
 */
#include "runtime/sstr.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

// Built from the explicit length, so any embedded NUL bytes are compared as well.
std::string text(const sstr &s) { return std::string(sstr_cstr(&s), (size_t)sstr_len(&s)); }

// The text must be NUL-terminated at its length and the length field must agree.
void expect_text(const sstr &s, const std::string &want) {
  ASSERT_EQ(sstr_len(&s), (int64_t)want.size());
  EXPECT_EQ(text(s), want);
  EXPECT_EQ(sstr_cstr(&s)[want.size()], '\0');
}

// Owns one sstr for the length of a test; copying is deleted so two owners never drop the same
// heap buffer.
struct Str {
  sstr s = {};
  Str() = default;
  explicit Str(const std::string &t) { sstr_assign(&s, t.data(), (int64_t)t.size()); }
  ~Str() { sstr_drop(&s); }
  Str(const Str &) = delete;
  Str &operator=(const Str &) = delete;
};

TEST(Sstr, InlineAndHeapForms) {
  // 22 bytes is the most that stays inline: the terminator sits at index 22 and the length at 23.
  Str a(std::string(22, 'x'));
  EXPECT_FALSE(sstr_is_heap(&a.s));
  EXPECT_EQ(a.s.bytes[23], 22);
  EXPECT_EQ(a.s.bytes[22], '\0');

  // Asking for 23 bytes of room forces the heap form, with the capacity reported exactly.
  ASSERT_NE(sstr_reserve(&a.s, 23), nullptr);
  EXPECT_TRUE(sstr_is_heap(&a.s));
  EXPECT_NE(a.s.bytes[23] & 0x80, 0);
  EXPECT_EQ(sstr_capacity(&a.s), 23);
  expect_text(a.s, std::string(22, 'x'));

  // a short heap text moves back inline
  sstr_resize(&a.s, 10, 0);
  // With the length cut to 10, shrinking moves the text back inline.
  sstr_shrink(&a.s);
  EXPECT_FALSE(sstr_is_heap(&a.s));
  expect_text(a.s, std::string(10, 'x'));

  Str b;
  sstr_reserve(&b.s, 100);
  sstr_assign(&b.s, std::string(40, 'y').data(), 40);
  // At 40 bytes the text cannot go inline, so shrinking keeps the heap form and trims the capacity
  // from at least 100 down to 40.
  sstr_shrink(&b.s);
  EXPECT_TRUE(sstr_is_heap(&b.s));
  EXPECT_EQ(sstr_capacity(&b.s), 40);
  expect_text(b.s, std::string(40, 'y'));

  // an all-zero record is the empty string
  sstr zero;
  // memset rather than = {}, so every byte of the record, padding included, is zero.
  memset(&zero, 0, sizeof zero);
  expect_text(zero, "");
}

TEST(Sstr, PrepareBuildsEitherForm) {
  Str a;
  // prepare sets the length to 3 and returns a writable buffer; a room of 10 fits inline, so no
  // heap is used.
  char *p = sstr_prepare(&a.s, 3, 10);
  memcpy(p, "abc", 3);
  EXPECT_FALSE(sstr_is_heap(&a.s));
  expect_text(a.s, "abc");

  Str b;
  p = sstr_prepare(&b.s, 30, 64);
  memset(p, 'q', 30);
  EXPECT_TRUE(sstr_is_heap(&b.s));
  EXPECT_EQ(sstr_capacity(&b.s), 64);
  expect_text(b.s, std::string(30, 'q'));
}

TEST(Sstr, AppendGrowsAndAcceptsItsOwnBytes) {
  Str a("0123456789");
  // appending the string to itself crosses from inline to heap: the source moves with it
  for (int i = 0; i < 4; i++)
    ASSERT_NE(sstr_append(&a.s, sstr_cstr(&a.s), sstr_len(&a.s)), nullptr);
  std::string want = "0123456789";
  for (int i = 0; i < 4; i++) want += want;
  expect_text(a.s, want);
  // growth asks for room beyond the exact need
  EXPECT_GT(sstr_capacity(&a.s), sstr_len(&a.s));

  // assigning a part of itself
  sstr_assign(&a.s, sstr_cstr(&a.s) + 5, 12);
  expect_text(a.s, "567890123456");
}

TEST(Sstr, ResizeMoveTailAndErase) {
  Str a("hello");
  sstr_resize(&a.s, 8, '!');
  expect_text(a.s, "hello!!!");
  sstr_resize(&a.s, 2, '?');
  expect_text(a.s, "he");

  struct Case {
    const char *start;
    int64_t from, to;
    std::string want;  // '.' stands for the bytes of the gap, filled below
  } cases[] = {
      {"abcdef", 2, 4, "ab..cdef"},
      {"abcdef", 4, 1, "aef"},
      {"abcdef", 3, 3, "abcdef"},
      {"abcdef", 6, 6 + 30, "abcdef" + std::string(30, '.')},
  };
  for (const Case &c : cases) {
    Str s(c.start);
    // Moves the bytes from offset from to offset to, changing the length by to minus from, and
    // returns the buffer so the caller fills the gap. For example, 2 to 4 on "abcdef" opens two
    // bytes, and 4 to 1 drops "bcd". The last row grows 6 bytes to 36, past the inline limit.
    char *buf = sstr_move_tail(&s.s, c.from, c.to);
    ASSERT_NE(buf, nullptr) << c.start;
    for (int64_t i = c.from; i < c.to; i++) buf[i] = '.';
    expect_text(s.s, c.want);
  }

  Str e("abcdef");
  sstr_erase(&e.s, 4, 100);  // count clamped to the end
  expect_text(e.s, "abcd");
  // Erasing 2 bytes from offset 1 of "abcd" leaves "ad".
  sstr_erase(&e.s, 1, 2);
  expect_text(e.s, "ad");
  sstr_erase(&e.s, 5, 1);  // past the end: nothing
  expect_text(e.s, "ad");
}

TEST(Sstr, EraseCharsCountsCodePoints) {
  struct Case {
    const char *start;
    int64_t offset, n;
    const char *want;
  } cases[] = {
      {"a\xC3\xA9\xE2\x82\xAC"
       "b",
       1, 2, "ab"},  // é and € are 2 and 3 bytes
      {"a\xC3\xA9"
       "b",
       1, 10, "a"},  // stops at the end
      {"abc", 0, 0, "abc"},
      {"abc", 3, 1, "abc"},
      {"\xF0\x9F\x98\x80x", 0, 1, "x"},
  };
  for (const Case &c : cases) {
    Str s(c.start);
    // The offset is in bytes but n counts whole characters, so each multibyte sequence is removed
    // as a unit; an offset at the end removes nothing.
    sstr_erase_chars(&s.s, c.offset, c.n);
    expect_text(s.s, c.want);
  }
}

TEST(Sstr, Find) {
  Str a("abcabc");
  // Returns the byte offset of the first occurrence: an empty needle is found at 0, and a needle
  // longer than the text gives sstr_npos.
  EXPECT_EQ(sstr_find(&a.s, "ca", 2), 2);
  EXPECT_EQ(sstr_find(&a.s, "", 0), 0);
  EXPECT_EQ(sstr_find(&a.s, "abcabcX", 7), sstr_npos);
  EXPECT_EQ(sstr_find(&a.s, "x", 1), sstr_npos);
  // The start offset comes first: from 1 the second "abc" is found at 3. A start past the length
  // gives sstr_npos even for an empty needle.
  EXPECT_EQ(sstr_find_cstr(&a.s, 1, "abc"), 3);
  EXPECT_EQ(sstr_find_cstr(&a.s, 6, "a"), sstr_npos);
  EXPECT_EQ(sstr_find_cstr(&a.s, 7, ""), sstr_npos);
  EXPECT_EQ(sstr_npos, INT64_MAX);
}

TEST(Sstr, Replace) {
  struct Case {
    const char *src, *pattern;
    int max;
    const char *rep, *want;
  } cases[] = {
      {"a.b.c", ".", 0, "--", "a--b--c"},
      {"a.b.c", ".", 1, "--", "a--b.c"},
      {"aaaa", "aa", 0, "b", "bb"},  // non-overlapping, left to right
      {"abc", "", 0, "x", "abc"},
      {"abc", "abc", 0, "", ""},
      {"", "x", 0, "y", ""},
  };
  for (const Case &c : cases) {
    // Returns a new string that the caller must drop. max 0 replaces every match and max 1 only
    // the first; an empty pattern leaves the source unchanged.
    sstr r = sstr_replace(c.src, (int64_t)strlen(c.src), c.pattern, (int64_t)strlen(c.pattern),
                          c.max, c.rep, (int64_t)strlen(c.rep));
    expect_text(r, c.want);
    sstr_drop(&r);
  }
}

TEST(Sstr, Printf) {
  sstr s = sstr_new_printf("%s-%d", "id", 42);
  expect_text(s, "id-42");
  // append_printf returns the number of bytes added, 30 here; assign_printf returns the new
  // length.
  EXPECT_EQ(sstr_append_printf(&s, "%030d", 7), 30);
  expect_text(s, "id-42" + std::string(29, '0') + "7");
  EXPECT_EQ(sstr_assign_printf(&s, "%x", 255), 2);
  expect_text(s, "ff");
  sstr_drop(&s);
}

TEST(Sstr, ReadUntil) {
  // Lines end at '\n' or at end of file, and the delimiter is not kept. Each read replaces the
  // previous content; the 100-byte line is too long for the inline form, so the buffer must grow.
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  std::string long_line(100, 'z');
  fputs(("one\n\n" + long_line + "\nlast").c_str(), f);
  rewind(f);
  Str s("previous");
  const char *want[] = {"one", "", long_line.c_str(), "last"};
  for (const char *w : want) {
    ASSERT_TRUE(sstr_read_until(&s.s, '\n', f));
    expect_text(s.s, w);
  }
  EXPECT_FALSE(sstr_read_until(&s.s, '\n', f));
  expect_text(s.s, "last");  // end of file leaves the string alone
  fclose(f);
}

TEST(Sstr, MapCase) {
  struct Case {
    const char *in;
    int mode;
    const char *want;
  } cases[] = {
      {"MF4", SSTR_CASE_LOWER, "mf4"},
      {"Data.MfE", SSTR_CASE_UPPER, "DATA.MFE"},
      {"\xC8\xBA", SSTR_CASE_FOLD, "\xE2\xB1\xA5"},   // U+023A -> U+2C65 grows by a byte
      {"\xC3\x9F", SSTR_CASE_UPPER, "\xE1\xBA\x9E"},  // sharp s -> U+1E9E
      {"\xC3\x84RGER", SSTR_CASE_LOWER, "\xC3\xA4rger"},
      {"A\xFF"
       "B\xC3",
       SSTR_CASE_LOWER,
       "a\xFF"
       "b\xC3"},                                  // malformed bytes copied as they are
      {"\xE2\x82", SSTR_CASE_UPPER, "\xE2\x82"},  // sequence cut by the length
  };
  for (const Case &c : cases) {
    // Returns a new string whose length may differ from the input, since a mapped character can
    // take more bytes.
    sstr r = sstr_map_case(c.in, (int64_t)strlen(c.in), c.mode);
    expect_text(r, c.want);
    sstr_drop(&r);
  }
  // a text twice the inline size of 2-byte letters that each grow to 3 bytes
  std::string in, want;
  // 30 two-byte letters make 60 bytes in and 90 bytes out, so the output has to grow past its
  // first buffer while mapping.
  for (int i = 0; i < 30; i++) {
    in += "\xC8\xBA";
    want += "\xE2\xB1\xA5";
  }
  sstr r = sstr_map_case(in.data(), (int64_t)in.size(), SSTR_CASE_FOLD);
  expect_text(r, want);
  sstr_drop(&r);
}

TEST(Sstr, Hash) {
  const uint64_t k = 0xC6A4A7935BD1E99Dull;
  struct Case {
    const char *in;
    uint64_t want;
  } cases[] = {
      {"", 1},
      {"abcd", 0x64636261ull * k},
      {"abcdefgh", 0x6867666564636261ull * k},
      {"a", 0x60cf801833eull},
      {"default", 0x96814f73ee721f25ull},
      {"0000ABCD1", 0x1dbb656b2a12ea6eull},
      {"0123456789ABCDEF0123", 0xe043693ec4c7092cull},
  };
  // Each input is hashed from a Str, so both short inline texts and the 20-byte heap text are
  // covered.
  for (const Case &c : cases) {
    Str s(c.in);
    EXPECT_EQ(sstr_hash(&s.s), c.want) << c.in;
  }
}

TEST(SstrVec, PushMovesAndFreeDrops) {
  // Push moves the string into the vector and leaves the source empty, so s needs no drop;
  // sstr_vec_free drops every item and resets count and items.
  sstr_vec v = {};
  for (int i = 0; i < 20; i++) {
    sstr s = sstr_new_printf("path/number/%d/with/a/long/name", i);
    ASSERT_TRUE(sstr_vec_push(&v, &s));
    EXPECT_EQ(sstr_len(&s), 0);  // moved out
  }
  ASSERT_EQ(v.count, 20);
  EXPECT_STREQ(sstr_cstr(&v.items[13]), "path/number/13/with/a/long/name");
  sstr_vec_free(&v);
  EXPECT_EQ(v.count, 0);
  EXPECT_EQ(v.items, nullptr);
}

// Callers hand over empty texts as (null, 0); that must be a plain no-op copy.
TEST(Sstr, EmptyNullSourceCopiesNothing) {
  // Appending (null, 0) keeps the text, while assigning it empties the string.
  Str a("abc");
  ASSERT_NE(sstr_append(&a.s, nullptr, 0), nullptr);
  expect_text(a.s, "abc");
  ASSERT_NE(sstr_assign(&a.s, nullptr, 0), nullptr);
  expect_text(a.s, "");
}

}  // namespace
