/*
 * Tests Hd3Block on its own: which fields it reads from a header block of a given size, the rows
 * it lists for display, and writing a header with its data groups and rewriting it in place.
 * Blocks come from Mdf3Writer into a MemoryStreambuf, and SetStreamPosition moves to a block
 * before Read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hd3block.h"
#include "mdfblock.h"
#include "support/mdf3_writer.h"
#include "support/memory_streambuf.h"

namespace {

using fixture::Mdf3Writer;
using fixture::MemoryStreambuf;
using mdf::detail::Hd3Block;
using mdf::detail::SetStreamPosition;

// Returns a row's value, or its description when asked; "<missing>" stands in when no row carries
// the label, which lets a case expect a row to be absent.
std::string Row(const mdf::PropertyList& rows, const std::string& label, bool description = false) {
  for (const auto& row : rows) {
    if (row.label == label) return description ? row.description : row.value;
  }
  return "<missing>";
}

TEST(Mdf3Header, FieldsFollowTheBlockSize) {
  Mdf3Writer w;
  const int64_t short_header = w.AddHd(0, 0, 0, 2, "writer", 123456, -5, 10, 164);
  const int64_t long_header = w.AddHd(0, 0, 0, 2, "writer", 123456, -5, 10, 216);
  MemoryStreambuf file(w.Image());

  Hd3Block header;
  // A new block's start time is taken at construction, so it shows whether Read overwrote it.
  const uint64_t construction_ns = header.StartTime();
  SetStreamPosition(file, short_header);
  EXPECT_EQ(header.Read(file), 164u);
  EXPECT_EQ(header.Author(), "writer");
  EXPECT_EQ(header.Subject(), "subject");
  // A 164-byte block holds no start-time field, so the construction time is kept and the default
  // timer id stays.
  EXPECT_EQ(header.StartTime(), construction_ns);  // the fields behind the size keep their values
  EXPECT_EQ(header.Timestamp().TimerId(), "Local PC Reference Time");

  Hd3Block full;
  SetStreamPosition(file, long_header);
  EXPECT_EQ(full.Read(file), 216u);
  EXPECT_EQ(full.StartTime(), 123456u);
  // The -5 hour offset in the block reads back as -300 minutes.
  EXPECT_EQ(full.StartTimestamp()->TimezoneOffsetMin(), -300);
  EXPECT_EQ(full.Timestamp().TimerId(), "timer");
  EXPECT_EQ(full.Timestamp().Date(), "24:12:2020");
}

TEST(Mdf3Header, ListingShowsProgramAndTimeSource) {
  struct Case {
    uint16_t quality;
    std::string source;
  };
  const std::vector<Case> cases = {
      {0, "PC Time"}, {10, "External"}, {16, "NTP/PTP"}, {5, "<missing>"}};
  for (const auto& c : cases) {
    Mdf3Writer w;
    const int64_t position = w.AddHd(0, 0, 0, 0, "a", 0, -5, c.quality);
    // A program block of 25 characters linked from the header's third link.
    w.SetLink(position, 2, static_cast<uint32_t>(w.AddPr(std::string(25, 'p'))));
    MemoryStreambuf file(w.Image());
    Hd3Block header;
    SetStreamPosition(file, position);
    header.Read(file);
    mdf::PropertyList rows;
    header.ListProperties(rows);
    EXPECT_EQ(Row(rows, "Time Source"), c.source);
    EXPECT_EQ(Row(rows, "UTC Time Offset [h]"), "-5");
    // The row's description shows the first 20 characters followed by "..".
    EXPECT_EQ(Row(rows, "Program PR", true), std::string(20, 'p') + "..");
  }
  Hd3Block empty;
  mdf::PropertyList rows;
  empty.ListProperties(rows);
  // With no program block the description falls back to the field's own text.
  EXPECT_EQ(Row(rows, "Program PR", true), "Link to program data");
}

TEST(Mdf3Header, RewritesOnlyTheHeaderAndTheLastDataGroup) {
  // 64 zero bytes stand in for the identification block, so the header lands at 64.
  MemoryStreambuf file(std::vector<uint8_t>(64, 0));
  Hd3Block header;
  header.CreateDataGroup();
  header.CreateDataGroup();
  EXPECT_EQ(header.Write(file), 208u);
  EXPECT_EQ(header.FilePosition(), 64);
  EXPECT_EQ(header.BlockSize(), 208);
  EXPECT_EQ(header.Link(1), 0);  // no comment, no TX block
  const auto& groups = header.Dg3List();
  EXPECT_EQ(header.Link(0), groups[0]->FilePosition());
  // The data groups are chained: the header links the first and the first links the second.
  EXPECT_EQ(groups[0]->Link(0), groups[1]->FilePosition());

  const size_t size = file.Bytes().size();
  header.Author("changed");
  header.Write(file);
  // Rewriting after a change reuses the block positions, so the file does not grow.
  EXPECT_EQ(file.Bytes().size(), size);
  Hd3Block back;
  SetStreamPosition(file, 64);
  back.Read(file);
  EXPECT_EQ(back.Author(), "changed");
  EXPECT_EQ(back.NofDataGroups(), 2);
}

}  // namespace
