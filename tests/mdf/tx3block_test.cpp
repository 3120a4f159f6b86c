/*
 * Tests MDF 3 TX and PR blocks against byte images from Block3. Reading stops at the first zero
 * byte and trims surrounding spaces. Writing places the block directly after the existing bytes.
 * TX adds one terminating zero; PR adds none.
 */
#include "tx3block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pr3block.h"
#include "support/memory_streambuf.h"

using fixture::MemoryStreambuf;
using mdf::detail::Pr3Block;
using mdf::detail::Tx3Block;

namespace {

// Lays out the two id characters, the size low byte first, then the raw field; e.g. 10 becomes
// 0x0A, 0x00. The size is not checked against the field.
std::vector<uint8_t> Block3(const char* id, uint16_t size, const std::string& field) {
  std::vector<uint8_t> bytes{static_cast<uint8_t>(id[0]), static_cast<uint8_t>(id[1]),
                             static_cast<uint8_t>(size & 0xFF), static_cast<uint8_t>(size >> 8)};
  for (const char byte : field) bytes.push_back(static_cast<uint8_t>(byte));
  return bytes;
}

TEST(Tx3Block, ReadsTextUpToZero) {
  // Size 10 is the 4 header bytes plus the 6-byte field, and Read returns it.
  MemoryStreambuf file(Block3("TX", 10, std::string("abc\0\0\0", 6)));
  Tx3Block block;
  EXPECT_EQ(block.Read(file), 10u);
  EXPECT_EQ(block.Text(), "abc");

  MemoryStreambuf spaced(Block3("TX", 12, std::string("  name  ", 8)));
  block.Read(spaced);
  EXPECT_EQ(block.Text(), "name");
}

TEST(Tx3Block, WritesTextAndOneZero) {
  MemoryStreambuf file(std::vector<uint8_t>(3, 0xEE));
  Tx3Block block("abc");
  // 8 is the 4 header bytes, the 3 text bytes and one zero.
  EXPECT_EQ(block.Write(file), 8u);
  EXPECT_EQ(block.FilePosition(), 3);  // MDF 3 blocks are not aligned
  auto expected = std::vector<uint8_t>(3, 0xEE);
  const auto body = Block3("TX", 8, std::string("abc\0", 4));
  expected.insert(expected.end(), body.begin(), body.end());
  EXPECT_EQ(file.Bytes(), expected);

  MemoryStreambuf empty;
  Tx3Block("").Write(empty);
  EXPECT_EQ(empty.Bytes(), Block3("TX", 5, std::string(1, '\0')));

  MemoryStreambuf too_long;
  // 70000 characters cannot fit the 16-bit size field, so Write throws.
  EXPECT_THROW(Tx3Block(std::string(70000, 'a')).Write(too_long), std::runtime_error);
}

TEST(Pr3Block, WritesDataWithoutTerminatorAndReadsUpToZero) {
  MemoryStreambuf file;
  Pr3Block block("xyz");
  // 7 is the 4 header bytes plus "xyz", with no zero.
  EXPECT_EQ(block.Write(file), 7u);
  EXPECT_EQ(file.Bytes(), Block3("PR", 7, "xyz"));

  MemoryStreambuf zero_inside(Block3("PR", 9, std::string("ab\0cd", 5)));
  Pr3Block read;
  EXPECT_EQ(read.Read(zero_inside), 9u);
  EXPECT_EQ(read.Data(), "ab");
}

}  // namespace
