// Logger files the benchmark builds for the many-group and hostile runs hold the frames they
// claim: the streamed writer's records in any order, under two-byte record ids and in DT, DZ or
// transposed DZ blocks convert like the same frames built whole; thousands of groups over one
// channel list give each group's record under ids of either width; a group's records in one
// large DZ block are all there; and the valid file with scattered signal data gives every frame
// its own data bytes.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run.h"
#include "support/hostile_logger_writer.h"
#include "support/logger_bench_writer.h"
#include "support/logger_file_writer.h"

namespace {

using namespace cli_test;
using fixture::LogFrame;

std::string ConvertFile(const fs::path& dir, const std::string& name) {
  RunResult run = run_vandrel({name}, dir);
  EXPECT_EQ(run.code, 0) << name << "\n" << run.err;
  return read_file(dir / (fs::path(name).stem().string() + "_CAN.trc"));
}

std::vector<std::string> FrameLines(const std::string& trace) {
  std::vector<std::string> lines;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != ';') lines.push_back(line);
  }
  return lines;
}

// 300 groups (more than one-byte record ids can tell apart), every fourth a CAN FD group;
// frame i belongs to group i % 300, and frames 2k and 2k + 1 share a time.
constexpr uint64_t kGroups = 300;
constexpr uint64_t kPerGroup = 4;
constexpr uint64_t kFrames = kGroups * kPerGroup;

LogFrame GroupFrameAt(uint64_t i) {
  LogFrame f;
  f.time = (double)(i / 2) * 1e-3;
  f.bus = (uint8_t)(1 + i % 3);
  f.id = (uint32_t)(0x100 + i % 0x700);
  f.edl = i % 4 == 3;
  f.dlc = f.edl ? 15 : 8;
  f.data.assign(f.edl ? 64 : 8, (uint8_t)i);
  return f;
}

TEST(StreamedLoggerFile, ManyGroupsInAnyRecordOrderAndBlocksConvertLikeTheSameFramesBuiltWhole) {
  struct Order {
    const char* name;
    std::function<uint64_t(uint64_t position)> frame_of;
  };
  const Order orders[] = {
      {"interleaved, each time's later group first", [](uint64_t p) { return p ^ 1; }},
      {"group after group", [](uint64_t p) { return p / kPerGroup + p % kPerGroup * kGroups; }},
  };
  struct Blocks {
    const char* name;
    fixture::StreamedBlocks kind;
  };
  const Blocks all_blocks[] = {{"DT", fixture::StreamedBlocks::Plain},
                               {"DZ", fixture::StreamedBlocks::Deflate},
                               {"transposed DZ", fixture::StreamedBlocks::Transposed}};
  const fs::path dir = scratch_dir("bench_groups");
  fixture::LogDataGroup whole;
  whole.record_id_size = 2;
  whole.groups.resize(kGroups);
  for (uint64_t i = 0; i < kFrames; ++i)
    whole.groups[i % kGroups].frames.push_back(GroupFrameAt(i));
  fixture::LoggerRecipe logger;
  logger.data_groups.push_back(whole);
  ASSERT_TRUE(fixture::WriteImage(fixture::BuildLoggerImage(logger), (dir / "whole.mf4").string()));
  const std::string expected = ConvertFile(dir, "whole.mf4");
  ASSERT_EQ(FrameLines(expected).size(), kFrames);

  for (const Order& order : orders) {
    for (const Blocks& blocks : all_blocks) {
      SCOPED_TRACE(std::string(order.name) + ", " + blocks.name);
      fixture::StreamedLoggerLayout streamed;
      streamed.record_id_size = 2;
      for (uint64_t g = 0; g < kGroups; ++g) {
        streamed.groups.push_back({fixture::LogFrameKind::CanData, g % 4 == 3});
      }
      streamed.blocks = blocks.kind;
      // Blocks cut records apart, and a transposed block's last bytes are no whole row.
      streamed.block_bytes = 1000;
      streamed.slice_frames = 70;
      ASSERT_TRUE(fixture::WriteStreamedLoggerFile((dir / "streamed.mf4").string(), streamed,
                                                   kFrames, [&](uint64_t p, LogFrame& f) {
                                                     const uint64_t i = order.frame_of(p);
                                                     f = GroupFrameAt(i);
                                                     return (size_t)(i % kGroups);
                                                   }));
      EXPECT_EQ(ConvertFile(dir, "streamed.mf4"), expected);
    }
  }
}

// Group g's one record holds identifier 0x100 + g and the earliest time is the last group's:
// the trace lists the groups from the last to the first.
TEST(HostileLoggerFile, ManyGroupsOverOneChannelListGiveEveryGroupsRecordUnderEitherIdWidth) {
  const size_t groups = 300;
  const fs::path dir = scratch_dir("many_groups");
  for (const uint8_t id_bytes : {2, 4}) {
    SCOPED_TRACE(std::to_string(id_bytes) + "-byte record ids");
    ASSERT_TRUE(fixture::WriteImage(fixture::ManyGroupsImage(groups, id_bytes),
                                    (dir / "groups.mf4").string()));
    const std::vector<std::string> lines = FrameLines(ConvertFile(dir, "groups.mf4"));
    ASSERT_EQ(lines.size(), groups);
    for (size_t k = 0; k < groups; ++k) {
      std::istringstream fields(lines[k]);
      std::string counter, offset, type, bus, id;
      fields >> counter >> offset >> type >> bus >> id;
      EXPECT_EQ(std::stoul(id, nullptr, 16), 0x100 + (groups - 1 - k)) << lines[k];
    }
  }
}

// One group's zero records (bus 0, no data bytes) in one DZ block: every record the block
// holds is a frame.
TEST(HostileLoggerFile, LargeBlockHoldsAsManyRecordsAsFitItsSize) {
  const fs::path dir = scratch_dir("large_block");
  ASSERT_TRUE(fixture::WriteImage(fixture::LargeBlockImage(100000), (dir / "large.mf4").string()));
  const size_t frames = FrameLines(ConvertFile(dir, "large.mf4")).size();
  EXPECT_GT(frames, 100000u / 64);
  EXPECT_LE(frames, 100000u / 8);
}

// Each frame's identifier i is unique and its 64 data bytes are i + 0 ... i + 63: a record sent
// to another frame's entry shows as bytes that do not follow from its identifier.
TEST(HostileLoggerFile, ScatteredSignalDataGivesEveryFrameItsOwnBytes) {
  const size_t frames = 256;
  const fs::path dir = scratch_dir("scattered_sd");
  ASSERT_TRUE(fixture::WriteImage(fixture::ScatteredSignalDataImage(frames),
                                  (dir / "scattered.mf4").string()));
  const std::vector<std::string> lines = FrameLines(ConvertFile(dir, "scattered.mf4"));
  ASSERT_EQ(lines.size(), frames);
  std::set<unsigned> ids;
  for (const std::string& line : lines) {
    std::istringstream fields(line);
    std::string counter, offset, type, bus, id_text, dir_text, dlc, byte;
    fields >> counter >> offset >> type >> bus >> id_text >> dir_text >> dlc;
    const unsigned id = std::stoul(id_text, nullptr, 16);
    ids.insert(id);
    unsigned k = 0;
    for (; fields >> byte; ++k) EXPECT_EQ(std::stoul(byte, nullptr, 16), (id + k) & 0xFF) << line;
    EXPECT_EQ(k, 64u) << line;
  }
  EXPECT_EQ(ids.size(), frames);
}

}  // namespace
