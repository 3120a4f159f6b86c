/*
 * Checks MDF 3 channel and channel-group blocks: Mdf3Writer builds a file image in memory,
 * SetStreamPosition points a MemoryStreambuf at one block, and Read parses it, after which
 * accessors, setters and ListProperties are compared with known values. For some signal codes a
 * channel takes its byte order from the parent given to InitFromParent, which is called before
 * Read. Channel groups read their sample-reduction chain with ReadSrList and load its data with
 * ReadSampleReductions as separate steps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_fixture.h"
#include "cg3block.h"
#include "cn3block.h"
#include "dg3block.h"
#include "mdfblock.h"
#include "support/mdf3_writer.h"
#include "support/memory_streambuf.h"

namespace {

using block_fixture::RowValue;
using fixture::Mdf3Cn;
using fixture::Mdf3Writer;
using fixture::MemoryStreambuf;
using mdf::ChannelDataType;
using mdf::detail::Cg3Block;
using mdf::detail::Cn3Block;
using mdf::detail::Dg3Block;
using mdf::detail::SetStreamPosition;

// An MdfBlock that only carries a byte order, 1 for big endian, so a channel can inherit it
// through InitFromParent; Read consumes nothing.
struct OrderCarrier : mdf::detail::MdfBlock {
  explicit OrderCarrier(bool big_endian) { byte_order_ = big_endian ? 1 : 0; }
  uint64_t Read(std::streambuf&) override { return 0; }
};

TEST(Mdf3Channel, OptionalFieldsFollowTheBlockSize) {
  Mdf3Writer w;
  const auto long_name = static_cast<uint32_t>(w.AddTx("a much longer channel name"));
  Mdf3Cn cn;
  cn.short_name = "short";
  cn.start_offset = 19;
  cn.bits = 12;
  cn.long_name = long_name;
  cn.additional_byte_offset = 100;
  cn.size = 218;
  // The same channel is written twice: at 218 bytes the block ends before the optional fields, at
  // 228 it holds them.
  const int64_t plain = w.AddCn(0, cn);
  cn.size = 228;
  const int64_t full = w.AddCn(0, cn);
  MemoryStreambuf file(w.Image());

  Cn3Block block;
  SetStreamPosition(file, plain);
  EXPECT_EQ(block.Read(file), 218u);
  EXPECT_EQ(block.Name(), "short");
  // Start offset 19 bits is byte 2, bit 3 (19 = 2 * 8 + 3); the additional byte offset is not read
  // from the short block.
  EXPECT_EQ(block.ByteOffset(), 2u);
  EXPECT_EQ(block.BitOffset(), 3);

  Cn3Block extended;
  SetStreamPosition(file, full);
  EXPECT_EQ(extended.Read(file), 228u);
  // With the larger size the long-name link is followed, its TX text replaces the short name, and
  // the additional offset gives 2 + 100 = 102.
  EXPECT_EQ(extended.Name(), "a much longer channel name");
  EXPECT_EQ(extended.ByteOffset(), 102u);
  EXPECT_EQ(extended.BitOffset(), 3);
  EXPECT_EQ(extended.LinkCount(), 5u);
}

TEST(Mdf3Channel, SignalTypesMapOntoDataTypes) {
  struct Case {
    uint16_t code;
    bool big;
    ChannelDataType type;
  };
  // Code 0 follows the parent's byte order, while 9 and 12 give big endian and 13, 14 and 16
  // little endian whatever the parent says; code 40, unknown to the table, gives an unsigned
  // big-endian integer under a big-endian parent.
  const std::vector<Case> cases = {
      {0, false, ChannelDataType::UnsignedIntegerLe},
      {0, true, ChannelDataType::UnsignedIntegerBe},
      {13, true, ChannelDataType::UnsignedIntegerLe},
      {9, false, ChannelDataType::UnsignedIntegerBe},
      {1, true, ChannelDataType::SignedIntegerBe},
      {14, true, ChannelDataType::SignedIntegerLe},
      {3, false, ChannelDataType::FloatLe},
      {6, true, ChannelDataType::FloatBe},
      {12, false, ChannelDataType::FloatBe},
      {16, true, ChannelDataType::FloatLe},
      {7, false, ChannelDataType::StringAscii},
      {8, false, ChannelDataType::ByteArray},
      {40, true, ChannelDataType::UnsignedIntegerBe},
  };
  for (const auto& c : cases) {
    Mdf3Writer w(c.big);
    Mdf3Cn cn;
    cn.signal_type = c.code;
    const int64_t position = w.AddCn(0, cn);
    MemoryStreambuf file(w.Image());
    OrderCarrier parent(c.big);
    Cn3Block block;
    // The parent is set before Read so codes that depend on it see the right byte order.
    block.InitFromParent(&parent);
    SetStreamPosition(file, position);
    block.Read(file);
    EXPECT_EQ(block.DataType(), c.type) << c.code << (c.big ? " big" : " little");
  }

  Cn3Block date;
  // Setting the CANopen date type stores code 8 and 56 bits (7 bytes), yet DataType still reports
  // the date, although code 8 read from a file gives ByteArray.
  date.DataType(ChannelDataType::CanOpenDate);
  EXPECT_EQ(date.SignalDataType(), 8);
  EXPECT_EQ(date.BitCount(), 56u);
  EXPECT_EQ(date.DataType(), ChannelDataType::CanOpenDate);
}

TEST(Mdf3Channel, SettersKeepTheOnDiskCodes) {
  Cn3Block channel;
  channel.BitCount(64);
  // With no parent a 64-bit little-endian float gets code 3.
  channel.DataType(ChannelDataType::FloatLe);
  EXPECT_EQ(channel.SignalDataType(), 3);

  OrderCarrier big(true);
  Cn3Block big_float;
  big_float.InitFromParent(&big);
  // Under a big-endian parent a little-endian float needs a code that fixes the order (15), and
  // changing to 8 bytes recomputes it to 16, so size setters keep the code in step.
  big_float.DataType(ChannelDataType::FloatLe);
  EXPECT_EQ(big_float.SignalDataType(), 15);
  big_float.DataBytes(8);
  EXPECT_EQ(big_float.SignalDataType(), 16);

  Cn3Block text;
  text.DataType(ChannelDataType::StringAscii);
  EXPECT_EQ(text.BitCount(), 32u);

  Cn3Block offsets;
  // 10000 bytes round-trips, and setting the bit offset afterwards leaves the byte offset alone.
  offsets.ByteOffset(10000);
  EXPECT_EQ(offsets.ByteOffset(), 10000u);
  offsets.ByteOffset(10);
  offsets.BitOffset(3);
  EXPECT_EQ(offsets.ByteOffset(), 10u);
  EXPECT_EQ(offsets.BitOffset(), 3);

  Cn3Block named;
  named.Name(std::string(40, 'n'));
  EXPECT_EQ(named.Name(), std::string(40, 'n'));
  named.Name("ten chars!");
  EXPECT_EQ(named.Name(), "ten chars!");
  mdf::PropertyList rows;
  named.ListProperties(rows);
  // After the 40-character name is replaced by a 10-character one, the listing shows it as the
  // short name with an empty long-name row.
  EXPECT_EQ(RowValue(rows, "Long Nane"), "");
  EXPECT_EQ(RowValue(rows, "Short Name"), "ten chars!");
}

TEST(Mdf3ChannelGroup, RecordIdsFollowTheNumberOfGroups) {
  Dg3Block dg;
  dg.CreateChannelGroup();
  // A lone group has record id 0; adding groups recomputes the ids to 1, 2, 3 in creation order,
  // stored in one byte.
  EXPECT_EQ(dg.Cg3List()[0]->RecordId(), 0u);
  dg.CreateChannelGroup();
  dg.CreateChannelGroup();
  EXPECT_EQ(dg.Cg3List()[0]->RecordId(), 1u);
  EXPECT_EQ(dg.Cg3List()[2]->RecordId(), 3u);
  EXPECT_EQ(dg.StoredRecordIdSize(), 1);
  // Lookup is by record id, not list index: id 2 is the second group, and an unknown id gives
  // nullptr.
  EXPECT_EQ(dg.FindChannelGroup(2), dg.Cg3List()[1].get());
  EXPECT_EQ(dg.FindChannelGroup(9), nullptr);
}

TEST(Mdf3ChannelGroup, ShortBlockHasNoReductionLink) {
  Mdf3Writer w;
  const int64_t short_group = w.AddCg(0, 0, 0, 0, 0, 4, 0, -1);
  MemoryStreambuf file(w.Image());
  Cg3Block group;
  SetStreamPosition(file, short_group);
  // The block is 26 bytes, too short for the reduction link, so ReadSrList finds nothing and the
  // listing shows a zero link.
  EXPECT_EQ(group.Read(file), 26u);
  group.ReadSrList(file);
  EXPECT_TRUE(group.Sr3List().empty());
  mdf::PropertyList rows;
  group.ListProperties(rows);
  EXPECT_EQ(RowValue(rows, "Reduction SR"), "0x0");
  EXPECT_EQ(RowValue(rows, "Record Size [bytes]"), "4");
}

TEST(Mdf3ChannelGroup, ReductionChainIsReadAndItsDataLoaded) {
  Mdf3Writer w;
  // Two samples with three values each in 6-byte records make 36 bytes, each byte equal to its
  // index so offsets show in the values.
  std::vector<uint8_t> reduction(2 * 3 * 6);
  for (size_t i = 0; i < reduction.size(); ++i) reduction[i] = static_cast<uint8_t>(i);
  const int64_t data = w.AddRaw(reduction);
  const int64_t second = w.AddSr(0, static_cast<uint32_t>(data), 2, 0.5);
  // Both SR blocks point at the same data; first links to second, so the chain is read in that
  // order.
  const int64_t first = w.AddSr(static_cast<uint32_t>(second), static_cast<uint32_t>(data), 2, 1.0);
  const int64_t group_position = w.AddCg(0, 0, 0, 0, 0, 6, 10, first);
  MemoryStreambuf file(w.Image());
  Cg3Block group;
  SetStreamPosition(file, group_position);
  EXPECT_EQ(group.Read(file), 30u);
  group.ReadSrList(file);
  ASSERT_EQ(group.Sr3List().size(), 2u);
  EXPECT_EQ(group.Sr3List()[1]->Interval(), 0.5);
  mdf::ReducedValue<uint64_t> untouched;
  untouched.MeanValue = 7;
  auto* channel = group.CreateChannel();
  channel->DataType(ChannelDataType::UnsignedIntegerLe);
  channel->DataBytes(2);
  group.Sr3List()[0]->GetReducedValue(*channel, 0, 0, untouched);
  EXPECT_EQ(untouched.MeanValue, 7u);  // nothing loaded yet

  group.ReadSampleReductions(file);
  EXPECT_EQ(group.Sr3List()[0]->ReductionData().size(), 36u);
  mdf::ReducedValue<uint64_t> value;
  group.Sr3List()[0]->GetReducedValue(*channel, 1, 0, value);
  // Sample 1 starts at 1 * 3 * 6 = 18, and the 2-byte little-endian channel at byte 0 reads bytes
  // 18 and 19 as the mean.
  EXPECT_EQ(value.MeanValue, 18u + 19u * 256);
  EXPECT_EQ(value.MaxValue, 30u + 31u * 256);  // bytes 30 to 35 hold the maximum of sample 1
  EXPECT_TRUE(value.MaxValid);
  group.Sr3List()[0]->GetReducedValue(*channel, 5, 0, value);
  EXPECT_EQ(value.MinValue, 0u);  // past the data: the all-zero record
  group.ResetSampleIndex();
  // ResetSampleIndex drops the loaded reduction data.
  EXPECT_TRUE(group.Sr3List()[0]->ReductionData().empty());

  // A reduction whose records would run past the end of the file is refused.
  group.Sr3List()[0]->NofSamples(1000);
  EXPECT_THROW(group.ReadSampleReductions(file), std::runtime_error);
}

}  // namespace
