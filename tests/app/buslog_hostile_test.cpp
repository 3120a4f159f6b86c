// Files shaped to make the frame reader expensive: many groups, data blocks
// that several data groups name. Each is read within a bound counted in
// memory, or refused with one line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/buslog.h"
#include "buslog_read.h"
#include "support/hostile_logger_writer.h"
#include "support/logger_file_writer.h"
#include "support/mdf4_aux_writer.h"
#include "support/mdf4_data_writer.h"
#include "support/mdf_log_capture.h"
#include "support/msglog_capture.h"
#include "support/peak_memory.h"

namespace {

using namespace fixture;

// `groups` CAN data groups of `frames` frames each in one data group, all
// frames at distinct times.
LogDataGroup Groups(size_t groups, size_t frames, Storage storage) {
  LogDataGroup dg;
  dg.record_id_size = 2;
  dg.storage = storage;
  uint32_t id = 1;
  for (size_t g = 0; g < groups; ++g) {
    LogGroup group;
    for (size_t i = 0; i < frames; ++i) {
      LogFrame f;
      f.time = (double)(i * groups + g) / 1024.0;
      f.id = id++;
      f.dlc = 8;
      f.data.assign(8, (uint8_t)f.id);
      group.frames.push_back(f);
    }
    dg.groups.push_back(group);
  }
  return dg;
}

// Thousands of groups each hold a small fixed state: reading them costs far
// less memory than a read window of 64 KiB per group would (500 MiB here).
TEST(BusLogHostile, ThousandsOfGroupsHoldASmallStateEach) {
  LoggerSpec spec;
  spec.data_groups = {Groups(8000, 2, Storage::Dt)};
  buslog_read::OpenLog log(fixture::BuildLoggerImage(spec));
  ASSERT_NE(log.file(), nullptr);
  const uint64_t peak_before = fixture::PeakResidentBytes();
  BusFrameList* list = BusLogFileReadFrames(log.file());
  ASSERT_NE(list, nullptr);
  size_t frames = 0;
  while (BusFrameListNext(list) != nullptr) ++frames;
  EXPECT_TRUE(BusFrameListComplete(list));
  BusFrameListFree(list);
  EXPECT_EQ(frames, 16000u);
  EXPECT_LT(fixture::PeakResidentBytes() - peak_before, 128u << 20);
}

// 65,536 groups of one record each, past what two-byte record ids tell apart, are read whole:
// the memory their metadata takes grows with the file, and that bounds it rather than a count
// of groups. 200,000 groups over one channel chain would hold far more than their file: they
// are refused with one line once the file's budget is spent.
TEST(BusLogHostile, ManyGroupsAreBoundedByTheirFilesSizeNotByTheirCount) {
  struct Case {
    const char* what;
    size_t groups;
    bool one_chain;
  };
  const Case cases[] = {
      {"65,536 groups, each with its channels", 65536, false},
      {"200,000 groups over one channel chain", 200000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> image = fixture::ManyGroupsImage(c.groups, 4, c.one_chain);
    fixture::MdfLogCapture log(mdf::MdfLogSeverity::Error);
    const uint64_t peak_before = fixture::PeakResidentBytes();
    size_t frames = 0;
    const buslog_read::FrameRead read =
        buslog_read::ReadFrames(image, [&frames](const BusFrame&) { ++frames; });
    EXPECT_LT(fixture::PeakResidentBytes() - peak_before, 8 * image.size() + (64u << 20));
    const std::vector<std::string> errors = log.Texts();
    if (c.one_chain) {
      EXPECT_FALSE(read.opened);
      ASSERT_FALSE(errors.empty());
      EXPECT_NE(errors[0].find("far more memory than the file's size"), std::string::npos)
          << errors[0];
    } else {
      EXPECT_TRUE(read.complete);
      EXPECT_EQ(frames, c.groups);
      EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
    }
  }
}

// A data block that data groups share is refused with one line before any of
// it is read: a compressed one would otherwise inflate once per data group.
TEST(BusLogHostile, DataBlocksSharedByDataGroupsAreRefused) {
  LoggerSpec spec;
  spec.data_groups.assign(10, Groups(2, 20, Storage::Dz));
  std::vector<uint8_t> image = fixture::BuildLoggerImage(spec);
  const std::vector<size_t> dgs = fixture::BlocksOf(image, "##DG");
  ASSERT_EQ(dgs.size(), 10u);
  for (size_t dg : dgs) {
    fixture::SetAuxLink(image, (int64_t)dg, 2, fixture::LinkOf(image, (int64_t)dgs[0], 2));
  }

  fixture::MsglogCapture capture(5);
  const buslog_read::FrameRead read = buslog_read::ReadFrames(image, [](const BusFrame&) {});
  EXPECT_TRUE(read.opened);
  EXPECT_FALSE(read.listed);
  ASSERT_EQ(capture.lines.size(), 1u);
  EXPECT_NE(capture.lines[0].find("belongs to another data group as well"), std::string::npos)
      << capture.lines[0];
}

// A compressed block of zeros that declares 96 MiB, several times what the
// reader's memory may hold: it is read in pieces as far as its records go
// (the first names no group), never inflated whole, and the file ends with
// one line.
TEST(BusLogHostile, CompressedBlockLargerThanMemoryIsReadInPieces) {
  LoggerSpec spec;
  spec.data_groups = {Groups(4, 20, Storage::Dt)};
  std::vector<uint8_t> image = fixture::BuildLoggerImage(spec);
  const std::vector<uint8_t> zeros(uint64_t{96} << 20, 0);
  const int64_t dz =
      fixture::AppendAuxBlock(image, {"##DZ", {}, fixture::DzBody(fixture::DzOf(zeros))});
  fixture::SetAuxLink(image, (int64_t)fixture::BlocksOf(image, "##DG").at(0), 2, dz);

  fixture::MsglogCapture capture(5);
  const uint64_t peak_before = fixture::PeakResidentBytes();
  const buslog_read::FrameRead read = buslog_read::ReadFrames(image, [](const BusFrame&) {});
  EXPECT_LT(fixture::PeakResidentBytes() - peak_before, 48u << 20);
  EXPECT_TRUE(read.listed);
  EXPECT_FALSE(read.complete);
  ASSERT_FALSE(capture.lines.empty());
  EXPECT_NE(capture.lines[0].find("No channel group found."), std::string::npos)
      << capture.lines[0];
}

}  // namespace
