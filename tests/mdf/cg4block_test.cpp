/*
 * Checks CG blocks on their own and together with the channels they hold. Some tests write a group
 * into a MemoryStreambuf and read it back or inspect its bytes. Others build channels with
 * CreateChannel and let PrepareForWriting lay out the record; after that, channels write and read
 * values in the group's SampleBuffer, the one byte vector they all share. The rest cover x-axis
 * lookup, the link from a max-length channel to its length channel, the SR count in the listing,
 * VLSD size bookkeeping and the sample writers.
 */
#include "cg4block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mdf/capturedsample.h"
#include "mdf/ichannelarray.h"
#include "mdf/propertylist.h"
#include "mdfhelper.h"
#include "support/mdf4_aux_writer.h"
#include "support/mdf4_writer.h"
#include "support/memory_streambuf.h"

namespace {

using fixture::CgFields;
using fixture::CnFields;
using fixture::CnLinks;
using fixture::Mdf4Writer;
using mdf::ChannelType;
using mdf::detail::Cg4Block;
using mdf::detail::Cn4Block;
using mdf::detail::SetStreamPosition;

TEST(Cg4Block, SeventhLinkMovesTheFields) {
  for (const bool seventh : {false, true}) {
    fixture::MemoryStreambuf buffer(std::vector<uint8_t>(64, 0));
    Cg4Block group;
    // The remote-master flag adds a seventh link. This makes the block 8 bytes longer and pushes
    // the fields after the links from 72 to 80 bytes in.
    group.Flags(seventh ? mdf::ChannelGroupFlag::RemoteMaster : 0);
    group.RecordId(3);
    group.NofSamples(42);
    group.Name("frames");
    const uint64_t length = group.Write(buffer);
    EXPECT_EQ(length, seventh ? 112u : 104u);
    const auto at = static_cast<size_t>(group.FilePosition());
    // Byte 16 of the block holds the link count, 6 or 7.
    EXPECT_EQ(buffer.Bytes()[at + 16], seventh ? 7 : 6);
    EXPECT_EQ(buffer.Bytes()[at + (seventh ? 80 : 72)], 3) << "record id after the links";

    Cg4Block read;
    SetStreamPosition(buffer, group.FilePosition());
    EXPECT_EQ(read.Read(buffer), length);
    EXPECT_EQ(read.RecordId(), 3u);
    EXPECT_EQ(read.NofSamples(), 42u);
    EXPECT_EQ(read.Name(), "frames");
    if (seventh) {
      // The extra link is written, but as 0.
      EXPECT_EQ(read.Links().at(6), 0);
    }
  }
}

TEST(Cg4Block, XAxisChannel) {
  Cg4Block group;
  auto* value = group.CreateChannel();
  // There is no master channel yet, so there is no x axis.
  EXPECT_EQ(group.GetXAxisChannel(*value), nullptr) << "no master";
  auto* time = group.CreateChannel();
  time->Type(ChannelType::VirtualMaster);
  auto* angle = group.CreateChannel();
  angle->Type(ChannelType::Master);
  // Both time and angle are masters. Time was created first, so it wins even though it is only a
  // virtual master.
  EXPECT_EQ(group.GetXAxisChannel(*value), time) << "first master of the group";

  // With the default-x flag the channel names its axis by links.
  fixture::MemoryStreambuf buffer(std::vector<uint8_t>(64, 0));
  // Writing gives the group and its channels the file positions that the x-axis link below points
  // to.
  group.Write(buffer);
  Mdf4Writer w("VL");
  CnLinks links;
  // The axis names the group and the angle channel by their file positions.
  links.x_axis = {1, group.FilePosition(), angle->FilePosition()};
  CnFields fields;
  fields.flags = mdf::ChannelFlag::DefaultX;
  const int64_t with_axis = w.AddCn(links, fields);
  fixture::MemoryStreambuf other(w.Image());
  Cn4Block channel;
  SetStreamPosition(other, with_axis);
  channel.Read(other);
  // With the default-x flag, the linked channel overrides the first-master rule, so angle is
  // returned.
  EXPECT_EQ(group.GetXAxisChannel(channel), angle);
}

TEST(Cg4Block, MaxLengthChannelsLinkTheDataLengthChannel) {
  fixture::MemoryStreambuf buffer(std::vector<uint8_t>(64, 0));
  Cg4Block group;
  // The names share the CAN_DataFrame prefix. Only the max-length channel gets a link, and it
  // points to the sibling ending in DataLength.
  auto* bytes = group.CreateChannel("CAN_DataFrame.DataBytes");
  bytes->Type(ChannelType::MaxLength);
  auto* length = group.CreateChannel("CAN_DataFrame.DataLength");
  auto* plain = group.CreateChannel("CAN_DataFrame.ID");
  group.Write(buffer);
  EXPECT_EQ(dynamic_cast<Cn4Block*>(bytes)->DataLink(), length->FilePosition());
  EXPECT_EQ(dynamic_cast<Cn4Block*>(plain)->DataLink(), 0);

  Cn4Block read;
  SetStreamPosition(buffer, bytes->FilePosition());
  read.Read(buffer);
  EXPECT_EQ(read.DataLink(), length->FilePosition()) << "the link is patched on disk too";
}

TEST(Cg4Block, RecordLayoutForWriting) {
  Cg4Block group;
  auto* time = group.CreateChannel("t");
  time->Type(ChannelType::Master);
  time->DataType(mdf::ChannelDataType::FloatLe);
  time->BitCount(64);
  time->Flags(mdf::ChannelFlag::InvalidValid);
  auto* id = group.CreateChannel("id");
  id->BitCount(29);
  id->Flags(mdf::ChannelFlag::InvalidValid);
  auto* text = group.CreateChannel("text");
  text->DataType(mdf::ChannelDataType::StringUTF8);
  text->BitCount(80);
  text->Flags(mdf::ChannelFlag::InvalidValid);
  // Lays out the record: byte offsets, invalidation bits, data and invalid byte counts, and a
  // sample buffer of their sum.
  group.PrepareForWriting();
  // The 8-byte time channel sits at 0, id at 8 and the 10-byte text at 16, so the data bytes end
  // at 26.
  EXPECT_EQ(id->ByteOffset(), 8u);
  EXPECT_EQ(text->ByteOffset(), 16u);
  EXPECT_EQ(group.DataBytes(), 26u);
  EXPECT_EQ(group.InvalidBytes(), 1u);
  // Only id and text take invalidation bits, 0 and 1. The master gets none, so one invalid byte
  // holds both.
  EXPECT_EQ(dynamic_cast<Cn4Block*>(id)->InvalidBitPosition(), 0u);
  EXPECT_EQ(dynamic_cast<Cn4Block*>(text)->InvalidBitPosition(), 1u);
  // 27 = 26 data bytes + 1 invalid byte.
  EXPECT_EQ(group.SampleBuffer().size(), 27u);

  // Channels write straight into the group's shared sample buffer, and the getters read from it.
  id->SetValid(false, 0);
  text->SetTextValue("hello", true);
  EXPECT_FALSE(id->GetValid(group.SampleBuffer(), 0));
  EXPECT_TRUE(text->GetValid(group.SampleBuffer(), 0));
  std::string read;
  EXPECT_TRUE(text->GetTextValue(group.SampleBuffer(), read));
  EXPECT_EQ(read, "hello");
}

// An array channel takes room and invalidation bits for every value, so its last value and
// the channel behind it keep apart.
TEST(Cg4Block, RecordLayoutGivesArrayChannelsRoomForEveryValue) {
  Cg4Block group;
  auto* array = group.CreateChannel("array");
  array->BitCount(32);
  array->Flags(mdf::ChannelFlag::InvalidValid);
  array->CreateChannelArray()->DimensionSizes({3});
  auto* after = group.CreateChannel("after");
  after->BitCount(32);
  after->Flags(mdf::ChannelFlag::InvalidValid);
  group.PrepareForWriting();
  // Three 4-byte values take 12 bytes, so after starts at 12 and the record holds 16 data bytes.
  EXPECT_EQ(after->ByteOffset(), 12u);
  EXPECT_EQ(group.DataBytes(), 16u);
  // The array uses invalidation bits 0 to 2, so after gets bit 3; four bits still fit in one byte.
  EXPECT_EQ(dynamic_cast<Cn4Block*>(after)->InvalidBitPosition(), 3u);
  EXPECT_EQ(group.InvalidBytes(), 1u);

  // Each array element is written at its own index and marked valid.
  for (uint64_t i = 0; i < 3; ++i) array->SetUnsignedValueLe(100 + i, true, i);
  after->SetUnsignedValueLe(7, false);
  for (uint64_t i = 0; i < 3; ++i) {
    uint64_t value = 0;
    EXPECT_TRUE(array->GetUnsignedValue(group.SampleBuffer(), value, i));
    EXPECT_EQ(value, 100 + i);
    EXPECT_TRUE(array->GetValid(group.SampleBuffer(), i));
  }
  uint64_t value = 0;
  EXPECT_TRUE(after->GetUnsignedValue(group.SampleBuffer(), value));
  EXPECT_EQ(value, 7u);
  // After was written with valid set to false, so its value is stored but its bit says invalid.
  EXPECT_FALSE(after->GetValid(group.SampleBuffer(), 0));

  // Sizes beyond the 32-bit record counts are refused, not wrapped.
  array->ChannelArray()->DimensionSizes({0x40000000, 2});
  // 0x40000000 * 2 values of 4 bytes each is 8 GiB, beyond any 32-bit byte count.
  EXPECT_THROW(group.PrepareForWriting(), std::runtime_error);
}

TEST(Cg4Block, ListingCountsTheSampleReductions) {
  for (const size_t count : {0, 3}) {
    Mdf4Writer w("VL");
    int64_t next = 0;
    // Each new SR links to the one added before it. So next ends as the head of the chain, or 0
    // when there is none.
    for (size_t i = 0; i < count; ++i) {
      fixture::SrFields fields;
      fields.next = next;
      const auto sr = fixture::SrBlock(fields);
      next = w.AddBlock(sr.id, sr.links, sr.data);
    }
    const int64_t position = w.AddCg(0, 0, 0, 0, 0, CgFields{});
    // Link 4 of the CG is set to the head of the SR chain.
    w.SetLink(position, 4, next);
    fixture::MemoryStreambuf buffer(w.Image());
    Cg4Block group;
    SetStreamPosition(buffer, position);
    group.Read(buffer);
    // The SR chain is read in a separate call after the block itself.
    group.ReadSrList(buffer);
    mdf::PropertyList rows;
    group.ListProperties(rows);
    const auto row =
        std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.label == "Nof SR"; });
    ASSERT_NE(row, rows.end());
    // The row shows the chain length, 0 included.
    EXPECT_EQ(row->value, std::to_string(count));
  }
}

TEST(Cg4Block, VlsdDataSizeSpansBothFields) {
  Cg4Block group;
  group.AddVlsdDataSize(5);
  EXPECT_EQ(group.DataBytes(), 0u) << "only VLSD groups count value bytes";
  group.Flags(mdf::ChannelGroupFlag::VlsdChannel);
  // 0xFFFFFFFF + 3 = 0x100000002, which exceeds 32 bits. The high part, 1, shows up as
  // InvalidBytes, so a VLSD group's size spans both fields.
  group.AddVlsdDataSize(0xFFFFFFFFULL);
  group.AddVlsdDataSize(3);
  EXPECT_EQ(group.VlsdDataSize(), 0x100000002ULL);
  EXPECT_EQ(group.InvalidBytes(), 1u);
}

TEST(Cg4Block, CapturedSampleCopiesTheSampleBuffer) {
  Cg4Block group;
  group.RecordId(3);
  group.SampleBuffer() = {1, 2, 3};
  const uint64_t before = mdf::NowNs();
  // The sample copies the buffer when it is built, so the later write to byte 0 does not reach it.
  const mdf::CapturedSample sample(group);
  group.SampleBuffer()[0] = 9;
  EXPECT_GE(sample.capture_time, before);
  EXPECT_EQ(sample.record_id, 3u);
  EXPECT_EQ(sample.record, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(sample.flag);
  EXPECT_TRUE(sample.extra_bytes.empty());
}

TEST(Cg4Block, SampleWriters) {
  Cg4Block vlsd;
  vlsd.Flags(mdf::ChannelGroupFlag::VlsdChannel);
  vlsd.RecordId(2);
  fixture::MemoryStreambuf buffer;
  // Each VLSD sample is the 1-byte record id, a 4-byte little-endian length, then the bytes. The
  // two calls return 0 and then 7.
  EXPECT_EQ(vlsd.WriteVlsdSample(buffer, 1, {1, 2, 3}), 0u);
  EXPECT_EQ(vlsd.WriteVlsdSample(buffer, 1, {4, 5, 6, 7, 8}), 7u);
  EXPECT_EQ(vlsd.VlsdDataSize(), 8u) << "value bytes only";
  EXPECT_EQ(vlsd.NofSamples(), 2u);
  EXPECT_EQ(buffer.Bytes(),
            (std::vector<uint8_t>{2, 3, 0, 0, 0, 1, 2, 3, 2, 5, 0, 0, 0, 4, 5, 6, 7, 8}));

  Cg4Block fixed;
  fixed.RecordId(0x0102);
  std::vector<uint8_t> dest;
  // With 2, the record id 0x0102 comes before the data as two little-endian bytes. With 0, the 7
  // is written with no id.
  fixed.WriteSampleToBuffer(dest, 2, {9, 9});
  fixed.WriteSampleToBuffer(dest, 0, {7});
  EXPECT_EQ(dest, (std::vector<uint8_t>{0x02, 0x01, 9, 9, 7}));
  EXPECT_EQ(fixed.NofSamples(), 2u);
  // A group without the VLSD flag counts samples but no VLSD bytes.
  EXPECT_EQ(fixed.VlsdDataSize(), 0u);
}

}  // namespace
