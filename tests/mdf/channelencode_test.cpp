// Writing channel values into the sample buffer and raw values into records.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cg4block.h"
#include "mdf/ichannelconversion.h"
#include "record_fixture.h"
#include "support/mdf4_writer.h"
#include "support/mdf_log_capture.h"
#include "support/memory_streambuf.h"

namespace {

using mdf::ChannelDataType;
using mdf::IChannel;
using records_fixture::Bytes;

// A group of 16 data bytes and 1 invalidation byte whose channel has invalidation bit 0.
struct SampleBufferGroup : ::testing::Test {
  // Writes one CN with invalidation enabled and a CG of 16 data bytes and 1 invalid byte. It then
  // reads the group and its channel list, so Channels() holds that single channel.
  SampleBufferGroup() {
    fixture::Mdf4Writer w("VL");
    fixture::CnFields fields;
    fields.flags = mdf::ChannelFlag::InvalidValid;
    const int64_t cn = w.AddCn({}, fields);
    fixture::CgFields cg_fields;
    cg_fields.data_bytes = 16;
    cg_fields.invalid_bytes = 1;
    const int64_t cg = w.AddCg(0, cn, 0, 0, 0, cg_fields);
    fixture::MemoryStreambuf buffer(w.Image());
    mdf::detail::SetStreamPosition(buffer, cg);
    group.Read(buffer);
    group.ReadCnList(buffer);
  }
  // Reconfigures the one channel on each call; every case reuses it with its own data type, width
  // and offset.
  IChannel& Channel(uint8_t data_type, uint32_t bits, uint32_t byte_offset) {
    IChannel& channel = *group.Channels().front();
    channel.DataType(static_cast<ChannelDataType>(data_type));
    channel.BitCount(bits);
    channel.ByteOffset(byte_offset);
    return channel;
  }
  Bytes& Buffer() { return group.SampleBuffer(); }
  // Byte 16 is the invalidation byte, and the channel's bit is 0.
  bool Invalid() { return (Buffer().at(16) & 1) != 0; }

  mdf::detail::Cg4Block group;
};

TEST_F(SampleBufferGroup, NumericWritersByWidthAndByteOrder) {
  struct Case {
    const char* name;
    uint8_t data_type;
    uint32_t bits;
    uint32_t offset;
    std::function<void(IChannel&)> write;
    size_t at;
    Bytes expected;  // empty: nothing written and the value invalid
  } const cases[] = {
      {"unsigned le",
       0,
       16,
       4,
       [](IChannel& c) { c.SetUnsignedValueLe(0x1234, true); },
       4,
       {0x34, 0x12}},
      {"unsigned be",
       1,
       16,
       4,
       [](IChannel& c) { c.SetUnsignedValueBe(0x1234, true); },
       4,
       {0x12, 0x34}},
      {"array index 1",
       0,
       32,
       8,
       [](IChannel& c) { c.SetUnsignedValueLe(7, true, 1); },
       12,
       {7, 0, 0, 0}},
      {"signed be", 3, 16, 0, [](IChannel& c) { c.SetSignedValueBe(-2, true); }, 0, {0xFF, 0xFE}},
      {"signed le of 8 bytes",
       2,
       64,
       8,
       [](IChannel& c) { c.SetSignedValueLe(-2, true); },
       8,
       {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"float le",
       4,
       32,
       0,
       [](IChannel& c) { c.SetFloatValueLe(1.5, true); },
       0,
       {0x00, 0x00, 0xC0, 0x3F}},
      {"double be",
       5,
       64,
       8,
       [](IChannel& c) { c.SetFloatValueBe(-2.5, true); },
       8,
       {0xC0, 0x04, 0, 0, 0, 0, 0, 0}},
      {"3-byte integer", 0, 20, 0, [](IChannel& c) { c.SetUnsignedValueBe(1, true); }, 0, {}},
      {"2-byte float", 4, 16, 0, [](IChannel& c) { c.SetFloatValueLe(1.0, true); }, 0, {}},
      {"field past the buffer",
       2,
       32,
       14,
       [](IChannel& c) { c.SetSignedValueLe(1, true); },
       14,
       {}},
      {"invalid value", 0, 8, 3, [](IChannel& c) { c.SetUnsignedValueLe(9, false); }, 3, {9}},
  };
  // Expected bytes follow the encodings. 1.5 as a little-endian float is 0x3FC00000, and -2.5 as a
  // big-endian double starts 0xC0 0x04. Array index 1 of 4-byte values at offset 8 lands at 12.
  for (const auto& c : cases) {
    // 0xAA marks every byte the writer leaves alone; the invalidation byte starts cleared.
    Buffer().assign(17, 0xAA);
    Buffer()[16] = 0;
    IChannel& channel = Channel(c.data_type, c.bits, c.offset);
    c.write(channel);
    // Some writes are rejected: a 20-bit integer that needs 3 bytes, a 16-bit float, and 4 bytes
    // at offset 14, past the 16 data bytes. These touch no data byte and set the invalid bit.
    if (c.expected.empty()) {
      EXPECT_TRUE(Invalid()) << c.name;
      EXPECT_EQ(Bytes(Buffer().begin(), Buffer().begin() + 16), Bytes(16, 0xAA)) << c.name;
    } else {
      EXPECT_EQ(Bytes(Buffer().begin() + c.at, Buffer().begin() + c.at + c.expected.size()),
                c.expected)
          << c.name;
      // Only the case written with valid set to false sets the bit, and its value is still stored.
      EXPECT_EQ(Invalid(), std::string(c.name) == "invalid value") << c.name;
    }
  }
  // With an empty buffer, the writer logs an error and neither writes nor resizes.
  Buffer().clear();
  fixture::MdfLogCapture log(mdf::MdfLogSeverity::Error);
  Channel(0, 16, 0).SetUnsignedValueBe(1, true);
  EXPECT_EQ(log.Texts(),
            std::vector<std::string>{"Sample buffer not sized. Invalid use of function."});
  EXPECT_TRUE(Buffer().empty());
}

TEST_F(SampleBufferGroup, EncodeTextsAndBytesByDataType) {
  Buffer().assign(17, 0);
  // Text for an integer channel is parsed as a number; text that is not a number throws.
  Channel(0, 16, 0).EncodeValue(std::string("12"), true);
  EXPECT_EQ(Buffer()[0], 12);
  EXPECT_THROW(Channel(0, 16, 0).EncodeValue(std::string("twelve"), true), std::invalid_argument);
  // The 8-byte text field takes abc followed by zero padding.
  Channel(7, 64, 4).EncodeValue(std::string("abc"), true);
  EXPECT_EQ(Bytes(Buffer().begin() + 4, Buffer().begin() + 12),
            (Bytes{'a', 'b', 'c', 0, 0, 0, 0, 0}));

  const Bytes date = {1, 2, 3, 4, 5, 6, 7};
  Channel(13, 56, 8).EncodeValue(date, true);
  EXPECT_EQ(Bytes(Buffer().begin() + 8, Buffer().begin() + 15), date);
  EXPECT_FALSE(Invalid());
  // Six bytes for the 7-byte field mark the value invalid.
  Channel(13, 56, 8).EncodeValue(Bytes(6, 9), true);
  EXPECT_TRUE(Invalid()) << "a CANopen date takes exactly its bytes";
  // Bytes given to a float channel also mark the value invalid.
  Channel(4, 32, 0).EncodeValue(date, true);
  EXPECT_TRUE(Invalid());
}

TEST_F(SampleBufferGroup, PhysicalValueThroughTheInverseLinearConversion) {
  IChannel& channel = Channel(0, 16, 2);
  Bytes record(4, 0xEE);
  // Without a conversion, -5 goes straight to the unsigned field and is stored as 0; the two bytes
  // before offset 2 stay as they were.
  channel.EncodePhysicalValue(record, -5.0);
  EXPECT_EQ(record, (Bytes{0xEE, 0xEE, 0, 0})) << "negative to unsigned stores 0";
  mdf::IChannelConversion* conversion = channel.CreateChannelConversion();
  conversion->Type(mdf::ConversionType::Linear);
  conversion->Parameter(0, 10.0);
  conversion->Parameter(1, 2.0);
  // Inverting 10 + 2 * raw gives raw = (30 - 10) / 2 = 10, written little-endian at offset 2.
  channel.EncodePhysicalValue(record, 30.0);
  EXPECT_EQ(record, (Bytes{0xEE, 0xEE, 0x0A, 0x00}));
  conversion->Parameter(1, 0.0);
  channel.EncodePhysicalValue(record, 50.0);
  EXPECT_EQ(record, (Bytes{0xEE, 0xEE, 0x0A, 0x00})) << "a zero factor writes nothing";
}

}  // namespace
