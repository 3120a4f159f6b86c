// One pass over a data group's records: every record reaches the cursor of its channel group
// in stream order, whatever order the groups are read in and however little memory the read
// buffers have, and what that costs is counted in bytes loaded from the file and inflated.
#include "mdf/recordcursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdfreader.h"
#include "support/logger_file_writer.h"
#include "support/mdf4_aux_writer.h"
#include "support/mdf4_data_writer.h"
#include "support/memory_streambuf.h"

namespace {

using namespace fixture;

constexpr uint64_t kNoBudget = UINT64_MAX;
constexpr uint64_t kLargeMemory = uint64_t{16} << 20;
// Smaller than one inflated block and than a few records per group: nearly every record
// waits as a position, and the pool of runs runs dry.
constexpr uint64_t kTinyMemory = 4096;

// What a record of a CAN data group tells apart: its time and identifier.
using Key = std::pair<double, uint32_t>;

Key KeyOf(const uint8_t* record) {
  Key key;
  std::memcpy(&key.first, record, sizeof key.first);
  std::memcpy(&key.second, record + 9, sizeof key.second);
  key.second &= 0x1FFFFFFFu;
  return key;
}

// `groups` CAN data groups of `frames` frames each at random times, in one data group.
LoggerSpec Spec(size_t groups, size_t frames, Storage storage, bool by_time) {
  std::mt19937 random(5);
  LogDataGroup dg;
  dg.record_id_size = 1;
  dg.storage = storage;
  dg.records_by_time = by_time;
  uint32_t next_id = 1;
  for (size_t g = 0; g < groups; ++g) {
    LogGroup group;
    std::vector<double> times;
    for (size_t i = 0; i < frames; ++i) times.push_back((double)(random() % 1024) / 1024.0);
    std::sort(times.begin(), times.end());
    for (double time : times) {
      LogFrame f;
      f.time = time;
      f.id = next_id++;
      f.dlc = 8;
      f.data.assign(8, (uint8_t)f.id);
      group.frames.push_back(f);
    }
    dg.groups.push_back(group);
  }
  LoggerSpec spec;
  spec.data_groups = {dg};
  return spec;
}

// Records of each group in the order they are stored.
std::vector<std::vector<Key>> Expected(const LoggerSpec& spec) {
  std::vector<std::vector<Key>> keys;
  for (const LogGroup& group : spec.data_groups.front().groups) {
    keys.emplace_back();
    for (const LogFrame& f : group.frames) keys.back().push_back({f.time, f.id});
  }
  return keys;
}

uint64_t DataBytes(const LoggerSpec& spec) {
  const size_t groups = spec.data_groups.front().groups.size();
  const size_t frames = spec.data_groups.front().groups.front().frames.size();
  return groups * frames * (1 + 24);  // record id and the 24 bytes of a classic frame
}

// An opened logger image and the cursors of its first data group's channel groups.
class Log {
 public:
  Log(const std::vector<uint8_t>& image, uint64_t memory, uint64_t inflate_budget)
      : file_(std::make_shared<fixture::MemoryStreambuf>(image)), reader_(file_) {
    EXPECT_TRUE(reader_.ReadEverythingButData());
    data_groups_ = reader_.Header()->DataGroups();
    const std::vector<mdf::IChannelGroup*> groups = data_groups_.front()->ChannelGroups();
    buffers_ = std::make_unique<mdf::ReadBuffers>(memory, 1, groups.size(), inflate_budget);
    auto source = mdf::RecordSource::Open(*file_, *data_groups_.front(), *buffers_);
    for (const mdf::IChannelGroup* group : groups) {
      cursors_.push_back(std::make_unique<mdf::RecordCursor>(source, *group));
    }
  }

  mdf::RecordCursor& Cursor(size_t group) { return *cursors_[group]; }
  size_t Groups() const { return cursors_.size(); }
  mdf::ReadBuffers& Buffers() { return *buffers_; }
  std::streambuf& File() { return *file_; }
  const std::vector<mdf::IDataGroup*>& DataGroups() const { return data_groups_; }

 private:
  std::shared_ptr<fixture::MemoryStreambuf> file_;
  mdf::MdfReader reader_;
  std::vector<mdf::IDataGroup*> data_groups_;
  std::unique_ptr<mdf::ReadBuffers> buffers_;
  std::vector<std::unique_ptr<mdf::RecordCursor>> cursors_;
};

enum class Order { ByTime, RoundRobin, LastGroupFirst };

// Reads every group to its end in the given order; the records each group gave.
std::vector<std::vector<Key>> ReadAll(Log& log, Order order,
                                      const std::vector<std::vector<Key>>& expected) {
  const size_t groups = log.Groups();
  std::vector<std::vector<Key>> got(groups);
  std::vector<bool> ended(groups, false);
  auto step = [&](size_t g) {
    if (ended[g]) return;
    if (log.Cursor(g).Next()) {
      got[g].push_back(KeyOf(log.Cursor(g).Data()));
    } else {
      ended[g] = true;
    }
  };
  auto all_ended = [&] { return std::count(ended.begin(), ended.end(), true) == (long)groups; };
  switch (order) {
    case Order::ByTime:
      while (!all_ended()) {
        // The group whose next record comes first, as the frame merge asks for them.
        size_t best = groups;
        for (size_t g = 0; g < groups; ++g) {
          if (ended[g]) continue;
          const size_t next = got[g].size();
          const double time = next < expected[g].size() ? expected[g][next].first : 2.0;
          if (best == groups || time < expected[best][got[best].size()].first) best = g;
        }
        step(best);
      }
      break;
    case Order::RoundRobin:
      while (!all_ended()) {
        for (size_t g = 0; g < groups; ++g) step(g);
      }
      break;
    case Order::LastGroupFirst:
      for (size_t g = groups; g-- > 0;) {
        while (!ended[g]) step(g);
      }
      break;
  }
  return got;
}

TEST(RecordCursor, EveryRecordReachesItsGroupInAnyReadingOrder) {
  struct Shape {
    const char* name;
    Storage storage;
    bool by_time;
  };
  const Shape shapes[] = {
      {"interleaved in DT", Storage::Dt, true},
      {"one after another in DT blocks", Storage::DtList, false},
      {"interleaved under an HL", Storage::HlOverDl, true},
      {"each group in a DZ block of its own", Storage::DzPerGroup, false},
  };
  for (const Shape& shape : shapes) {
    const LoggerSpec spec = Spec(8, 100, shape.storage, shape.by_time);
    const std::vector<uint8_t> image = fixture::BuildLoggerImage(spec);
    const std::vector<std::vector<Key>> expected = Expected(spec);
    for (Order order : {Order::ByTime, Order::RoundRobin, Order::LastGroupFirst}) {
      for (uint64_t memory : {kTinyMemory, kLargeMemory}) {
        Log log(image, memory, kNoBudget);
        const std::string name = std::string(shape.name) + ", order " + std::to_string((int)order) +
                                 ", memory " + std::to_string(memory);
        EXPECT_EQ(ReadAll(log, order, expected), expected) << name;
        for (size_t g = 0; g < log.Groups(); ++g) {
          EXPECT_TRUE(log.Cursor(g).Complete()) << name;
          EXPECT_EQ(log.Cursor(g).Error(), "") << name;
        }
      }
    }
  }
}

// Each data byte is read once by the pass, and at most once more by a group that reads its
// records later; each compressed block is inflated once when the cache can keep the blocks.
TEST(RecordCursor, ReadingCostsTheDataAboutOnce) {
  const uint64_t window = mdf::ReadBuffers(kLargeMemory, 1, 60, kNoBudget).Window();
  {
    const LoggerSpec spec = Spec(60, 50, Storage::Dt, true);
    Log log(fixture::BuildLoggerImage(spec), kLargeMemory, kNoBudget);
    ReadAll(log, Order::ByTime, Expected(spec));
    EXPECT_LE(log.Buffers().Loaded(), DataBytes(spec)) << "interleaved";
  }
  {
    const LoggerSpec spec = Spec(60, 50, Storage::Dt, false);
    Log log(fixture::BuildLoggerImage(spec), kLargeMemory, kNoBudget);
    ReadAll(log, Order::ByTime, Expected(spec));
    EXPECT_LE(log.Buffers().Loaded(), 2 * DataBytes(spec) + 60 * window) << "one after another";
  }
  {
    // Each group parked in its own compressed block while the others are read.
    const LoggerSpec spec = Spec(60, 50, Storage::DzPerGroup, false);
    Log log(fixture::BuildLoggerImage(spec), kLargeMemory, kNoBudget);
    ReadAll(log, Order::ByTime, Expected(spec));
    EXPECT_EQ(log.Buffers().Inflated(), DataBytes(spec)) << "a compressed block per group";
  }
}

// Inflating stops at the file's budget; a budget that lets every block inflate once stops
// nothing.
TEST(RecordCursor, InflatingStopsAtTheBudget) {
  const LoggerSpec spec = Spec(4, 200, Storage::HlOverDl, true);
  const std::vector<uint8_t> image = fixture::BuildLoggerImage(spec);
  const uint64_t data = DataBytes(spec);
  {
    Log log(image, kLargeMemory, data);
    EXPECT_EQ(ReadAll(log, Order::RoundRobin, Expected(spec)), Expected(spec));
    EXPECT_FALSE(log.Buffers().InflateBudgetExhausted());
  }
  {
    Log log(image, kLargeMemory, data / 2);
    ReadAll(log, Order::RoundRobin, Expected(spec));
    EXPECT_TRUE(log.Buffers().InflateBudgetExhausted());
    EXPECT_LE(log.Buffers().Inflated(), data / 2);
    EXPECT_FALSE(log.Cursor(0).Complete());
    EXPECT_NE(log.Cursor(0).Error().find("budget"), std::string::npos) << log.Cursor(0).Error();
  }
}

// A compressed block of zeros inflating about 1000:1 under forty groups: the pass inflates it
// once and stops at its first record, whose id names no group.
TEST(RecordCursor, CompressedBombIsInflatedOnce) {
  const LoggerSpec spec = Spec(40, 5, Storage::Dt, true);
  std::vector<uint8_t> image = fixture::BuildLoggerImage(spec);
  const std::vector<uint8_t> zeros(uint64_t{4} << 20, 0);
  const std::vector<uint8_t> body = fixture::DzBody(fixture::DzOf(zeros));
  ASSERT_LT(body.size(), zeros.size() / 500);
  const int64_t dz = fixture::AppendAuxBlock(image, {"##DZ", {}, body});
  fixture::SetAuxLink(image, (int64_t)fixture::BlocksOf(image, "##DG").at(0), 2, dz);

  Log log(image, kLargeMemory, kNoBudget);
  ReadAll(log, Order::RoundRobin, Expected(spec));
  EXPECT_EQ(log.Buffers().Inflated(), zeros.size());
  for (size_t g = 0; g < log.Groups(); ++g) {
    EXPECT_EQ(log.Cursor(g).Count(), 0u);
    EXPECT_EQ(log.Cursor(g).Error(), "No channel group found.");
  }
}

// Data groups that name the same data block are refused before anything is read: a
// compressed block shared by ten data groups would otherwise inflate ten times.
TEST(RecordCursor, DataBlocksOfAnotherDataGroupAreRefused) {
  LoggerSpec spec = Spec(2, 20, Storage::Dz, true);
  spec.data_groups.resize(10, spec.data_groups.front());
  std::vector<uint8_t> image = fixture::BuildLoggerImage(spec);
  const std::vector<size_t> dgs = fixture::BlocksOf(image, "##DG");
  ASSERT_EQ(dgs.size(), 10u);
  for (size_t dg : dgs) {
    fixture::SetAuxLink(image, (int64_t)dg, 2, fixture::LinkOf(image, (int64_t)dgs[0], 2));
  }

  Log log(image, kLargeMemory, kNoBudget);
  for (size_t i = 1; i < log.DataGroups().size(); ++i) {
    EXPECT_THROW(mdf::RecordSource::Open(log.File(), *log.DataGroups()[i], log.Buffers()),
                 std::runtime_error);
  }
  EXPECT_EQ(log.Buffers().Inflated(), 0u);
}

}  // namespace
