// DL, HL and LD list blocks: their fields, listings, and writing new lists with their blocks.
#include "dl4block.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "block_fixture.h"
#include "datablock.h"
#include "dt4block.h"
#include "dz4block.h"
#include "hl4block.h"
#include "ld4block.h"
#include "propertyrow.h"
#include "support/mdf4_data_writer.h"
#include "support/memory_streambuf.h"

using block_fixture::RowCount;
using block_fixture::RowValue;
using fixture::DataImage;
using fixture::ListFields;
using fixture::MemoryStreambuf;
using mdf::detail::DataBlock;
using mdf::detail::Dl4Block;
using mdf::detail::Dt4Block;
using mdf::detail::Hl4Block;
using mdf::detail::Ld4Block;

namespace {

// Stands in for the block that owns the list (list blocks take byte order from a parent).
class Owner : public Dl4Block {};

// Reads a block of type Block at position with a local Owner as its parent, so byte order comes
// from Owner, and expects Read to report exactly expected_bytes consumed.
template <typename Block>
std::unique_ptr<Block> ReadAt(MemoryStreambuf& file, int64_t position, uint64_t expected_bytes) {
  Owner owner;
  auto block = std::make_unique<Block>();
  block->InitFromParent(&owner);
  mdf::detail::SetStreamPosition(file, position);
  EXPECT_EQ(block->Read(file), expected_bytes);
  return block;
}

uint64_t U64At(const std::vector<uint8_t>& bytes, size_t offset) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes.at(offset + i);
  return value;
}

// Flags 0x03 set equal length and time values. The 96 bytes read are the 24-byte header, four
// 8-byte links (next and three data), 8 bytes of flags and count, the 8-byte equal length and
// three 8-byte times. A time index past the array reads 0, and DataSize is 3 * 16 = 48.
TEST(ListBlockTest, DlValueArraysAreConsumedAndListed) {
  DataImage image;
  std::vector<int64_t> dts;
  for (int i = 0; i < 3; ++i) dts.push_back(image.AddDt(std::vector<uint8_t>(16, 1)));
  ListFields fields;
  fields.flags = 0x03;
  fields.equal = 16;
  fields.times = {100, 200, 300};
  const int64_t position = image.AddDl(0, dts, fields);
  MemoryStreambuf file(image.Image());
  const auto dl = ReadAt<Dl4Block>(file, position, 96);
  EXPECT_EQ(dl->BlockLength(), 96u);
  EXPECT_EQ(dl->EqualLength(), 16u);
  EXPECT_EQ(dl->TimeValue(2), 300);
  EXPECT_EQ(dl->TimeValue(3), 0);
  EXPECT_EQ(dl->DataBlockList().size(), 3u);
  EXPECT_EQ(dl->DataSize(), 48u);

  mdf::PropertyList rows;
  dl->ListProperties(rows);
  EXPECT_EQ(RowValue(rows, "Flags"), "Equal");
  EXPECT_EQ(RowValue(rows, "Nof Data Blocks"), "3");
  EXPECT_EQ(RowValue(rows, "Data", 2), mdf::detail::FormatHex(dts[2]));

  // An empty list, and a count that names links the block does not have.
  DataImage small;
  // With no data links and flags 0 the block is 24 + 8 (next link) + 8 (flags and count) = 40
  // bytes. The second list adds two offsets for 56 bytes but has no data links, so its listing
  // shows the declared count and offsets without any Data rows.
  const int64_t empty = small.AddDl(0, {});
  ListFields two;
  two.count = 2;
  two.offsets = {0, 8};
  const int64_t short_links = small.AddDl(0, {}, two);
  MemoryStreambuf small_file(small.Image());
  EXPECT_TRUE(ReadAt<Dl4Block>(small_file, empty, 40)->DataBlockList().empty());
  rows.clear();
  ReadAt<Dl4Block>(small_file, short_links, 56)->ListProperties(rows);
  EXPECT_EQ(RowCount(rows, "Data"), 0u);
  EXPECT_EQ(RowValue(rows, "Nof Data Blocks"), "2");
  EXPECT_EQ(RowValue(rows, "Offset", 1), "8");
}

// EqualLength sets bit 0x01 only for a non-zero length. Writing an offset clears that bit and
// grows the offset array, so indexes 0 to 3 read 0. Angle and distance values raise bits 0x04 and
// 0x08, giving 0x0C.
TEST(ListBlockTest, DlSettersKeepTheFlagsInStep) {
  Dl4Block dl;
  dl.EqualLength(0);
  EXPECT_EQ(dl.Flags(), 0);
  dl.EqualLength(4096);
  EXPECT_EQ(dl.Flags(), 0x01);
  dl.Offset(4, 77);
  EXPECT_EQ(dl.Flags(), 0x00);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(dl.Offset(i), 0u);
  EXPECT_EQ(dl.Offset(4), 77u);
  dl.AngleValue(1, -5);
  dl.DistanceValue(0, 9);
  EXPECT_EQ(dl.Flags(), 0x0C);
  EXPECT_EQ(dl.AngleValue(1), -5);
}

// The file starts as 64 zero bytes, so the DL lands at 64. Its 72 bytes are the 24-byte header,
// three links (next and two DTs), 8 bytes of flags and count, and one 8-byte offset per DT, since
// no equal length is set.
TEST(ListBlockTest, NewDlIsWrittenWithItsBlocksAndLinksToThem) {
  MemoryStreambuf file(std::vector<uint8_t>(64, 0));
  Owner owner;
  auto dl = std::make_unique<Dl4Block>();
  dl->InitFromParent(&owner);
  for (uint8_t i = 1; i <= 2; ++i) {
    auto dt = std::make_unique<Dt4Block>();
    dt->Data(std::vector<uint8_t>(10 * i, i));
    dl->DataBlockList().push_back(std::move(dt));
  }
  // Stale links beyond the children are dropped.
  EXPECT_EQ(dl->Write(file), 72u);
  EXPECT_EQ(dl->Links().size(), 3u);

  // Block length sits 8 bytes into the header and link count 16 bytes in. Links start at 24, so
  // the data links are at 32 and 40 and the offsets follow at 56 and 64.
  const auto& bytes = file.Bytes();
  EXPECT_EQ(std::string(bytes.begin() + 64, bytes.begin() + 68), "##DL");
  EXPECT_EQ(U64At(bytes, 64 + 8), 72u);
  EXPECT_EQ(U64At(bytes, 64 + 16), 3u);
  for (size_t i = 0; i < 2; ++i) {
    const uint64_t link = U64At(bytes, 64 + 32 + 8 * i);
    EXPECT_EQ(static_cast<int64_t>(link), dl->DataBlockList()[i]->FilePosition());
    EXPECT_EQ(std::string(bytes.begin() + link, bytes.begin() + link + 4), "##DT");
  }
  EXPECT_EQ(U64At(bytes, 64 + 56), 0u);  // offsets written as zeros
  EXPECT_EQ(U64At(bytes, 64 + 64), 0u);

  // The read-back list holds both DTs, sized 10 + 20 = 30 bytes.
  const auto read = ReadAt<Dl4Block>(file, 64, 72);
  std::vector<DataBlock*> flat;
  read->CollectDataBlocks(flat);
  ASSERT_EQ(flat.size(), 2u);
  EXPECT_EQ(read->DataSize(), 30u);

  // Written once: a second write adds nothing.
  const size_t size = file.Bytes().size();
  // A block already written returns its length again without appending bytes.
  EXPECT_EQ(dl->Write(file), 72u);
  EXPECT_EQ(file.Bytes().size(), size);
}

// Each DL holds one 400-byte DZ transposed over 4 columns. The HL itself is 40 bytes: the 24-byte
// header, one link to the first DL, and 8 bytes of data section.
TEST(ListBlockTest, NewHlHeadsItsDlChain) {
  MemoryStreambuf file(std::vector<uint8_t>(64, 0));
  Owner owner;
  Hl4Block hl;
  hl.InitFromParent(&owner);
  hl.ZipType(1);
  hl.Flags(1);
  for (int i = 0; i < 2; ++i) {
    auto dl = std::make_unique<Dl4Block>();
    auto dz = std::make_unique<mdf::detail::Dz4Block>();
    dz->ZipType(1);
    dz->ZipParameter(4);
    dz->Data(std::vector<uint8_t>(400, static_cast<uint8_t>(i)));
    dl->DataBlockList().push_back(std::move(dz));
    hl.DataBlockList().push_back(std::move(dl));
  }
  EXPECT_EQ(hl.Write(file), 40u);

  // Reading the HL back yields both DLs, so the chain from the first DL is followed. Copying
  // inflates the DZ blocks in order: 400 zeros, then 400 ones.
  const auto read = ReadAt<Hl4Block>(file, hl.FilePosition(), 40);
  EXPECT_EQ(read->BlockLength(), 40u);
  EXPECT_EQ(read->ZipType(), 1);
  ASSERT_EQ(read->DataBlockList().size(), 2u);
  std::vector<uint8_t> bytes;
  size_t offset = 0;
  read->CopyDataToBuffer(file, bytes, offset);
  std::vector<uint8_t> expected(400, 0);
  expected.resize(800, 1);
  EXPECT_EQ(bytes, expected);

  mdf::PropertyList rows;
  read->ListProperties(rows);
  EXPECT_EQ(RowValue(rows, "Flags"), "Equal");
  EXPECT_EQ(RowValue(rows, "Zip Type"), "Transposition + ZLIB Deflate");
  EXPECT_EQ(RowValue(rows, "First DL"), mdf::detail::FormatHex(hl.Link(0)));
}

// Flags 0x80000001 set invalidation and equal sample count. The 80 bytes are the 24-byte header,
// five links (next, two DV, two DI), 8 bytes of flags and count, and the 8-byte equal sample
// count.
TEST(ListBlockTest, LdReadsItsValueBlocksAndListsTheInvalidationBlocks) {
  DataImage image;
  const int64_t dv1 = image.AddDt(std::vector<uint8_t>(8, 1), "##DV");
  const int64_t dv2 = image.AddDt(std::vector<uint8_t>(8, 2), "##DV");
  const int64_t di1 = image.AddDt(std::vector<uint8_t>(1, 0), "##DI");
  const int64_t di2 = image.AddDt(std::vector<uint8_t>(1, 0), "##DI");
  ListFields fields;
  fields.flags = 0x80000001;
  fields.equal = 1;
  const int64_t position = image.AddLd(0, {dv1, dv2}, {di1, di2}, fields);
  MemoryStreambuf file(image.Image());
  const auto ld = ReadAt<Ld4Block>(file, position, 80);

  // CollectDataBlocks gathers only the value blocks, in link order. The DI blocks appear only in
  // the listing.
  std::vector<DataBlock*> flat;
  ld->CollectDataBlocks(flat);
  ASSERT_EQ(flat.size(), 2u);
  EXPECT_EQ(flat[0]->BlockType(), "DV");
  EXPECT_EQ(flat[1]->FilePosition(), dv2);

  mdf::PropertyList rows;
  ld->ListProperties(rows);
  EXPECT_EQ(RowCount(rows, "Data Block"), 2u);
  EXPECT_EQ(RowValue(rows, "Invalid Block", 1), mdf::detail::FormatHex(di2));
  EXPECT_EQ(RowValue(rows, "Flags"), "Equal,Invalid");
  EXPECT_EQ(RowValue(rows, "Equal Sample Count"), "1");
}

// A list may declare up to 4G blocks in a block of a few links; the listing shows the links
// the block has, so it stays as small as the block. A regression fails the 2^20 case before
// the 4G one is listed.
TEST(ListBlockTest, ListingRowsFollowTheLinksNotTheDeclaredCount) {
  struct Case {
    const char* name;
    bool ld;
    uint32_t flags;
    int64_t count;
    std::vector<int64_t> values, invalids;
    size_t data_rows, invalid_rows;
  };
  DataImage image;
  const int64_t dt = image.AddDt(std::vector<uint8_t>(8, 1));
  const int64_t di = image.AddDt(std::vector<uint8_t>(1, 0), "##DI");
  // For an LD, the links after next are listed as data blocks up to the declared count, and the
  // rest as invalidation blocks. With one DV and one DI link, a count of 1 gives one row of each,
  // while a count of 2 or 4G gives two data rows and none invalid.
  const Case cases[] = {
      {"DL declaring 2^20 blocks", false, 0x01, 1 << 20, {dt}, {}, 1, 0},
      {"DL declaring 4G blocks", false, 0x01, 0xFFFFFFFF, {dt}, {}, 1, 0},
      {"LD declaring 4G blocks with invalidation", true, 0x80000001, 0xFFFFFFFF, {dt}, {di}, 2, 0},
      {"LD declaring 1 block with invalidation", true, 0x80000001, 1, {dt}, {di}, 1, 1},
      {"LD declaring 2 blocks with invalidation", true, 0x80000001, 2, {dt}, {di}, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case appends its list to its own copy of the image holding the DT and DI.
    DataImage list = image;
    ListFields fields;
    fields.flags = c.flags;
    fields.count = c.count;
    fields.equal = 8;
    const int64_t position =
        c.ld ? list.AddLd(0, c.values, c.invalids, fields) : list.AddDl(0, c.values, fields);
    MemoryStreambuf file(list.Image());
    // The bytes read follow the links actually written, not the count: 24 for the header, 8 per
    // link including next, and 16 for flags, count and equal length. An LD with one value link and
    // one invalidation link reads 24 + 24 + 16 = 64.
    const uint64_t bytes = 24 + 8 * (1 + c.values.size() + c.invalids.size()) + 16;
    mdf::PropertyList rows;
    if (c.ld) {
      ReadAt<Ld4Block>(file, position, bytes)->ListProperties(rows);
    } else {
      ReadAt<Dl4Block>(file, position, bytes)->ListProperties(rows);
    }
    ASSERT_EQ(RowCount(rows, c.ld ? "Data Block" : "Data"), c.data_rows);
    ASSERT_EQ(RowCount(rows, "Invalid Block"), c.invalid_rows);
    EXPECT_EQ(RowValue(rows, "Nof Data Blocks"), std::to_string(c.count));
    EXPECT_LT(rows.size(), 32u);
  }
}

TEST(ListBlockTest, FlagAndZipTypeTexts) {
  struct Case {
    uint32_t ld_flags;
    uint64_t ld_bytes;  // header with its links, flags, count, one offset, the value arrays
    std::string ld_text;
    uint8_t zip_type;
    std::string zip_text;
  };
  // ld_bytes counts one data link, plus an invalidation link when bit 0x80000000 is set. The first
  // case adds three 8-byte value arrays for time, angle and distance. The flag-free case has none:
  // 40 + 8 + 8 = 56.
  const Case cases[] = {
      {0x0E, 40 + 8 + 8 + 24, "Time,Angle,Distance", 0, "ZLIB Deflate"},
      {0x80000000, 48 + 8 + 8, "Invalid", 7, "Unknown"},
      {0x00, 40 + 8 + 8, "", 1, "Transposition + ZLIB Deflate"},
  };
  for (const Case& c : cases) {
    DataImage image;
    ListFields fields;
    fields.flags = c.ld_flags;
    // Every case supplies one value per array, but only arrays whose flag bits are set are in the
    // bytes read, as ld_bytes shows.
    fields.times = fields.angles = fields.distances = {0};
    const bool invalid = (c.ld_flags & 0x80000000) != 0;
    const int64_t ld =
        image.AddLd(0, {0}, invalid ? std::vector<int64_t>{0} : std::vector<int64_t>{}, fields);
    const int64_t hl = image.AddHl(0, c.zip_type);
    auto dz = fixture::DzOf(std::vector<uint8_t>(8, 0));
    dz.zip_type = c.zip_type;
    const int64_t dz_position = image.AddDz(dz);
    MemoryStreambuf file(image.Image());

    mdf::PropertyList ld_rows, hl_rows, dz_rows;
    ReadAt<Ld4Block>(file, ld, c.ld_bytes)->ListProperties(ld_rows);
    ReadAt<Hl4Block>(file, hl, 40)->ListProperties(hl_rows);
    // A DZ header is 48 bytes. Its listing names the zip type the same way as the HL, with 7 shown
    // as Unknown.
    ReadAt<mdf::detail::Dz4Block>(file, dz_position, 48)->ListProperties(dz_rows);
    EXPECT_EQ(RowValue(ld_rows, "Flags"), c.ld_text);
    EXPECT_EQ(RowValue(hl_rows, "Zip Type"), c.zip_text);
    EXPECT_EQ(RowValue(dz_rows, "Zip Type"), c.zip_text);
    EXPECT_EQ(RowValue(dz_rows, "Original Size  [byte]"), "8");
  }
}

}  // namespace
