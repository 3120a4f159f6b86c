// The benchmark's streamed logger files, written in small slices and blocks so
// records and signal-data entries straddle both, convert to the same trace as
// the same frames laid out whole in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_run.h"
#include "support/logger_bench_writer.h"
#include "support/logger_file_writer.h"

namespace {

using namespace cli_test;
using fixture::LogFrame;
using fixture::LogFrameKind;
using fixture::Payload;

// With LIN groups every fifth frame (i % 5 == 4) goes to group 2, so 1000 frames give 200 LIN and
// 800 CAN lines. That is the count the first test expects.
constexpr uint64_t kFrames = 1000;

// Group 0 classic CAN (0 to 8 bytes), group 1 CAN FD (12 to 64 bytes), group 2 LIN
// when there is one; times increase by 1 ms.
size_t FrameAt(uint64_t i, bool lin, LogFrame& f) {
  // Times run 0, 1, 2 ms, and so on. The trace shows them in milliseconds, so frame i = 1 prints
  // as 1.000 and frame i = 2 as 2.000.
  f.time = (double)i * 1e-3;
  f.bus = (uint8_t)(1 + i % 2);
  // The modulo binds before the addition, so ids stay in 0x100..0x7FF, within 11 bits. For
  // example, i = 1 gives 0x10D and i = 2 gives 0x11A.
  f.id = (uint32_t)(0x100 + i * 13 % 0x700);
  f.dir = i % 6 == 1;
  if (lin && i % 5 == 4) {
    // Masking keeps LIN ids in 6 bits, 0 to 0x3F.
    f.id &= 0x3F;
    f.data.assign(8, (uint8_t)i);
    f.received = 8;
    // The returned value is the index of the frame's group. ReferenceImage uses it to index
    // dg.groups, so it must follow the group order that LoggerOf sets.
    return 2;
  }
  static const size_t kFdLengths[] = {12, 16, 20, 24, 32, 48, 64};
  f.edl = i % 3 == 2;
  f.brs = f.edl && i % 2 == 0;
  f.ide = i % 7 == 3;
  // Setting these high bits pushes extended ids past 11 bits while they still fit in 29 bits.
  if (f.ide) f.id |= 0x1A000000u;
  const size_t length = f.edl ? kFdLengths[i % 7] : i % 9;
  // CAN FD codes 9 to 15 pair with the lengths 12 to 64 at the same i % 7. Classic frames use
  // their length of 0 to 8 as the code. For example, i = 2 gives code 11 and 20 bytes.
  f.dlc = (uint8_t)(f.edl ? 9 + i % 7 : length);
  for (size_t k = 0; k < length; ++k) f.data.push_back((uint8_t)(i * 3 + k));
  return f.edl ? 1 : 0;
}

struct Layout {
  const char* name;
  Payload payload;
  bool compressed;
  bool lin;
  fixture::ValueOrder order = fixture::ValueOrder::Records;
  size_t data_groups = 1;
  bool plain_records = false;  // records in DT blocks, signal data in DZ blocks
};

fixture::StreamedLoggerLayout LoggerOf(const Layout& layout) {
  fixture::StreamedLoggerLayout logger;
  // Group order must match FrameAt's return values: classic CAN first, CAN FD second, and LIN
  // third.
  logger.groups = {{LogFrameKind::CanData, false, layout.payload},
                   {LogFrameKind::CanData, true, layout.payload}};
  if (layout.lin) logger.groups.push_back({LogFrameKind::Lin, false, Payload::Record});
  if (layout.compressed) logger.blocks = fixture::StreamedBlocks::Deflate;
  if (layout.plain_records) logger.signal_blocks = fixture::StreamedBlocks::Deflate;
  logger.value_order = layout.order;
  logger.data_groups = layout.data_groups;
  // These sizes are small so that records and signal data cross block and slice edges. With 90
  // frames per slice, 1000 frames make 11 full slices and one slice of 10.
  logger.block_bytes = 1000;
  logger.slice_frames = 90;
  return logger;
}

// The same groups and frames in one DT block, built whole.
std::vector<uint8_t> ReferenceImage(const fixture::StreamedLoggerLayout& streamed, bool lin) {
  fixture::LogDataGroup dg;
  dg.record_id_size = 1;
  for (const fixture::StreamedGroup& g : streamed.groups) {
    fixture::LogGroup group;
    group.kind = g.kind;
    group.payload = g.payload;
    dg.groups.push_back(group);
  }
  for (uint64_t i = 0; i < kFrames; ++i) {
    LogFrame f;
    const size_t g = FrameAt(i, lin, f);
    dg.groups[g].frames.push_back(f);
  }
  fixture::LoggerRecipe logger;
  logger.data_groups.push_back(dg);
  return fixture::BuildLoggerImage(logger);
}

std::string ConvertFile(const fs::path& dir, const std::string& name) {
  RunResult run = run_vandrel({name}, dir);
  EXPECT_EQ(run.code, 0) << name << "\n" << run.err;
  // The trace is named from the input's stem, so streamed.mf4 becomes streamed_CAN.trc.
  return read_file(dir / (fs::path(name).stem().string() + "_CAN.trc"));
}

size_t LineCount(const std::string& text) {
  // Only newline characters are counted, so a last line without one does not add to the count.
  return (size_t)std::count(text.begin(), text.end(), '\n');
}

TEST(StreamedLoggerFile, ConvertsLikeTheSameFramesBuiltWhole) {
  const Layout layouts[] = {
      {"records in DT blocks", Payload::Record, false, false},
      {"records in DZ blocks under an HL", Payload::Record, true, false},
      {"frame bytes in SD blocks", Payload::SignalData, false, false},
      {"frame bytes in DZ blocks under an HL", Payload::SignalData, true, false},
      {"CAN, CAN FD and LIN groups", Payload::Record, false, true},
      {"frame bytes in VLSD groups", Payload::VlsdGroup, false, true},
      {"frame bytes in VLSD groups in DZ blocks, values apart", Payload::VlsdGroup, true, false,
       fixture::ValueOrder::Apart},
      {"frame bytes in VLSD groups in DZ blocks, values shuffled", Payload::VlsdGroup, true, false,
       fixture::ValueOrder::Shuffled},
      {"records in DT blocks, signal data in DZ blocks, values apart", Payload::SignalData, false,
       false, fixture::ValueOrder::Apart, 1, true},
      {"frame bytes in SD blocks, values shuffled, three data groups", Payload::SignalData, false,
       true, fixture::ValueOrder::Shuffled, 3},
      {"records in DZ blocks, seven data groups", Payload::Record, true, false,
       fixture::ValueOrder::Records, 7},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const fs::path dir = scratch_dir("streamed_logger");
    const fixture::StreamedLoggerLayout logger = LoggerOf(layout);
    // The lambda hands FrameAt's group index back to the writer, so each frame is placed in its
    // group.
    ASSERT_TRUE(fixture::WriteStreamedLoggerFile(
        (dir / "streamed.mf4").string(), logger, kFrames,
        [&](uint64_t i, LogFrame& f) { return FrameAt(i, layout.lin, f); }));
    ASSERT_TRUE(
        fixture::WriteImage(ReferenceImage(logger, layout.lin), (dir / "whole.mf4").string()));

    const std::string streamed = ConvertFile(dir, "streamed.mf4");
    EXPECT_EQ(streamed, ConvertFile(dir, "whole.mf4"));
    // Three header lines, then every CAN frame (LIN frames are not traced).
    EXPECT_EQ(LineCount(streamed), 3 + (layout.lin ? kFrames - kFrames / 5 : kFrames));
    EXPECT_NE(streamed.find("\n      2         1.000 DT 2     010D Tx 1    03\n"
                            "      3         2.000 FB 1     011A Rx 11   06 07 08 09 0A 0B "
                            "0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19\n"),
              std::string::npos)
        << streamed.substr(0, 400);
  }
}

// The bench's current layout, from the large-file writer of the fixture library.
TEST(StreamedLoggerFile, LargeLoggerFileConvertsLikeTheSameFramesBuiltWhole) {
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "DZ" : "DT");
    const fs::path dir = scratch_dir("large_logger");
    // Group indices are dropped here. Without LIN, FrameAt sends every frame to group 0 or 1.
    auto frame_at = [](uint64_t i) {
      LogFrame f;
      FrameAt(i, false, f);
      return f;
    };
    ASSERT_TRUE(fixture::WriteLargeLoggerFile((dir / "large.mf4").string(), kFrames, frame_at,
                                              compressed, 1000));
    // Only payload, compressed and lin shape the groups. ReferenceImage reads only the groups from
    // LoggerOf, so the block settings do not change the reference.
    const Layout layout{"", Payload::Record, compressed, false};
    ASSERT_TRUE(
        fixture::WriteImage(ReferenceImage(LoggerOf(layout), false), (dir / "whole.mf4").string()));
    const std::string large = ConvertFile(dir, "large.mf4");
    EXPECT_EQ(large, ConvertFile(dir, "whole.mf4"));
    // With no LIN group, every one of the 1000 frames gives a line after the three header lines.
    EXPECT_EQ(LineCount(large), 3 + kFrames);
  }
}

}  // namespace
