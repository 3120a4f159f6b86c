/*
 * Tests the MDF 3 leaf blocks read and written without children: dependency (CD), extension (CE)
 * and trigger (TR) blocks. Each block is built with Mdf3Writer, read through ReadAt and checked on
 * the byte count Read returns, which counts the 4-byte id and size header plus the fields read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cd3block.h"
#include "ce3block.h"
#include "mdfblock.h"
#include "support/mdf3_writer.h"
#include "support/memory_streambuf.h"
#include "tr3block.h"

namespace {

using fixture::Mdf3Writer;
using fixture::MemoryStreambuf;
using mdf::detail::Cd3Block;
using mdf::detail::Ce3Block;
using mdf::detail::SetStreamPosition;
using mdf::detail::Tr3Block;

// Moves the stream to the block and reads it, returning the byte count Read reports.
template <typename Block>
uint64_t ReadAt(MemoryStreambuf& file, int64_t position, Block& block) {
  SetStreamPosition(file, position);
  return block.Read(file);
}

// Stands in for the parent chain that hands the file's byte order down to a block.
struct OrderCarrier : mdf::detail::MdfBlock {
  // CE blocks take the byte order from their parent via InitFromParent, so this carrier only needs
  // byte_order_ set.
  explicit OrderCarrier(bool big_endian) { byte_order_ = big_endian ? 1 : 0; }
  uint64_t Read(std::streambuf&) override { return 0; }
};

TEST(Mdf3DependencyBlock, ReadsLinksByType) {
  Mdf3Writer w;
  const int64_t three = w.AddBlock("CD", {},
                                   w.Fields()
                                       .U16(1)
                                       .U16(3)
                                       .U32(1)
                                       .U32(2)
                                       .U32(3)
                                       .U32(4)
                                       .U32(5)
                                       .U32(6)
                                       .U32(7)
                                       .U32(8)
                                       .U32(9)
                                       .Bytes());
  const int64_t none = w.AddBlock("CD", {}, w.Fields().U16(0).U16(5).Bytes());
  const int64_t matrix = w.AddBlock(
      "CD", {}, w.Fields().U16(258).U16(1).U32(10).U32(20).U32(30).U16(4).U16(5).Bytes());
  MemoryStreambuf file(w.Image());

  Cd3Block block;
  // 4 header bytes + 4 bytes of type and count + three dependencies of three 32-bit links each (36
  // bytes) = 44.
  EXPECT_EQ(ReadAt(file, three, block), 44u);
  ASSERT_EQ(block.Dependencies().size(), 3u);
  EXPECT_EQ(block.Dependencies()[2].data_group, 7u);
  // The third dependency is the triple 7, 8, 9, so its data group is 7 and its channel 9.
  EXPECT_EQ(block.Dependencies()[2].channel, 9u);

  // Type 0 reads no dependencies even with a count of 5, giving only the 8 bytes of header, type
  // and count.
  EXPECT_EQ(ReadAt(file, none, block), 8u);
  EXPECT_TRUE(block.Dependencies().empty());

  // 8 bytes, one 12-byte dependency and two 16-bit dimension sizes: 8 + 12 + 4 = 24.
  EXPECT_EQ(ReadAt(file, matrix, block), 24u);
  EXPECT_EQ(block.Dependencies().size(), 1u);
  EXPECT_EQ(block.DimensionSizes(), (std::vector<uint16_t>{4, 5}));

  mdf::PropertyList rows;
  block.ListProperties(rows);
  EXPECT_EQ(rows.size(), 6u);
}

TEST(Mdf3DependencyBlock, CountBeyondTheFileFails) {
  Mdf3Writer w;
  // A count of 65535 asks for far more dependencies than the file holds.
  const int64_t position = w.AddBlock("CD", {}, w.Fields().U16(1).U16(0xFFFF).Bytes());
  MemoryStreambuf file(w.Image());
  Cd3Block block;
  EXPECT_THROW(ReadAt(file, position, block), std::runtime_error);
}

TEST(Mdf3ExtensionBlock, ReadsByExtensionType) {
  for (const bool big : {false, true}) {
    Mdf3Writer w(big);
    const int64_t device = w.AddBlock(
        "CE", {},
        w.Fields().U16(2).U16(0x1234).U32(0xA0B0C0D0).Text(" module ", 80).Text("ecu", 32).Bytes());
    const int64_t can = w.AddBlock(
        "CE", {},
        w.Fields().U16(19).U32(0x18FEF100).U32(2).Text("Engine", 36).Text("ECU1", 36).Bytes());
    const int64_t other = w.AddBlock("CE", {}, w.Fields().U16(5).U32(0).Bytes());
    MemoryStreambuf file(w.Image());

    OrderCarrier parent(big);
    Ce3Block block;
    block.InitFromParent(&parent);
    // 4 header + 2 type + 2 module + 4 address + 80 + 32 text bytes = 124.
    EXPECT_EQ(ReadAt(file, device, block), 124u);
    EXPECT_EQ(block.ModuleNumber(), 0x1234);
    EXPECT_EQ(block.Address(), 0xA0B0C0D0u);
    EXPECT_EQ(block.Description(), "module");
    EXPECT_EQ(block.EcuId(), "ecu");

    Ce3Block can_block;
    can_block.InitFromParent(&parent);
    // 4 + 2 + 4 + 4 + 36 + 36 = 86 bytes for this extension type.
    EXPECT_EQ(ReadAt(file, can, can_block), 86u);
    EXPECT_EQ(can_block.CanId(), 0x18FEF100u);
    EXPECT_EQ(can_block.CanChannel(), 2u);
    EXPECT_EQ(can_block.MessageName(), "Engine");
    EXPECT_EQ(can_block.SenderName(), "ECU1");

    Ce3Block other_block;
    other_block.InitFromParent(&parent);
    // An unknown type stops after the header and type, 6 bytes; the trailing 32-bit field is left
    // unread.
    EXPECT_EQ(ReadAt(file, other, other_block), 6u);
  }
}

TEST(Mdf3TriggerBlock, BlockSizeBoundsTheEvents) {
  Mdf3Writer w;
  const std::vector<double> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Three events of nine values but a block size of 58: 10 bytes of header, comment link and
  // count, then room for two 24-byte events.
  const int64_t two_fit = w.AddTr(0, 3, nine, 58);
  const int64_t third_starts_inside = w.AddTr(0, 3, nine, 66);
  const auto comment = static_cast<uint32_t>(w.AddTx("trigger comment"));
  const int64_t none = w.AddTr(comment, 0, nine);
  MemoryStreambuf file(w.Image());

  Tr3Block block;
  EXPECT_EQ(ReadAt(file, two_fit, block), 58u);
  EXPECT_EQ(block.Events().size(), 2u);
  // An event starting before the block's end is read in full: 10 + 3 × 24 = 82 bytes.
  EXPECT_EQ(ReadAt(file, third_starts_inside, block), 82u);
  ASSERT_EQ(block.Events().size(), 3u);
  EXPECT_EQ(block.Events()[2].post_trigger_time, 9.0);
  EXPECT_TRUE(block.CommentSummary().empty());
  // With a count of 0 only the 10-byte fixed part is read, and the comment link is followed.
  EXPECT_EQ(ReadAt(file, none, block), 10u);
  EXPECT_TRUE(block.Events().empty());
  EXPECT_EQ(block.CommentSummary(), "trigger comment");
}

TEST(Mdf3TriggerBlock, WritesCommentFirstAndOnlyOnce) {
  MemoryStreambuf file(std::vector<uint8_t>(64, 0));
  Tr3Block block;
  block.AddEvent({1.0, 0.5, 2.0});
  block.AddEvent({3.0, 0.5, 2.0});
  block.Comment("hello");
  EXPECT_EQ(block.Write(file), 58u);
  // The comment's TX block is written first, at 64, and the trigger block follows it and links
  // back to it.
  EXPECT_EQ(block.FilePosition(), 64 + 10);  // behind the 10-byte TX block
  EXPECT_EQ(block.Link(0), 64);
  const size_t size = file.Bytes().size();
  // A second write reuses both blocks and appends nothing.
  EXPECT_EQ(block.Write(file), 58u);
  EXPECT_EQ(file.Bytes().size(), size);

  Tr3Block back;
  EXPECT_EQ(ReadAt(file, block.FilePosition(), back), 58u);
  ASSERT_EQ(back.Events().size(), 2u);
  EXPECT_EQ(back.Events()[1].trigger_time, 3.0);
  EXPECT_EQ(back.Comment(), "hello");
}

}  // namespace
