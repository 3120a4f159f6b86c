/*
 * Checks the file history block against images built in memory: reading an entry with or without a
 * comment, its fields and property rows, refusing blocks of the wrong type, too short or cut off,
 * and writing a new entry once at an aligned position, then reading it back. Each test builds
 * bytes with Mdf4Writer or BlockData, wraps them in a MemoryStreambuf, seeks to the block and
 * calls Read or Write.
 */
#include "fh4block.h"

#include <gtest/gtest.h>

#include <ios>
#include <stdexcept>
#include <string>
#include <vector>

#include "mdf/imetadata.h"
#include "mdf/itimestamp.h"
#include "mdfhelper.h"
#include "propertyrow.h"
#include "support/mdf4_writer.h"
#include "support/memory_streambuf.h"

using mdf::PropertyRowKind;
using mdf::detail::Fh4Block;
using mdf::detail::FormatHex;

namespace {

// Nanoseconds with a non-zero sub-second part, so the listing test sees the 123456789 ns kept
// apart from the whole seconds.
constexpr uint64_t kTime = 1'700'000'000'123'456'789;

// Assembles eight bytes little-endian: the byte at offset + 7 is shifted in first and ends up most
// significant, so bytes 56, 0, ... 0 give 56. The caller keeps offset + 8 within the vector.
uint64_t U64At(const std::vector<uint8_t>& bytes, size_t offset) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[offset + i];
  return value;
}

// Flattens each row to kind|label|value|description, with the kind as its number, so whole
// listings compare as strings.
std::vector<std::string> Listing(const Fh4Block& block) {
  mdf::PropertyList list;
  block.ListProperties(list);
  std::vector<std::string> rows;
  for (const auto& row : list) {
    rows.push_back(std::to_string(static_cast<int>(row.kind)) + "|" + row.label + "|" + row.value +
                   "|" + row.description);
  }
  return rows;
}

TEST(Fh4BlockTest, ReadsEntryWithToolComment) {
  fixture::Mdf4Writer writer(VANDREL_LOGGER_ID);
  const int64_t comment = writer.AddMd(fixture::FileHistoryComment(VANDREL_LOGGER_ID));
  const int64_t position = writer.AddFh(0, comment, kTime);
  fixture::MemoryStreambuf buffer(writer.Image());
  buffer.pubseekpos(position);

  Fh4Block block;
  // Read returns the bytes it consumed: 24 header bytes, 8 for each of the two links and 13
  // time-stamp bytes, 53 in all; the three reserved bytes are not counted.
  EXPECT_EQ(block.Read(buffer), 53u);
  EXPECT_EQ(block.FilePosition(), position);
  EXPECT_EQ(block.BlockType(), "FH");
  EXPECT_EQ(block.Time(), kTime);
  EXPECT_EQ(block.Timestamp()->TimeType(), 0);
  const mdf::IFileHistory& history = block;
  ASSERT_NE(history.MetaData(), nullptr);
  EXPECT_EQ(history.MetaData()->ElementText("tool_id"), VANDREL_LOGGER_ID);
  EXPECT_EQ(history.MetaData()->ElementText("tool_vendor"), "");

  const std::vector<std::string> rows = Listing(block);
  const std::vector<std::string> expected_links = {
      "2|Links||",
      "1|Next FH|" + FormatHex(0) + "|",
      "1|Comment MD|" + FormatHex(comment) + "|created",
      "3|||",
      "2|FH Info||",
      "0|ISO Time|2023-11-14 22:13:20 + 123456789 ns|"};
  ASSERT_GT(rows.size(), 6 + expected_links.size());
  EXPECT_EQ(std::vector<std::string>(rows.begin() + 6, rows.begin() + 12), expected_links);
}

TEST(Fh4BlockTest, TimeStampFollowsTheLastLink) {
  fixture::Mdf4Writer writer(VANDREL_LOGGER_ID);
  fixture::BlockData data;
  data.U64(kTime).I16(-300).I16(60).U8(2).Zeros(3);
  // A third link still moves the time stamp back: Read finds it behind all three links, 24 + 3 × 8
  // + 13 bytes. The flags byte 2 is the one a TimezoneTimestamp writes in the write test.
  const int64_t position = writer.AddBlock("##FH", {0, 0, 0x1234}, data.Bytes());
  fixture::MemoryStreambuf buffer(writer.Image());
  buffer.pubseekpos(position);

  Fh4Block block;
  EXPECT_EQ(block.Read(buffer), 24u + 24u + 13u);
  EXPECT_EQ(block.Time(), kTime);
  EXPECT_EQ(block.Timestamp()->TimezoneOffsetMin(), -300);
  EXPECT_EQ(block.Timestamp()->DstOffsetMin(), 60);
  EXPECT_EQ(block.Timestamp()->TimeType(), 3);
  EXPECT_EQ(block.MetaData(), nullptr);
}

TEST(Fh4BlockTest, BrokenBlocksFailToRead) {
  fixture::Mdf4Writer writer(VANDREL_LOGGER_ID);
  const int64_t text = writer.AddTx("not a history entry");
  fixture::BlockData time;
  time.U64(kTime).I16(0).I16(0).U8(0).Zeros(3);
  // The length leaves no room for the time stamp after the two links.
  const int64_t short_block = writer.AddBlockWithLength("##FH", {0, 0}, time.Bytes(), 40, 2);
  const int64_t truncated = writer.AddFh(0, 0, kTime);
  // The cut falls 6 bytes into the time stamp, behind the 24 header bytes and two 8-byte links.
  writer.Truncate(static_cast<size_t>(truncated) + 24 + 16 + 6);

  fixture::MemoryStreambuf buffer(writer.Image());
  for (const int64_t position : {text, short_block}) {
    buffer.pubseekpos(position);
    Fh4Block block;
    EXPECT_THROW(block.Read(buffer), std::runtime_error) << position;
  }
  buffer.pubseekpos(truncated);
  Fh4Block block;
  EXPECT_THROW(block.Read(buffer), std::exception);
}

TEST(Fh4BlockTest, NewEntryIsStampedNowAndWrittenOnce) {
  const uint64_t before = mdf::NowNs();
  Fh4Block block;
  EXPECT_GE(block.Time(), before);
  EXPECT_LE(block.Time(), mdf::NowNs());
  EXPECT_EQ(block.Timestamp()->TimeType(), 0);
  block.Time(mdf::TimezoneTimestamp(kTime, 60, 60));

  fixture::MemoryStreambuf buffer(std::vector<uint8_t>(5, 0xFF));
  // Written behind the five bytes at the next multiple of 8: 24 header bytes, two links and 16
  // time-stamp bytes make 56.
  EXPECT_EQ(block.Write(buffer), 56u);
  ASSERT_EQ(block.FilePosition(), 8);  // aligned behind the five bytes
  const std::vector<uint8_t> bytes(buffer.Bytes().begin() + 8, buffer.Bytes().end());
  ASSERT_EQ(bytes.size(), 56u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "##FH");
  // The mask keeps the low 32 bits, which are bytes 4 to 7 of the block.
  EXPECT_EQ(U64At(bytes, 4) & 0xFFFFFFFF, 0u);  // reserved
  EXPECT_EQ(U64At(bytes, 8), 56u);
  EXPECT_EQ(U64At(bytes, 16), 2u);
  EXPECT_EQ(U64At(bytes, 24), 0u);
  EXPECT_EQ(U64At(bytes, 32), 0u);  // no comment
  EXPECT_EQ(U64At(bytes, 40), kTime);
  // Zone and daylight offsets of 60 as little-endian 16-bit values, the flags byte 2, then three
  // reserved zeros.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 48, bytes.end()),
            (std::vector<uint8_t>{60, 0, 60, 0, 2, 0, 0, 0}));

  // On disk now: a second write changes nothing.
  block.Time(uint64_t{1});
  EXPECT_EQ(block.Write(buffer), 56u);
  // Nothing was appended and the old time is still on disk: the buffer stays 8 + 56 bytes.
  EXPECT_EQ(buffer.Bytes().size(), 64u);
  EXPECT_EQ(U64At(buffer.Bytes(), 8 + 40), kTime);
}

TEST(Fh4BlockTest, WrittenEntryWithCommentReadsBack) {
  Fh4Block block;
  block.Time(kTime);
  mdf::IMetaData* comment = block.CreateMetaData();
  ASSERT_NE(comment, nullptr);
  comment->ElementText("tool_id", VANDREL_LOGGER_ID);

  fixture::MemoryStreambuf buffer(fixture::Mdf4Writer(VANDREL_LOGGER_ID).Image());
  block.Write(buffer);
  // The comment is placed behind the history block it belongs to.
  ASSERT_GT(block.Link(1), block.FilePosition());

  fixture::MemoryStreambuf copy(buffer.Bytes());
  copy.pubseekpos(block.FilePosition());
  Fh4Block read;
  read.Read(copy);
  EXPECT_EQ(read.Time(), kTime);
  ASSERT_NE(read.MetaData(), nullptr);
  EXPECT_EQ(read.MetaData()->ElementText("tool_id"), VANDREL_LOGGER_ID);
  // Equal listings show that link positions, time and comment all survive the round trip.
  EXPECT_EQ(Listing(read), Listing(block));
}

}  // namespace
