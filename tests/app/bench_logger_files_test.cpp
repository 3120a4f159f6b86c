// Logger files the benchmark builds for the many-group and hostile runs hold the frames they
// claim: the streamed writer's records in any order and under two-byte record ids convert like
// the same frames built whole, and the valid file with scattered signal data gives every frame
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

TEST(StreamedLoggerFile, ManyGroupsInAnyRecordOrderConvertLikeTheSameFramesBuiltWhole) {
  struct Order {
    const char* name;
    std::function<uint64_t(uint64_t position)> frame_of;
  };
  const Order orders[] = {
      {"interleaved, each time's later group first", [](uint64_t p) { return p ^ 1; }},
      {"group after group", [](uint64_t p) { return p / kPerGroup + p % kPerGroup * kGroups; }},
  };
  const fs::path dir = scratch_dir("bench_groups");
  fixture::LogDataGroup whole;
  whole.record_id_size = 2;
  whole.groups.resize(kGroups);
  for (uint64_t i = 0; i < kFrames; ++i)
    whole.groups[i % kGroups].frames.push_back(GroupFrameAt(i));
  fixture::LoggerSpec logger;
  logger.data_groups.push_back(whole);
  ASSERT_TRUE(fixture::WriteImage(fixture::BuildLoggerImage(logger), (dir / "whole.mf4").string()));
  const std::string expected = ConvertFile(dir, "whole.mf4");
  ASSERT_EQ(FrameLines(expected).size(), kFrames);

  for (const Order& order : orders) {
    SCOPED_TRACE(order.name);
    fixture::StreamedLoggerLayout streamed;
    streamed.record_id_size = 2;
    for (uint64_t g = 0; g < kGroups; ++g) {
      streamed.groups.push_back({fixture::LogFrameKind::CanData, g % 4 == 3});
    }
    streamed.block_bytes = 1000;
    streamed.slice_frames = 70;
    ASSERT_TRUE(fixture::WriteStreamedLoggerFile((dir / "streamed.mf4").string(), streamed, kFrames,
                                                 [&](uint64_t p, LogFrame& f) {
                                                   const uint64_t i = order.frame_of(p);
                                                   f = GroupFrameAt(i);
                                                   return (size_t)(i % kGroups);
                                                 }));
    EXPECT_EQ(ConvertFile(dir, "streamed.mf4"), expected);
  }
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
