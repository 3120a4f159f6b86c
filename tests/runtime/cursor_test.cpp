#include "runtime/cursor.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

strm* memory_with(const void* bytes, uint64_t n) {
  strm* s = strm_new_memory();
  EXPECT_NE(s, nullptr);
  EXPECT_EQ(strm_write(s, bytes, n), (int64_t)n);
  return s;
}

TEST(CursorTest, ReadsRelativeToWhereItWasSetUp) {
  uint8_t bytes[30] = {};
  const uint8_t tail[5] = {0x01, 0x00, 0x00, 0x00, 0x2A};
  memcpy(bytes + 20, tail, sizeof tail);
  strm* s = memory_with(bytes, sizeof bytes);
  ASSERT_EQ(strm_seek(s, 20, 0), 20);

  bcur cur;
  bcur_init(&cur, s);
  // Moving the stream elsewhere must not matter: every read seeks first.
  strm_seek(s, 3, 0);
  uint8_t b = 0;
  uint32_t v = 0;
  ASSERT_TRUE(bcur_read_byte(&cur, &b));
  ASSERT_TRUE(bcur_read_u32_be(&cur, &v));
  EXPECT_EQ(b, 1);
  EXPECT_EQ(v, 42u);
  EXPECT_EQ(cur.pos, 5u);
  EXPECT_EQ(strm_tell(s), 25);
  strm_close(s);
}

TEST(CursorTest, ShortReadChangesNothingAndCanBeRetried) {
  const uint8_t bytes[3] = {0xAA, 0xBB, 0xCC};
  strm* s = memory_with(bytes, sizeof bytes);
  strm_seek(s, 0, 0);
  bcur cur;
  bcur_init(&cur, s);
  ASSERT_TRUE(bcur_skip(&cur, 1));

  uint32_t v = 7;
  uint16_t w = 0;
  EXPECT_FALSE(bcur_read_u32(&cur, &v));
  EXPECT_FALSE(bcur_read_u32_be(&cur, &v));
  EXPECT_EQ(v, 7u);
  EXPECT_EQ(cur.pos, 1u);
  ASSERT_TRUE(bcur_read_u16(&cur, &w));
  EXPECT_EQ(w, 0xCCBB);  // host order, little endian

  // At the end of the data the read fails; once more data arrives the
  // same read succeeds from the same position.
  EXPECT_FALSE(bcur_read_u32(&cur, &v));
  const uint8_t more[4] = {0x11, 0x22, 0x33, 0x44};
  strm_seek(s, 0, 2);
  strm_write(s, more, sizeof more);
  ASSERT_TRUE(bcur_read_u32(&cur, &v));
  EXPECT_EQ(v, 0x44332211u);
  EXPECT_EQ(cur.pos, 7u);
  strm_close(s);

  uint8_t b;
  EXPECT_FALSE(bcur_skip(nullptr, 1));
  EXPECT_FALSE(bcur_read_u8(nullptr, &b));
}

// The fixed-size family differs only in sizes; a round trip of every member
// catches a wrong size or a mixed-up pair.
TEST(CursorTest, FixedSizeValuesRoundTrip) {
  strm* s = strm_new_memory();
  ASSERT_NE(s, nullptr);
  bcur out;
  bcur_init(&out, s);
  ASSERT_TRUE(bcur_write_u8(&out, 0xF1));
  ASSERT_TRUE(bcur_write_u16(&out, 0xF2F3));
  ASSERT_TRUE(bcur_write_u32(&out, 0xF4F5F6F7u));
  ASSERT_TRUE(bcur_write_u64(&out, 0x0102030405060708ull));
  ASSERT_TRUE(bcur_write_i8(&out, -2));
  ASSERT_TRUE(bcur_write_i16(&out, -300));
  ASSERT_TRUE(bcur_write_i32(&out, -70000));
  ASSERT_TRUE(bcur_write_i64(&out, -5000000000ll));
  ASSERT_TRUE(bcur_write_f32(&out, 1.5f));
  ASSERT_TRUE(bcur_write_f64(&out, -2.25));
  ASSERT_TRUE(bcur_write_bool(&out, true));
  sstr text{};
  sstr_assign(&text, "xyz", 3);
  ASSERT_TRUE(bcur_write_sstr(&out, text));
  ASSERT_TRUE(bcur_write_sstr_ref(&out, &text));
  EXPECT_EQ(out.pos, 43u + 6u);
  EXPECT_EQ(strm_size(s), 49);

  bcur in;
  strm_seek(s, 0, 0);
  bcur_init(&in, s);
  uint8_t u8;
  uint16_t u16;
  uint32_t u32;
  uint64_t u64;
  int8_t i8;
  int16_t i16;
  int32_t i32;
  int64_t i64;
  float f32;
  double f64;
  bool flag;
  ASSERT_TRUE(bcur_read_u8(&in, &u8) && bcur_read_u16(&in, &u16) && bcur_read_u32(&in, &u32) &&
              bcur_read_u64(&in, &u64) && bcur_read_i8(&in, &i8) && bcur_read_i16(&in, &i16) &&
              bcur_read_i32(&in, &i32) && bcur_read_i64(&in, &i64) && bcur_read_f32(&in, &f32) &&
              bcur_read_f64(&in, &f64) && bcur_read_bool(&in, &flag));
  EXPECT_EQ(u8, 0xF1);
  EXPECT_EQ(u16, 0xF2F3);
  EXPECT_EQ(u32, 0xF4F5F6F7u);
  EXPECT_EQ(u64, 0x0102030405060708ull);
  EXPECT_EQ(i8, -2);
  EXPECT_EQ(i16, -300);
  EXPECT_EQ(i32, -70000);
  EXPECT_EQ(i64, -5000000000ll);
  EXPECT_EQ(f32, 1.5f);
  EXPECT_EQ(f64, -2.25);
  EXPECT_TRUE(flag);

  // Appending reads into the string's new tail; a short read keeps the
  // grown length.
  ASSERT_TRUE(bcur_read_append(&in, &text, 3));
  EXPECT_STREQ(sstr_cstr(&text), "xyzxyz");
  EXPECT_FALSE(bcur_read_append(&in, &text, 5));
  EXPECT_EQ(sstr_len(&text), 11);
  EXPECT_EQ(memcmp(sstr_cstr(&text), "xyzxyzxyz", 9), 0);
  sstr_drop(&text);
  strm_close(s);
}

}  // namespace
