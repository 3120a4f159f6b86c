#include "dg4block.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/mdf4_writer.h"
#include "support/memory_streambuf.h"

namespace {

using mdf::detail::Cg4Block;
using mdf::detail::Dg4Block;
using mdf::detail::SetStreamPosition;

TEST(Dg4Block, GroupsAreNumberedByCount) {
  struct Case {
    size_t groups;
    uint8_t id_size;
    uint64_t last_id;
  } const cases[] = {{1, 0, 0}, {2, 1, 2}, {255, 1, 255}, {256, 2, 256}};
  for (const auto& c : cases) {
    Dg4Block dg;
    for (size_t i = 0; i < c.groups; ++i) dg.CreateChannelGroup();
    EXPECT_EQ(dg.RecordIdSize(), c.id_size) << c.groups;
    EXPECT_EQ(dg.ChannelGroups().back()->RecordId(), c.last_id) << c.groups;
    EXPECT_EQ(dg.FindChannelGroup(c.last_id), dg.ChannelGroups().back()) << c.groups;
  }
  Dg4Block single;
  single.CreateChannelGroup();
  EXPECT_EQ(single.FindChannelGroup(77), single.ChannelGroups().front()) << "the only group";
  Dg4Block two;
  two.CreateChannelGroup();
  two.CreateChannelGroup();
  EXPECT_EQ(two.FindChannelGroup(3), nullptr);
}

TEST(Dg4Block, RecordIdWidths) {
  fixture::MemoryStreambuf buffer({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
  struct Case {
    uint8_t size;
    uint64_t bytes;
    uint64_t id;
  } const cases[] = {{0, 0, 0},          {1, 1, 0x01},     {2, 2, 0x0201},
                     {3, 0, 0},          {4, 4, 0x04030201}, {8, 8, 0x0807060504030201}};
  for (const auto& c : cases) {
    Dg4Block dg;
    dg.RecordIdSize(c.size);
    SetStreamPosition(buffer, 0);
    uint64_t id = 99;
    EXPECT_EQ(dg.ReadRecordId(buffer, id), c.bytes) << int(c.size);
    EXPECT_EQ(id, c.id) << int(c.size);
  }
}

// A VLSD group written behind its owner links the owner's VLSD channel to itself.
TEST(Dg4Block, WriteTiesVlsdChannelsToTheirGroup) {
  fixture::MemoryStreambuf buffer(std::vector<uint8_t>(64, 0));
  Dg4Block dg;
  auto* owner = dg.CreateChannelGroup();
  auto* text = owner->CreateChannel("text");
  text->Type(mdf::ChannelType::VariableLength);
  text->VlsdRecordId(2);
  auto* vlsd = dg.CreateChannelGroup();
  vlsd->Flags(mdf::ChannelGroupFlag::VlsdChannel);
  ASSERT_EQ(vlsd->RecordId(), 2u);
  EXPECT_EQ(dg.Write(buffer), 64u);
  EXPECT_EQ(dynamic_cast<mdf::detail::Cn4Block*>(text)->DataLink(), vlsd->FilePosition());

  Dg4Block read;
  SetStreamPosition(buffer, dg.FilePosition());
  read.Read(buffer);
  read.ReadCgList(buffer);
  ASSERT_EQ(read.ChannelGroups().size(), 2u);
  EXPECT_EQ(read.RecordIdSize(), 1);
  EXPECT_EQ(read.ChannelGroups()[1]->Flags(), mdf::ChannelGroupFlag::VlsdChannel);
}

}  // namespace
