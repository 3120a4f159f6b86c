// Compressed data blocks: inflating on read, compressing on write, and streams that lie.
#include "dz4block.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mdf/mdflogstream.h"
#include "support/mdf4_data_writer.h"
#include "support/mdf_log_capture.h"
#include "support/memory_streambuf.h"

using fixture::DataImage;
using fixture::DzFields;
using fixture::DzOf;
using fixture::MemoryStreambuf;
using mdf::detail::Dz4Block;

namespace {

// Builds bytes in 8-byte rows. Each row's first byte is the row number and the other seven hold
// their column 1 to 7, so i = 9 gives 1 and i = 16 gives 2. The repetition compresses well and
// transposes into long runs.
std::vector<uint8_t> Records(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i % 8 == 0 ? i / 8 : i % 8);
  return bytes;
}

// Seeded with 7, so every run gets the same bytes, which barely compress.
std::vector<uint8_t> Noise(size_t size) {
  std::mt19937 random(7);
  std::vector<uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

// A DZ header is 48 bytes, and the compressed stream begins right after it.
std::unique_ptr<Dz4Block> ReadDz(MemoryStreambuf& file, int64_t position) {
  auto block = std::make_unique<Dz4Block>();
  mdf::detail::SetStreamPosition(file, position);
  EXPECT_EQ(block->Read(file), 48u);
  EXPECT_EQ(block->DataPosition(), position + 48);
  return block;
}

// With 4 columns the 10 bytes hold two full rows. Each column's bytes come out together, and the 2
// bytes past the last row follow unchanged.
TEST(Dz4BlockTest, TransposedLayoutIsColumnAfterColumn) {
  const std::vector<uint8_t> data{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(fixture::Transpose(data, 4), (std::vector<uint8_t>{0, 4, 1, 5, 2, 6, 3, 7, 8, 9}));
}

TEST(Dz4BlockTest, InflatesToTheOriginalBytes) {
  struct Case {
    uint8_t zip_type;
    uint32_t columns;
    size_t size;
  };
  const Case cases[] = {
      {0, 0, 1000},    // deflate only
      {1, 4, 10},      // rows of 4 and two bytes left over
      {1, 8, 100003},  // many rows, three left over
      {1, 64, 10},     // fewer bytes than one row
      {0, 0, 200000},  // more than one piece of stream output
  };
  for (const Case& c : cases) {
    const auto data = Records(c.size);
    DataImage image;
    const int64_t position = image.AddDz(DzOf(data, "SD", c.zip_type, c.columns));
    MemoryStreambuf file(image.Image());
    const auto read_block = ReadDz(file, position);
    const Dz4Block& block = *read_block;
    EXPECT_EQ(block.OriginalBlockType(), "SD");
    EXPECT_EQ(block.DataSize(), data.size());

    // Inflated behind the bytes before the offset, which stay.
    std::vector<uint8_t> buffer(5, 0xEE);
    // The buffer ends up exactly offset plus the inflated size. The 0xEE bytes at indexes 3 and 4
    // are overwritten, while index 2 keeps its 0xEE.
    size_t offset = 3;
    EXPECT_EQ(block.CopyDataToBuffer(file, buffer, offset), data.size());
    EXPECT_EQ(offset, data.size() + 3);
    ASSERT_EQ(buffer.size(), offset);
    EXPECT_EQ(buffer[2], 0xEE);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 3, buffer.end()), data) << c.size;

    MemoryStreambuf out;
    // Streaming out must give the same bytes as the buffer copy.
    EXPECT_EQ(block.CopyDataToStream(file, out), data.size());
    EXPECT_EQ(out.Bytes(), data) << c.size;
  }
}

TEST(Dz4BlockTest, StreamsThatDoNotInflateToTheDeclaredSizeAreReadErrors) {
  const auto data = Records(4000);
  struct Case {
    const char* name;
    DzFields fields;
    const char* message;
  };
  std::vector<Case> cases;
  {
    auto fields = DzOf(data);
    // Flipping two bytes in the middle of the deflate stream makes inflation fail.
    fields.compressed[fields.compressed.size() / 2] ^= 0x5A;
    fields.compressed[fields.compressed.size() / 2 + 1] ^= 0xA5;
    cases.push_back({"corrupt stream", fields, "Failed to inflate"});
  }
  {
    auto fields = DzOf(data);
    fields.uncompressed_length += 100;  // the stream ends early
    cases.push_back({"declares more than it holds", fields, "Failed to inflate"});
  }
  {
    auto fields = DzOf(data);
    fields.uncompressed_length -= 100;  // the stream goes on
    cases.push_back({"declares less than it holds", fields, "Failed to inflate"});
  }
  {
    auto fields = DzOf(data, "DT", 1, 8);
    // A zip type of 5 is reported as unknown, with its number in the text.
    fields.zip_type = 5;
    cases.push_back({"unknown zip type", fields, "Unknown zip type 5"});
  }
  for (const Case& c : cases) {
    DataImage image;
    const int64_t position = image.AddDz(c.fields);
    MemoryStreambuf file(image.Image());
    const auto read_block = ReadDz(file, position);
    const Dz4Block& block = *read_block;

    std::vector<uint8_t> buffer;
    size_t offset = 0;
    // On failure CopyDataToBuffer throws and leaves offset and buffer as they were.
    // CopyDataToStream instead returns 0 and logs exactly one error with the same text.
    try {
      block.CopyDataToBuffer(file, buffer, offset);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.name;
    }
    EXPECT_EQ(offset, 0u) << c.name;
    EXPECT_TRUE(buffer.empty()) << c.name;

    fixture::MdfLogCapture log;
    MemoryStreambuf out;
    EXPECT_EQ(block.CopyDataToStream(file, out), 0u) << c.name;
    const std::vector<std::string> errors = log.Texts(mdf::MdfLogSeverity::Error);
    ASSERT_EQ(errors.size(), 1u) << c.name;
    EXPECT_NE(errors[0].find(c.message), std::string::npos) << c.name;
  }
}

TEST(Dz4BlockTest, NewBlockIsCompressedAndWrittenWhole) {
  struct Case {
    uint8_t zip_type;
    uint32_t columns;
    std::vector<uint8_t> data;
    uint8_t written_zip_type;
  };
  // Zip type 1 keeps transposition only with a non-zero column count. With no columns, or an
  // unknown type such as 7, the block is stored as plain deflate with zip type 0.
  const Case cases[] = {
      {1, 4, Records(1001), 1},
      {1, 0, Records(500), 0},  // no columns: plain deflate
      {7, 3, Records(500), 0},
      {0, 0, Noise(100000), 0},  // does not compress: the stream must still be whole
  };
  for (const Case& c : cases) {
    Dz4Block block;
    block.OriginalBlockType("DT");
    block.ZipType(c.zip_type);
    block.ZipParameter(c.columns);
    EXPECT_TRUE(block.Data(c.data));
    EXPECT_EQ(block.ZipType(), c.written_zip_type);
    EXPECT_EQ(block.DataSize(), c.data.size());

    // The file starts at 61 bytes and the block lands at 64, so Write starts it on the next
    // multiple of 8. The compressed stream begins 48 bytes in, at 112.
    MemoryStreambuf file(std::vector<uint8_t>(61, 0));
    const uint64_t written = block.Write(file);
    ASSERT_EQ(block.FilePosition(), 64);
    EXPECT_EQ(written, 48 + block.CompressedLength());
    const std::vector<uint8_t>& bytes = file.Bytes();
    ASSERT_EQ(bytes.size(), 64 + written);

    // The stored stream, checked with zlib itself.
    std::vector<uint8_t> inflated(c.data.size());
    uLongf size = inflated.size();
    ASSERT_EQ(uncompress(inflated.data(), &size, bytes.data() + 112, block.CompressedLength()),
              Z_OK);
    // A transposed block's stream inflates to the transposed bytes; only reading through the block
    // restores the original order.
    EXPECT_EQ(inflated, c.written_zip_type == 1 ? fixture::Transpose(c.data, c.columns) : c.data);

    // Read back by a fresh block.
    const auto read_block = ReadDz(file, 64);
    const Dz4Block& read = *read_block;
    EXPECT_EQ(read.BlockLength(), written);
    EXPECT_EQ(read.LinkCount(), 0u);
    std::vector<uint8_t> buffer;
    size_t offset = 0;
    read.CopyDataToBuffer(file, buffer, offset);
    EXPECT_EQ(buffer, c.data);

    // Written once: a second write changes nothing.
    EXPECT_EQ(block.Write(file), written);
    EXPECT_EQ(file.Bytes().size(), 64 + written);
  }
}

TEST(Dz4BlockTest, EmptyDataGivesAnEmptyBlock) {
  Dz4Block block;
  // Setting empty data after earlier data resets both sizes to zero.
  EXPECT_TRUE(block.Data(Records(50)));
  EXPECT_TRUE(block.Data({}));
  EXPECT_EQ(block.DataSize(), 0u);
  EXPECT_EQ(block.CompressedLength(), 0u);
  EXPECT_TRUE(block.Data().empty());
}

}  // namespace
