// Decoding of channel values from record bytes: every data type, width and byte order.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cg4block.h"
#include "cn4block.h"
#include "scoped_timezone.h"
#include "support/mdf4_writer.h"
#include "support/memory_streambuf.h"

namespace {

using mdf::ChannelDataType;
using mdf::ChannelType;
using mdf::detail::Cg4Block;
using mdf::detail::Cn4Block;
using Bytes = std::vector<uint8_t>;

// A channel's place in the record. The data type number matches the case names below, and the
// channel type defaults to FixedLength.
struct Layout {
  uint8_t data_type = 0;
  uint32_t byte_offset = 0;
  uint16_t bit_offset = 0;
  uint32_t bit_count = 0;
  ChannelType type = ChannelType::FixedLength;
};

// Builds a channel outside any group, so it has no invalidation bits and its group record id is 0.
std::unique_ptr<Cn4Block> MakeChannel(const Layout& layout) {
  auto channel = std::make_unique<Cn4Block>();
  channel->DataType(static_cast<ChannelDataType>(layout.data_type));
  channel->BitCount(layout.bit_count);
  channel->ByteOffset(layout.byte_offset);
  channel->BitOffset(layout.bit_offset);
  channel->Type(layout.type);
  return channel;
}

// value starts at 99 so each case shows it is written; every failing case here leaves 0.
TEST(ChannelValue, NumbersOfEveryTypeWidthAndByteOrder) {
  struct Case {
    const char* name;
    Layout layout;
    Bytes record;
    double expected;
    bool valid;
    // Defaults to value 0. Array cases set it, e.g. value 2 of 16 bits starts at bit 32, bytes 4
    // and 5.
    uint64_t array_index = 0;
  } const cases[] = {
      {"u8", {0, 1, 0, 8}, {0x00, 0xF0}, 240, true},
      {"u16 le", {0, 2, 0, 16}, {0, 0, 0x12, 0x34}, 0x3412, true},
      {"u16 be", {1, 2, 0, 16}, {0, 0, 0x12, 0x34}, 0x1234, true},
      {"u32 le", {0, 0, 0, 32}, {0x78, 0x56, 0x34, 0x12}, 0x12345678, true},
      {"u32 be", {1, 0, 0, 32}, {0x12, 0x34, 0x56, 0x78}, 0x12345678, true},
      {"u64 le", {0, 0, 0, 64}, {1, 0, 0, 0, 0, 0, 0, 0x01}, 72057594037927937.0, true},
      {"u64 be", {1, 0, 0, 64}, {0x01, 0, 0, 0, 0, 0, 0, 1}, 72057594037927937.0, true},
      {"u12 le at bit 4", {0, 0, 4, 12}, {0xAB, 0xCD}, 0xCDA, true},
      {"u12 be at bit 4", {1, 0, 4, 12}, {0xAB, 0xCD}, 0xABC, true},
      {"u3 le at bit 5", {0, 0, 5, 3}, {0xA0}, 5, true},
      {"u0", {0, 0, 0, 0}, {0xFF}, 0, true},
      {"u16 array value 2 starts at bit 32", {0, 0, 0, 16}, {1, 0, 2, 0, 3, 0}, 3, true, 2},
      {"s8", {2, 0, 0, 8}, {0x80}, -128, true},
      {"s16 le", {2, 0, 0, 16}, {0xFE, 0xFF}, -2, true},
      {"s16 be", {3, 0, 0, 16}, {0xFF, 0xFE}, -2, true},
      {"s32 be", {3, 0, 0, 32}, {0xFF, 0xFF, 0xFF, 0x9C}, -100, true},
      {"s64 le", {2, 0, 0, 64}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -1, true},
      {"s1 set", {2, 0, 3, 1}, {0x08}, -1, true},
      {"s0", {2, 0, 0, 0}, {0xFF}, 0, true},
      {"s12 be at bit 4", {3, 0, 4, 12}, {0xFF, 0xEF}, -2, true},
      {"f16 le", {4, 0, 0, 16}, {0x00, 0x3E}, 1.5, true},
      {"f16 be", {5, 0, 0, 16}, {0x3E, 0x00}, 1.5, true},
      {"f32 le", {4, 0, 0, 32}, {0x00, 0x00, 0xC0, 0x3F}, 1.5, true},
      {"f32 be", {5, 0, 0, 32}, {0x3F, 0xC0, 0x00, 0x00}, 1.5, true},
      {"f64 le", {4, 0, 0, 64}, {0, 0, 0, 0, 0, 0, 0x04, 0xC0}, -2.5, true},
      {"f64 be", {5, 0, 0, 64}, {0xC0, 0x04, 0, 0, 0, 0, 0, 0}, -2.5, true},
      {"f24 is not a float", {4, 0, 0, 24}, {1, 2, 3}, 0, false},
      {"f0 is not a float", {4, 0, 0, 0}, {1, 2, 3}, 0, false},
      {"record too short", {0, 3, 0, 16}, {1, 2, 3, 4}, 0, false},
      {"array value beyond record", {0, 0, 0, 16}, {1, 0, 2, 0}, 0, false, 2},
      {"s16 at byte 2^29 does not wrap onto byte 0", {2, 1u << 29, 0, 16}, {0xFE, 0xFF}, 0, false},
      {"f32 at byte 2^29 does not wrap onto byte 0",
       {4, 1u << 29, 0, 32},
       {0x00, 0x00, 0xC0, 0x3F},
       0,
       false},
      {"array value 2^60 of 16 bits does not wrap onto bit 0",
       {0, 0, 0, 16},
       {1, 0},
       0,
       false,
       uint64_t{1} << 60},
      {"u72 is wider than a number", {0, 0, 0, 72}, Bytes(9, 1), 0, false},
      {"s72 is wider than a number", {2, 0, 0, 72}, Bytes(9, 1), 0, false},
  };
  // Traces: "u12 le at bit 4" reads AB CD as 0xCDAB and shifts right 4 to 0xCDA; big endian reads
  // 0xABCD, giving 0xABC. "s12 be" gives 0xFFEF >> 4 = 0xFFE, which is -2 as 12-bit two's
  // complement. Byte 2^29 is bit 2^32, and value 2^60 of 16 bits is bit 2^64, so either would land
  // on bit 0 if it wrapped; both must fail instead.
  for (const auto& c : cases) {
    const auto channel = MakeChannel(c.layout);
    double value = 99.0;
    EXPECT_EQ(channel->DecodeValue(c.record, value, c.array_index), c.valid) << c.name;
    EXPECT_EQ(value, c.expected) << c.name;
  }
}

TEST(ChannelValue, ConversionToTheCallersType) {
  const auto u16 = MakeChannel({1, 0, 0, 16});
  const Bytes be1234 = {0x12, 0x34};
  uint8_t low = 0;
  // Big-endian 0x1234; a uint8 result keeps its low byte 0x34.
  EXPECT_TRUE(u16->DecodeValue(be1234, low));
  EXPECT_EQ(low, 0x34) << "integer widths keep the low bits";
  Bytes one_byte;
  // A byte-list result also holds just the low byte, 0x34.
  EXPECT_TRUE(u16->DecodeValue(be1234, one_byte));
  EXPECT_EQ(one_byte, Bytes{0x34});
  std::string text;
  EXPECT_TRUE(u16->DecodeValue(be1234, text));
  // Text from an integer is its decimal form: 0x1234 is 4660.
  EXPECT_EQ(text, "4660");

  const auto s8 = MakeChannel({2, 0, 0, 8});
  uint16_t widened = 0;
  EXPECT_TRUE(s8->DecodeValue(Bytes{0xFF}, widened));
  EXPECT_EQ(widened, 0xFFFF) << "two's complement";
  EXPECT_TRUE(s8->DecodeValue(Bytes{0xFF}, text));
  EXPECT_EQ(text, "-1");

  const auto f64 = MakeChannel({4, 0, 0, 64});
  const Bytes minus_2_5 = {0, 0, 0, 0, 0, 0, 0x04, 0xC0};
  int32_t truncated = 0;
  // Float to integer truncates toward zero, so -2.5 gives -2.
  EXPECT_TRUE(f64->DecodeValue(minus_2_5, truncated));
  EXPECT_EQ(truncated, -2);
  EXPECT_TRUE(f64->DecodeValue(minus_2_5, text));
  // The default text has six decimals. After Decimals(2) the trailing zero is dropped, giving
  // "-2.5".
  EXPECT_EQ(text, "-2.500000");
  const Bytes huge = {0, 0, 0, 0, 0, 0, 0xF0, 0x7F};  // +infinity
  EXPECT_TRUE(f64->DecodeValue(huge, truncated));
  EXPECT_EQ(truncated, INT32_MAX) << "out of range is clamped";
  f64->Decimals(2);
  EXPECT_TRUE(f64->DecodeValue(minus_2_5, text));
  EXPECT_EQ(text, "-2.5") << "precision in use";

  // A 16-bit byte value at byte 1 needs bytes 1 and 2: text is "0AFF", and a double takes the
  // first byte, 10. A 2-byte record is too short.
  const auto bytes = MakeChannel({10, 1, 0, 16});
  EXPECT_TRUE(bytes->DecodeValue(Bytes{0, 0x0A, 0xFF}, text));
  EXPECT_EQ(text, "0AFF");
  double first = 0.0;
  EXPECT_TRUE(bytes->DecodeValue(Bytes{0, 0x0A, 0xFF}, first));
  EXPECT_EQ(first, 10.0);
  EXPECT_FALSE(bytes->DecodeValue(Bytes{0, 0x0A}, one_byte)) << "record too short";

  // An unknown data type returns false and leaves the output untouched, while failed number reads
  // above reset it to 0.
  const auto unknown = MakeChannel({15, 0, 0, 8});
  double untouched = 7.0;
  EXPECT_FALSE(unknown->DecodeValue(Bytes{1}, untouched));
  EXPECT_EQ(untouched, 7.0);
}

TEST(ChannelValue, TextsAndNumbersReadFromTexts) {
  struct Case {
    const char* name;
    Layout layout;
    Bytes record;
    std::string text;
    bool valid;
  } const cases[] = {
      {"latin-1", {6, 1, 0, 32}, {9, 'a', 0xE4, 0, 'x'}, "a\xC3\xA4", true},
      {"latin-1 limited to its width", {6, 0, 0, 20}, {'a', 'b', 'c', 'd'}, "ab", true},
      {"utf-8", {7, 0, 0, 40}, {'h', 0xC3, 0xA9, 0, 'x'}, "h\xC3\xA9", true},
      {"utf-16 le", {8, 0, 0, 48}, {'A', 0, 'B', 0, 0, 0}, "AB", true},
      {"utf-16 be", {9, 0, 0, 32}, {0, 'A', 0x20, 0xAC}, "A\xE2\x82\xAC", true},
      {"utf-16 of one byte", {8, 0, 0, 8}, {'A'}, "", true},
      {"utf-16 unpaired surrogate", {8, 0, 0, 32}, {0x00, 0xD8, 'A', 0}, "", false},
      {"text beyond the record", {7, 2, 0, 32}, {'a', 'b'}, "", false},
  };
  // The latin-1 text starts at byte 1, skips the 9 and stops at the NUL; 0xE4 becomes UTF-8 C3 A4.
  // 20 bits cover two whole bytes, "ab". A single byte of UTF-16 gives an empty but valid text.
  for (const auto& c : cases) {
    const auto channel = MakeChannel(c.layout);
    // Starts as "old" to show that each case, failing ones included, replaces the text.
    std::string text = "old";
    EXPECT_EQ(channel->DecodeValue(c.record, text), c.valid) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
  }

  const auto text = MakeChannel({7, 0, 0, 32});
  uint8_t code = 0;
  // A uint8 result skips the leading spaces and takes the code of '4'.
  EXPECT_TRUE(text->DecodeValue(Bytes{' ', ' ', '4', '2'}, code));
  EXPECT_EQ(code, '4') << "8-bit types take the first character";
  int32_t number = 0;
  EXPECT_TRUE(text->DecodeValue(Bytes{'4', '2', 'a', 'b'}, number));
  EXPECT_EQ(number, 42);
  double real = 1.0;
  // A text with no number gives 0.0 and still returns true.
  EXPECT_TRUE(text->DecodeValue(Bytes{'x', 0, 0, 0}, real));
  EXPECT_EQ(real, 0.0);
  Bytes utf8;
  // A byte-list result is the UTF-8 text up to the NUL.
  EXPECT_TRUE(text->DecodeValue(Bytes{'o', 'k', 0, 'z'}, utf8));
  EXPECT_EQ(utf8, (Bytes{'o', 'k'}));
}

TEST(ChannelValue, CanOpenDateAndTime) {
  // The time zone is fixed so local times do not depend on the machine; under this rule, June is
  // summer time.
  ScopedTimezone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  // 2023-06-15 12:00:00.007 local: ms in minute, minute, hour, day, month, year - 2000.
  // The hour byte carries the summer-time bit.
  const Bytes date = {7, 0, 0, 12 | 0x80, 15, 6, 23};
  const auto channel = MakeChannel({13, 0, 0, 56});
  std::string text;
  EXPECT_TRUE(channel->DecodeValue(date, text));
  EXPECT_EQ(text, "2023-06-15 12:00:00.007");
  EXPECT_TRUE(channel->DecodeValue(Bytes{0, 0, 0, 12 | 0x80, 15, 6, 23}, text));
  EXPECT_EQ(text, "2023-06-15 12:00:00.000") << "whole seconds keep the milliseconds";
  uint64_t ns = 1;
  // Six bytes are one short of the 7-byte date, so the call fails and resets ns to 0.
  EXPECT_FALSE(channel->DecodeValue(Bytes{7, 0, 0, 12, 15, 6}, ns)) << "one byte short";
  EXPECT_EQ(ns, 0u);

  // One day and one millisecond after 1984-01-01 00:00 local time.
  const auto time = MakeChannel({14, 0, 0, 48});
  // The first four bytes count milliseconds and the last two count days, so {1,0,0,0,1,0} is 1 ms
  // and 1 day after base; the difference is in nanoseconds.
  uint64_t base = 0, later = 0;
  EXPECT_TRUE(time->DecodeValue(Bytes{0, 0, 0, 0, 0, 0}, base));
  EXPECT_TRUE(time->DecodeValue(Bytes{1, 0, 0, 0, 1, 0}, later));
  EXPECT_EQ(later - base, 86400000000000ULL + 1000000ULL);
}

TEST(ChannelValue, VlsdOffsetIsLittleEndianAndGroupGivesValidity) {
  // Data type 1 is big-endian in the tables above, yet the VLSD offset {0x10,0,0,0} is read as
  // little-endian 0x10.
  const auto vlsd = MakeChannel({1, 0, 0, 32, ChannelType::VariableLength});
  uint64_t offset = 0;
  EXPECT_TRUE(vlsd->GetUnsignedValue(Bytes{0x10, 0, 0, 0}, offset));
  EXPECT_EQ(offset, 0x10u);
  const auto signed_channel = MakeChannel({2, 0, 0, 8});
  uint64_t unsigned_of_signed = 0;
  EXPECT_FALSE(signed_channel->GetUnsignedValue(Bytes{1}, unsigned_of_signed))
      << "unsigned reads reject signed data";
  // A channel outside any group reports record id 0.
  EXPECT_EQ(signed_channel->ChannelGroupRecordId(), 0u) << "no group";

  // A group of 2 data bytes and 1 invalidation byte; the channel's invalidation bit is 3.
  fixture::Mdf4Writer w("VL");
  fixture::CnFields fields;
  fields.data_type = 0;
  fields.bit_count = 16;
  fields.flags = mdf::ChannelFlag::InvalidValid;
  // With the InvalidValid flag, bit 3 of the invalidation byte that follows the 2 data bytes marks
  // the value invalid.
  fields.invalid_bit = 3;
  const int64_t cn = w.AddCn({}, fields);
  fixture::CgFields cg_fields;
  cg_fields.record_id = 4;
  cg_fields.data_bytes = 2;
  cg_fields.invalid_bytes = 1;
  const int64_t cg = w.AddCg(0, cn, 0, 0, 0, cg_fields);
  fixture::MemoryStreambuf buffer(w.Image());
  Cg4Block group;
  // The stream must sit at the CG block before Read, and ReadCnList follows Read to load the
  // channel.
  mdf::detail::SetStreamPosition(buffer, cg);
  group.Read(buffer);
  group.ReadCnList(buffer);
  const mdf::IChannel& channel = *group.Channels().front();
  EXPECT_EQ(channel.ChannelGroupRecordId(), 4u);
  uint16_t value = 0;
  // The third byte is the invalidation byte: 0x00 leaves bit 3 clear, and 0x08 sets it.
  EXPECT_TRUE(channel.DecodeValue(Bytes{0x34, 0x12, 0x00}, value));
  EXPECT_FALSE(channel.DecodeValue(Bytes{0x78, 0x56, 0x08}, value));
  EXPECT_EQ(value, 0x5678) << "an invalid value is stored all the same";
  // A record without the invalidation byte counts as valid.
  EXPECT_TRUE(channel.DecodeValue(Bytes{0x34, 0x12}, value)) << "no invalidation byte";
  // ReadValue ignores the invalidation bit, and ReadFault reports no cause for it.
  EXPECT_TRUE(channel.ReadValue(Bytes{0x78, 0x56, 0x08}, value))
      << "an invalid value is read all the same";
  EXPECT_EQ(channel.ReadFault(Bytes{0x78, 0x56, 0x08}, 0), "");
  // A 1-byte record cannot hold the 16-bit value.
  EXPECT_FALSE(channel.ReadValue(Bytes{0x78}, value)) << "a value that is not there";
}

// Why a value cannot be read, for the log line: every cause the decoders know.
TEST(ChannelValue, ReadFaultNamesTheCause) {
  const ChannelType vlsd = ChannelType::VariableLength;
  struct Case {
    const char* name;
    Layout layout;
    Bytes record;
    const char* cause;
    // Only the VLSD cases that have an entry set this flag.
    bool signal_data = false;  // one VLSD entry at offset 0
  } const cases[] = {
      {"readable", {0, 0, 0, 16}, {1, 2}, ""},
      {"data type 15", {15, 0, 0, 16}, {1, 2}, "data type 15 cannot be decoded"},
      {"float of 8 bits", {4, 0, 0, 8}, {1}, "a float of 8 bits cannot be decoded"},
      {"integer of 65 bits", {3, 0, 0, 65}, Bytes(9), "an integer of 65 bits cannot be decoded"},
      {"outside the record",
       {0, 4, 0, 16},
       {1, 2},
       "value 0 at byte offset 4 lies outside the record of 2 bytes"},
      {"CANopen date cut short",
       {13, 1, 0, 56},
       Bytes(7),
       "value 0 at byte offset 1 lies outside the record of 7 bytes"},
      {"fixed bytes cut short", {10, 0, 0, 32}, {1, 2}, "the value lies outside the record"},
      {"unpaired UTF-16 surrogate", {8, 0, 0, 16}, {0x00, 0xD8}, "its text cannot be decoded"},
      {"VLSD entry", {7, 0, 0, 32, vlsd}, {0, 0, 0, 0}, "", true},
      {"VLSD offset beyond the signal data",
       {7, 0, 0, 32, vlsd},
       {7, 0, 0, 0},
       "its VLSD offset lies outside the signal data",
       true},
      {"VLSD offset field beyond the record",
       {7, 0, 0, 32, vlsd},
       {0, 0},
       "its VLSD offset cannot be read from the record",
       true},
      {"VLSD without signal data",
       {10, 0, 0, 32, vlsd},
       {0, 0, 0, 0},
       "its signal data is empty or could not be loaded"},
  };
  for (const auto& c : cases) {
    const auto channel = MakeChannel(c.layout);
    // Appends "hi" as the only entry at offset 0, so offset 0 reads and offset 7 lies beyond the
    // signal data.
    if (c.signal_data) channel->AppendVlsdValue({'h', 'i'});
    EXPECT_EQ(channel->ReadFault(c.record, 0), c.cause) << c.name;
    std::string text;
    // ReadValue succeeds exactly when ReadFault gives no cause.
    EXPECT_EQ(channel->ReadValue(c.record, text), std::string(c.cause).empty()) << c.name;
  }
}

}  // namespace
