// Plain data blocks: where their bytes are, copying them out, and writing new DT and SD blocks.
#include "datablock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dt4block.h"
#include "dv4block.h"
#include "mdf/mdflogstream.h"
#include "rd4block.h"
#include "sd4block.h"
#include "support/mdf4_data_writer.h"
#include "support/mdf_log_capture.h"
#include "support/memory_streambuf.h"

using fixture::DataImage;
using fixture::MemoryStreambuf;
using mdf::detail::Dt4Block;
using mdf::detail::Sd4Block;

namespace {

// Each byte is i*13 plus i/256, cut to a byte. The i*13 part alone repeats every 256 bytes,
// because 13*256 wraps to 0. Adding i/256 makes each 256-byte run differ from the one before it:
// byte 0 is 0 and byte 256 is 1.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + i / 256);
  return bytes;
}

// Reads the header of a block that has no links. Its 24 bytes are the id, a reserved word, the
// length and the link count, so the read must report 24 bytes and the data must start 24 bytes
// after the block. The data itself is not loaded.
template <typename Block>
std::unique_ptr<Block> ReadAt(MemoryStreambuf& file, int64_t position) {
  auto block = std::make_unique<Block>();
  mdf::detail::SetStreamPosition(file, position);
  EXPECT_EQ(block->Read(file), 24u);
  EXPECT_EQ(block->DataPosition(), position + 24);
  return block;
}

// Each pair is a stored length and the data size expected from it. The size is the length less the
// 24 header bytes, whatever the file really holds: 1024 gives 1000 although only 8 bytes follow.
TEST(DataBlockTest, DataSizeFollowsTheStoredLength) {
  const std::pair<uint64_t, uint64_t> cases[] = {{0, 0}, {23, 0}, {24, 0}, {25, 1}, {1024, 1000}};
  for (const auto& [length, size] : cases) {
    DataImage image;
    const int64_t position = image.AddBlockWithLength("##DT", {}, Pattern(8), length);
    MemoryStreambuf file(image.Image());
    auto block = std::make_unique<Dt4Block>();
    mdf::detail::SetStreamPosition(file, position);
    // Read rejects a length too short to hold a header, so DataSize is only checked on blocks that
    // could be read.
    if (length < 24) {
      EXPECT_THROW(block->Read(file), std::runtime_error) << length;
      continue;
    }
    block->Read(file);
    EXPECT_EQ(block->DataSize(), size) << length;
  }
}

// The 25000-byte DT is read by its header only. Its bytes stay in the file until they are copied
// or loaded, which is why Data() is empty before LoadData.
TEST(DataBlockTest, BytesAreCopiedFromTheFileWhole) {
  const auto data = Pattern(25000);
  DataImage image;
  const int64_t position = image.AddDt(data);
  MemoryStreambuf file(image.Image());
  const auto block = ReadAt<Dt4Block>(file, position);
  EXPECT_TRUE(block->Data().empty());

  MemoryStreambuf out;
  EXPECT_EQ(block->CopyDataToStream(file, out), data.size());
  EXPECT_EQ(out.Bytes(), data);

  // The buffer is cut at the offset and grows by the data: the bytes before it stay.
  std::vector<uint8_t> buffer(20, 0xEE);
  // Worked numbers: 10 + 25000 gives both a buffer size and an offset of 25010, byte 9 still holds
  // 0xEE, and the data starts at index 10.
  size_t offset = 10;
  EXPECT_EQ(block->CopyDataToBuffer(file, buffer, offset), data.size());
  EXPECT_EQ(offset, data.size() + 10);
  ASSERT_EQ(buffer.size(), offset);
  EXPECT_EQ(buffer[9], 0xEE);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin() + 10));
  // An offset past the end of the buffer, 25011 here, is refused with runtime_error and leaves the
  // buffer as it was.
  offset = buffer.size() + 1;
  EXPECT_THROW(block->CopyDataToBuffer(file, buffer, offset), std::runtime_error);
  EXPECT_EQ(buffer.size(), data.size() + 10);

  EXPECT_EQ(block->LoadData(file), data.size());
  EXPECT_EQ(block->Data(), data);
}

// A stored length the file cannot back still yields a data size, but every attempt to fetch the
// bytes fails. LoadData throws ios_base::failure, and CopyDataToBuffer throws runtime_error with
// the offset unmoved and no capacity reserved for the claimed size.
TEST(DataBlockTest, BlockLongerThanTheFileFailsBeforeAnythingIsSizedByIt) {
  struct Case {
    const char* name;
    uint64_t length;
  };
  // The first case claims 5000 data bytes where only 1000 follow; the second claims 2^62 bytes.
  const Case cases[] = {{"truncated file", 24 + 5000}, {"hostile length", uint64_t{1} << 62}};
  for (const Case& c : cases) {
    DataImage image;
    const int64_t position = image.AddBlockWithLength("##DT", {}, Pattern(1000), c.length);
    MemoryStreambuf file(image.Image());
    // The tree may still be read: records before the cut are readable.
    const auto block = ReadAt<Dt4Block>(file, position);
    EXPECT_EQ(block->DataSize(), c.length - 24) << c.name;
    EXPECT_THROW(block->LoadData(file), std::ios_base::failure) << c.name;
    EXPECT_TRUE(block->Data().empty()) << c.name;
    std::vector<uint8_t> buffer;
    size_t offset = 0;
    EXPECT_THROW(block->CopyDataToBuffer(file, buffer, offset), std::runtime_error) << c.name;
    EXPECT_EQ(offset, 0u) << c.name;
    EXPECT_EQ(buffer.capacity(), 0u) << c.name;
  }
}

// The file holds 61 bytes, so the block goes at the next multiple of 8, which is 64, with zeros at
// 61 to 63. Its length is 24 + 10 = 34, its data starts at 64 + 24 = 88, and the file ends at 98.
TEST(DataBlockTest, NewDtBlockIsAppendedAlignedAndWrittenOnce) {
  MemoryStreambuf file(std::vector<uint8_t>(61, 0xFF));
  Dt4Block block;
  block.Data(Pattern(10));
  EXPECT_EQ(block.Write(file), 34u);
  EXPECT_EQ(block.FilePosition(), 64);
  EXPECT_EQ(block.DataPosition(), 88);

  const std::vector<uint8_t>& bytes = file.Bytes();
  ASSERT_EQ(bytes.size(), 98u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 61, bytes.begin() + 64),
            std::vector<uint8_t>(3, 0));
  EXPECT_EQ(std::string(bytes.begin() + 64, bytes.begin() + 68), "##DT");
  EXPECT_EQ(bytes[72], 34);  // length
  EXPECT_EQ(bytes[80], 0);   // no links
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 88, bytes.end()), Pattern(10));

  // A second Write of the same block, started from position 0, reports the same 34 bytes. It
  // leaves the file at 98 bytes and the stream at the block's data position.
  mdf::detail::SetStreamPosition(file, 0);
  EXPECT_EQ(block.Write(file), 34u);
  EXPECT_EQ(file.Bytes().size(), 98u);
  EXPECT_EQ(file.Position(), 88u);
}

// Each pair is the number of bytes behind the header and the expected length. The length only
// grows when bytes follow, 24 + 100 = 124; an empty tail leaves it at 24.
TEST(DataBlockTest, LastDtBlockOfAnUnfinishedFileRunsToTheEnd) {
  const std::pair<size_t, uint64_t> cases[] = {{100, 124}, {0, 0}};
  for (const auto& [tail, length] : cases) {
    // An unfinished writer leaves the length at the header's.
    DataImage image;
    const int64_t position = image.AddBlockWithLength("##DT", {}, Pattern(tail), 24);
    MemoryStreambuf unfinished(image.Image());
    const auto block = ReadAt<Dt4Block>(unfinished, position);

    std::vector<std::string> lines;
    {
      // The capture only holds lines logged while it exists, so the call is made inside this
      // scope. The lines are then filtered down to this method's trace output.
      const fixture::MdfLogCapture log;
      block->UpdateDataSize(unfinished);
      for (const auto& line : log.lines) {
        if (line.severity == mdf::MdfLogSeverity::Trace && line.function == "UpdateDataSize") {
          lines.push_back(line.text);
        }
      }
    }
    EXPECT_EQ(block->BlockLength(), tail > 0 ? length : 24u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Updated the last DT block data size. Size: " + std::to_string(tail));
  }
}

// Each entry is a 4-byte little-endian length followed by the bytes, and StoreValue returns the
// entry's offset. Storing an equal value again returns the earlier offset and adds nothing.
TEST(DataBlockTest, SignalDataStoresEachValueOnce) {
  Sd4Block block;
  EXPECT_EQ(block.StoreValue({1, 2, 3}), 0);
  EXPECT_EQ(block.Data(), (std::vector<uint8_t>{3, 0, 0, 0, 1, 2, 3}));
  EXPECT_EQ(block.StoreValue({1, 2, 3}), 0);
  EXPECT_EQ(block.Data().size(), 7u);
  // The offsets follow from the entry sizes: 7 after {1,2,3}, 7 + 5 = 12 after {4}. The text keeps
  // its terminating zero, so the next entry is at 12 + 4 + 4 = 20.
  EXPECT_EQ(block.StoreValue({4}), 7);
  EXPECT_EQ(block.StoreText("abc"), 12);
  EXPECT_EQ(block.StoreValue({}), 20);
  const auto expected = fixture::SdEntries({{1, 2, 3}, {4}, {'a', 'b', 'c', 0}, {}});
  EXPECT_EQ(block.Data(), expected);

  // 64 is already a multiple of 8, so the block is written at 64 and can be read back there.
  MemoryStreambuf file(std::vector<uint8_t>(64, 0));
  EXPECT_EQ(block.Write(file), 24 + expected.size());
  const auto read = ReadAt<Sd4Block>(file, 64);
  EXPECT_EQ(read->BlockId(), "##SD");
  EXPECT_EQ(read->LoadData(file), expected.size());
  EXPECT_EQ(read->Data(), expected);
}

// The DV and RD data are written as plain blocks with those ids. A DV listing ends with an
// Information heading and a data size of 1000; an RD block's listing ends with a blank row
// instead.
TEST(DataBlockTest, ListingsShowTheDataSizeWhereTheyHaveOne) {
  DataImage image;
  const int64_t dv = image.AddDt(Pattern(1000), "##DV");
  const int64_t rd = image.AddDt(Pattern(1000), "##RD");
  MemoryStreambuf file(image.Image());

  mdf::PropertyList rows;
  ReadAt<mdf::detail::Dv4Block>(file, dv)->ListProperties(rows);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[rows.size() - 2].label, "Information");
  EXPECT_EQ(rows.back().label, "Data Size [byte]");
  EXPECT_EQ(rows.back().value, "1000");

  mdf::PropertyList base_rows;
  ReadAt<mdf::detail::Rd4Block>(file, rd)->ListProperties(base_rows);
  EXPECT_EQ(base_rows.back().kind, mdf::PropertyRowKind::Blank);
}

}  // namespace
