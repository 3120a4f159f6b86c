// Data-block trees read from data links: lists, chains, compressed blocks and damaged files.
#include "datalistblock.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "datablock.h"
#include "dg4block.h"
#include "dl4block.h"
#include "dz4block.h"
#include "hl4block.h"
#include "sr4block.h"
#include "support/mdf4_aux_writer.h"
#include "support/mdf4_data_writer.h"
#include "support/mdf4_writer.h"
#include "support/memory_streambuf.h"

using fixture::DataImage;
using fixture::DzOf;
using fixture::ListFields;
using fixture::MemoryStreambuf;
using mdf::detail::DataBlock;
using mdf::detail::DataListBlock;
using mdf::detail::Dg4Block;
using mdf::detail::Dl4Block;
using mdf::detail::Dz4Block;
using mdf::detail::Hl4Block;

namespace {

// The seed makes each part's bytes differ from the others', so a part copied out of order or
// copied twice shows up in the comparison.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return bytes;
}

// Adds a root block whose data link names `data`; returns its position.
int64_t AddRoot(DataImage& image, int64_t data) {
  // A DG with four links, the data link third (index 2), and 8 zero bytes of data.
  return image.AddBlock("##DG", {0, 0, data, 0}, std::vector<uint8_t>(8, 0));
}

// A data group and the data tree behind its data link.
std::unique_ptr<Dg4Block> ReadTree(MemoryStreambuf& file, int64_t root_position) {
  // Read parses only the group block. ReadBlockList then builds the tree behind link index 2,
  // where AddRoot puts the data link.
  auto root = std::make_unique<Dg4Block>();
  mdf::detail::SetStreamPosition(file, root_position);
  root->Read(file);
  root->ReadBlockList(file, 2);
  return root;
}

// Copying into an empty buffer from offset 0 must return the tree's data size and leave the offset
// at the end of the buffer.
std::vector<uint8_t> CopyAll(MemoryStreambuf& file, const DataListBlock& list) {
  std::vector<uint8_t> bytes;
  size_t offset = 0;
  EXPECT_EQ(list.CopyDataToBuffer(file, bytes, offset), list.DataSize());
  EXPECT_EQ(offset, bytes.size());
  return bytes;
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

// Six DT parts of 100, 137, 174, 211, 248 and 285 bytes, split two by two over a chain of three
// DLs.
TEST(DataListBlockTest, RecordsSplitOverADlChainReadAsOneStream) {
  DataImage image;
  std::vector<uint8_t> expected;
  std::vector<int64_t> dts;
  for (size_t i = 0; i < 6; ++i) {
    const auto part = Pattern(100 + 37 * i, static_cast<uint8_t>(i));
    Append(expected, part);
    dts.push_back(image.AddDt(part));
  }
  // The chain is built from its end, because each DL needs the position of the next one.
  const int64_t dl3 = image.AddDl(0, {dts[4], dts[5]});
  const int64_t dl2 = image.AddDl(dl3, {dts[2], dts[3]});
  const int64_t dl1 = image.AddDl(dl2, {dts[0], dts[1]});
  const int64_t root_position = AddRoot(image, dl1);
  MemoryStreambuf file(image.Image());
  auto root = ReadTree(file, root_position);

  // The group's list holds the three DLs. CollectDataBlocks flattens them to the DTs in link
  // order.
  ASSERT_EQ(root->DataBlockList().size(), 3u);
  for (const auto& block : root->DataBlockList()) {
    EXPECT_NE(dynamic_cast<Dl4Block*>(block.get()), nullptr);
  }
  std::vector<DataBlock*> flat;
  root->CollectDataBlocks(flat);
  ASSERT_EQ(flat.size(), 6u);
  for (size_t i = 0; i < flat.size(); ++i) EXPECT_EQ(flat[i]->FilePosition(), dts[i]);
  EXPECT_EQ(root->DataSize(), expected.size());
  EXPECT_EQ(CopyAll(file, *root), expected);
  // Find looks up a block of the tree by its file position, at any depth, whether the block is a
  // list or a data block.
  EXPECT_EQ(root->Find(dts[3]), flat[3]);
  EXPECT_EQ(root->Find(dl2), root->DataBlockList()[1].get());

  // Loaded buffers are dropped, the blocks stay.
  flat[2]->LoadData(file);
  // 174 bytes is the third part, 100 + 37 * 2.
  EXPECT_EQ(flat[2]->Data().size(), 174u);
  root->ClearData();
  EXPECT_TRUE(flat[2]->Data().empty());
  EXPECT_EQ(root->DataSize(), expected.size());
}

// An HL heads a chain of two DLs: the first lists a deflated DZ and a plain DT, the second a
// transposed DZ. The bytes read back are the uncompressed parts in list order, 5000 + 300 + 4003 =
// 9303.
TEST(DataListBlockTest, HeaderListOverDlChainsMixesPlainAndCompressedBlocks) {
  DataImage image;
  const auto plain = Pattern(300, 1);
  const auto deflated = Pattern(5000, 2);
  const auto transposed = Pattern(4003, 3);  // not a whole number of 8-byte rows
  const int64_t dz1 = image.AddDz(DzOf(deflated));
  const int64_t dt = image.AddDt(plain);
  const int64_t dz2 = image.AddDz(DzOf(transposed, "DT", 1, 8));
  const int64_t dl2 = image.AddDl(0, {dz2});
  const int64_t dl1 = image.AddDl(dl2, {dz1, dt});
  const int64_t hl = image.AddHl(dl1, 1);
  const int64_t root_position = AddRoot(image, hl);
  MemoryStreambuf file(image.Image());
  auto root = ReadTree(file, root_position);

  // The group holds only the HL; the two DLs of the chain sit in the HL's own list.
  ASSERT_EQ(root->DataBlockList().size(), 1u);
  const auto* header_list = dynamic_cast<Hl4Block*>(root->DataBlockList()[0].get());
  ASSERT_NE(header_list, nullptr);
  EXPECT_EQ(header_list->DataBlockList().size(), 2u);
  std::vector<DataBlock*> flat;
  root->CollectDataBlocks(flat);
  ASSERT_EQ(flat.size(), 3u);
  EXPECT_EQ(flat[0]->BlockType(), "DZ");
  EXPECT_EQ(flat[1]->BlockType(), "DT");
  std::vector<uint8_t> expected = deflated;
  Append(expected, plain);
  Append(expected, transposed);
  EXPECT_EQ(root->DataSize(), expected.size());
  EXPECT_EQ(CopyAll(file, *root), expected);
  // No block in this tree is a reduction block, so IsRdBlock is false.
  EXPECT_FALSE(root->IsRdBlock());
}

// A data block linked straight from the data group reports that group. The same kind of block
// reached through a DL reports none.
TEST(DataListBlockTest, DataBlocksDirectlyUnderADataGroupBelongToIt) {
  DataImage image;
  const int64_t direct = AddRoot(image, image.AddDt(Pattern(16, 0)));
  const int64_t listed = AddRoot(image, image.AddDl(0, {image.AddDt(Pattern(16, 0))}));
  MemoryStreambuf file(image.Image());
  for (const int64_t position : {direct, listed}) {
    auto group = ReadTree(file, position);
    std::vector<DataBlock*> flat;
    group->CollectDataBlocks(flat);
    ASSERT_EQ(flat.size(), 1u);
    EXPECT_EQ(flat[0]->DataGroup(),
              position == direct ? static_cast<mdf::IDataGroup*>(group.get()) : nullptr);
  }
}

TEST(DataListBlockTest, ReductionRecordsAreRecognisedAlsoWhenCompressed) {
  struct Case {
    std::vector<std::string> ids;  // plain blocks, "DZ:XX" for compressed XX data
    bool reduction;
  };
  // An RD block, whether plain or named as the original id of a DZ, marks the tree as reduction
  // data. RV and RI blocks alone do not.
  const Case cases[] = {
      {{"##RV", "##RI"}, false},
      {{"##RD"}, true},
      {{"##RV", "DZ:RD"}, true},
      {{"DZ:RV"}, false},
  };
  for (const Case& c : cases) {
    DataImage image;
    std::vector<int64_t> blocks;
    for (const std::string& id : c.ids) {
      // An id that starts with "DZ:" makes a compressed block recording the rest of the id; any
      // other id makes a plain block with that id.
      blocks.push_back(id.rfind("DZ:", 0) == 0 ? image.AddDz(DzOf(Pattern(40, 0), id.substr(3)))
                                               : image.AddDt(Pattern(40, 0), id));
    }
    const int64_t root_position = AddRoot(image, image.AddDl(0, blocks));
    MemoryStreambuf file(image.Image());
    EXPECT_EQ(ReadTree(file, root_position)->IsRdBlock(), c.reduction) << c.ids.back();
  }
}

// Adds an SR block that holds one sample, with its next link and its data link, and returns its
// position.
int64_t AddSr(DataImage& image, int64_t next, int64_t data) {
  fixture::SrFields fields;
  fields.next = next;
  fields.data = data;
  fields.samples = 1;
  const auto sr = fixture::SrBlock(fields);
  return image.AddBlock(sr.id, sr.links, sr.data);
}

// A link to a sample reduction yields its whole chain, each reduction with the data behind
// its own link; a DL's data links never lead to one.
TEST(DataListBlockTest, SampleReductionChainsAreReadWhereListsMayBe) {
  DataImage image;
  const int64_t rd1 = image.AddDt(Pattern(30, 1), "##RD");
  const int64_t rd2 = image.AddDt(Pattern(30, 2), "##RD");
  // The second SR is added first so that the first can link to it. Each SR has its own RD block.
  const int64_t sr1 = AddSr(image, AddSr(image, 0, rd2), rd1);
  const int64_t chain_root = AddRoot(image, sr1);
  // The same chain, this time listed among a DL's data links together with a DT.
  const int64_t dl_root = AddRoot(image, image.AddDl(0, {sr1, image.AddDt(Pattern(8, 3))}));
  MemoryStreambuf file(image.Image());

  auto root = ReadTree(file, chain_root);
  ASSERT_EQ(root->DataBlockList().size(), 2u);
  for (const auto& block : root->DataBlockList()) {
    const auto* reduction = dynamic_cast<mdf::detail::Sr4Block*>(block.get());
    ASSERT_NE(reduction, nullptr);
    EXPECT_EQ(reduction->NofSamples(), 1u);
    EXPECT_EQ(reduction->DataBlockList().size(), 1u);
  }
  std::vector<DataBlock*> flat;
  root->CollectDataBlocks(flat);
  ASSERT_EQ(flat.size(), 2u);
  EXPECT_EQ(flat[0]->FilePosition(), rd1);
  EXPECT_EQ(flat[1]->FilePosition(), rd2);
  EXPECT_TRUE(root->IsRdBlock());

  auto listed = ReadTree(file, dl_root);
  flat.clear();
  // From the DL only the DT is collected; the SR among its data links adds no block.
  listed->CollectDataBlocks(flat);
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_EQ(flat[0]->BlockType(), "DT");
}

// Links that are zero or lead to a non-data block add no block to the tree, and neither do list
// entries counted beyond the stored links.
TEST(DataListBlockTest, LinksThatLeadNowhereCreateNothing) {
  DataImage image;
  const int64_t cg = image.AddBlock("##CG", {0, 0, 0, 0, 0, 0}, std::vector<uint8_t>(32, 0));
  const int64_t dt1 = image.AddDt(Pattern(10, 1));
  const int64_t dt2 = image.AddDt(Pattern(20, 2));
  // A zero link and a group link among the data links, and a count beyond the links.
  ListFields fields;
  // The count of 6 claims two more entries than the four links written.
  fields.count = 6;
  const int64_t dl = image.AddDl(0, {dt1, 0, cg, dt2}, fields);
  const int64_t root_position = AddRoot(image, dl);
  const int64_t empty_root = AddRoot(image, 0);
  const int64_t group_root = AddRoot(image, cg);
  MemoryStreambuf file(image.Image());

  auto root = ReadTree(file, root_position);
  std::vector<DataBlock*> flat;
  root->CollectDataBlocks(flat);
  ASSERT_EQ(flat.size(), 2u);
  EXPECT_EQ(flat[0]->FilePosition(), dt1);
  EXPECT_EQ(flat[1]->FilePosition(), dt2);
  // A list is read once.
  root->ReadBlockList(file, 2);
  EXPECT_EQ(root->DataBlockList().size(), 1u);

  // A zero data link and a data link to a CG both leave the group with an empty tree and a data
  // size of 0.
  for (const int64_t position : {empty_root, group_root}) {
    auto nothing = ReadTree(file, position);
    EXPECT_TRUE(nothing->DataBlockList().empty());
    EXPECT_EQ(nothing->DataSize(), 0u);
    flat.clear();
    nothing->CollectDataBlocks(flat);
    EXPECT_TRUE(flat.empty());
  }
}

// A block cut by the end of the file fails the copy before the buffer is sized by it; the
// blocks before it are in the buffer.
TEST(DataListBlockTest, CopyStopsAtABlockTheFileDoesNotHold) {
  DataImage image;
  const int64_t dl = image.AddDl(0, {image.AddDt(Pattern(100, 1)), 0});
  const int64_t root_position = AddRoot(image, dl);
  // Last in the file, so it is cut by the end of the file, not overlapping other blocks.
  const int64_t cut = image.AddBlockWithLength("##DT", {}, Pattern(50, 2), uint64_t{1} << 40);
  // Link 0 of a DL is the next DL, so link 2 is its second data link, the zero written above.
  image.SetLink(dl, 2, cut);
  MemoryStreambuf file(image.Image());
  auto root = ReadTree(file, root_position);

  std::vector<uint8_t> buffer;
  size_t offset = 0;
  // The first block's 100 bytes are copied before the cut block fails, so the offset stops at 100
  // and the buffer keeps those bytes.
  EXPECT_THROW(root->CopyDataToBuffer(file, buffer, offset), std::runtime_error);
  EXPECT_EQ(offset, 100u);
  EXPECT_EQ(buffer, Pattern(100, 1));
}

// Damaged trees: every one ends the read with an error, quickly and without allocating
// by a size taken from the file.
TEST(DataListBlockTest, DamagedTreesFailWithAClearError) {
  // Each case builds a damaged tree and names a part of the error text the read must give.
  struct Case {
    const char* name;
    std::function<int64_t(DataImage&)> build;  // returns the data link of the root
    const char* message;
  };
  const Case cases[] = {
      {"DL chain back to itself",
       [](DataImage& image) {
         const int64_t dl = image.AddDl(0, {image.AddDt(Pattern(8, 0))});
         image.SetLink(dl, 0, dl);
         return dl;
       },
       "links back to"},
      {"DL chain of two that loops",
       [](DataImage& image) {
         const int64_t dt = image.AddDt(Pattern(8, 0));
         const int64_t dl2 = image.AddDl(0, {});
         const int64_t dl1 = image.AddDl(dl2, {dt});
         image.SetLink(dl2, 0, dl1);
         return dl1;
       },
       "links back to"},
      {"HL whose DL chain loops",
       [](DataImage& image) {
         const int64_t dl = image.AddDl(0, {image.AddDt(Pattern(8, 0))});
         image.SetLink(dl, 0, dl);
         return image.AddHl(dl);
       },
       "links back to"},
      {"HL heading another HL",
       [](DataImage& image) {
         const int64_t dl = image.AddDl(0, {image.AddDt(Pattern(8, 0))});
         return image.AddHl(image.AddHl(dl));
       },
       "another header list"},
      {"sample reduction chain that loops",
       [](DataImage& image) {
         const int64_t sr = AddSr(image, 0, image.AddDt(Pattern(8, 0), "##RD"));
         image.SetLink(sr, 0, sr);
         return sr;
       },
       "links back to"},
      {"sample reduction whose data is another sample reduction",
       [](DataImage& image) {
         const int64_t inner = AddSr(image, 0, image.AddDt(Pattern(8, 0), "##RD"));
         return AddSr(image, 0, inner);
       },
       "Sample reduction inside a data list"},
      {"two data blocks sharing bytes",
       [](DataImage& image) {
         // The second block lies inside the data of the first.
         fixture::BlockData inner;
         // 8 zero bytes, then a DT header claiming 1024 bytes. Inside the outer block these start
         // at outer + 24, so the inner header lies at outer + 24 + 8 = outer + 32.
         inner.Zeros(8).Raw({'#', '#', 'D', 'T'}).U32(0).U64(24 + 1000).U64(0);
         inner.Raw(Pattern(1000, 0));
         const int64_t outer = image.AddDt(inner.Bytes());
         return image.AddDl(0, {outer, outer + 32});
       },
       "Data blocks overlap"},
      {"one data block listed twice",
       [](DataImage& image) {
         const int64_t dt = image.AddDt(Pattern(8, 0));
         return image.AddDl(0, {dt, dt});
       },
       "links back to"},
      {"DL with four billion offsets that the file does not hold",
       [](DataImage& image) {
         ListFields fields;
         // A count of 0xFFFFFFFF offsets with none stored; the file is far too short to hold them.
         fields.count = 0xFFFFFFFF;
         return image.AddDl(0, {}, fields);
       },
       "exceeds the end of the file"},
      {"data link beyond the file", [](DataImage&) { return int64_t{1} << 40; },
       "Link outside the file"},
      {"DL chain continued by a data block",
       [](DataImage& image) {
         const int64_t next = image.AddDt(Pattern(8, 0));
         return image.AddDl(next, {image.AddDt(Pattern(8, 1))});
       },
       "Unexpected block id '##DT'"},
      {"block with more links than its length holds",
       [](DataImage& image) {
         // Three links are declared, but a length of 40 leaves room for only 24 + 2 * 8 bytes,
         // that is two links.
         return image.AddBlockWithLength("##DL", {0, 0, 0}, fixture::DlBody({}, 2), 40);
       },
       "Invalid block length or link count"},
      {"compressed block declaring a zip bomb",
       [](DataImage& image) {
         auto fields = DzOf(std::vector<uint8_t>(1000, 0));
         // The block holds 1000 compressed zero bytes but claims 2^40 bytes once inflated.
         fields.uncompressed_length = 1ULL << 40;
         return image.AddDz(fields);
       },
       "impossible size"},
      {"compressed block declaring data without a stream",
       [](DataImage& image) {
         auto fields = DzOf({});
         fields.compressed.clear();
         fields.compressed_length = 0;
         fields.uncompressed_length = 1000;
         return image.AddDz(fields);
       },
       "impossible size"},
      {"compressed bytes beyond the block",
       [](DataImage& image) {
         auto fields = DzOf(Pattern(1000, 0));
         // The stored compressed length runs 8 bytes past the block. The DT written behind it
         // keeps those bytes inside the file, so the error has to come from the block's own
         // bounds, not the end of the file.
         fields.compressed_length += 8;
         const int64_t dz = image.AddDz(fields);
         image.AddDt(Pattern(64, 0));  // the file goes on behind the block
         return dz;
       },
       "Compressed data exceeds its block"},
  };
  // ReadTree must throw, and the message must contain the case's text, so an error raised for
  // another reason still fails the test.
  for (const Case& c : cases) {
    DataImage image;
    const int64_t data = c.build(image);
    const int64_t root_position = AddRoot(image, data);
    MemoryStreambuf file(image.Image());
    try {
      ReadTree(file, root_position);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::exception& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
          << c.name << ": " << error.what();
    }
  }
}

TEST(DataListBlockTest, CompressedBlockCutOffByTheEndOfTheFileIsRejected) {
  DataImage image;
  // The root is added with a zero data link and linked to the DZ afterwards. Cutting 10 bytes off
  // the image cuts the end of the DZ, which is the last block.
  const int64_t root_position = AddRoot(image, 0);
  image.SetLink(root_position, 2, image.AddDz(DzOf(Pattern(4000, 0))));
  image.Truncate(image.Image().size() - 10);
  MemoryStreambuf file(image.Image());
  EXPECT_THROW(ReadTree(file, root_position), std::runtime_error);
}

}  // namespace
