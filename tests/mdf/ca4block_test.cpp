/*
 * Tests the array block: its dimension arithmetic, write and read-back round trips, axis
 * references resolved through a block index and shown in its listing, offset bases taken from the
 * owning channel, and hostile blocks rejected before they size anything. Most tests build a byte
 * image with the fixture writers, seek to the block's position, read it into a fresh block and
 * compare fields. TestHeader serves as the parent whose held blocks the listing searches by file
 * position.
 */
#include "ca4block.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "block_fixture.h"
#include "blockindex.h"
#include "cg4block.h"
#include "cn4block.h"
#include "support/mdf4_aux_writer.h"
#include "support/mdf4_writer.h"
#include "support/memory_streambuf.h"
#include "support/peak_memory.h"

using block_fixture::RowValue;
using mdf::ArrayFlag::Axis;
using mdf::ArrayFlag::FixedAxis;
using mdf::detail::BlockIndex;
using mdf::detail::Ca4Block;
using mdf::detail::Cg4Block;
using mdf::detail::Cn4Block;
using mdf::detail::MdfBlock;

namespace {

// A header stand-in: the parent whose tree the listing searches for linked blocks.
class TestHeader : public block_fixture::HeaderStandIn {
 public:
  // Positions of zero or below never match; otherwise each held block is asked in turn and the
  // first block it finds is returned.
  MdfBlock* Find(int64_t position) const override {
    if (position <= 0) return nullptr;
    for (const MdfBlock* block : blocks) {
      if (MdfBlock* found = block->Find(position)) return found;
    }
    return nullptr;
  }
  // Not owned: points at blocks the test reads, which must outlive any Find call.
  std::vector<const MdfBlock*> blocks;
};

// Each case sets the sizes and checks the derived values; for example {2, 0, 3} sums to 5, and the
// empty list gives product 1 and text "N".
TEST(Ca4Block, DimensionArithmetic) {
  const struct {
    std::vector<uint64_t> sizes;
    uint64_t sum, product;
    const char* text;
  } cases[] = {
      {{}, 0, 1, "N"},
      {{2, 0, 3}, 5, 6, "N[2][0][3]"},
      {{~0ULL, 2}, ~0ULL, ~0ULL, nullptr},  // saturates instead of wrapping
  };
  for (const auto& c : cases) {
    Ca4Block array;
    array.DimensionSizes(c.sizes);
    EXPECT_EQ(array.NofDimensions(), c.sizes.size());
    EXPECT_EQ(array.DimensionSum(), c.sum);
    EXPECT_EQ(array.DimensionProduct(), c.product);
    EXPECT_EQ(array.NofArrayValues(), c.product);
    // The saturating case has no text to check.
    if (c.text != nullptr) {
      EXPECT_EQ(array.DimensionAsText(), c.text);
    }
    // Every case has fewer than four dimensions, so index 3 lies past the list and gives 0.
    EXPECT_EQ(array.DimensionSize(3), 0u);
  }
}

// Library writes, the same bytes read back give the same array.
TEST(Ca4Block, WrittenArraysReadBack) {
  const struct {
    const char* name;
    uint8_t storage;
    uint32_t flags;
    std::vector<uint64_t> sizes;
    size_t links;
    uint64_t length;
  } cases[] = {
      {"channel template", 0, 0, {}, 1, 48},
      {"data-group template", 2, 0, {2, 3}, 7, 160},
      {"axis links", 0, Axis, {2, 3}, 1 + 2 + 6, 24 + 8 * 9 + 16 + 16},
      {"fixed axis values", 1, Axis | FixedAxis, {2, 3}, 1 + 2, 24 + 8 * 3 + 16 + 16 + 40 + 48},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::MemoryStreambuf file(fixture::AuxImage());
    Ca4Block array;
    array.Type(2);
    array.Storage(c.storage);
    array.Flags(c.flags);
    array.DimensionSizes(c.sizes);
    array.ResizeLists();
    // ResizeLists sizes the lists from storage, flags and sizes; distinct values make a misplaced
    // entry show in the comparison.
    for (size_t i = 0; i < array.AxisValues().size(); ++i) array.AxisValues()[i] = 0.5 * i;
    for (size_t i = 0; i < array.CycleCounts().size(); ++i) array.CycleCounts()[i] = 10 + i;
    for (size_t i = 0; i < array.DataLinks().size(); ++i) array.DataLinks()[i] = 64 + 8 * i;
    EXPECT_EQ(array.Write(file), c.length);
    EXPECT_EQ(array.Links().size(), c.links);
    EXPECT_EQ(array.Write(file), c.length);  // written once

    // A copy of the written bytes is read at the position Write recorded.
    fixture::MemoryStreambuf image(file.Bytes());
    image.pubseekpos(array.FilePosition());
    Ca4Block read;
    read.Read(image);
    EXPECT_EQ(read.BlockLength(), c.length);
    EXPECT_EQ(read.Type(), 2);
    EXPECT_EQ(read.Storage(), c.storage);
    EXPECT_EQ(read.Flags(), c.flags);
    EXPECT_EQ(read.DimensionSizes(), c.sizes);
    EXPECT_EQ(read.AxisValues(), array.AxisValues());
    EXPECT_EQ(read.CycleCounts(), array.CycleCounts());
    EXPECT_EQ(read.DataLinks(), array.DataLinks());
  }
}

TEST(Ca4Block, ReferencesResolveThroughTheBlockIndex) {
  fixture::MemoryStreambuf file(fixture::AuxImage());
  TestHeader header;
  Cn4Block axis_channel;
  axis_channel.Name("axis");
  axis_channel.InitFromParent(&header);
  axis_channel.Write(file);
  Ca4Block array;
  array.InitFromParent(&header);
  array.Flags(Axis);
  array.DimensionSizes({4});
  array.AxisList()[0].channel = &axis_channel;
  array.Write(file);

  fixture::MemoryStreambuf image(file.Bytes());
  image.pubseekpos(axis_channel.FilePosition());
  Cn4Block read_channel;
  read_channel.InitFromParent(&header);
  read_channel.Read(image);
  // The listing finds the channel's description only through the header's blocks.
  header.blocks = {&read_channel};
  // The channel's position in the data-group slot must not pass for a data group.
  std::vector<uint8_t> bytes = file.Bytes();
  // Link slot 2 is overwritten with the channel's position, so resolving must check the block type
  // and leave the data group null.
  fixture::SetAuxLink(bytes, array.FilePosition(), 2, read_channel.FilePosition());
  fixture::MemoryStreambuf patched(bytes);
  patched.pubseekpos(array.FilePosition());
  Ca4Block read;
  read.InitFromParent(&header);
  read.Read(patched);
  BlockIndex index;
  index.Add(&read_channel);
  // References resolve through the index, which holds only the read channel.
  read.FindReferencedBlocks(index);
  ASSERT_EQ(read.AxisList().size(), 1u);
  EXPECT_EQ(read.AxisList()[0].data_group, nullptr);
  EXPECT_EQ(read.AxisList()[0].channel_group, nullptr);
  EXPECT_EQ(read.AxisList()[0].channel, static_cast<mdf::IChannel*>(&read_channel));
  ASSERT_EQ(read.AxisConversionList().size(), 1u);
  // No conversion was linked, so the slot is null and the listing reads "1:1".
  EXPECT_EQ(read.AxisConversionList()[0], nullptr);

  mdf::PropertyList rows;
  read.ListProperties(rows);
  EXPECT_EQ(RowValue(rows, "Flags"), "Axis");
  bool axis_row = false;
  for (const auto& row : rows) {
    if (row.label == "Axis Block " && row.LinkValue() == read_channel.FilePosition()) {
      EXPECT_EQ(row.description, "CN: axis");
      axis_row = true;
    }
    if (row.label == "Axis Conversion Block ") {
      EXPECT_EQ(row.description, "1:1");
    }
  }
  EXPECT_TRUE(axis_row);
}

TEST(Ca4Block, OffsetBasesFollowTheOwnerChannel) {
  // 12 and 16 bits both give a byte base of 2; a channel of 0 bits gives 0.
  for (const auto& [bits, base] : {std::pair<uint32_t, int32_t>{12, 2}, {16, 2}, {0, 0}}) {
    Cn4Block channel;
    channel.BitCount(bits);
    auto* array = dynamic_cast<Ca4Block*>(channel.CreateChannelArray());
    ASSERT_NE(array, nullptr);
    // A second call returns the array made by the first.
    EXPECT_EQ(channel.CreateChannelArray(), array);  // one array per channel
    array->UpdateOffsetBases();
    EXPECT_EQ(array->ByteOffsetBase(), base) << bits;
    EXPECT_EQ(array->InvalidBitPositionBase(), 0u);
  }
}

// Hostile arrays stop with an error before anything is sized by them.
TEST(Ca4Block, HostileSizesAndCompositionLoopsFail) {
  struct Case {
    const char* name;
    fixture::CaFields fields;
    bool self_composition;
  };
  // Each case starts from the default fields and changes only the claim it names.
  std::vector<Case> cases;
  {
    Case c{"cycle counts beyond the block", {}, false};
    c.fields.storage = 1;
    // Storage 1 carries a cycle count per value, and 2^40 × 2^30 values cannot fit in the block.
    c.fields.dimensions = {1ULL << 40, 1ULL << 30};
    cases.push_back(c);
  }
  {
    Case c{"dimension count beyond the block", {}, false};
    // 65535 dimensions are claimed where only one size follows.
    c.fields.dimension_count = 65535;
    c.fields.dimensions = {3};
    cases.push_back(c);
  }
  {
    Case c{"axis values beyond the block", {}, false};
    c.fields.flags = Axis | FixedAxis;
    c.fields.links = {0, 0};
    // ~0 axis values are claimed for a single dimension.
    c.fields.dimensions = {~0ULL};
    cases.push_back(c);
  }
  {
    Case c{"data links beyond the links", {}, false};
    c.fields.storage = 2;
    c.fields.dimensions = {4};
    // Storage 2 needs a data link per value, and no data links are given for the 4 values.
    c.fields.cycle_counts = {1, 2, 3, 4};
    cases.push_back(c);
  }
  {
    Case c{"composition loops to itself", {}, true};
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = fixture::AuxImage();
    const int64_t ca = fixture::AppendAuxBlock(image, fixture::CaBlock(c.fields));
    // Link 0 of the block is set to the block itself.
    if (c.self_composition) fixture::SetAuxLink(image, ca, 0, ca);
    fixture::MemoryStreambuf file(image);
    file.pubseekpos(ca);
    // Peak memory is sampled before the read so only its growth is checked, bounded at 16 MiB.
    const uint64_t peak_before = fixture::PeakResidentBytes();
    Ca4Block array;
    EXPECT_THROW(array.Read(file), std::runtime_error);
    // No list sized by the claims, and the block read once (and its id again where a link
    // leads back to it): a loop followed down to the depth limit reads it once per level.
    EXPECT_LT(fixture::PeakResidentBytes() - peak_before, 16u << 20);
    // Bytes read stay within twice what lies from the block to the image's end.
    EXPECT_LE(file.BytesRead(), 2 * (image.size() - ca));
  }
}

// Through the channel reader: an array composition of members that lead back to the channel,
// and an array holding more values than the group's record.
TEST(Ca4Block, ChannelArraysInsideAGroupAreChecked) {
  // A group of 4-byte records whose one 8-bit channel is an array of the given dimensions;
  // with `loop`, the array's member chain is the channel itself.
  const auto array_group = [](const std::vector<uint64_t>& dimensions, bool loop) {
    fixture::Mdf4Writer writer("test");
    fixture::CaFields ca_fields;
    ca_fields.dimensions = dimensions;
    const int64_t ca = writer.AddBlock("##CA", {0}, fixture::CaBlock(ca_fields).data);
    fixture::CnLinks links;
    links.composition = ca;
    fixture::CnFields fields;
    fields.bit_count = 8;
    const int64_t cn = writer.AddCn(links, fields);
    // Link 0 of the array points at the channel that owns it, closing the loop.
    if (loop) writer.SetLink(ca, 0, cn);
    fixture::CgFields cg_fields;
    cg_fields.data_bytes = 4;
    const int64_t cg = writer.AddCg(0, cn, 0, 0, 0, cg_fields);
    return std::make_pair(writer.Image(), cg);
  };
  for (const bool loop : {true, false}) {
    SCOPED_TRACE(loop ? "loop" : "too many values");
    // The loop case claims 2 values; the other claims 1000 one-byte values, more than the 4-byte
    // record holds.
    const auto [image, cg] = array_group({loop ? 2ULL : 1000ULL}, loop);
    fixture::MemoryStreambuf file(image);
    const auto group = block_fixture::ReadAt<Cg4Block>(file, cg);
    EXPECT_THROW(group->ReadCnList(file), std::runtime_error);
  }
  // A fitting array sizes the channel's values.
  const auto [image, cg] = array_group({2, 2}, false);
  fixture::MemoryStreambuf file(image);
  const auto group = block_fixture::ReadAt<Cg4Block>(file, cg);
  group->ReadCnList(file);
  ASSERT_EQ(group->Channels().size(), 1u);
  const mdf::IChannel* channel = group->Channels()[0];
  ASSERT_NE(channel->ChannelArray(), nullptr);
  EXPECT_EQ(channel->ChannelArray()->DimensionAsText(), "N[2][2]");
  EXPECT_EQ(channel->ArraySize(), 4u);
}

}  // namespace
