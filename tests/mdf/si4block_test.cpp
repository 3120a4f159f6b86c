/*
 * Tests reading and writing SI blocks against images built by the fixture writer. The read test
 * adds four SI blocks to one image, only the first linking name, path and comment texts. It then
 * seeks to each recorded position, reads the block, and checks the property rows, the raw flags
 * and the three texts. The write test writes one block twice into a memory buffer and reads it
 * back from the block's own file position.
 */
#include "si4block.h"

#include <gtest/gtest.h>

#include <string>

#include "block_fixture.h"
#include "support/mdf4_writer.h"
#include "support/memory_streambuf.h"

namespace {

using block_fixture::RowValue;
using mdf::detail::SetStreamPosition;
using mdf::detail::Si4Block;

TEST(Si4Block, ReadsCodesNamesAndComment) {
  fixture::Mdf4Writer w("VL");
  const int64_t name = w.AddTx("CAN1");
  const int64_t path = w.AddTx("bus/can1");
  const int64_t comment = w.AddMd("<SIcomment><TX> first bus </TX></SIcomment>");
  // Each case pairs raw type, bus and flag bytes with the texts the property list shows. Type 9
  // and bus 200 show "Unknown", bus 0 shows an empty text, flags 0x01 and 0x03 show "Simulated",
  // and 0x00 and 0x02 show nothing.
  struct Case {
    uint8_t type, bus, flags;
    bool with_texts;
    const char *type_text, *bus_text, *flags_text;
  } const cases[] = {
      {2, 2, 0x01, true, "Bus", "CAN", "Simulated"},
      {9, 0, 0x03, false, "Unknown", "", "Simulated"},
      {3, 200, 0x02, false, "I/O", "Unknown", ""},
      {5, 8, 0x00, false, "User", "USB", ""},
  };
  std::vector<int64_t> positions;
  for (const auto& c : cases) {
    // Cases without texts pass 0 for all three links, so Name, Path and Description come back
    // empty.
    positions.push_back(c.with_texts ? w.AddSi(name, path, comment, c.type, c.bus, c.flags)
                                     : w.AddSi(0, 0, 0, c.type, c.bus, c.flags));
  }
  fixture::MemoryStreambuf buffer(w.Image());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    Si4Block si;
    SetStreamPosition(buffer, positions[i]);
    // Read returns 56 whether or not texts are linked.
    EXPECT_EQ(si.Read(buffer), 56u);
    mdf::PropertyList rows;
    si.ListProperties(rows);
    EXPECT_EQ(RowValue(rows, "Source Type"), c.type_text);
    EXPECT_EQ(RowValue(rows, "Bus Type"), c.bus_text);
    EXPECT_EQ(RowValue(rows, "Flags"), c.flags_text);
    EXPECT_EQ(si.Flags(), c.flags);
    EXPECT_EQ(si.Name(), c.with_texts ? "CAN1" : "");
    EXPECT_EQ(si.Path(), c.with_texts ? "bus/can1" : "");
    EXPECT_EQ(si.Description(), c.with_texts ? "first bus" : "");
  }
}

TEST(Si4Block, WritesOnceAndKeepsUnknownFlags) {
  fixture::MemoryStreambuf buffer(std::vector<uint8_t>(64, 0));
  Si4Block si;
  si.Type(mdf::SourceType::Tool);
  si.Bus(mdf::BusType::Lin);
  si.Flags(0x02);
  EXPECT_EQ(si.Write(buffer), 56u);
  const size_t size = buffer.Bytes().size();
  EXPECT_EQ(si.Write(buffer), 56u);
  EXPECT_EQ(buffer.Bytes().size(), size) << "a written block is not written again";

  Si4Block read;
  SetStreamPosition(buffer, si.FilePosition());
  read.Read(buffer);
  EXPECT_EQ(read.Links(), (std::vector<int64_t>{0, 0, 0})) << "empty texts write no blocks";
  EXPECT_EQ(read.Type(), mdf::SourceType::Tool);
  EXPECT_EQ(read.Bus(), mdf::BusType::Lin);
  // 0x02 comes back as written, although the property list shows no text for it.
  EXPECT_EQ(read.Flags(), 0x02);
}

}  // namespace
