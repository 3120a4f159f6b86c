// Compressed blocks read as one stream at offsets in any order: each read gives the bytes the
// blocks hold, transposed ones in record order, and a block is inflated a few times at most
// whatever the order, as what would be inflated again is read back from the temporary file.
// Without a temporary folder memory holds that file's bytes, at the same cost.
#include "blockstream.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "blockinflater.h"
#include "dz4block.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdfreader.h"
#include "mdf/recordcursor.h"
#include "spillfile.h"
#include "support/logger_file_writer.h"
#include "support/mdf4_aux_writer.h"
#include "support/mdf4_data_writer.h"
#include "support/memory_streambuf.h"
#include "support/test_inputs.h"

namespace {

using mdf::detail::BlockStream;
using mdf::detail::DataBlock;
using mdf::detail::Dz4Block;
using mdf::detail::StreamBlocks;

constexpr uint64_t kNoBudget = UINT64_MAX;

std::vector<uint8_t> Noise(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

// The DZ blocks at `positions` of the file, read as the blocks of a stream; `blocks` keeps them.
std::shared_ptr<const StreamBlocks> ReadDzBlocks(std::streambuf& file,
                                                 const std::vector<int64_t>& positions,
                                                 std::vector<std::unique_ptr<Dz4Block>>& blocks) {
  std::vector<DataBlock*> list;
  for (int64_t position : positions) {
    blocks.push_back(std::make_unique<Dz4Block>());
    mdf::detail::SetStreamPosition(file, position);
    blocks.back()->Read(file);
    list.push_back(blocks.back().get());
  }
  return std::make_shared<const StreamBlocks>(file, list);
}

struct Case {
  const char* name;
  uint8_t zip_type;
  uint32_t columns;
  std::vector<size_t> blocks;  // bytes of each block
  uint64_t memory;             // of the read buffers; the cache's share is half of it
  uint64_t inflations;         // at most, per byte, with the temporary file
};

// Writes the blocks of the case, reads them at shuffled offsets, pieces of up to twice the read
// window (so also across blocks), and expects the bytes written; returns the bytes inflated per
// byte of data.
double ReadShuffled(const Case& c, const std::string& name) {
  fixture::DataImage image;
  std::vector<uint8_t> data;
  std::vector<int64_t> positions;
  for (size_t b = 0; b < c.blocks.size(); ++b) {
    const std::vector<uint8_t> piece = Noise(c.blocks[b], static_cast<uint32_t>(b + 1));
    // The column count of the case, except one column for the first of two.
    const uint32_t columns = c.blocks.size() == 2 && b == 0 ? 1 : c.columns;
    positions.push_back(image.AddDz(fixture::DzOf(piece, "DT", c.zip_type, columns)));
    data.insert(data.end(), piece.begin(), piece.end());
  }
  fixture::MemoryStreambuf file(image.Image());
  std::vector<std::unique_ptr<Dz4Block>> blocks;
  mdf::ReadBuffers buffers(c.memory, 1, 1, kNoBudget);
  BlockStream stream(file, ReadDzBlocks(file, positions, blocks), buffers, buffers.Window());
  std::mt19937 random(3);
  std::vector<uint64_t> offsets;
  for (uint64_t offset = 0; offset < data.size(); offset += 1 + random() % 97) {
    offsets.push_back(offset);
  }
  std::shuffle(offsets.begin(), offsets.end(), random);
  std::vector<uint8_t> spill;
  for (uint64_t offset : offsets) {
    const uint64_t count =
        std::min<uint64_t>(1 + random() % (2 * buffers.Window()), data.size() - offset);
    stream.Seek(offset);
    const uint8_t* bytes = stream.Take(count, spill);
    if (!std::equal(bytes, bytes + count, data.begin() + static_cast<std::ptrdiff_t>(offset))) {
      ADD_FAILURE() << name << ": bytes at " << offset << ", " << count << " of them";
      break;
    }
    stream.Release();
  }
  return static_cast<double>(buffers.Inflated()) / static_cast<double>(data.size());
}

using fixture::NoTemporaryFolder;

TEST(BlockStream, CompressedBlocksReadInAnyOrderInflateAFewTimesAtMost) {
  const Case cases[] = {
      {"a deflate block larger than the cache", 0, 0, {20000}, 2048, 2},
      {"deflate blocks larger than the cache", 0, 0, {3000, 5000, 4000}, 2048, 2},
      {"more deflate blocks than the cache holds", 0, 0, std::vector<size_t>(12, 900), 2048, 2},
      {"a transposed block, rows of 7 and 3 bytes left", 1, 7, {7 * 2000 + 3}, 2048, 1},
      {"a transposed block, rows longer than the window", 1, 1000, {3 * 1000 + 500}, 2048, 1},
      {"a transposed block shorter than one row", 1, 5000, {4999}, 2048, 1},
      {"transposed blocks of one column and of 13", 1, 13, {13 * 300, 13 * 500 + 12}, 2048, 1},
      {"a transposed block kept in tiles of many columns", 1, 9001, {9001 * 30 + 17}, 2048, 1},
      {"a transposed block kept in tiles of one column", 1, 2, {2 * 140000 + 1}, 2048, 1},
  };
  for (const Case& c : cases) {
    EXPECT_LE(ReadShuffled(c, c.name), c.inflations) << c.name;
    NoTemporaryFolder no_temporary_folder;
    ReadShuffled(c, std::string(c.name) + ", no temporary file");
  }
}

// A transposed block larger than the cache, read on in record order from its copy in the
// temporary file in records of 20 bytes, every second and third one skipped as records nobody
// reads are: the reads of the copy grow with the reader's progress and each takes the bytes of
// many columns, whether the records are narrow against the rows or much wider.
TEST(BlockStream, ReadingOnInATransposedCopyTakesFewReads) {
  struct Shape {
    const char* name;
    uint32_t columns;
    size_t rows;
  };
  const Shape shapes[] = {
      {"17 columns", 17, 60000},
      {"columns much wider than the read window", 40001, 30},
  };
  for (const Shape& shape : shapes) {
    const std::vector<uint8_t> data = Noise(size_t{shape.columns} * shape.rows + 5, 9);
    fixture::DataImage image;
    const int64_t position = image.AddDz(fixture::DzOf(data, "DT", 1, shape.columns));
    fixture::MemoryStreambuf file(image.Image());
    Dz4Block block;
    mdf::detail::SetStreamPosition(file, position);
    block.Read(file);
    // The cache holds half a MiB; the read window is 128 KiB.
    mdf::ReadBuffers buffers(uint64_t{1} << 20, 1, 1, kNoBudget);
    ASSERT_LT(buffers.Inflate().Cap(), data.size()) << shape.name;
    BlockStream stream(file,
                       std::make_shared<const StreamBlocks>(file, std::vector<DataBlock*>{&block}),
                       buffers, buffers.Window());
    constexpr uint64_t kRecord = 20;
    std::vector<uint8_t> spill;
    for (uint64_t offset = 0; offset + 3 * kRecord <= data.size(); offset += 3 * kRecord) {
      const uint8_t* bytes = stream.Take(kRecord, spill);
      if (!std::equal(bytes, bytes + kRecord, data.begin() + static_cast<std::ptrdiff_t>(offset))) {
        ADD_FAILURE() << shape.name << ": bytes at " << offset;
        break;
      }
      stream.Skip(2 * kRecord);
    }
    // A read per 4 KiB of the block at most, where one per column of each short window was taken.
    EXPECT_LE(buffers.Spill().Reads(), data.size() / 4096) << shape.name;
    EXPECT_LE(buffers.Inflated(), data.size()) << shape.name;
  }
}

// Without a temporary folder, a block that would be inflated again is kept in memory in its
// place: reads in any order inflate each block as often as with the folder, never once per step
// back.
TEST(BlockStream, CompressedBlocksReadInAnyOrderWithoutTemporaryFileInflateAFewTimesAtMost) {
  const Case cases[] = {
      {"a deflate block larger than the cache", 0, 0, {20000}, 2048, 2},
      {"deflate blocks larger than the cache", 0, 0, {3000, 5000, 4000}, 2048, 2},
      {"more deflate blocks than the cache holds", 0, 0, std::vector<size_t>(12, 900), 2048, 2},
      {"a transposed block, rows of 7 and 3 bytes left", 1, 7, {7 * 2000 + 3}, 2048, 1},
      {"transposed blocks of one column and of 13", 1, 13, {13 * 300, 13 * 500 + 12}, 2048, 1},
  };
  NoTemporaryFolder no_temporary_folder;
  for (const Case& c : cases) EXPECT_LE(ReadShuffled(c, c.name), c.inflations) << c.name;
}

// Blocks A, B and C read A B A C A through a cache that holds one of them: A, inflated whole a
// second time, is kept in the temporary file, but only once C takes its place; while it is in the
// cache, memory holds it once. Its later reads take that copy, inflating nothing.
TEST(BlockStream, BlockInflatedAgainIsKeptInTheTemporaryFileOnceItLeavesTheCache) {
  constexpr size_t kBlock = 900;
  fixture::DataImage image;
  std::vector<int64_t> positions;
  std::vector<std::vector<uint8_t>> data;
  for (uint32_t b = 0; b < 3; ++b) {
    data.push_back(Noise(kBlock, b + 1));
    positions.push_back(image.AddDz(fixture::DzOf(data.back(), "DT", 0, 0)));
  }
  struct Read {
    size_t block;
    uint64_t written;  // bytes in the temporary file after the read
    uint64_t inflated;
  };
  const Read reads[] = {{0, 0, kBlock},
                        {1, 0, 2 * kBlock},
                        {0, 0, 3 * kBlock},
                        {2, kBlock, 4 * kBlock},
                        {0, kBlock, 4 * kBlock}};
  for (bool folder : {true, false}) {
    std::unique_ptr<NoTemporaryFolder> no_temporary_folder;
    if (!folder) no_temporary_folder = std::make_unique<NoTemporaryFolder>();
    const std::string name = folder ? "temporary folder" : "no temporary folder";
    fixture::MemoryStreambuf file(image.Image());
    std::vector<std::unique_ptr<Dz4Block>> blocks;
    mdf::ReadBuffers buffers(2048, 1, 1, kNoBudget);
    ASSERT_LT(buffers.Inflate().Cap(), 2 * kBlock) << name;
    BlockStream stream(file, ReadDzBlocks(file, positions, blocks), buffers, buffers.Window());
    std::vector<uint8_t> spill;
    for (size_t r = 0; r < std::size(reads); ++r) {
      const Read& read = reads[r];
      const uint64_t offset = read.block * kBlock + 100;
      stream.Seek(offset);
      const uint8_t* bytes = stream.Take(50, spill);
      EXPECT_TRUE(std::equal(bytes, bytes + 50, data[read.block].begin() + 100))
          << name << ", read " << r;
      stream.Release();
      EXPECT_EQ(buffers.Spilled(), read.written) << name << ", read " << r;
      EXPECT_EQ(buffers.Inflated(), read.inflated) << name << ", read " << r;
    }
  }
}

// Groups stored one after another, each in a DZ block of 1 MB, read by time through buffers
// whose cache holds four such blocks, about 20 KiB of records at a time: nearly every block a
// cursor comes back to was given up meanwhile. Without a temporary folder such blocks are kept in
// memory, compressed, whether their frame bytes compress or not: about one inflation of the data
// either way, never one per return. The records are those written.
TEST(BlockStream, RecordsReadAgainWithoutTemporaryFileInflateTheirBlocksAFewTimes) {
  constexpr size_t kGroups = 6;
  constexpr size_t kFrames = 40000;
  constexpr uint64_t kRecordBytes = 1 + 24;  // record id and a classic CAN frame
  constexpr uint64_t kInflations = 2;        // of the data at most
  struct Shape {
    const char* name;
    bool noise;  // frame bytes that do not compress
  };
  const Shape shapes[] = {{"frame bytes of noise", true}, {"frame bytes that compress", false}};
  NoTemporaryFolder no_temporary_folder;
  for (const Shape& shape : shapes) {
    fixture::LogDataGroup dg;
    dg.record_id_size = 1;
    dg.storage = fixture::Storage::DzPerGroup;
    dg.records_by_time = false;
    std::mt19937 random(7);
    for (size_t g = 0; g < kGroups; ++g) {
      fixture::LogGroup group;
      for (size_t i = 0; i < kFrames; ++i) {
        fixture::LogFrame frame;
        frame.time = static_cast<double>(i * kGroups + g);
        frame.id = static_cast<uint32_t>(0x100 + g);
        frame.dlc = 8;
        for (size_t k = 0; k < 8; ++k) {
          frame.data.push_back(static_cast<uint8_t>(shape.noise ? random() : g));
        }
        group.frames.push_back(frame);
      }
      dg.groups.push_back(group);
    }
    fixture::LoggerRecipe recipe;
    recipe.data_groups = {dg};
    auto file = std::make_shared<fixture::MemoryStreambuf>(fixture::BuildLoggerImage(recipe));
    mdf::MdfReader reader(file);
    ASSERT_TRUE(reader.ReadEverythingButData());
    mdf::IDataGroup& data_group = *reader.Header()->DataGroups().front();
    mdf::ReadBuffers buffers(8 << 20, 1, 8 * kGroups, kNoBudget);
    std::shared_ptr<mdf::RecordSource> source = mdf::RecordSource::Open(*file, data_group, buffers);
    std::vector<std::unique_ptr<mdf::RecordCursor>> cursors;
    for (const mdf::IChannelGroup* group : data_group.ChannelGroups()) {
      cursors.push_back(std::make_unique<mdf::RecordCursor>(source, *group));
    }
    ASSERT_EQ(cursors.size(), kGroups);
    for (size_t i = 0; i < kFrames; ++i) {
      for (size_t g = 0; g < kGroups; ++g) {
        ASSERT_TRUE(cursors[g]->Next()) << shape.name << ": " << cursors[g]->Error();
        double time = 0;
        std::memcpy(&time, cursors[g]->Data(), sizeof time);
        ASSERT_EQ(time, static_cast<double>(i * kGroups + g)) << shape.name;
      }
    }
    EXPECT_LE(buffers.Inflated(), kInflations * kGroups * kFrames * kRecordBytes) << shape.name;
  }
}

// A deflate block larger than the cache whose compressed data ends at 95 % of what it declares:
// read in pieces, it hands out bytes before zlib can tell, and fails with the block's error at
// the end of its data. From then on the block is known damaged: no read of it gives a byte, from
// its start on, in this stream, in another one, or in buffers told of it from the start, and none
// of these inflates it again. With and without a temporary folder.
TEST(BlockStream, BlockThatFailsItsCheckGivesNoByteAfterwards) {
  // Records of a counter and a few bytes of noise: deflate packs them in Huffman blocks.
  std::vector<uint8_t> data;
  std::mt19937 random(4);
  for (uint32_t i = 0; data.size() < 300000; ++i) {
    data.insert(data.end(), reinterpret_cast<const uint8_t*>(&i),
                reinterpret_cast<const uint8_t*>(&i) + sizeof i);
    data.push_back(static_cast<uint8_t>(random() % 4));
  }
  fixture::DzFields fields = fixture::DzOf(data);
  fields.compressed.resize(fields.compressed.size() * 95 / 100);
  fields.compressed_length = fields.compressed.size();
  fixture::DataImage image;
  const int64_t position = image.AddDz(fields);
  const std::string failure =
      "Failed to inflate the compressed data block at " + std::to_string(position);
  for (bool folder : {true, false}) {
    const std::string name = folder ? "temporary folder" : "no temporary folder";
    std::unique_ptr<NoTemporaryFolder> no_folder;
    if (!folder) no_folder = std::make_unique<NoTemporaryFolder>();
    fixture::MemoryStreambuf file(image.Image());
    Dz4Block block;
    mdf::detail::SetStreamPosition(file, position);
    block.Read(file);
    const auto blocks = std::make_shared<const StreamBlocks>(file, std::vector<DataBlock*>{&block});
    constexpr uint64_t kPiece = 1000;
    std::vector<uint8_t> spill;
    // Reads the stream from `from` on in pieces; the offset it failed at.
    const auto read_until_it_fails = [&](BlockStream& stream, uint64_t from) {
      stream.Seek(from);
      uint64_t at = from;
      try {
        for (; at < data.size(); at += kPiece) stream.Take(kPiece, spill);
      } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), failure) << name << ", at " << at;
        return at;
      }
      ADD_FAILURE() << name << ": no failure from " << from;
      return at;
    };
    mdf::ReadBuffers buffers(uint64_t{64} << 10, 1, 2, kNoBudget);
    ASSERT_LT(buffers.Inflate().Cap(), data.size()) << name;
    {
      BlockStream stream(file, blocks, buffers, buffers.Window());
      EXPECT_GT(read_until_it_fails(stream, 0), data.size() * 8 / 10) << name;
      EXPECT_TRUE(buffers.HandedOutDamaged()) << name;
      EXPECT_EQ(buffers.DamagedBlocks(), std::vector<int64_t>{position}) << name;
      const uint64_t inflated = buffers.Inflated();
      for (uint64_t from : {uint64_t{0}, uint64_t{5}, data.size() / 2}) {
        EXPECT_EQ(read_until_it_fails(stream, from), from) << name;
      }
      BlockStream other(file, blocks, buffers, buffers.Window());
      EXPECT_EQ(read_until_it_fails(other, 0), 0u) << name;
      EXPECT_EQ(buffers.Inflated(), inflated) << name;
    }
    mdf::ReadBuffers told(uint64_t{64} << 10, 1, 1, kNoBudget);
    told.KnowDamagedBlocks({position});
    BlockStream stream(file, blocks, told, told.Window());
    EXPECT_EQ(read_until_it_fails(stream, 0), 0u) << name;
    EXPECT_EQ(told.Inflated(), 0u) << name;
    EXPECT_FALSE(told.HandedOutDamaged()) << name;
  }
}

// Verdicts on streamed blocks that one read of a file hands on to the next.
struct Verdicts {
  std::vector<int64_t> damaged;
  std::vector<int64_t> vouched;
};

// Reads every data group's one CAN group as the converter does: each group's first record, then
// the groups in turn to their ends, stopping once a block that handed out records fails its
// check; the readers end as the converter's do. A read after one that found damage checks every
// streamed block it is not told of before using it. Returns the bytes inflated and hands the
// verdicts on in `verdicts`; `retracted` tells whether a block failed after handing out records.
uint64_t ReadAsTheConverter(const std::vector<uint8_t>& image, uint64_t memory, Verdicts& verdicts,
                            bool& retracted) {
  auto file = std::make_shared<fixture::MemoryStreambuf>(image);
  mdf::MdfReader reader(file);
  EXPECT_TRUE(reader.ReadEverythingButData());
  const std::vector<mdf::IDataGroup*> data_groups = reader.Header()->DataGroups();
  mdf::ReadBuffers buffers(memory, data_groups.size(), 2 * data_groups.size(), kNoBudget);
  buffers.KnowDamagedBlocks(verdicts.damaged);
  buffers.KnowVouchedBlocks(verdicts.vouched);
  if (!verdicts.damaged.empty()) buffers.CheckStreamedBlocksFirst();
  std::vector<std::unique_ptr<mdf::RecordCursor>> cursors;
  for (mdf::IDataGroup* data_group : data_groups) {
    const auto source = mdf::RecordSource::Open(*file, *data_group, buffers);
    cursors.push_back(
        std::make_unique<mdf::RecordCursor>(source, *data_group->ChannelGroups().front()));
  }
  std::vector<bool> more;
  for (const auto& cursor : cursors) more.push_back(cursor->Next());
  for (size_t g = 0; g < cursors.size() && !buffers.HandedOutDamaged(); ++g) {
    while (more[g] && !buffers.HandedOutDamaged()) more[g] = cursors[g]->Next();
  }
  cursors.clear();
  retracted = buffers.HandedOutDamaged();
  verdicts = {buffers.DamagedBlocks(), buffers.VouchedBlocks()};
  return buffers.Inflated();
}

// Data groups stored one after another, each one CAN group in one deflate block larger than the
// cache, and the Adler-32 of one block changed, which zlib finds only at the block's end: the
// first read hands out that block's records and is retracted; the second, told what the first
// found, stops where the damaged block begins and checks no block the first vouched for again,
// so it inflates each sound block once, and the file costs at most two inflations of its data.
TEST(BlockStream, SecondReadOfADamagedFileKeepsTheVerdictsOfTheFirst) {
  struct Case {
    size_t groups;
    size_t damaged;  // the data group whose block fails its check
  };
  for (const Case& c : {Case{2, 0}, Case{2, 1}, Case{4, 1}}) {
    const std::string name =
        std::to_string(c.groups) + " data groups, block " + std::to_string(c.damaged) + " damaged";
    // A live inflater for each pass, as in the converter's memory, so no pass gives its
    // inflater up and starts its block again; blocks a little larger than the cache.
    const uint64_t memory = c.groups * 32 * mdf::detail::BlockInflater::kMemory;
    const uint32_t frames = static_cast<uint32_t>(memory / 2 / 24 * 21 / 20);
    fixture::LoggerRecipe recipe;
    for (size_t g = 0; g < c.groups; ++g) {
      fixture::LogDataGroup dg;
      dg.storage = fixture::Storage::Dz;
      fixture::LogGroup group;
      for (uint32_t i = 0; i < frames; ++i) {
        fixture::LogFrame frame;
        frame.time = static_cast<double>(g) + 1e-6 * i;
        frame.id = static_cast<uint32_t>(0x100 + g);
        frame.dlc = 8;
        frame.data.assign(8, static_cast<uint8_t>(i % 7));
        group.frames.push_back(frame);
      }
      dg.groups.push_back(group);
      recipe.data_groups.push_back(dg);
    }
    std::vector<uint8_t> image = fixture::BuildLoggerImage(recipe);
    const uint64_t data = fixture::DeclaredInflated(image);
    const std::vector<size_t> blocks = fixture::BlocksOf(image, "##DZ");
    ASSERT_EQ(blocks.size(), c.groups) << name;
    const size_t block = blocks[c.damaged];
    const uint64_t block_data = fixture::Field64(image, block + 32);
    ASSERT_LT(memory / 2, block_data) << name;  // streamed, not inflated whole
    // The stream's last byte: the Adler-32's.
    image[block + 48 + fixture::Field64(image, block + 40) - 1] ^= 0xFF;
    Verdicts verdicts;
    bool retracted = false;
    const uint64_t first = ReadAsTheConverter(image, memory, verdicts, retracted);
    ASSERT_TRUE(retracted) << name;
    EXPECT_EQ(verdicts.damaged, std::vector<int64_t>{static_cast<int64_t>(block)}) << name;
    const uint64_t second = ReadAsTheConverter(image, memory, verdicts, retracted);
    EXPECT_FALSE(retracted) << name;
    EXPECT_LE(second, data - block_data) << name;
    EXPECT_LE(first + second, 2 * data) << name;
  }
}

}  // namespace
