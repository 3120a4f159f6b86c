/*
 * Checks the bit-field helpers: unsigned, signed and floating reads and writes at any bit offset
 * and length, in little- or big-endian order, plus byte and bit-mask helpers. Fixed cases pin
 * exact values. A seeded sweep compares ReadUnsignedBits with a one-bit-at-a-time reference walk
 * and checks that every write changes only its own field and is undone by writing the old value
 * back.
 */
#include "bitfield.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace mdf;

namespace {

struct ReadCase {
  bool little_endian;
  uint32_t offset;
  uint64_t count;
  std::vector<uint8_t> bytes;
  uint64_t expected;
};

TEST(BitFieldTest, ReadsUnsignedFieldsInBothByteOrders) {
  // LE offset 4 count 8 over F0 0A takes the high nibble F of byte 0 as low bits and the low
  // nibble A of byte 1 as high bits, giving 0xAF. Count 0 reads 0.
  const ReadCase cases[] = {
      {true, 0, 16, {0x34, 0x12}, 0x1234},
      {false, 0, 16, {0x12, 0x34}, 0x1234},
      {true, 4, 8, {0xF0, 0x0A}, 0xAF},
      {false, 0, 12, {0xA1, 0x23}, 0x123},
      {false, 4, 12, {0xAB, 0xCD}, 0xABC},
      {true, 3, 1, {0x08}, 1},
      {true, 3, 5, {0xF8}, 0x1F},
      {false, 3, 5, {0xF8}, 0x1F},
      {true, 0, 0, {0xFF}, 0},
      {true, 0, 64, {1, 2, 3, 4, 5, 6, 7, 8}, 0x0807060504030201},
      {false, 0, 64, {1, 2, 3, 4, 5, 6, 7, 8}, 0x0102030405060708},
      // An unaligned 64-bit field spans nine bytes.
      {true, 4, 64, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x0F}, 0xFFEDCBA987654321},
      {false, 4, 64, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10, 0xF0}, 0xEDCBA9876543210F},
      // Above 64 bits the field's 64 least significant bits remain.
      {true, 0, 72, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0x0807060504030201},
      {false, 0, 72, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0x0203040506070809},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.little_endian ? "LE" : "BE") << " offset " << c.offset
                                    << " count " << c.count);
    EXPECT_EQ(ReadUnsignedBits(c.little_endian, c.offset, c.count, c.bytes.data()), c.expected);
  }
}

// The walk the readers must match: most significant bit first, one bit at a time.
uint64_t ReferenceWalk(bool little_endian, uint64_t offset, uint64_t count, const uint8_t* buffer) {
  uint64_t value = 0;
  // The walk starts at the byte holding the field's most significant bit: the last bit's byte for
  // little-endian, the byte at offset / 8 for big-endian.
  int64_t byte = little_endian ? static_cast<int64_t>((offset + count - 1) / 8)
                               : static_cast<int64_t>(offset / 8);
  // Bits count from each byte's least significant bit. Big-endian offset 0 count 12 over A1 23
  // starts at bit 3 of A1, reads 0001, then all of 23, giving 0x123.
  int bit = static_cast<int>((offset + count - 1) % 8);
  for (uint64_t i = 0; i < count; ++i) {
    value = (value << 1) | ((buffer[byte] >> bit) & 1);
    if (--bit < 0) {
      bit = 7;
      // Past bit 0 the walk moves to the previous byte for little-endian and to the next byte for
      // big-endian.
      byte += little_endian ? -1 : 1;
    }
  }
  return value;
}

TEST(BitFieldTest, ReadersMatchTheBitWalkAndWritersInvertThem) {
  std::mt19937_64 random(7);
  // 24 bytes cover the widest field, offset 19 with 64 bits, which ends in byte 10.
  std::vector<uint8_t> buffer(24);
  for (auto& b : buffer) b = static_cast<uint8_t>(random());
  for (bool little_endian : {true, false}) {
    for (uint32_t offset = 0; offset < 20; ++offset) {
      for (uint64_t count = 1; count <= 64; ++count) {
        SCOPED_TRACE(testing::Message() << (little_endian ? "LE" : "BE") << " offset " << offset
                                        << " count " << count);
        ASSERT_EQ(ReadUnsignedBits(little_endian, offset, count, buffer.data()),
                  ReferenceWalk(little_endian, offset, count, buffer.data()));

        // Writing a fresh value changes the field only.
        std::vector<uint8_t> copy = buffer;
        const uint64_t value = random();
        WriteUnsignedBits(little_endian, offset, count, value, copy.data());
        // Shifting 1 by 64 is undefined, so the full mask is spelled out for a 64-bit count.
        const uint64_t mask = count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
        ASSERT_EQ(ReadUnsignedBits(little_endian, offset, count, copy.data()), value & mask);
        // Writing the original field value back must restore the buffer exactly, so no bit outside
        // the field may have changed.
        WriteUnsignedBits(little_endian, offset, count,
                          ReadUnsignedBits(little_endian, offset, count, buffer.data()),
                          copy.data());
        ASSERT_EQ(copy, buffer);
      }
    }
  }
}

TEST(BitFieldTest, SignedFieldsAreSignExtended) {
  const uint8_t eight[] = {0x08};
  const uint8_t set[] = {0x01};
  const uint8_t ones[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const uint8_t be_minus_two[] = {0xFF, 0xFE};
  // 0x08 in 4 bits has its top bit set and reads -8; in 5 bits the top bit is 0 and it reads 8.
  // Counts of 0 and of 65 read 0.
  EXPECT_EQ(ReadSignedBits(true, 0, 4, eight), -8);
  EXPECT_EQ(ReadSignedBits(true, 0, 5, eight), 8);
  EXPECT_EQ(ReadSignedBits(true, 0, 1, set), -1);
  EXPECT_EQ(ReadSignedBits(true, 1, 1, set), 0);
  EXPECT_EQ(ReadSignedBits(false, 0, 16, be_minus_two), -2);
  EXPECT_EQ(ReadSignedBits(true, 0, 64, ones), -1);
  EXPECT_EQ(ReadSignedBits(true, 0, 65, ones), 0);
  EXPECT_EQ(ReadSignedBits(true, 0, 0, ones), 0);

  uint8_t buffer[3] = {0xAA, 0xAA, 0xAA};
  // Big-endian offset 6 with 10 bits straddles two bytes; reading back recovers -3.
  WriteSignedBits(false, 6, 10, -3, buffer);
  EXPECT_EQ(ReadSignedBits(false, 6, 10, buffer), -3);
}

TEST(BitFieldTest, FloatPatterns) {
  struct HalfCase {
    uint16_t pattern;
    float expected;
  };
  // Covers normal values, the smallest subnormal 2^-24, the largest finite 65504, both infinities
  // and negative zero.
  const HalfCase halves[] = {
      {0x3C00, 1.0f},
      {0xC000, -2.0f},
      {0x0001, std::ldexp(1.0f, -24)},
      {0x03FF, std::ldexp(1023.0f, -24)},
      {0x7BFF, 65504.0f},
      {0x7C00, std::numeric_limits<float>::infinity()},
      {0xFC00, -std::numeric_limits<float>::infinity()},
      {0x8000, -0.0f},
  };
  for (const auto& h : halves) {
    const uint8_t le[] = {static_cast<uint8_t>(h.pattern), static_cast<uint8_t>(h.pattern >> 8)};
    const uint8_t be[] = {le[1], le[0]};
    EXPECT_EQ(ReadFloat16Bits(true, 0, 16, le), h.expected) << std::hex << h.pattern;
    EXPECT_EQ(ReadFloat16Bits(false, 0, 32, be), h.expected) << std::hex << h.pattern;
    // EXPECT_EQ treats -0 and 0 as equal, so the sign bit is compared on its own.
    EXPECT_EQ(std::signbit(ReadFloat16Bits(true, 0, 16, le)), std::signbit(h.expected));
  }
  const uint8_t nan_half[] = {0x01, 0x7E};
  // All exponent bits set with a nonzero fraction is NaN, which EXPECT_EQ can never match, so
  // isnan is used.
  EXPECT_TRUE(std::isnan(ReadFloat16Bits(true, 0, 16, nan_half)));

  uint8_t buffer[10] = {};
  WriteFloat64Bits(false, 8, 64, buffer, -1234.5);
  EXPECT_EQ(ReadFloat64Bits(false, 8, 64, buffer), -1234.5);
  // Offset 8 places the big-endian double in bytes 1 to 8.
  EXPECT_EQ(buffer[1], 0xC0);  // big-endian sign and exponent byte first
  WriteFloat32Bits(true, 4, 32, buffer, 0.15625f);
  EXPECT_EQ(ReadFloat32Bits(true, 4, 32, buffer), 0.15625f);

  uint8_t untouched[8] = {};
  // A double written into 63 bits, a float into 31 bits and an unsigned value into 65 bits all
  // leave the buffer unchanged.
  WriteFloat64Bits(true, 0, 63, untouched, 1.0);
  WriteFloat32Bits(true, 0, 31, untouched, 1.0f);
  WriteUnsignedBits(true, 0, 65, ~uint64_t{0}, untouched);
  EXPECT_EQ(std::vector<uint8_t>(untouched, untouched + 8), std::vector<uint8_t>(8, 0));
}

TEST(BitFieldTest, ByteHelpers) {
  const uint8_t data[] = {1, 2, 3, 4};
  // Offset 8 and count 16 copy bytes 1 and 2. An offset or count not divisible by 8 gives an empty
  // result, as does a null buffer.
  EXPECT_EQ(ReadAlignedBytes(8, 16, data), (std::vector<uint8_t>{2, 3}));
  EXPECT_TRUE(ReadAlignedBytes(4, 16, data).empty());
  EXPECT_TRUE(ReadAlignedBytes(8, 12, data).empty());
  EXPECT_TRUE(ReadAlignedBytes(0, 8, nullptr).empty());

  uint8_t bits[2] = {};
  // Bits 6 to 9 counted from bit 0 of byte 0: the top two bits of byte 0 and the low two of byte
  // 1.
  SetBits(6, 4, bits);
  EXPECT_EQ(bits[0], 0xC0);
  EXPECT_EQ(bits[1], 0x03);
  EXPECT_TRUE(AllBitsSet(6, 4, bits));
  EXPECT_FALSE(AllBitsSet(5, 4, bits));
  EXPECT_FALSE(AllBitsSet(6, 1, bits));
  // With a null buffer the check reports all bits set.
  EXPECT_TRUE(AllBitsSet(0, 1, nullptr));

  // The result ends with a zero byte, also for empty text.
  EXPECT_EQ(TextToNullTerminatedBytes("abc"), (std::vector<uint8_t>{0x61, 0x62, 0x63, 0}));
  EXPECT_EQ(TextToNullTerminatedBytes(""), (std::vector<uint8_t>{0}));
}

}  // namespace
