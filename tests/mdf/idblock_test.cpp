/*
 * Checks the 64-byte identification block: IdBytes builds the expected file image field by field,
 * and each test reads it into an IdBlock, writes one back, or both, through an in-memory stream.
 * Write and the in-place IsFinalized overload touch the stream only when the block already sits at
 * a file position, so reading first is what lets later calls rewrite the file.
 */
#include "idblock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/memory_streambuf.h"

using fixture::MemoryStreambuf;
using mdf::detail::IdBlock;

namespace {

// Lays out the image as three 8-byte NUL-padded text fields, then the given numbers, then zero
// fill to 60 bytes, then flags and custom flags as little-endian 16-bit values, 64 bytes in all;
// text longer than 8 bytes is cut by the resize.
std::vector<uint8_t> IdBytes(const std::string& file_id, const std::string& version,
                             const std::vector<uint8_t>& numbers, uint16_t flags = 0,
                             uint16_t custom = 0) {
  std::vector<uint8_t> bytes;
  for (const std::string& text : {file_id, version, std::string("VizOreri")}) {
    std::string field = text;
    field.resize(8, '\0');
    bytes.insert(bytes.end(), field.begin(), field.end());
  }
  bytes.insert(bytes.end(), numbers.begin(), numbers.end());  // byte order .. code page
  // Pads or cuts to 60 so the two flag words always land at bytes 60 to 63, whatever the length of
  // numbers.
  bytes.resize(60, 0);
  bytes.push_back(static_cast<uint8_t>(flags));
  bytes.push_back(static_cast<uint8_t>(flags >> 8));
  bytes.push_back(static_cast<uint8_t>(custom));
  bytes.push_back(static_cast<uint8_t>(custom >> 8));
  return bytes;
}

TEST(IdBlock, DefaultBlockWritesAndReadsBack) {
  MemoryStreambuf file;
  IdBlock written;
  EXPECT_EQ(written.Write(file), 64u);
  // The version bytes 0xA4, 0x01 read little endian give 164 + 1 * 256 = 420.
  EXPECT_EQ(file.Bytes(), IdBytes("MDF     ", "4.20", {0, 0, 0, 0, 0xA4, 0x01, 0, 0}));

  IdBlock read;
  EXPECT_EQ(read.Read(file), 64u);
  EXPECT_EQ(read.FileId(), "MDF");
  EXPECT_EQ(read.VersionString(), "4.20");
  EXPECT_EQ(read.ProgramId(), "VizOreri");
  EXPECT_EQ(read.Version(), 420);
  EXPECT_EQ(read.ByteOrder(), 0);

  // Blocks at 0 are not written again.
  file = MemoryStreambuf(std::vector<uint8_t>(64, 0xEE));
  EXPECT_EQ(read.Write(file), 64u);
  EXPECT_EQ(file.Bytes(), std::vector<uint8_t>(64, 0xEE));
}

TEST(IdBlock, BigEndianMdf3File) {
  // Byte order 1 written big endian reads as 256: every further number is big endian.
  MemoryStreambuf file(
      IdBytes("MDF     ", "3.00", {0x00, 0x01, 0x00, 0x00, 0x01, 0x2C, 0xFD, 0xE9}));
  // Version bytes 0x01, 0x2C read big endian give 256 + 44 = 300, and code page bytes 0xFD, 0xE9
  // give 253 * 256 + 233 = 65001.
  IdBlock block;
  block.Read(file);
  EXPECT_EQ(block.ByteOrder(), 256);
  EXPECT_TRUE(block.IsBigEndian());
  EXPECT_EQ(block.Version(), 300);
  EXPECT_EQ(block.CodePage(), 65001);
}

TEST(IdBlock, ShortFileFails) {
  auto bytes = IdBytes("MDF", "4.20", {});
  // At 40 bytes the block is incomplete, so Read must throw instead of returning part of a block.
  bytes.resize(40);
  MemoryStreambuf file(bytes);
  IdBlock block;
  EXPECT_THROW(block.Read(file), std::ios_base::failure);
}

TEST(IdBlock, FinalizedStateIsWrittenInPlace) {
  MemoryStreambuf file(IdBytes("MDF     ", "4.20", {0, 0, 0, 0, 0xA4, 0x01, 0, 0}));
  IdBlock block;
  block.Read(file);
  uint16_t flags = 9, custom = 9;
  // A block read with zero flags reports finalized and copies out its flags, overwriting the 9.
  EXPECT_TRUE(block.IsFinalized(flags, custom));
  EXPECT_EQ(flags, 0);

  // The block came from position 0, so this rewrites the file in place; only the file id and flags
  // change.
  block.IsFinalized(false, file, 0x05, 0);
  auto expected = IdBytes("UnFinMF ", "4.20", {0, 0, 0, 0, 0xA4, 0x01, 0, 0}, 0x05);
  EXPECT_EQ(file.Bytes(), expected);
  EXPECT_FALSE(block.IsFinalized(flags, custom));
  EXPECT_EQ(flags, 0x05);

  // Finalizing restores the file id and writes zero flags and zero custom flags, even though 0x05
  // and 7 are passed.
  block.IsFinalized(true, file, 0x05, 7);
  EXPECT_EQ(file.Bytes(), IdBytes("MDF     ", "4.20", {0, 0, 0, 0, 0xA4, 0x01, 0, 0}));

  // A block not yet in the file changes in memory only.
  MemoryStreambuf untouched;
  IdBlock fresh;
  fresh.IsFinalized(false, untouched, 0x04, 0);
  EXPECT_TRUE(untouched.Bytes().empty());
  EXPECT_EQ(fresh.FileId(), "UnFinMF");
}

TEST(IdBlock, MinorVersion) {
  struct Case {
    int minor;
    const char* text;
    uint16_t version;
  };
  // Single-digit minors gain a trailing zero, a negative minor acts like 0, 11 stays as two
  // digits, and 105 gives "4.5" and 405.
  const Case cases[] = {{3, "4.30", 430}, {0, "4.00", 400},  {-4, "4.00", 400},
                        {1, "4.10", 410}, {11, "4.11", 411}, {105, "4.5", 405}};
  for (const auto& c : cases) {
    IdBlock block;
    block.MinorVersion(c.minor);
    EXPECT_EQ(block.VersionString(), c.text) << c.minor;
    EXPECT_EQ(block.Version(), c.version) << c.minor;
  }
}

TEST(IdBlock, ListingShowsSetFlags) {
  // Flags 0x24 have two bits set, which give the two True rows between the version and the custom
  // flags.
  MemoryStreambuf file(IdBytes("UnFinMF ", "4.20", {0, 0, 0, 0, 0xA4, 0x01, 0, 0}, 0x24, 3));
  IdBlock block;
  block.Read(file);
  mdf::PropertyList list;
  block.ListProperties(list);
  ASSERT_GE(list.size(), 4u);
  const auto tail = std::vector<mdf::PropertyRow>(list.end() - 4, list.end());
  EXPECT_EQ(tail[0].label + "=" + tail[0].value, "Version Number=420");
  EXPECT_EQ(tail[1].label + "=" + tail[1].value, "Update length of last DT Block=True");
  EXPECT_EQ(tail[2].label + "=" + tail[2].value, "Update length of data VLSD Block=True");
  EXPECT_EQ(tail[3].label + "=" + tail[3].value, "Custom Flags=3");
}

}  // namespace
