// Files shaped to make the frame reader expensive: many groups, data blocks
// that several data groups name. Each is read within a bound counted in
// memory, or refused with one line.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/buslog.h"
#include "buslog_read.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdfreader.h"
#include "mdf/recordcursor.h"
#include "mdf/vlsdreader.h"
#include "support/hostile_logger_writer.h"
#include "support/logger_file_writer.h"
#include "support/mdf4_aux_writer.h"
#include "support/mdf4_data_writer.h"
#include "support/mdf_log_capture.h"
#include "support/memory_streambuf.h"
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
  LoggerRecipe recipe;
  recipe.data_groups = {Groups(8000, 2, Storage::Dt)};
  buslog_read::OpenLog log(fixture::BuildLoggerImage(recipe));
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
  LoggerRecipe recipe;
  recipe.data_groups.assign(10, Groups(2, 20, Storage::Dz));
  std::vector<uint8_t> image = fixture::BuildLoggerImage(recipe);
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
  LoggerRecipe recipe;
  recipe.data_groups = {Groups(4, 20, Storage::Dt)};
  std::vector<uint8_t> image = fixture::BuildLoggerImage(recipe);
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

// The first VLSD channel among the channels, in their compositions too.
mdf::IChannel* VlsdChannel(const std::vector<mdf::IChannel*>& channels) {
  for (mdf::IChannel* channel : channels) {
    if (channel == nullptr) continue;
    if (channel->Type() == mdf::ChannelType::VariableLength) return channel;
    if (mdf::IChannel* inner = VlsdChannel(channel->ChannelCompositions())) return inner;
  }
  return nullptr;
}

// What reading a file's CAN groups and their values cost.
struct ValuesRead {
  uint64_t frames = 0;
  uint64_t wrong_values = 0;  // values other than the bytes their frame's identifier gives
  std::string error;          // the first failure
  uint64_t budget = 0;
  uint64_t inflated = 0;
  uint64_t written = 0;  // to the temporary file
  bool exhausted = false;
};

// Reads the first data group's CAN groups as the converter does, with its sizing: one set of
// read buffers of 48 MiB with a budget of 2048 bytes per byte of the file and 256 MiB, a cursor
// and a VLSD reader per group, the groups' records merged by time, each record's value read as
// its record is.
ValuesRead ReadValues(const std::vector<uint8_t>& image) {
  ValuesRead read;
  auto file = std::make_shared<fixture::MemoryStreambuf>(image);
  mdf::MdfReader reader(file);
  EXPECT_TRUE(reader.ReadEverythingButData());
  const std::vector<mdf::IDataGroup*> data_groups = reader.Header()->DataGroups();
  std::vector<mdf::IChannelGroup*> groups;
  for (mdf::IChannelGroup* group : data_groups.front()->ChannelGroups()) {
    if ((group->Flags() & mdf::ChannelGroupFlag::VlsdChannel) == 0) groups.push_back(group);
  }
  read.budget = 2048 * image.size() + (uint64_t{256} << 20);
  mdf::ReadBuffers buffers(uint64_t{48} << 20, data_groups.size(), 2 * groups.size(), read.budget);
  const std::shared_ptr<mdf::RecordSource> source =
      mdf::RecordSource::Open(*file, *data_groups.front(), buffers);
  struct Group {
    std::unique_ptr<mdf::RecordCursor> records;
    std::unique_ptr<mdf::VlsdReader> values;
    uint32_t offset_at = 0;
    double time = 0;
    bool has = false;
  };
  std::vector<Group> readers(groups.size());
  for (size_t g = 0; g < groups.size(); ++g) {
    readers[g].records = std::make_unique<mdf::RecordCursor>(source, *groups[g]);
    const mdf::IChannel* channel = VlsdChannel(groups[g]->Channels());
    readers[g].values = std::make_unique<mdf::VlsdReader>(source, *channel);
    readers[g].offset_at = channel->ByteOffset();
  }
  const auto advance = [&read](Group& group) {
    group.has = group.records->Next();
    if (!group.has) {
      if (read.error.empty()) read.error = group.records->Error();
      return;
    }
    const uint8_t* record = group.records->Data();
    uint64_t offset = 0;
    std::memcpy(&group.time, record, sizeof group.time);
    std::memcpy(&offset, record + group.offset_at, sizeof offset);
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    if (!group.values->Read(offset, data, size)) {
      if (read.error.empty()) read.error = group.values->Error();
      group.has = false;
      return;
    }
    ++read.frames;
    uint32_t id = 0;
    std::memcpy(&id, record + 9, sizeof id);
    for (uint64_t k = 0; k < size; ++k) read.wrong_values += data[k] != (uint8_t)(id + k);
  };
  for (Group& group : readers) advance(group);
  for (;;) {
    Group* next = nullptr;
    for (Group& group : readers) {
      if (group.has && (next == nullptr || group.time < next->time)) next = &group;
    }
    if (next == nullptr) break;
    advance(*next);
  }
  read.inflated = buffers.Inflated();
  read.written = buffers.Spilled();
  read.exhausted = buffers.InflateBudgetExhausted();
  return read;
}

// Many CAN groups whose values all lie in one VLSD group. Valid files of that shape, their values
// apart or shuffled over one DZ block larger than the cache or DZ blocks under a DL or an HL, are
// read whole at about two inflations, the values located once for all groups. Small hostile files
// whose groups all point at the last and the first of millions of empty values cost the same
// index once: read whole within the file's budget, or, with more values, stopped at it with the
// budget's line, the converter's too.
struct SharedValuesCase {
  const char* what;
  std::vector<uint8_t> image;
  bool valid;
  uint64_t frames;  // read whole: every frame, else none
};

void CheckSharedValues(const SharedValuesCase& c) {
  SCOPED_TRACE(c.what);
  const ValuesRead read = ReadValues(c.image);
  EXPECT_LE(read.inflated + read.written, read.budget);
  EXPECT_EQ(read.wrong_values, 0u);
  if (c.valid) {
    EXPECT_LE(read.inflated, 2 * fixture::DeclaredInflated(c.image));
    EXPECT_LE(read.written, 2 * fixture::DeclaredInflated(c.image));
  }
  if (c.frames != 0) {
    EXPECT_EQ(read.frames, c.frames);
    EXPECT_EQ(read.error, "");
    return;
  }
  EXPECT_TRUE(read.exhausted);
  EXPECT_NE(read.error.find("exceeds the budget"), std::string::npos) << read.error;
  fixture::MsglogCapture capture(5);
  const buslog_read::FrameRead converted = buslog_read::ReadFrames(c.image, [](const BusFrame&) {});
  EXPECT_FALSE(converted.complete);
  ASSERT_FALSE(capture.lines.empty());
  EXPECT_NE(capture.lines.back().find("Reading the data of image.mf4 stopped, as inflating its "
                                      "compressed data exceeds the budget"),
            std::string::npos)
      << capture.lines.back();
}

TEST(BusLogHostile, GroupsSharingOneVlsdGroupAreReadWholeAtAboutTwoInflations) {
  for (const SharedValuesCase& c : {
           SharedValuesCase{"values apart in one DZ block",
                            fixture::SharedValuesImage(200, 4000, false, Storage::Dz), true,
                            800000},
           SharedValuesCase{"values shuffled in DZ blocks under a DL",
                            fixture::SharedValuesImage(200, 1000, true, Storage::DzBlocks), true,
                            200000},
           SharedValuesCase{"values shuffled in DZ blocks under an HL",
                            fixture::SharedValuesImage(200, 1000, true, Storage::HlOverDl), true,
                            200000},
       }) {
    CheckSharedValues(c);
  }
}

TEST(BusLogHostile, GroupsSharingOneVlsdGroupCostOneIndexWithinTheBudget) {
  for (const SharedValuesCase& c : {
           SharedValuesCase{"values after the records",
                            fixture::SharedValuesBombImage(40, 5000000, false), false, 80},
           SharedValuesCase{"values before the records",
                            fixture::SharedValuesBombImage(40, 5000000, true), false, 80},
           SharedValuesCase{"more values", fixture::SharedValuesBombImage(40, 24000000, true),
                            false, 0},
       }) {
    CheckSharedValues(c);
  }
}

// Without a temporary folder the index of the values waits in memory, within a cap from the
// file's size: the file of fewer values is still read whole, and the others stop at the budget.
TEST(BusLogHostile, GroupsSharingOneVlsdGroupCostOneIndexWithinTheBudgetWithoutATemporaryFolder) {
  const char* folder = getenv("TMPDIR");
  const std::string saved = folder != nullptr ? folder : "";
  setenv("TMPDIR", "/nonexistent-vandrel-folder", 1);
  for (const SharedValuesCase& c : {
           SharedValuesCase{"values after the records",
                            fixture::SharedValuesBombImage(40, 5000000, false), false, 80},
           SharedValuesCase{"more values", fixture::SharedValuesBombImage(40, 24000000, true),
                            false, 0},
       }) {
    CheckSharedValues(c);
  }
  if (folder != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

}  // namespace
