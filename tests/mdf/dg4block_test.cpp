/*
 * Tests the data group block: how channel groups get record ids and how wide those ids are,
 * reading a record id of each width from a stream, writing a group with a VLSD channel group,
 * recounting the samples of data left unfinished, and dropping loaded sample reduction data. Files
 * are built with the fixture writers into memory streams. Each test then reads the group with Read
 * followed by ReadCgList before it calls the method under test.
 */
#include "dg4block.h"

#include <gtest/gtest.h>

#include <vector>

#include "mdf/isampleobserver.h"
#include "record_fixture.h"
#include "sr4block.h"
#include "support/mdf4_aux_writer.h"
#include "support/mdf4_writer.h"
#include "support/memory_streambuf.h"

namespace {

using mdf::detail::Cg4Block;
using mdf::detail::Dg4Block;
using mdf::detail::SetStreamPosition;

// With one group the id is 0 and takes no bytes. From two groups on, ids run 1, 2, and so on, and
// the id width becomes 2 bytes once 256 groups need an id above 255.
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
  // A lone group is found under any id, here 77. With two groups, an id that no group has finds
  // nothing.
  Dg4Block single;
  single.CreateChannelGroup();
  EXPECT_EQ(single.FindChannelGroup(77), single.ChannelGroups().front()) << "the only group";
  Dg4Block two;
  two.CreateChannelGroup();
  two.CreateChannelGroup();
  EXPECT_EQ(two.FindChannelGroup(3), nullptr);
}

// Ids are read little-endian from the bytes 01 to 08, consuming as many bytes as the width. A
// width of 3 consumes nothing and yields 0, and the starting 99 shows the id is overwritten even
// then.
TEST(Dg4Block, RecordIdWidths) {
  fixture::MemoryStreambuf buffer({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
  struct Case {
    uint8_t size;
    uint64_t bytes;
    uint64_t id;
  } const cases[] = {{0, 0, 0}, {1, 1, 0x01},       {2, 2, 0x0201},
                     {3, 0, 0}, {4, 4, 0x04030201}, {8, 8, 0x0807060504030201}};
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
  // The text channel names record id 2, which the second group gets by being created second.
  auto* owner = dg.CreateChannelGroup();
  auto* text = owner->CreateChannel("text");
  text->Type(mdf::ChannelType::VariableLength);
  text->VlsdRecordId(2);
  auto* vlsd = dg.CreateChannelGroup();
  vlsd->Flags(mdf::ChannelGroupFlag::VlsdChannel);
  ASSERT_EQ(vlsd->RecordId(), 2u);
  // The buffer already holds 64 bytes, so the group is written at 64. After the write, the text
  // channel's data link holds the VLSD group's position.
  EXPECT_EQ(dg.Write(buffer), 64u);
  EXPECT_EQ(dynamic_cast<mdf::detail::Cn4Block*>(text)->DataLink(), vlsd->FilePosition());

  Dg4Block read;
  SetStreamPosition(buffer, dg.FilePosition());
  read.Read(buffer);
  read.ReadCgList(buffer);
  ASSERT_EQ(read.ChannelGroups().size(), 2u);
  // Read back, two groups need a 1-byte record id.
  EXPECT_EQ(read.RecordIdSize(), 1);
  EXPECT_EQ(read.ChannelGroups()[1]->Flags(), mdf::ChannelGroupFlag::VlsdChannel);
}

// The recount of an unfinalized file takes whole records only and sets the counts.
TEST(Dg4Block, RecountOfUnfinalizedData) {
  using Bytes = std::vector<uint8_t>;
  // Two fixed records of id 1 with 2 bytes each, plus one VLSD entry of id 2 with a 4-byte length
  // of 3 and 'xyz': 3 + 8 + 3 = 14 bytes. This gives 2 fixed samples, 1 VLSD sample and 4 + 3 = 7
  // VLSD bytes.
  const Bytes whole = {1, 0xA, 0xB, 2, 3, 0, 0, 0, 'x', 'y', 'z', 1, 0xC, 0xD};
  struct Case {
    const char* what;
    Bytes tail;
    uint64_t fixed_samples, vlsd_samples, vlsd_bytes;
  } const cases[] = {
      {"whole records only", {}, 2, 1, 7},
      {"record cut inside its data", {1, 0xE}, 2, 1, 7},
      {"VLSD entry cut inside its length", {2, 9, 0}, 2, 1, 7},
      {"VLSD entry longer than the data", {2, 9, 0, 0, 0, 'a'}, 2, 1, 7},
      {"zero-filled tail", {0, 0, 0, 0, 1, 0xF, 0xF}, 2, 1, 7},
      {"unknown record id", {7, 1, 1, 1, 0xF, 0xF}, 2, 1, 7},
      {"empty VLSD entry counts", {2, 0, 0, 0, 0}, 2, 2, 11},
  };
  // The count stops at a partial record or entry and at a zero or unknown record id, so the record
  // after the zeros is not counted. Only an empty VLSD entry adds a sample and its 4 length bytes,
  // 7 + 4 = 11.
  for (const auto& c : cases) {
    fixture::Mdf4Writer w("VL");
    Bytes data = whole;
    for (uint8_t byte : c.tail) data.push_back(byte);
    const int64_t dt = w.AddDt(data);
    fixture::CgFields vlsd_fields;
    vlsd_fields.record_id = 2;
    vlsd_fields.flags = mdf::ChannelGroupFlag::VlsdChannel;
    const int64_t vlsd = w.AddCg(0, 0, 0, 0, 0, vlsd_fields);
    fixture::CgFields fixed_fields;
    fixed_fields.record_id = 1;
    fixed_fields.cycle_count = 99;  // stale counts are replaced, not added to
    fixed_fields.data_bytes = 2;
    // The fixed group links the VLSD group as its next, so the fixed group comes first in the
    // group list.
    const int64_t fixed = w.AddCg(vlsd, 0, 0, 0, 0, fixed_fields);
    const int64_t position = w.AddDg(0, fixed, dt, 0, 1);
    // Bytes after the data section do not belong to it.
    w.AddTx("trailing text block");

    fixture::MemoryStreambuf buffer(w.Image());
    Dg4Block dg;
    SetStreamPosition(buffer, position);
    dg.Read(buffer);
    dg.ReadCgList(buffer);
    ASSERT_TRUE(dg.FinalizeCgAndVlsdBlocks(buffer, true, true)) << c.what;
    const auto groups = dg.ChannelGroups();
    EXPECT_EQ(groups[0]->NofSamples(), c.fixed_samples) << c.what;
    EXPECT_EQ(groups[1]->NofSamples(), c.vlsd_samples) << c.what;
    EXPECT_EQ(dg.Cg4List()[1]->VlsdDataSize(), c.vlsd_bytes) << c.what;

    // A count set after the first recount survives a second finalize.
    groups[0]->NofSamples(1);
    EXPECT_TRUE(dg.FinalizeCgAndVlsdBlocks(buffer, true, true));
    EXPECT_EQ(groups[0]->NofSamples(), 1u) << "the recount runs once";
  }
}

TEST(Dg4Block, RecountOfASingleGroupSkipsAPartRecord) {
  fixture::LoggerOptions options;
  // Two frames followed by 11 bytes of 0x55 in a DT block left unfinalized.
  options.frames = {{0.5, 1, 0x10, false, 1, {7}}, {0.6, 1, 0x11, false, 1, {8}}};
  options.dt_tail.assign(11, 0x55);
  options.unfinalized = true;
  auto file = fixture::BuildLoggerFile(options);
  fixture::MemoryStreambuf buffer(file.writer.Image());
  Dg4Block dg;
  SetStreamPosition(buffer, file.dg);
  dg.Read(buffer);
  dg.ReadCgList(buffer);
  // The DT block as a logger may leave it: two records and part of one more.
  ASSERT_TRUE(dg.FinalizeDtBlocks(buffer));
  ASSERT_TRUE(dg.FinalizeCgAndVlsdBlocks(buffer, true, false));
  EXPECT_EQ(dg.ChannelGroups()[0]->NofSamples(), 2u);
}

// A read loads the sample reductions of its groups; dropping the data drops theirs as well.
TEST(Dg4Block, ClearDataDropsTheLoadedSampleReductions) {
  fixture::Mdf4Writer w("VL");
  const auto rd = fixture::RawDataBlock("##RD", std::vector<uint8_t>(48, 7));
  fixture::SrFields sr_fields;
  sr_fields.data = w.AddBlock(rd.id, rd.links, rd.data);
  sr_fields.samples = 2;
  const auto sr = fixture::SrBlock(sr_fields);
  const int64_t sr_position = w.AddBlock(sr.id, sr.links, sr.data);
  fixture::CgFields fields;
  fields.cycle_count = 1;
  fields.data_bytes = 1;
  const int64_t cg = w.AddCg(0, 0, 0, 0, 0, fields);
  // Link 4 of the CG is set to the SR block, which links the 48-byte RD block.
  w.SetLink(cg, 4, sr_position);
  const int64_t dg = w.AddDg(0, cg, w.AddDt({5}), 0, 0);
  fixture::MemoryStreambuf buffer(w.Image());
  const auto data_group = records_fixture::LoadDataGroup(buffer, dg);
  const Cg4Block& group = *data_group->Cg4List().front();
  ASSERT_EQ(group.Sr4List().size(), 1u);
  // An observer is attached to the group before ReadData, and ReadData also loads the reduction's
  // 48 bytes.
  mdf::ISampleObserver observer(*data_group);
  ASSERT_TRUE(data_group->ReadData(buffer));
  EXPECT_EQ(group.Sr4List().front()->ReductionData().size(), 48u);
  data_group->ClearData();
  EXPECT_TRUE(group.Sr4List().front()->ReductionData().empty());
}

}  // namespace
