// Inputs with a damaged compressed block, converted or read beside the same input intact: no
// frame or record comes out that the intact input lacks, the line names the damaged block, and
// the frames it counts as left out are the ones missing from the trace.
#include <gtest/gtest.h>

#include <sched.h>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_convert.h"
#include "cli_run.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdfreader.h"
#include "mdf/recordcursor.h"
#include "support/logger_bench_writer.h"
#include "support/logger_file_writer.h"
#include "support/logger_image_map.h"
#include "support/mdf4_aux_writer.h"
#include "support/memory_streambuf.h"
#include "support/test_inputs.h"

namespace {

using namespace cli_test;

// The converter's memory for reading one file.
constexpr uint64_t kConverterMemory = uint64_t{48} << 20;
constexpr uint64_t kNoBudget = UINT64_MAX;

using fixture::Field64;
using fixture::FixtureFile;

// File positions of the DZ blocks whose bytes differ between the two images of one layout.
std::vector<int64_t> ChangedBlocks(const std::vector<uint8_t>& damaged,
                                   const std::vector<uint8_t>& intact) {
  std::vector<int64_t> changed;
  for (size_t block : fixture::BlocksOf(intact, "##DZ")) {
    const size_t end = block + Field64(intact, block + 8);
    if (!std::equal(intact.begin() + block, intact.begin() + end, damaged.begin() + block)) {
      changed.push_back((int64_t)block);
    }
  }
  return changed;
}

// What each frame line of a trace says, without its number, and how often; *last gets what the
// last one says.
std::map<std::string, int> FrameLines(const std::string& trace, std::string* last = nullptr) {
  std::map<std::string, int> lines;
  std::istringstream all(trace);
  for (std::string line; std::getline(all, line);) {
    if (line.empty() || line[0] == ';') continue;
    const size_t number = line.find_first_not_of(' ');
    const std::string says = line.substr(line.find(' ', number));
    ++lines[says];
    if (last != nullptr) *last = says;
  }
  return lines;
}

int Count(const std::map<std::string, int>& lines) {
  int count = 0;
  for (const auto& line : lines) count += line.second;
  return count;
}

// Frames the converter's lines count as left out, in all: `told` by the lines that give the
// number, `bound` adding the lines that give only a bound ("up to N").
struct LeftOut {
  int told = 0;
  int bound = 0;
};

LeftOut FramesLeftOut(const std::string& err) {
  LeftOut count;
  const std::regex left_out(R"(\((up to )?(\d+) frames left out\))");
  for (auto it = std::sregex_iterator(err.begin(), err.end(), left_out);
       it != std::sregex_iterator(); ++it) {
    const int frames = std::stoi((*it)[2].str());
    if (!(*it)[1].matched) count.told += frames;
    count.bound += frames;
  }
  return count;
}

struct Conversion {
  int code = -1;
  std::map<std::string, int> frames;
  std::string last_frame;
  std::string err;
};

Conversion Convert(const std::string& test, const std::vector<uint8_t>& image,
                   std::vector<std::string> options = {}) {
  // Tests of this file run side by side: each converts in a folder of its own.
  const std::string owner = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const fs::path dir = scratch_dir("damaged_" + owner + "_" + test);
  write_file(dir / "log.mf4", std::string(image.begin(), image.end()));
  options.push_back("log.mf4");
  const RunResult run = run_vandrel(options, dir);
  Conversion out;
  out.code = run.code;
  out.err = run.err;
  if (fs::exists(dir / "log_CAN.trc")) {
    out.frames = FrameLines(read_file(dir / "log_CAN.trc"), &out.last_frame);
  }
  return out;
}

std::string BlockLine(int64_t block) {
  return "Failed to inflate the compressed data block at " + std::to_string(block);
}

// The damaged input's conversion against the intact one's: no frame the intact trace lacks,
// exit 8, each of `named` in its lines, and the frames left out are those missing. Where the
// damage hid whether lost frames were ones the trace holds (`bounded`), the lines give the number
// of those they tell, and a bound.
void ExpectConversionHoldsOnlyIntactFrames(const std::string& name, const Conversion& damaged,
                                           const Conversion& intact,
                                           const std::vector<std::string>& named,
                                           bool bounded = false) {
  ASSERT_EQ(intact.code, 0) << name << ": " << intact.err;
  EXPECT_EQ(damaged.code, 8) << name << ": " << damaged.err;
  int wrong = 0;
  for (const auto& [line, count] : damaged.frames) {
    const auto in_intact = intact.frames.find(line);
    wrong += std::max(0, count - (in_intact == intact.frames.end() ? 0 : in_intact->second));
  }
  EXPECT_EQ(wrong, 0) << name;
  for (const std::string& text : named) {
    EXPECT_NE(damaged.err.find(text), std::string::npos) << name << ": " << damaged.err;
  }
  const LeftOut left_out = FramesLeftOut(damaged.err);
  const int missing = Count(intact.frames) - Count(damaged.frames);
  if (bounded) {
    EXPECT_LE(left_out.told, missing) << name << ": " << damaged.err;
    EXPECT_GE(left_out.bound, missing) << name << ": " << damaged.err;
  } else {
    EXPECT_EQ(left_out.told, missing) << name << ": " << damaged.err;
    EXPECT_EQ(left_out.bound, left_out.told) << name << ": " << damaged.err;
  }
}

// The records of each group that is not a VLSD group, read by one cursor per group taking turns,
// in buffers of `memory` bytes as the converter shares them out.
struct LibraryRead {
  std::vector<std::vector<std::vector<uint8_t>>> records;
  std::vector<bool> complete;
  std::vector<std::string> errors;
};

LibraryRead Read(const std::vector<uint8_t>& image, uint64_t memory) {
  auto file = std::make_shared<fixture::MemoryStreambuf>(image);
  mdf::MdfReader reader(file);
  EXPECT_TRUE(reader.ReadEverythingButData());
  mdf::IDataGroup& data_group = *reader.Header()->DataGroups().front();
  std::vector<mdf::IChannelGroup*> groups;
  for (mdf::IChannelGroup* group : data_group.ChannelGroups()) {
    if ((group->Flags() & mdf::ChannelGroupFlag::VlsdChannel) == 0) groups.push_back(group);
  }
  mdf::ReadBuffers buffers(memory, 1, 2 * groups.size(), kNoBudget);
  const auto source = mdf::RecordSource::Open(*file, data_group, buffers);
  std::vector<std::unique_ptr<mdf::RecordCursor>> cursors;
  for (mdf::IChannelGroup* group : groups) {
    cursors.push_back(std::make_unique<mdf::RecordCursor>(source, *group));
  }
  LibraryRead read;
  read.records.resize(groups.size());
  for (bool more = true; more;) {
    more = false;
    for (size_t g = 0; g < cursors.size(); ++g) {
      if (!cursors[g]->Next()) continue;
      more = true;
      read.records[g].emplace_back(cursors[g]->Data(), cursors[g]->Data() + cursors[g]->Size());
    }
  }
  for (const auto& cursor : cursors) {
    read.complete.push_back(cursor->Complete());
    read.errors.push_back(cursor->Error());
  }
  return read;
}

// At the converter's memory no record comes out that the intact input lacks; in any memory no
// cursor is complete after a damaged block, and each ends with the block's error.
void ExpectReadHoldsOnlyIntactRecords(const std::string& name, const LibraryRead& damaged,
                                      const LibraryRead& intact, uint64_t memory, int64_t block) {
  for (size_t g = 0; g < damaged.records.size(); ++g) {
    const std::string at = name + ", group " + std::to_string(g);
    ASSERT_TRUE(intact.complete[g]) << at;
    EXPECT_FALSE(damaged.complete[g]) << at;
    EXPECT_EQ(damaged.errors[g], BlockLine(block)) << at;
    if (memory < kConverterMemory) continue;
    size_t wrong = 0;
    for (size_t r = 0; r < damaged.records[g].size(); ++r) {
      wrong += r >= intact.records[g].size() || damaged.records[g][r] != intact.records[g][r];
    }
    EXPECT_EQ(wrong, 0u) << at;
  }
}

// Pairs of a file with one bit of a DZ block's compressed stream changed, and the same file
// intact: loggers' files converted, where the fault lies in a distance code (the damage shows
// long after it, or only at the check), in groups stored one after another, and in the block that
// holds the values of frames; and read with the library, groups with records beyond their cycle
// counts, whose fault lies in bytes no needed record uses.
TEST(DamagedBlock, NothingComesOutThatTheIntactInputLacks) {
  struct Case {
    const char* damaged;
    const char* intact;
    uint64_t read_memory;  // 0: converted
  };
  const Case cases[] = {
      {"bus-log-in-a-damaged-dz.mf4", "bus-log-in-a-dz.intact.mf4", 0},
      {"records-in-a-damaged-dz.mf4", "records-in-a-dz.intact.mf4", 0},
      {"values-in-a-damaged-dz.mf4", "values-in-a-dz.intact.mf4", 0},
      {"records-beyond-cycles-in-a-damaged-dz.mf4", "records-beyond-cycles-in-a-dz.intact.mf4",
       kConverterMemory},
      {"records-beyond-cycles-in-a-damaged-dz.mf4", "records-beyond-cycles-in-a-dz.intact.mf4",
       uint64_t{64} << 10},
  };
  for (const Case& c : cases) {
    const std::string name =
        std::string(c.damaged) +
        (c.read_memory > 0 ? ", read in " + std::to_string(c.read_memory) : ", converted");
    const std::vector<uint8_t> damaged = FixtureFile(c.damaged);
    const std::vector<uint8_t> intact = FixtureFile(c.intact);
    ASSERT_FALSE(damaged.empty() || intact.empty()) << name;
    const std::vector<int64_t> blocks = ChangedBlocks(damaged, intact);
    ASSERT_EQ(blocks.size(), 1u) << name;
    if (c.read_memory == 0) {
      ExpectConversionHoldsOnlyIntactFrames(name, Convert("damaged", damaged),
                                            Convert("intact", intact), {BlockLine(blocks[0])});
    } else {
      ExpectReadHoldsOnlyIntactRecords(name, Read(damaged, c.read_memory),
                                       Read(intact, kConverterMemory), c.read_memory, blocks[0]);
    }
  }
}

// Two CAN groups with random data bytes in a few dozen DZ blocks; in each input 16 bytes of one
// block's compressed stream are changed at a random place. Every conversion holds only frames of
// the intact trace, names the block and counts the frames missing.
TEST(DamagedBlock, SixteenChangedBytesInOneOfManyBlocksGiveNoWrongFrame) {
  std::mt19937 random(38);
  fixture::LogDataGroup dg;
  dg.record_id_size = 1;
  dg.storage = fixture::Storage::DzBlocks;
  dg.block_bytes = 4096;
  for (uint32_t g = 0; g < 2; ++g) {
    fixture::LogGroup group;
    for (uint32_t i = 0; i < 2000; ++i) {
      fixture::LogFrame frame;
      frame.time = 0.001 * i + 0.0005 * g;
      frame.id = 0x100 + g;
      frame.dlc = 8;
      for (int k = 0; k < 8; ++k) frame.data.push_back((uint8_t)random());
      group.frames.push_back(frame);
    }
    dg.groups.push_back(group);
  }
  fixture::LoggerRecipe recipe;
  recipe.data_groups = {dg};
  const std::vector<uint8_t> intact = fixture::BuildLoggerImage(recipe);
  const std::vector<size_t> blocks = fixture::BlocksOf(intact, "##DZ");
  ASSERT_GE(blocks.size(), 24u);
  const Conversion intact_conversion = Convert("intact", intact);
  for (int seed = 0; seed < 12; ++seed) {
    std::vector<uint8_t> damaged = intact;
    const size_t block = blocks[random() % blocks.size()];
    // The compressed bytes follow the block's header and fields.
    const uint64_t compressed = Field64(intact, block + 40);
    ASSERT_GT(compressed, 16u);
    const size_t at = block + 48 + random() % (compressed - 16);
    for (size_t k = 0; k < 16; ++k) damaged[at + k] ^= (uint8_t)(1 + random() % 255);
    ExpectConversionHoldsOnlyIntactFrames(
        "seed " + std::to_string(seed) + ", block at " + std::to_string(block),
        Convert("damaged", damaged), intact_conversion, {BlockLine((int64_t)block)});
  }
}

// Three CAN groups in one DZ block that inflates beyond what the converter inflates whole, one
// byte of its stream inverted near its end, and a group of another data group in a DT block: the
// block hands out frames before zlib finds the fault at its end. None of them stays in the trace,
// with or without a temporary folder: it holds the frames of the DT block, and the line names the
// block and counts every frame of its groups as left out.
TEST(DamagedBlock, FramesOfAStreamedBlockThatFailsItsCheckAreNotKept) {
  constexpr uint32_t kFrames = 360000;  // per group: 27 MB of records in all
  fixture::LogDataGroup streamed;
  streamed.record_id_size = 1;
  streamed.storage = fixture::Storage::Dz;
  for (uint32_t g = 0; g < 3; ++g) {
    fixture::LogGroup group;
    for (uint32_t i = 0; i < kFrames; ++i) {
      fixture::LogFrame frame;
      frame.time = 0.001 * i;
      frame.id = 0x100 + g;
      frame.dlc = 8;
      frame.data.assign(8, (uint8_t)(i % 7));
      group.frames.push_back(frame);
    }
    streamed.groups.push_back(group);
  }
  fixture::LogDataGroup plain;
  fixture::LogGroup group;
  for (uint32_t i = 0; i < 5; ++i) {
    fixture::LogFrame frame;
    frame.time = 10.0 * i + 0.0005;
    frame.id = 0x7AB;
    frame.dlc = 1;
    frame.data = {(uint8_t)i};
    group.frames.push_back(frame);
  }
  plain.groups.push_back(group);
  fixture::LoggerRecipe recipe;
  recipe.data_groups = {streamed, plain};
  std::vector<uint8_t> image = fixture::BuildLoggerImage(recipe);
  const std::vector<size_t> blocks = fixture::BlocksOf(image, "##DZ");
  ASSERT_EQ(blocks.size(), 1u);
  ASSERT_GT(Field64(image, blocks[0] + 32), uint64_t{24} << 20);  // the converter streams it
  const uint64_t compressed = Field64(image, blocks[0] + 40);
  image[blocks[0] + 48 + compressed * 95 / 100] ^= 0xFF;
  for (bool folder : {true, false}) {
    const std::string name = folder ? "temporary folder" : "no temporary folder";
    const fs::path dir = scratch_dir("damaged_streamed");
    write_file(dir / "log.mf4", std::string(image.begin(), image.end()));
    std::vector<std::string> env;
    if (!folder) env.push_back("TMPDIR=/nonexistent-vandrel-folder");
    const RunResult run = run_vandrel({"log.mf4"}, dir, env);
    EXPECT_EQ(run.code, 8) << name << ": " << run.err;
    const std::map<std::string, int> frames = fs::exists(dir / "log_CAN.trc")
                                                  ? FrameLines(read_file(dir / "log_CAN.trc"))
                                                  : std::map<std::string, int>{};
    int of_the_plain_group = 0;
    for (const auto& [line, count] : frames) {
      if (line.find(" 07AB ") != std::string::npos) of_the_plain_group += count;
    }
    EXPECT_EQ(of_the_plain_group, 5) << name;
    EXPECT_EQ(Count(frames), 5) << name;
    EXPECT_NE(run.err.find(BlockLine((int64_t)blocks[0])), std::string::npos)
        << name << ": " << run.err;
    EXPECT_EQ(FramesLeftOut(run.err).told, 3 * (int)kFrames) << name << ": " << run.err;
  }
}

// One CAN FD group whose data bytes lie in signal data in one DZ block that inflates beyond what
// the converter inflates whole. Its cycle count leaves out the last frames, whose values end the
// block, and a byte of the block's stream is inverted among those values: no frame needs the bad
// bytes, yet the values before them went out before the block's check, which it fails. No frame
// of them stays, and the line names the block.
TEST(DamagedBlock, FramesWhoseValuesCameFromAStreamedBlockThatFailsItsCheckAreNotKept) {
  constexpr uint32_t kFrames = 400000;  // 27 MB of values
  constexpr uint64_t kCounted = 300000;
  fixture::LogGroup group;
  group.payload = fixture::Payload::SignalData;
  group.signal_storage = fixture::Storage::Dz;
  for (uint32_t i = 0; i < kFrames; ++i) {
    fixture::LogFrame frame;
    frame.time = 0.001 * i;
    frame.id = 0x120;
    frame.edl = true;
    frame.dlc = 15;
    frame.data.assign(64, (uint8_t)(i % 5));
    group.frames.push_back(frame);
  }
  fixture::LogDataGroup dg;
  dg.groups.push_back(group);
  fixture::LoggerRecipe recipe;
  recipe.data_groups = {dg};
  std::vector<uint8_t> image = fixture::BuildLoggerImage(recipe);
  const std::vector<size_t> groups = fixture::BlocksOf(image, "##CG");
  ASSERT_EQ(groups.size(), 1u);
  const size_t cycle_count = groups[0] + 24 + 8 * Field64(image, groups[0] + 16) + 8;
  ASSERT_EQ(Field64(image, cycle_count), kFrames);
  std::memcpy(&image[cycle_count], &kCounted, sizeof kCounted);
  const std::vector<size_t> blocks = fixture::BlocksOf(image, "##DZ");
  ASSERT_EQ(blocks.size(), 1u);
  ASSERT_GT(Field64(image, blocks[0] + 32), uint64_t{24} << 20);  // the converter streams it
  const uint64_t compressed = Field64(image, blocks[0] + 40);
  image[blocks[0] + 48 + compressed * 95 / 100] ^= 0xFF;
  const Conversion got = Convert("values_streamed", image);
  EXPECT_EQ(got.code, 8) << got.err;
  EXPECT_EQ(Count(got.frames), 0);
  EXPECT_NE(got.err.find(BlockLine((int64_t)blocks[0])), std::string::npos) << got.err;
  EXPECT_EQ(FramesLeftOut(got.err).told, (int)kCounted) << got.err;
}

// A data group as a logger on CAN and LIN buses writes it: classic CAN and CAN FD data frames,
// remote frames, error frames and LIN frames, their records side by side in time, data bytes
// random. CAN data frames come first and last, so they begin and end the trace.
fixture::LogDataGroup BusesSideBySide(fixture::Storage storage, fixture::Payload payload) {
  constexpr uint32_t kFrames = 400;
  const fixture::LogFrameKind kinds[] = {
      fixture::LogFrameKind::CanData, fixture::LogFrameKind::CanRemote,
      fixture::LogFrameKind::CanError, fixture::LogFrameKind::Lin};
  std::mt19937 random(42);
  fixture::LogDataGroup dg;
  dg.record_id_size = 1;
  dg.storage = storage;
  dg.block_bytes = 4096;
  for (uint32_t k = 0; k < 4; ++k) {
    fixture::LogGroup group;
    group.kind = kinds[k];
    group.payload = payload;
    group.signal_storage = fixture::Storage::DzBlocks;
    const bool can_data = group.kind == fixture::LogFrameKind::CanData;
    for (uint32_t i = 0; i < kFrames + (can_data ? 1 : 0); ++i) {
      fixture::LogFrame frame;
      frame.time = 0.001 * i + 0.0002 * k;
      frame.id = group.kind == fixture::LogFrameKind::Lin ? i % 64 : 0x100 + i % 0x80;
      frame.edl = can_data && i % 3 == 2;
      frame.dlc = frame.edl ? 15 : 8;
      for (int b = 0; b < (frame.edl ? 64 : 8); ++b) frame.data.push_back((uint8_t)random());
      frame.error_type = (uint8_t)(1 + i % 5);
      frame.received = 8;
      group.frames.push_back(frame);
    }
    dg.groups.push_back(group);
  }
  return dg;
}

// 16 bytes in the middle of the compressed stream of the middle DZ block of those that hold
// blocks of type `type` ("DT" or "SD") changed; the text of the line that names it.
std::string DamageMiddleBlock(std::vector<uint8_t>& image, const char* type) {
  std::vector<size_t> blocks;
  for (size_t block : fixture::BlocksOf(image, "##DZ")) {
    if (std::memcmp(&image[block + 24], type, 2) == 0) blocks.push_back(block);
  }
  EXPECT_GE(blocks.size(), 3u) << type;
  const size_t block = blocks.at(blocks.size() / 2);
  const size_t at = block + 48 + Field64(image, block + 40) / 2;
  for (size_t k = 0; k < 16; ++k) image.at(at + k) ^= 0x5A;
  return BlockLine((int64_t)block);
}

// Frames a line counts as left out are those the trace lacks: CAN data and remote frames, and
// with trace format 1.1 no CAN FD frame. LIN frames and error frames beside them count nothing,
// yet their groups still get their lines. Where the records are gone, so is whether a CAN data
// frame was a CAN FD one: for format 1.1 the line gives a bound. Records stop where a damaged
// block of them begins; a group whose data bytes lie in a list of signal-data blocks goes on
// after a damaged one.
TEST(FramesLeftOut, AreThoseTheTraceLacks) {
  using Image = std::vector<uint8_t>;
  const auto cut = [](Image& image) {
    const size_t dt = fixture::BlocksOf(image, "##DT").back();  // the last bytes of the file
    image.resize(dt + 24 + (Field64(image, dt + 8) - 24) * 3 / 5 + 7);
    std::vector<std::string> named;
    for (const char* group : {"CAN_DataFrame", "CAN_RemoteFrame", "CAN_ErrorFrame", "LIN_Frame"})
      named.push_back("Records of channel group " + std::string(group) + " could not be read");
    return named;
  };
  const auto outside_their_records = [](Image& image) {
    std::vector<std::string> named;
    for (const char* channel : {"CAN_RemoteFrame.ID", "LIN_Frame.ID", "CAN_ErrorFrame.ErrorType"}) {
      const uint64_t byte_offset =
          fixture::BodyOf(image, fixture::ChannelNamed(image, channel)) + 4;
      for (int b = 0; b < 4; ++b) image.at(byte_offset + b) = (uint8_t)(4096 >> (8 * b));
      named.push_back("Channel " + std::string(channel) + " cannot be read: ");
    }
    return named;
  };
  const auto records_block = [](Image& image) {
    return std::vector<std::string>{DamageMiddleBlock(image, "DT")};
  };
  const auto values_block = [](Image& image) {
    return std::vector<std::string>{DamageMiddleBlock(image, "SD")};
  };
  struct Case {
    const char* name;
    fixture::Storage storage;
    fixture::Payload payload;
    bool version1;
    std::function<std::vector<std::string>(Image&)> damage;  // the texts its lines hold
    bool bounded;
    bool last_frame_kept;
  };
  using fixture::Payload;
  using fixture::Storage;
  const Case cases[] = {
      {"cut", Storage::Dt, Payload::Record, false, cut, false, false},
      {"cut_v1", Storage::Dt, Payload::Record, true, cut, true, false},
      {"outside", Storage::Dt, Payload::Record, false, outside_their_records, false, true},
      {"records_dz", Storage::DzBlocks, Payload::Record, false, records_block, false, false},
      {"values_dz_v1", Storage::Dt, Payload::SignalData, true, values_block, false, true},
  };
  for (const Case& c : cases) {
    fixture::LoggerRecipe recipe;
    recipe.data_groups = {BusesSideBySide(c.storage, c.payload)};
    Image image = fixture::BuildLoggerImage(recipe);
    const std::vector<std::string> options =
        c.version1 ? std::vector<std::string>{"-f", "version1"} : std::vector<std::string>{};
    const Conversion intact = Convert(std::string(c.name) + "_intact", image, options);
    const std::vector<std::string> named = c.damage(image);
    const Conversion damaged = Convert(c.name, image, options);
    ExpectConversionHoldsOnlyIntactFrames(c.name, damaged, intact, named, c.bounded);
    EXPECT_EQ(damaged.frames.count(intact.last_frame) > 0, c.last_frame_kept) << c.name;
  }
}

// Three data groups one after another in time, each one CAN FD group in one DZ block that
// inflates beyond what the converter inflates whole, and the Adler-32 of the middle block
// changed: zlib finds it at that block's end, after frames of it went out, and the input is
// converted again without the block. The second conversion keeps what the first found of the
// other blocks: they are not checked before use again, and the file costs at most two
// inflations of its blocks.
TEST(DamagedBlock, FileConvertedAgainAfterAStreamedBlockFailedInflatesAtMostTwice) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the inflate counter cannot be preloaded into a converter built with "
                  "AddressSanitizer, whose runtime loads first";
#endif
  constexpr uint64_t kFramesPerDataGroup = 330000;  // 26 MB of records each
  fixture::StreamedLoggerLayout layout;
  layout.groups = {fixture::StreamedGroup{fixture::LogFrameKind::CanData, true}};
  layout.record_id_size = 0;
  layout.blocks = fixture::StreamedBlocks::Deflate;
  layout.block_bytes = size_t{64} << 20;
  layout.data_groups = 3;
  const fs::path dir = scratch_dir("damaged_converted_again");
  const fs::path input = dir / "log.mf4";
  ASSERT_TRUE(fixture::WriteStreamedLoggerFile(
      input.string(), layout, layout.data_groups * kFramesPerDataGroup,
      [](uint64_t i, fixture::LogFrame& frame) -> size_t {
        frame.time = 1e-4 * static_cast<double>(i);
        frame.id = static_cast<uint32_t>(0x100 + i % 0x400);
        frame.edl = true;
        frame.dlc = 15;
        frame.data.assign(64, static_cast<uint8_t>(i % 13));
        return 0;
      }));
  std::vector<uint8_t> image;
  {
    const std::string bytes = read_file(input);
    image.assign(bytes.begin(), bytes.end());
  }
  const std::vector<size_t> blocks = fixture::BlocksOf(image, "##DZ");
  ASSERT_EQ(blocks.size(), layout.data_groups);
  uint64_t declared = 0;
  for (size_t block : blocks) {
    ASSERT_GT(Field64(image, block + 32), uint64_t{24} << 20);  // the converter streams it
    declared += Field64(image, block + 32);
  }
  const size_t damaged = blocks[1];
  image[damaged + 48 + Field64(image, damaged + 40) - 1] ^= 0xFF;
  write_file(input, std::string(image.begin(), image.end()));
  cpu_set_t cpus;
  ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &cpus)) ++cpu;
  const RunStats run = ::Convert(VANDREL_BINARY, {input.string()}, dir, cpu, 600);
  EXPECT_EQ(run.code, 8);
  ASSERT_GE(run.inflated, 0);
  EXPECT_LE(static_cast<uint64_t>(run.inflated), 2 * declared);
  EXPECT_EQ(TraceFrames(dir / "log_CAN.trc"), 2 * kFramesPerDataGroup);
}

}  // namespace
