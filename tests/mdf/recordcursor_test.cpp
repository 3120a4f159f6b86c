// One pass over a data group's records: every record reaches the cursor of its channel group
// in stream order, whatever order the groups are read in and however little memory the read
// buffers have, and what that costs is counted in bytes loaded from the file and inflated.
#include "mdf/recordcursor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdfreader.h"
#include "mdf/vlsdreader.h"
#include "memoryspill.h"
#include "spillfile.h"
#include "support/failing_spill_io.h"
#include "support/logger_file_writer.h"
#include "support/mdf4_aux_writer.h"
#include "support/mdf4_data_writer.h"
#include "support/mdf4_writer.h"
#include "support/memory_streambuf.h"
#include "support/test_inputs.h"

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
LoggerRecipe Recipe(size_t groups, size_t frames, Storage storage, bool by_time,
                    Payload payload = Payload::Record) {
  std::mt19937 random(5);
  LogDataGroup dg;
  dg.record_id_size = 1;
  dg.storage = storage;
  dg.records_by_time = by_time;
  uint32_t next_id = 1;
  for (size_t g = 0; g < groups; ++g) {
    LogGroup group;
    group.payload = payload;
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
  LoggerRecipe recipe;
  recipe.data_groups = {dg};
  return recipe;
}

// Records of each group in the order they are stored.
std::vector<std::vector<Key>> Expected(const LoggerRecipe& recipe) {
  std::vector<std::vector<Key>> keys;
  for (const LogGroup& group : recipe.data_groups.front().groups) {
    keys.emplace_back();
    for (const LogFrame& f : group.frames) keys.back().push_back({f.time, f.id});
  }
  return keys;
}

uint64_t DataBytes(const LoggerRecipe& recipe) {
  const size_t groups = recipe.data_groups.front().groups.size();
  const size_t frames = recipe.data_groups.front().groups.front().frames.size();
  return groups * frames * (1 + 24);  // record id and the 24 bytes of a classic frame
}

// An opened logger image and the cursors of its first data group's channel groups (none
// unless `cursors`).
class Log {
 public:
  // `readers` other readers share the buffers besides the pass, one per group unless given.
  Log(const std::vector<uint8_t>& image, uint64_t memory, uint64_t inflate_budget,
      bool cursors = true, uint64_t readers = 0)
      : file_(std::make_shared<fixture::MemoryStreambuf>(image)), reader_(file_) {
    EXPECT_TRUE(reader_.ReadEverythingButData());
    data_groups_ = reader_.Header()->DataGroups();
    groups_ = data_groups_.front()->ChannelGroups();
    buffers_ = std::make_unique<mdf::ReadBuffers>(memory, 1, readers > 0 ? readers : groups_.size(),
                                                  inflate_budget);
    source_ = mdf::RecordSource::Open(*file_, *data_groups_.front(), *buffers_);
    for (size_t g = 0; cursors && g < groups_.size(); ++g) AddCursor(g);
  }

  mdf::RecordCursor& AddCursor(size_t group) {
    cursors_.resize(std::max(cursors_.size(), group + 1));
    cursors_[group] = std::make_unique<mdf::RecordCursor>(source_, *groups_[group]);
    return *cursors_[group];
  }
  void DropCursor(size_t group) { cursors_[group].reset(); }
  mdf::RecordCursor& Cursor(size_t group) { return *cursors_[group]; }
  size_t Groups() const { return cursors_.size(); }
  const mdf::IChannelGroup& Group(size_t group) const { return *groups_[group]; }
  const std::shared_ptr<mdf::RecordSource>& Source() const { return source_; }
  mdf::ReadBuffers& Buffers() { return *buffers_; }
  std::streambuf& File() { return *file_; }
  const std::vector<mdf::IDataGroup*>& DataGroups() const { return data_groups_; }

 private:
  std::shared_ptr<fixture::MemoryStreambuf> file_;
  mdf::MdfReader reader_;
  std::vector<mdf::IDataGroup*> data_groups_;
  std::vector<mdf::IChannelGroup*> groups_;
  std::unique_ptr<mdf::ReadBuffers> buffers_;
  std::shared_ptr<mdf::RecordSource> source_;
  std::vector<std::unique_ptr<mdf::RecordCursor>> cursors_;
};

enum class Order { ByTime, RoundRobin, LastGroupFirst, FirstGroupFirst };

// Reads every group to its end in the given order, ByTime by the time `time_of` gives each
// group's next record; the value `value_of` gives of each record of each group.
template <typename Value>
std::vector<std::vector<Value>> ReadInOrder(
    Log& log, Order order, Value (*value_of)(const uint8_t*),
    const std::function<double(size_t group, size_t next)>& time_of = {}) {
  const size_t groups = log.Groups();
  std::vector<std::vector<Value>> got(groups);
  std::vector<bool> ended(groups, false);
  auto step = [&](size_t g) {
    if (ended[g]) return;
    if (log.Cursor(g).Next()) {
      got[g].push_back(value_of(log.Cursor(g).Data()));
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
          if (best == groups || time_of(g, got[g].size()) < time_of(best, got[best].size())) {
            best = g;
          }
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
    case Order::FirstGroupFirst:
      for (size_t g = 0; g < groups; ++g) {
        while (!ended[g]) step(g);
      }
      break;
  }
  return got;
}

// Reads every group to its end in the given order; the records each group gave.
std::vector<std::vector<Key>> ReadAll(Log& log, Order order,
                                      const std::vector<std::vector<Key>>& expected) {
  return ReadInOrder<Key>(log, order, KeyOf, [&](size_t g, size_t next) {
    return next < expected[g].size() ? expected[g][next].first : 2.0;
  });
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
      {"one after another in DZ blocks", Storage::DzBlocks, false},
      {"one after another in transposed DZ blocks", Storage::DzTransposedBlocks, false},
  };
  for (const Shape& shape : shapes) {
    const LoggerRecipe recipe = Recipe(8, 100, shape.storage, shape.by_time);
    const std::vector<uint8_t> image = fixture::BuildLoggerImage(recipe);
    const std::vector<std::vector<Key>> expected = Expected(recipe);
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
    const LoggerRecipe recipe = Recipe(60, 50, Storage::Dt, true);
    Log log(fixture::BuildLoggerImage(recipe), kLargeMemory, kNoBudget);
    ReadAll(log, Order::ByTime, Expected(recipe));
    EXPECT_LE(log.Buffers().Loaded(), DataBytes(recipe)) << "interleaved";
  }
  {
    const LoggerRecipe recipe = Recipe(60, 50, Storage::Dt, false);
    Log log(fixture::BuildLoggerImage(recipe), kLargeMemory, kNoBudget);
    ReadAll(log, Order::ByTime, Expected(recipe));
    EXPECT_LE(log.Buffers().Loaded(), 2 * DataBytes(recipe) + 60 * window) << "one after another";
  }
  {
    // Each group parked in its own compressed block while the others are read.
    const LoggerRecipe recipe = Recipe(60, 50, Storage::DzPerGroup, false);
    Log log(fixture::BuildLoggerImage(recipe), kLargeMemory, kNoBudget);
    ReadAll(log, Order::ByTime, Expected(recipe));
    EXPECT_EQ(log.Buffers().Inflated(), DataBytes(recipe)) << "a compressed block per group";
  }
}

// Inflating stops at the file's budget; a budget that lets every block inflate once stops
// nothing.
TEST(RecordCursor, InflatingStopsAtTheBudget) {
  const LoggerRecipe recipe = Recipe(4, 200, Storage::HlOverDl, true);
  const std::vector<uint8_t> image = fixture::BuildLoggerImage(recipe);
  const uint64_t data = DataBytes(recipe);
  {
    Log log(image, kLargeMemory, data);
    EXPECT_EQ(ReadAll(log, Order::RoundRobin, Expected(recipe)), Expected(recipe));
    EXPECT_FALSE(log.Buffers().InflateBudgetExhausted());
  }
  {
    Log log(image, kLargeMemory, data / 2);
    ReadAll(log, Order::RoundRobin, Expected(recipe));
    EXPECT_TRUE(log.Buffers().InflateBudgetExhausted());
    EXPECT_LE(log.Buffers().Inflated(), data / 2);
    EXPECT_FALSE(log.Cursor(0).Complete());
    EXPECT_NE(log.Cursor(0).Error().find("budget"), std::string::npos) << log.Cursor(0).Error();
  }
}

// A compressed block of zeros inflating about 1000:1 under forty groups: the pass inflates it
// once and stops at its first record, whose id names no group.
TEST(RecordCursor, CompressedBombIsInflatedOnce) {
  const LoggerRecipe recipe = Recipe(40, 5, Storage::Dt, true);
  std::vector<uint8_t> image = fixture::BuildLoggerImage(recipe);
  const std::vector<uint8_t> zeros(uint64_t{4} << 20, 0);
  const std::vector<uint8_t> body = fixture::DzBody(fixture::DzOf(zeros));
  ASSERT_LT(body.size(), zeros.size() / 500);
  const int64_t dz = fixture::AppendAuxBlock(image, {"##DZ", {}, body});
  fixture::SetAuxLink(image, (int64_t)fixture::BlocksOf(image, "##DG").at(0), 2, dz);

  Log log(image, kLargeMemory, kNoBudget);
  ReadAll(log, Order::RoundRobin, Expected(recipe));
  EXPECT_EQ(log.Buffers().Inflated(), zeros.size());
  for (size_t g = 0; g < log.Groups(); ++g) {
    EXPECT_EQ(log.Cursor(g).Count(), 0u);
    EXPECT_EQ(log.Cursor(g).Error(), "No channel group found.");
  }
}

// How the data of BadTailImage ends.
enum class Tail {
  // A record of the last group, a VLSD group, declaring more bytes than remain.
  LongValue,
  // The file, ending in the DT block, is cut 7 bytes into a record of the first group, as when
  // a logger loses power; the cycle counts of every group count records after the cut.
  CutFile,
};

// A data group of groups of `sizes` bytes per record (0: a VLSD group, its values of various
// lengths), `records` of each, shuffled, in one DT block or in DZ blocks of `block_bytes` under a
// DL (transposed over `columns` when not 0), ending in a bad record. Each record starts with its
// group and its number.
std::vector<uint8_t> BadTailImage(const std::vector<uint32_t>& sizes, uint8_t records,
                                  size_t block_bytes, uint32_t columns, Tail tail) {
  std::vector<uint8_t> order;
  for (uint8_t g = 0; g < sizes.size(); ++g) order.insert(order.end(), records, g);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  std::vector<uint8_t> next(sizes.size(), 0);
  std::vector<uint8_t> data;
  for (uint8_t g : order) {
    const uint8_t r = next[g]++;
    data.push_back(uint8_t(g + 1));
    uint32_t length = sizes[g];
    if (length == 0) {
      length = 2 + (r * 7u + g * 3u) % 41;
      for (int i = 0; i < 4; ++i) data.push_back(uint8_t(length >> (8 * i)));
    }
    data.push_back(g);
    data.push_back(r);
    data.insert(data.end(), length - 2, r);
  }
  const size_t bad = tail == Tail::LongValue ? sizes.size() - 1 : 0;
  size_t cut = 0;  // bytes of the data the file does not hold
  if (tail == Tail::LongValue) {
    data.insert(data.end(), {uint8_t(sizes.size()), 0xE8, 0x03, 0, 0, 1, 2, 3});
  } else {
    data.insert(data.end(), {uint8_t(bad + 1), uint8_t(bad), records});
    data.insert(data.end(), sizes[bad] - 2, 0);
    cut = 1 + sizes[bad] - 7;
  }

  fixture::Mdf4Writer w("VL");
  const int64_t hd = w.AddHd({0, 0, 0, 0, 0, 0});
  int64_t first = 0;
  for (size_t g = sizes.size(); g-- > 0;) {
    fixture::CgFields fields;
    fields.record_id = g + 1;
    fields.cycle_count = records + (tail == Tail::CutFile ? 4 : g == bad ? 1 : 0);
    fields.flags = sizes[g] == 0 ? mdf::ChannelGroupFlag::VlsdChannel : 0;
    fields.data_bytes = sizes[g];
    first = w.AddCg(first, 0, 0, 0, 0, fields);
  }
  const int64_t dg = w.AddDg(0, first, 0, 0, 1);
  w.SetLink(hd, 0, dg);
  int64_t blocks = 0;
  if (block_bytes == 0) {
    blocks = w.AddDt(data);
  } else {
    std::vector<int64_t> links{0};
    fixture::ListFields list;
    for (size_t at = 0; at < data.size(); at += block_bytes) {
      const std::vector<uint8_t> part(data.begin() + at,
                                      data.begin() + std::min(data.size(), at + block_bytes));
      const fixture::DzFields dz = fixture::DzOf(part, "DT", columns > 0 ? 1 : 0, columns);
      links.push_back(w.AddBlock("##DZ", {}, fixture::DzBody(dz)));
      list.offsets.push_back(at);
    }
    blocks = w.AddBlock("##DL", links, fixture::DlBody(list, links.size() - 1));
  }
  w.SetLink(dg, 2, blocks);
  std::vector<uint8_t> image = w.Image();
  image.resize(image.size() - cut);
  return image;
}

// The pass ends at a bad record, while the last group drives it, the first group does or the
// groups take turns, and the others hold records in their buffers, in collected chunks of the
// temporary file or as positions: each group still gets every record before it, and only the
// groups whose cycle counts count more records end early.
TEST(RecordCursor, RecordsBeforeABadRecordAreDeliveredInEveryCapAndOrder) {
  struct Shape {
    const char* name;
    std::vector<uint32_t> sizes;
    size_t block_bytes;
    uint32_t columns;
    Tail tail;
  };
  const Shape shapes[] = {
      {"DT", {8, 33, 0}, 0, 0, Tail::LongValue},
      {"DZ blocks of 128 bytes", {8, 33, 0}, 128, 0, Tail::LongValue},
      {"DZ blocks of 4 KiB", {20, 50, 12, 0}, 4096, 0, Tail::LongValue},
      {"transposed DZ blocks of 1 KiB", {20, 50, 12, 0}, 1024, 9, Tail::LongValue},
      {"DT cut by the file's end", {24, 24, 0, 0}, 0, 0, Tail::CutFile},
  };
  constexpr uint8_t kRecords = 26;
  for (const Shape& shape : shapes) {
    const std::vector<uint8_t> image =
        BadTailImage(shape.sizes, kRecords, shape.block_bytes, shape.columns, shape.tail);
    const size_t groups = shape.sizes.size();
    std::vector<uint8_t> numbers(kRecords);
    for (uint8_t r = 0; r < kRecords; ++r) numbers[r] = r;
    for (uint64_t memory : {2048u, 3072u, 4096u, 64u << 10, 64u << 20}) {
      for (Order order : {Order::RoundRobin, Order::LastGroupFirst, Order::FirstGroupFirst}) {
        const std::string name = std::string(shape.name) + ", memory " + std::to_string(memory) +
                                 ", order " + std::to_string(int(order));
        Log log(image, memory, kNoBudget);
        const std::vector<std::vector<uint8_t>> got =
            ReadInOrder<uint8_t>(log, order, [](const uint8_t* record) { return record[1]; });
        for (size_t g = 0; g < groups; ++g) {
          const bool early = shape.tail == Tail::CutFile || g + 1 == groups;
          EXPECT_EQ(got[g], numbers) << name << ", group " << g;
          EXPECT_EQ(log.Cursor(g).Complete(), !early) << name << ", group " << g;
          EXPECT_EQ(log.Cursor(g).Error(), early ? "End of file detected." : "")
              << name << ", group " << g;
        }
        if (shape.block_bytes > 0 && memory <= 4096) {
          EXPECT_GT(log.Buffers().Spilled(), 0u) << name;
        }
      }
    }
  }
}

using fixture::FixtureFile;

// A logger's file whose data ends in a VLSD record that declares more bytes than remain: the
// two CAN groups (record ids 1 and 2) and their VLSD groups (3 and 4) get every record before
// it, whatever the memory and the order their cursors are read in, and then the error.
TEST(RecordCursor, RecordsBeforeABadRecordOfALoggersFileAreDelivered) {
  const std::vector<uint8_t> image = FixtureFile("records-before-bad-record.mf4");
  ASSERT_FALSE(image.empty());
  for (uint64_t memory :
       {uint64_t{2} << 10, uint64_t{4} << 10, uint64_t{64} << 10, uint64_t{64} << 20}) {
    for (Order order : {Order::RoundRobin, Order::LastGroupFirst, Order::FirstGroupFirst}) {
      const std::string name =
          "memory " + std::to_string(memory) + ", order " + std::to_string(int(order));
      Log probe(image, memory, kNoBudget, false);
      Log log(image, memory, kNoBudget, true,
              2 * probe.DataGroups().front()->ChannelGroups().size() + 1);
      const std::vector<std::vector<uint8_t>> got =
          ReadInOrder<uint8_t>(log, order, [](const uint8_t*) { return uint8_t{0}; });
      ASSERT_EQ(got.size(), 4u) << name;
      for (size_t g = 0; g < got.size(); ++g) {
        if (log.Group(g).RecordId() == 2) {
          EXPECT_EQ(got[g].size(), 26u) << name;
        }
        if (!log.Cursor(g).Complete()) {
          EXPECT_EQ(log.Cursor(g).Error(), "End of file detected.") << name << ", group " << g;
        }
      }
    }
  }
}

// Data groups that name the same data block are refused before anything is read: a
// compressed block shared by ten data groups would otherwise inflate ten times.
TEST(RecordCursor, DataBlocksOfAnotherDataGroupAreRefused) {
  LoggerRecipe recipe = Recipe(2, 20, Storage::Dz, true);
  recipe.data_groups.resize(10, recipe.data_groups.front());
  std::vector<uint8_t> image = fixture::BuildLoggerImage(recipe);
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

mdf::IChannel* VlsdChannel(const std::vector<mdf::IChannel*>& channels);

// Reads the records of the recipe's groups by time as the converter does, the value of each
// through a VLSD reader at the offset its record holds, and expects them as written.
void ExpectValuesRead(Log& log, const LoggerRecipe& recipe, const std::string& name) {
  const std::vector<LogGroup>& groups = recipe.data_groups[0].groups;
  const std::vector<std::vector<Key>> expected = Expected(recipe);
  std::vector<std::unique_ptr<mdf::VlsdReader>> values;
  for (size_t g = 0; g < groups.size(); ++g) {
    log.AddCursor(g);
    mdf::IChannel* channel = VlsdChannel(log.Group(g).Channels());
    ASSERT_NE(channel, nullptr) << name;
    values.push_back(std::make_unique<mdf::VlsdReader>(log.Source(), *channel));
  }
  std::vector<size_t> read(groups.size(), 0);
  for (;;) {
    size_t next = groups.size();
    for (size_t g = 0; g < groups.size(); ++g) {
      if (read[g] == expected[g].size()) continue;
      if (next == groups.size() || expected[g][read[g]] < expected[next][read[next]]) next = g;
    }
    if (next == groups.size()) break;
    mdf::RecordCursor& cursor = log.Cursor(next);
    ASSERT_TRUE(cursor.Next()) << name << ": " << cursor.Error();
    ASSERT_EQ(KeyOf(cursor.Data()), expected[next][read[next]]) << name;
    uint64_t offset = 0;
    std::memcpy(&offset, cursor.Data() + 16, sizeof offset);
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    ASSERT_TRUE(values[next]->Read(offset, data, size)) << name << ": " << values[next]->Error();
    ASSERT_EQ(std::vector<uint8_t>(data, data + size), groups[next].frames[read[next]].data)
        << name << ", group " << next << ", record " << read[next];
    ++read[next];
  }
  for (size_t g = 0; g < groups.size(); ++g) {
    EXPECT_FALSE(log.Cursor(g).Next()) << name;
    EXPECT_TRUE(log.Cursor(g).Complete()) << name << ": " << log.Cursor(g).Error();
  }
}

using fixture::WithoutTemporaryFolder;

// Without a temporary folder, the records of a waiting group wait in memory. The record that
// runs from a block into the next, which does not inflate, ends the group's records: those
// before it are still handed out before the failure is reported.
TEST(RecordCursor, RecordsBeforeABlockThatDoesNotInflateAreDeliveredWithoutATemporaryFile) {
  const LoggerRecipe recipe = Recipe(2, 600, Storage::DzBlocks, false);
  std::vector<uint8_t> image = fixture::BuildLoggerImage(recipe);
  // The third block of 4 KiB: the first group's 328th record runs into it.
  std::vector<size_t> blocks;
  for (size_t at = 0; at + 4 <= image.size(); at += 8) {
    if (std::equal(image.begin() + at, image.begin() + at + 4, "##DZ")) blocks.push_back(at);
  }
  ASSERT_GT(blocks.size(), 3u);
  std::fill_n(image.begin() + blocks[2] + 48, 8, 0xFF);
  const size_t whole = 2 * 4096 / 25;
  std::vector<std::vector<Key>> expected = Expected(recipe);
  expected[0].resize(whole);
  expected[1].clear();
  for (uint64_t memory : {kTinyMemory, 3 * kTinyMemory, kLargeMemory}) {
    for (Order order : {Order::RoundRobin, Order::LastGroupFirst}) {
      const std::string name =
          "memory " + std::to_string(memory) + ", order " + std::to_string(int(order));
      WithoutTemporaryFolder([&] {
        Log log(image, memory, kNoBudget);
        EXPECT_EQ(ReadAll(log, order, Expected(recipe)), expected) << name;
        for (size_t g = 0; g < 2; ++g) {
          EXPECT_FALSE(log.Cursor(g).Complete()) << name;
          EXPECT_NE(log.Cursor(g).Error(), "") << name;
        }
      });
    }
  }
}

// Groups stored one after another in more compressed blocks than the inflate cache holds: the
// pass inflates each block once and keeps the records of waiting groups in the temporary file,
// whatever order the groups are read in. A deflate block larger than the cache is inflated
// piece by piece. Values read out of their order, and data groups read one beside the other
// with fewer inflaters than passes, inflate each block a few times at most: what would be
// inflated again is read back from the temporary file, which memory holds where no folder
// takes it: at the same cost.
TEST(RecordCursor, CompressedBlocksInflateAboutOnceInEveryLayout) {
  struct Shape {
    const char* name;
    Storage storage;
    bool by_time;
  };
  const Shape shapes[] = {
      {"one after another in DZ blocks", Storage::DzBlocks, false},
      {"one after another in transposed DZ blocks", Storage::DzTransposedBlocks, false},
      {"interleaved in DZ blocks", Storage::DzBlocks, true},
      {"one after another in one DZ block larger than the cache", Storage::Dz, false},
  };
  // The cache's share of it holds a tenth of the inflated data.
  constexpr uint64_t kMemory = uint64_t{128} << 10;
  for (const Shape& shape : shapes) {
    const LoggerRecipe recipe = Recipe(60, 400, shape.storage, shape.by_time);
    const std::vector<uint8_t> image = fixture::BuildLoggerImage(recipe);
    const std::vector<std::vector<Key>> expected = Expected(recipe);
    for (Order order : {Order::ByTime, Order::LastGroupFirst}) {
      const std::string name = std::string(shape.name) + ", order " + std::to_string((int)order);
      Log log(image, kMemory, kNoBudget);
      EXPECT_EQ(ReadAll(log, order, expected), expected) << name;
      for (size_t g = 0; g < log.Groups(); ++g) EXPECT_TRUE(log.Cursor(g).Complete()) << name;
      EXPECT_LE(log.Buffers().Inflated(), 2 * DataBytes(recipe)) << name;
      // The records and a chunk header per record buffer of them.
      EXPECT_LE(log.Buffers().Spilled(), DataBytes(recipe) / 8 * 9) << name;
    }
  }

  enum class Values { Apart, Shuffled };
  struct ValueShape {
    const char* name;
    Storage storage;  // of the records, and of the values of a VLSD group
    Payload payload;
    Storage signal_storage;
    Values order;
    uint64_t memory;  // the cache's share is half of it
  };
  const ValueShape value_shapes[] = {
      {"a VLSD group, values apart, in one DZ block larger than the cache", Storage::Dz,
       Payload::VlsdGroup, Storage::Dt, Values::Apart, uint64_t{128} << 10},
      {"a VLSD group shuffled in more DZ blocks than the cache holds", Storage::DzBlocks,
       Payload::VlsdGroup, Storage::Dt, Values::Shuffled, uint64_t{64} << 10},
      {"signal data shuffled in one DZ block larger than the cache", Storage::Dt,
       Payload::SignalData, Storage::Dz, Values::Shuffled, uint64_t{64} << 10},
      {"signal data shuffled in more DZ blocks than the cache holds", Storage::Dt,
       Payload::SignalData, Storage::DzBlocks, Values::Shuffled, uint64_t{64} << 10},
      {"signal data shuffled under an HL, each DZ block larger than the cache", Storage::Dt,
       Payload::SignalData, Storage::HlOverDl, Values::Shuffled, uint64_t{8} << 10},
  };
  for (const ValueShape& shape : value_shapes) {
    LoggerRecipe recipe = Recipe(2, 2000, shape.storage, true, shape.payload);
    for (LogGroup& group : recipe.data_groups[0].groups) {
      group.values_apart = shape.order == Values::Apart;
      group.values_shuffled = shape.order == Values::Shuffled;
      group.signal_storage = shape.signal_storage;
    }
    const std::vector<uint8_t> image = fixture::BuildLoggerImage(recipe);
    {
      Log log(image, shape.memory, kNoBudget, false);
      ExpectValuesRead(log, recipe, shape.name);
      EXPECT_LE(log.Buffers().Inflated(), 4 * fixture::DeclaredInflated(image)) << shape.name;
    }
    WithoutTemporaryFolder([&] {
      Log log(image, shape.memory, kNoBudget, false);
      ExpectValuesRead(log, recipe, std::string(shape.name) + ", without a temporary file");
      EXPECT_LE(log.Buffers().Inflated(), 4 * fixture::DeclaredInflated(image)) << shape.name;
    });
  }

  // Two data groups one after another in time, one DZ block each, larger than the cache, read
  // by time: the memory allows one inflater for both passes.
  LoggerRecipe recipe = Recipe(2, 4000, Storage::Dz, true);
  recipe.data_groups.push_back(recipe.data_groups[0]);
  for (LogGroup& group : recipe.data_groups[1].groups) {
    for (LogFrame& frame : group.frames) frame.time += 1.0;
  }
  std::vector<std::vector<Key>> expected = Expected(recipe);
  for (size_t g = 0; g < 2; ++g) {
    expected.push_back(expected[g]);
    for (Key& key : expected.back()) key.first += 1.0;
  }
  const std::vector<uint8_t> image = fixture::BuildLoggerImage(recipe);
  uint64_t inflated = 0;
  const auto read_by_time = [&](const std::string& name) {
    const auto file = std::make_shared<fixture::MemoryStreambuf>(image);
    mdf::MdfReader reader(file);
    ASSERT_TRUE(reader.ReadEverythingButData());
    mdf::ReadBuffers buffers(uint64_t{128} << 10, 2, 4, kNoBudget);
    std::vector<std::shared_ptr<mdf::RecordSource>> sources;
    std::vector<std::unique_ptr<mdf::RecordCursor>> cursors;
    for (mdf::IDataGroup* data_group : reader.Header()->DataGroups()) {
      sources.push_back(mdf::RecordSource::Open(*file, *data_group, buffers));
      for (mdf::IChannelGroup* group : data_group->ChannelGroups()) {
        cursors.push_back(std::make_unique<mdf::RecordCursor>(sources.back(), *group));
      }
    }
    std::vector<std::vector<Key>> got(cursors.size());
    for (;;) {
      size_t next = cursors.size();
      for (size_t c = 0; c < cursors.size(); ++c) {
        if (got[c].size() == expected[c].size()) continue;
        if (next == cursors.size() ||
            expected[c][got[c].size()] < expected[next][got[next].size()]) {
          next = c;
        }
      }
      if (next == cursors.size()) break;
      ASSERT_TRUE(cursors[next]->Next()) << name << ": " << cursors[next]->Error();
      got[next].push_back(KeyOf(cursors[next]->Data()));
    }
    EXPECT_EQ(got, expected) << name;
    inflated = buffers.Inflated();
  };
  read_by_time("data groups one after another");
  EXPECT_LE(inflated, 2 * fixture::DeclaredInflated(image));
  WithoutTemporaryFolder(
      [&] { read_by_time("data groups one after another, without a temporary file"); });
  EXPECT_LE(inflated, 2 * fixture::DeclaredInflated(image));
}

// A compressed block that declares far more than memory allows is never inflated whole: a
// deflate block is inflated piece by piece as far as it is read (and, where its bytes make no
// record, once to its end, to tell whether the block is what failed), a transposed one piece by
// piece into the temporary file, where a bomb stops at its first piece.
TEST(RecordCursor, BlockDeclaringMoreThanMemoryIsNotInflatedWhole) {
  struct Case {
    const char* name;
    fixture::DzFields block;
    const char* error;
    uint64_t checked;  // bytes inflated to check the block, beyond the pass's first piece
  };
  const std::vector<uint8_t> zeros(uint64_t{32} << 20, 0);
  const Case cases[] = {
      {"1 GiB declared, 3 bytes held", fixture::DzBomb((uint64_t{1} << 30) / 1032 + 1),
       "Failed to inflate the compressed data block", 0},
      {"32 MiB of zeros", fixture::DzOf(zeros), "No channel group found.", zeros.size()},
      {"1 GiB declared, transposed", fixture::DzBomb((uint64_t{1} << 30) / 1032 + 1, 1),
       "Failed to inflate the compressed data block", 0},
  };
  for (const Case& c : cases) {
    const LoggerRecipe recipe = Recipe(4, 5, Storage::Dt, true);
    std::vector<uint8_t> image = fixture::BuildLoggerImage(recipe);
    const int64_t dz = fixture::AppendAuxBlock(image, {"##DZ", {}, fixture::DzBody(c.block)});
    fixture::SetAuxLink(image, (int64_t)fixture::BlocksOf(image, "##DG").at(0), 2, dz);

    Log log(image, kLargeMemory, kNoBudget);
    ReadAll(log, Order::RoundRobin, Expected(recipe));
    EXPECT_LE(log.Buffers().Inflated(), log.Buffers().PassWindow() + c.checked) << c.name;
    for (size_t g = 0; g < log.Groups(); ++g) {
      EXPECT_EQ(log.Cursor(g).Count(), 0u) << c.name;
      EXPECT_NE(log.Cursor(g).Error().find(c.error), std::string::npos)
          << c.name << ": " << log.Cursor(g).Error();
    }
  }
  // Beside them a valid transposed block larger than 16 MiB, and than the cache, is read whole
  // and inflated once, through the temporary file.
  LoggerRecipe recipe = Recipe(4, 170000, Storage::DzTransposedBlocks, false);
  recipe.data_groups[0].block_bytes = size_t{24} << 20;
  const std::vector<uint8_t> image = fixture::BuildLoggerImage(recipe);
  ASSERT_EQ(fixture::BlocksOf(image, "##DZ").size(), 1u);
  ASSERT_GT(DataBytes(recipe), uint64_t{16} << 20);
  const std::vector<std::vector<Key>> expected = Expected(recipe);
  {
    Log log(image, kLargeMemory, kNoBudget);
    EXPECT_EQ(ReadAll(log, Order::ByTime, expected), expected);
    EXPECT_EQ(log.Buffers().Inflated(), DataBytes(recipe));
    EXPECT_GE(log.Buffers().Spilled(), DataBytes(recipe));
  }
  // Without a temporary folder, memory holds the copy: the block is inflated once all the same.
  // The groups are read in the order they are stored, so no records wait beside it.
  WithoutTemporaryFolder([&] {
    Log log(image, kLargeMemory, kNoBudget);
    std::vector<std::vector<Key>> got(log.Groups());
    for (size_t g = 0; g < log.Groups(); ++g) {
      while (log.Cursor(g).Next()) got[g].push_back(KeyOf(log.Cursor(g).Data()));
      EXPECT_TRUE(log.Cursor(g).Complete()) << log.Cursor(g).Error();
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(log.Buffers().Inflated(), DataBytes(recipe));
    EXPECT_GT(log.Buffers().Spill().MemorySize(), 0u);
  });
}

// TMPDIR names `folder` while it lives.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& folder) {
    const char* saved = getenv("TMPDIR");
    if (saved != nullptr) saved_ = saved;
    had_ = saved != nullptr;
    setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TemporaryFolder() {
    if (had_) {
      setenv("TMPDIR", saved_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  std::string saved_;
  bool had_ = false;
};

// A folder no file can be made in: one without write permission, or where permissions do not
// bind (as root) one of the kernel's.
std::string ReadOnlyFolder() {
  if (geteuid() == 0) return "/proc";
  static std::string folder = [] {
    std::string name = ::testing::TempDir() + "/vandrel-read-only-XXXXXX";
    if (mkdtemp(name.data()) == nullptr) return std::string("/proc");
    chmod(name.c_str(), 0555);
    return name;
  }();
  return folder;
}

// Data groups one after another in time, each in one compressed block larger than the cache
// and cursors for all groups made up front, as a converter reads them: a pass that reached its
// end, and cursors that are done, give their inflater back, so the next data group's pass keeps
// one and inflates its block about once.
TEST(RecordCursor, DataGroupsReadOneAfterAnotherInflateTheirBlocksAboutOnce) {
  constexpr size_t kDataGroups = 3;
  LoggerRecipe recipe;
  for (size_t d = 0; d < kDataGroups; ++d) {
    LoggerRecipe part = Recipe(4, 1000, Storage::Dz, true);
    for (LogGroup& group : part.data_groups[0].groups) {
      for (LogFrame& frame : group.frames) frame.time += (double)d;
    }
    recipe.data_groups.push_back(part.data_groups[0]);
  }
  const std::vector<uint8_t> image = fixture::BuildLoggerImage(recipe);
  auto file = std::make_shared<fixture::MemoryStreambuf>(image);
  mdf::MdfReader reader(file);
  ASSERT_TRUE(reader.ReadEverythingButData());
  const std::vector<mdf::IDataGroup*> data_groups = reader.Header()->DataGroups();
  ASSERT_EQ(data_groups.size(), kDataGroups);
  mdf::ReadBuffers buffers(uint64_t{128} << 10, kDataGroups, 4 * kDataGroups, kNoBudget);
  std::vector<std::vector<std::unique_ptr<mdf::RecordCursor>>> cursors(kDataGroups);
  for (size_t d = 0; d < kDataGroups; ++d) {
    std::shared_ptr<mdf::RecordSource> source =
        mdf::RecordSource::Open(*file, *data_groups[d], buffers);
    for (const mdf::IChannelGroup* group : data_groups[d]->ChannelGroups()) {
      cursors[d].push_back(std::make_unique<mdf::RecordCursor>(source, *group));
    }
  }
  uint64_t records = 0;
  for (size_t d = 0; d < kDataGroups; ++d) {
    for (bool more = true; more;) {
      more = false;
      for (auto& cursor : cursors[d]) {
        if (cursor->Next()) {
          more = true;
          ++records;
        }
      }
    }
  }
  EXPECT_EQ(records, kDataGroups * 4 * 1000);
  const uint64_t data = kDataGroups * DataBytes(Recipe(4, 1000, Storage::Dz, true));
  EXPECT_LE(buffers.Inflated(), data + data / 2);
}

// Space released in the temporary file takes later bytes, joined with released space beside
// it, so the file grows only by what waits at once; bytes still waiting stay as written.
TEST(SpillFile, ReleasedSpaceTakesLaterBytes) {
  mdf::detail::SpillFile file;
  const auto bytes = [](size_t size, uint8_t value) { return std::vector<uint8_t>(size, value); };
  const auto append = [&](const std::vector<uint8_t>& data) {
    return file.Append(data.data(), data.size());
  };
  const uint64_t a = append(bytes(100, 1));
  const uint64_t b = append(bytes(200, 2));
  const uint64_t c = append(bytes(50, 3));
  file.Release(b, 200);
  EXPECT_EQ(append(bytes(150, 4)), b);  // in front of 50 bytes still released
  file.Release(a, 100);
  file.Release(b, 150);
  EXPECT_EQ(append(bytes(300, 5)), a);  // the three released pieces, joined
  EXPECT_EQ(append(bytes(10, 6)), 350u);
  EXPECT_EQ(file.Size(), 360u);
  EXPECT_EQ(file.Written(), 810u);
  std::vector<uint8_t> got(50);
  file.Read(c, got.data(), got.size());
  EXPECT_EQ(got, bytes(50, 3));
  got.resize(300);
  file.Read(a, got.data(), got.size());
  EXPECT_EQ(got, bytes(300, 5));
}

// Writes that the disk refuses now and then, of appended bytes and of rewritten ones, also of bytes
// rewritten before and of bytes on both sides of those: every read gives the bytes written last,
// never what a refused write left on the disk, and released bytes are not read again.
TEST(SpillFile, BytesTheDiskRefusedAreReadWhereTheyWentOn) {
  struct Case {
    uint64_t failing_write;
    bool every;  // each failing_write-th write fails, not only the first
    int error;
  };
  const Case cases[] = {{1, false, EIO}, {2, true, EIO}, {3, true, ENOSPC}, {5, true, ENOSPC}};
  for (const Case& c : cases) {
    const std::string name = "failing write " + std::to_string(c.failing_write) +
                             (c.every ? " and each after, " : ", ") + strerror(c.error);
    mdf::detail::SpillFile file;
    file.SetMemoryCap(uint64_t{1} << 20);
    std::mt19937 random(3);
    // What each live Append wrote, rewritten since, by its offset.
    std::map<uint64_t, std::vector<uint8_t>> live;
    const auto append = [&] {
      std::vector<uint8_t> bytes(1 + random() % 400, (uint8_t)random());
      live[file.Append(bytes.data(), bytes.size())] = bytes;
    };
    for (int i = 0; i < 8; ++i) append();
    fixture::FailingSpillIo failing(fixture::FailingSpillIo::Call::Write, c.failing_write, c.every,
                                    c.error);
    for (int step = 0; step < 400; ++step) {
      auto picked = live.begin();
      std::advance(picked, random() % live.size());
      auto& [offset, bytes] = *picked;
      switch (step % 4) {
        case 0:
        case 1: {
          // Rewrites pieces of the same few bytes, so that they overlap pieces rewritten before.
          const size_t from = random() % std::min<size_t>(bytes.size(), 24);
          const size_t size = 1 + random() % (bytes.size() - from);
          const std::vector<uint8_t> patch(size, (uint8_t)random());
          ASSERT_NO_THROW(file.Overwrite(offset + from, patch.data(), size)) << name;
          std::copy(patch.begin(), patch.end(), bytes.begin() + (std::ptrdiff_t)from);
          break;
        }
        case 2: ASSERT_NO_THROW(append()) << name; break;
        default:
          if (live.size() > 4) {
            file.Release(offset, bytes.size());
            live.erase(picked);
          }
      }
      for (const auto& [at, expected] : live) {
        std::vector<uint8_t> got(expected.size());
        file.Read(at, got.data(), got.size());
        ASSERT_EQ(got, expected) << name << ", step " << step << ", bytes at " << at;
      }
    }
    EXPECT_GT(failing.Failures(), 0u) << name;
  }
}

// Where the temporary file cannot be made or fills up, it goes on in the spare folder, else in
// memory: every group is whole in every layout and order, the compressed blocks inflate about
// once wherever the records wait, and the buffers tell why the temporary folder was not used.
// Records the file took before it filled are read back from it.
struct Folders {
  std::string trouble;  // what the buffers tell
  std::string spare;    // the spare folder, if any
  bool spare_holds;     // the spare folder takes every record that waits, so memory holds none
};

void ExpectWholeWithoutTemporaryFile(const Folders& folders) {
  struct Shape {
    const char* name;
    Storage storage;
  };
  const Shape shapes[] = {
      {"one after another in DZ blocks", Storage::DzBlocks},
      {"one after another in transposed DZ blocks", Storage::DzTransposedBlocks},
      {"one after another in one DZ block larger than the cache", Storage::Dz},
  };
  for (const Shape& shape : shapes) {
    const LoggerRecipe recipe = Recipe(8, 400, shape.storage, false);
    const std::vector<uint8_t> image = fixture::BuildLoggerImage(recipe);
    const std::vector<std::vector<Key>> expected = Expected(recipe);
    for (Order order : {Order::ByTime, Order::LastGroupFirst}) {
      const std::string name = std::string(shape.name) + ", order " + std::to_string((int)order);
      Log log(image, uint64_t{128} << 10, kNoBudget);
      log.Buffers().SetSpareFolder(folders.spare);
      EXPECT_EQ(ReadAll(log, order, expected), expected) << name;
      for (size_t g = 0; g < log.Groups(); ++g) {
        EXPECT_TRUE(log.Cursor(g).Complete()) << name << ": " << log.Cursor(g).Error();
      }
      EXPECT_LE(log.Buffers().Inflated(), 2 * DataBytes(recipe)) << name;
      EXPECT_NE(log.Buffers().SpillTrouble().find(folders.trouble), std::string::npos)
          << name << ": " << log.Buffers().SpillTrouble();
      EXPECT_GT(log.Buffers().Spilled(), 0u) << name;
      EXPECT_EQ(log.Buffers().Spill().MemorySize() > 0, !folders.spare_holds) << name;
    }
  }
}

TEST(RecordCursor, GroupsAreWholeWhereNoTemporaryFileCanBeMade) {
  for (const std::string& folder : {std::string("/nonexistent-vandrel-folder"), ReadOnlyFolder()}) {
    const std::string spare = ::testing::TempDir();  // by TMPDIR
    TemporaryFolder tmpdir(folder);
    const std::string trouble = "Making a temporary file in " + folder + " failed: ";
    ExpectWholeWithoutTemporaryFile({trouble, "", false});
    ExpectWholeWithoutTemporaryFile({trouble, spare, true});
  }
}

// Writes of the temporary file that fail now and then, on a failing or a full disk, at its end, in
// released space or where bytes written before are rewritten: the bytes go on to the next home,
// as where the disk filled, and are read from there.
TEST(RecordCursor, GroupsAreWholeWhereWritesOfTheTemporaryFileFail) {
  struct Case {
    uint64_t failing_writes;  // each this many-th write fails
    int error;
    bool spare_folder;
  };
  const Case cases[] = {{2, EIO, false}, {2, EIO, true}, {7, ENOSPC, false}, {7, ENOSPC, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("failing writes " + std::to_string(c.failing_writes) + ", " + strerror(c.error) +
                 (c.spare_folder ? ", spare folder" : ""));
    fixture::FailingSpillIo failing(fixture::FailingSpillIo::Call::Write, c.failing_writes, true,
                                    c.error);
    ExpectWholeWithoutTemporaryFile(
        {"Writing to a temporary file in ", c.spare_folder ? ::testing::TempDir() : "", false});
    EXPECT_GT(failing.Failures(), 0u);
  }
}

// In a child whose files may not grow beyond 16 KiB, as on disks that fill while the groups
// wait: the spare folder's too.
void ReadWithFullDisk() {
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = 16 << 10;
  setrlimit(RLIMIT_FSIZE, &limit);
  ExpectWholeWithoutTemporaryFile({"Writing to a temporary file in ", "", false});
  ExpectWholeWithoutTemporaryFile({"failed: File too large", ::testing::TempDir(), false});
  _exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(RecordCursorDeathTest, GroupsAreWholeWhereTheTemporaryFileFills) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ReadWithFullDisk(), ::testing::ExitedWithCode(0), "");
}

// Two groups: 63 records of a record id only, and 10 records of 4 bytes between them.
std::vector<uint8_t> RecordIdOnlyImage() {
  fixture::Mdf4Writer w("VL");
  const int64_t hd = w.AddHd({0, 0, 0, 0, 0, 0});
  fixture::CgFields bare;
  bare.record_id = 1;
  bare.cycle_count = 63;
  fixture::CgFields bytes;
  bytes.record_id = 2;
  bytes.cycle_count = 10;
  bytes.data_bytes = 4;
  const int64_t second = w.AddCg(0, 0, 0, 0, 0, bytes);
  const int64_t first = w.AddCg(second, 0, 0, 0, 0, bare);
  std::vector<uint8_t> records;
  for (uint8_t i = 0; i < 73; ++i) {
    if (i % 7 == 3) {
      records.insert(records.end(), {2, i, i, i, i});
    } else {
      records.push_back(1);
    }
  }
  w.SetLink(hd, 0, w.AddDg(0, first, w.AddDt(records), 0, 1));
  return w.Image();
}

// The first VLSD channel of the group, in its compositions too.
mdf::IChannel* VlsdChannel(const std::vector<mdf::IChannel*>& channels) {
  for (mdf::IChannel* channel : channels) {
    if (channel == nullptr) continue;
    if (channel->Type() == mdf::ChannelType::VariableLength) return channel;
    if (mdf::IChannel* inner = VlsdChannel(channel->ChannelCompositions())) return inner;
  }
  return nullptr;
}

// Values of a VLSD group read from the last to the first: the index of where they lie stays in
// memory while it fits the reader's share, else waits in the temporary file, which memory holds
// where no folder takes it.
TEST(RecordCursor, VlsdValuesReadBackwardsWhateverTheTemporaryFolder) {
  const LoggerRecipe recipe = Recipe(1, 3000, Storage::Dt, true, Payload::VlsdGroup);
  const std::vector<uint8_t> image = fixture::BuildLoggerImage(recipe);
  const std::vector<LogFrame>& frames = recipe.data_groups[0].groups[0].frames;
  for (uint64_t memory : {kTinyMemory, kLargeMemory}) {
    for (bool usable : {true, false}) {
      const std::string name = "memory " + std::to_string(memory) + (usable ? "" : ", no folder");
      std::unique_ptr<TemporaryFolder> tmpdir;
      if (!usable) tmpdir = std::make_unique<TemporaryFolder>("/nonexistent-vandrel-folder");
      Log log(image, memory, kNoBudget, false);
      mdf::IChannel* channel = VlsdChannel(log.Group(0).Channels());
      ASSERT_NE(channel, nullptr) << name;
      mdf::VlsdReader values(log.Source(), *channel);
      for (size_t k = frames.size(); k-- > 0;) {
        const uint8_t* data = nullptr;
        uint64_t size = 0;
        ASSERT_TRUE(values.Read(k * (4 + 8), data, size)) << name << ": " << values.Error();
        ASSERT_EQ(std::vector<uint8_t>(data, data + size), frames[k].data) << name << " " << k;
      }
      // 3,000 notes of two bytes each fit the share of the large memory, not of the tiny one;
      // in the temporary file they take about their bytes, not sixteen a value.
      EXPECT_EQ(log.Buffers().Spilled() > 0, memory == kTinyMemory) << name;
      EXPECT_LE(log.Buffers().Spilled(), 3 * frames.size()) << name;
      EXPECT_EQ(log.Buffers().Spill().MemorySize() > 0, !usable && memory == kTinyMemory) << name;
    }
  }
}

// Readers of one VLSD group share what reads its values: two readers taking turns, one from the
// first value on and one from the last back, each get every value right, and a reader made after
// both were dropped reads them all again from the first. Where reads of the temporary file fail
// again and again, each value is right or fails with the failed read's error: a value that lies
// behind the failed read is not taken for one that does not exist, and reading on after a failure
// costs about what reading without one costs.
TEST(RecordCursor, VlsdReadersOfOneGroupTakingTurnsGetTheirValues) {
  const LoggerRecipe recipe = Recipe(1, 2000, Storage::DzBlocks, true, Payload::VlsdGroup);
  const std::vector<uint8_t> image = fixture::BuildLoggerImage(recipe);
  const std::vector<LogFrame>& frames = recipe.data_groups[0].groups[0].frames;
  struct Case {
    uint64_t memory;
    uint64_t failing_reads;  // each this many-th read of the temporary file fails; 0: none
  };
  const Case cases[] = {{kTinyMemory, 0}, {kLargeMemory, 0}, {kTinyMemory, 13}, {kTinyMemory, 1}};
  uint64_t reads_without_failure = 0;  // of the temporary file, in the tiny memory
  for (const Case& c : cases) {
    const std::string name =
        "memory " + std::to_string(c.memory) + ", failing reads " + std::to_string(c.failing_reads);
    std::optional<fixture::FailingSpillIo> failing;
    if (c.failing_reads > 0) {
      failing.emplace(fixture::FailingSpillIo::Call::Read, c.failing_reads, true);
    }
    size_t failed = 0;
    const auto expect_value = [&](mdf::VlsdReader& reader, size_t k, const std::string& at) {
      const uint8_t* data = nullptr;
      uint64_t size = 0;
      if (reader.Read(k * (4 + 8), data, size)) {
        EXPECT_EQ(std::vector<uint8_t>(data, data + size), frames[k].data) << at << " " << k;
      } else if (failing) {
        ++failed;
        EXPECT_NE(reader.Error().find("Reading from a temporary file "), std::string::npos)
            << at << " " << k << ": " << reader.Error();
      } else {
        ADD_FAILURE() << at << " " << k << ": " << reader.Error();
      }
    };
    Log log(image, c.memory, kNoBudget, false);
    mdf::IChannel* channel = VlsdChannel(log.Group(0).Channels());
    ASSERT_NE(channel, nullptr) << name;
    {
      mdf::VlsdReader forward(log.Source(), *channel);
      mdf::VlsdReader backward(log.Source(), *channel);
      for (size_t k = 0; k < frames.size(); ++k) {
        expect_value(forward, k, name + ", forward");
        expect_value(backward, frames.size() - 1 - k, name + ", backward");
      }
    }
    mdf::VlsdReader again(log.Source(), *channel);
    for (size_t k = 0; k < frames.size(); ++k) expect_value(again, k, name + ", again");
    EXPECT_EQ(failed > 0, failing.has_value()) << name;
    if (c.memory == kTinyMemory && !failing) reads_without_failure = log.Buffers().Spill().Reads();
    EXPECT_LE(log.Buffers().Spill().Reads(), reads_without_failure * 11 / 10) << name;
  }
}

// The library's readers as an outside caller uses them: made at any time, over records of no
// bytes, over a data group opened twice.
TEST(RecordCursor, ReadersAreRightWheneverTheyAreMade) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> check;
  };
  // Every record of every group from the first: groups read or made in any order.
  const auto expect_whole = [](Log& log, const std::vector<std::vector<Key>>& expected,
                               const std::string& name) {
    for (size_t g = 0; g < expected.size(); ++g) {
      std::vector<Key> got;
      while (log.Cursor(g).Next()) got.push_back(KeyOf(log.Cursor(g).Data()));
      EXPECT_EQ(got, expected[g]) << name << ", group " << g;
      EXPECT_TRUE(log.Cursor(g).Complete()) << name << ": " << log.Cursor(g).Error();
    }
  };
  const Case cases[] = {
      {"a cursor made after the pass went past its group's records",
       [&](const std::string& name) {
         for (Storage storage : {Storage::Dt, Storage::DzBlocks, Storage::DzTransposedBlocks}) {
           const LoggerRecipe recipe = Recipe(4, 163, storage, false);
           Log log(fixture::BuildLoggerImage(recipe), kLargeMemory, kNoBudget, false);
           log.AddCursor(0);
           mdf::RecordCursor& last = log.AddCursor(3);
           while (log.Cursor(0).Next()) {
           }
           ASSERT_TRUE(last.Next()) << name;
           log.AddCursor(3);  // made again, late
           log.AddCursor(1);
           log.AddCursor(2);
           std::vector<std::vector<Key>> expected = Expected(recipe);
           expected[0].clear();
           expect_whole(log, expected, name);
         }
       }},
      {"a cursor made after the one before it of its group was dropped half-way",
       [&](const std::string& name) {
         for (Storage storage : {Storage::Dt, Storage::DzBlocks, Storage::DzTransposedBlocks}) {
           for (bool by_time : {true, false}) {
             const LoggerRecipe recipe = Recipe(3, 120, storage, by_time);
             Log log(fixture::BuildLoggerImage(recipe), kTinyMemory, kNoBudget);
             for (int i = 0; i < 60; ++i) ASSERT_TRUE(log.Cursor(1).Next()) << name;
             log.DropCursor(1);
             log.AddCursor(1);
             expect_whole(log, Expected(recipe), name);
           }
         }
       }},
      {"a VLSD reader made after the pass went past its values",
       [&](const std::string& name) {
         const LoggerRecipe recipe = Recipe(2, 34, Storage::Dz, true, Payload::VlsdGroup);
         Log log(fixture::BuildLoggerImage(recipe), kTinyMemory, kNoBudget, false);
         log.AddCursor(0);
         for (int i = 0; i < 30 && log.Cursor(0).Next();) ++i;
         mdf::IChannel* channel = VlsdChannel(log.Group(1).Channels());
         ASSERT_NE(channel, nullptr) << name;
         mdf::VlsdReader values(log.Source(), *channel);
         ASSERT_EQ(values.Error(), "") << name;
         uint64_t offset = 0;
         for (const LogFrame& frame : recipe.data_groups[0].groups[1].frames) {
           const uint8_t* data = nullptr;
           uint64_t size = 0;
           ASSERT_TRUE(values.Read(offset, data, size)) << name << ": " << values.Error();
           EXPECT_EQ(std::vector<uint8_t>(data, data + size), frame.data) << name << " " << offset;
           offset += 4 + size;
         }
       }},
      {"records of a record id only",
       [&](const std::string& name) {
         for (uint64_t memory : {kTinyMemory, kLargeMemory}) {
           Log log(RecordIdOnlyImage(), memory, kNoBudget);
           uint64_t bare = 0;
           while (log.Cursor(0).Next()) bare += log.Cursor(0).Size() == 0 ? 1 : 100;
           EXPECT_EQ(bare, 63u) << name;
           EXPECT_TRUE(log.Cursor(0).Complete()) << name << ": " << log.Cursor(0).Error();
           std::vector<uint8_t> firsts;
           while (log.Cursor(1).Next()) firsts.push_back(log.Cursor(1).Data()[0]);
           EXPECT_EQ(firsts, (std::vector<uint8_t>{3, 10, 17, 24, 31, 38, 45, 52, 59, 66})) << name;
         }
       }},
      {"one data group opened twice with the same buffers",
       [&](const std::string& name) {
         const LoggerRecipe recipe = Recipe(3, 100, Storage::DzBlocks, false);
         const std::vector<std::vector<Key>> expected = Expected(recipe);
         Log log(fixture::BuildLoggerImage(recipe), kTinyMemory, kNoBudget);
         std::shared_ptr<mdf::RecordSource> again;
         ASSERT_NO_THROW(
             again = mdf::RecordSource::Open(log.File(), *log.DataGroups()[0], log.Buffers()));
         std::vector<std::unique_ptr<mdf::RecordCursor>> twice;
         for (size_t g = 0; g < expected.size(); ++g) {
           twice.push_back(std::make_unique<mdf::RecordCursor>(again, log.Group(g)));
         }
         for (size_t g = expected.size(); g-- > 0;) {
           std::vector<Key> got;
           while (twice[g]->Next()) got.push_back(KeyOf(twice[g]->Data()));
           EXPECT_EQ(got, expected[g]) << name << ", group " << g;
         }
         expect_whole(log, expected, name);
       }},
  };
  for (const Case& c : cases) c.check(c.name);
}

// What a read of a logger's file gave one channel group: its records and, where it has a VLSD
// channel, the value each record points at, or the reader's error.
struct GroupRead {
  uint64_t records = 0;
  std::vector<std::optional<std::vector<uint8_t>>> values;
  std::vector<std::string> errors;
};

// Reads every data group of a logger's file in buffers of `memory` bytes, shared out as the
// converter shares them: a cursor per channel group that is not a VLSD group and a VLSD reader
// per VLSD channel, all taking turns one record at a time. Groups in the order the data groups
// list them.
std::vector<GroupRead> ReadLoggersFile(const std::vector<uint8_t>& image, uint64_t memory) {
  auto file = std::make_shared<fixture::MemoryStreambuf>(image);
  mdf::MdfReader reader(file);
  EXPECT_TRUE(reader.ReadEverythingButData());
  const std::vector<mdf::IDataGroup*> data_groups = reader.Header()->DataGroups();
  std::vector<mdf::IChannelGroup*> groups;
  std::vector<size_t> data_group_of;
  for (size_t d = 0; d < data_groups.size(); ++d) {
    for (mdf::IChannelGroup* group : data_groups[d]->ChannelGroups()) {
      if ((group->Flags() & mdf::ChannelGroupFlag::VlsdChannel) != 0) continue;
      groups.push_back(group);
      data_group_of.push_back(d);
    }
  }
  mdf::ReadBuffers buffers(memory, data_groups.size(), 2 * groups.size(), kNoBudget);
  std::vector<std::shared_ptr<mdf::RecordSource>> sources;
  for (const mdf::IDataGroup* data_group : data_groups) {
    sources.push_back(mdf::RecordSource::Open(*file, *data_group, buffers));
  }
  std::vector<std::unique_ptr<mdf::RecordCursor>> cursors;
  std::vector<mdf::IChannel*> channels;
  std::vector<std::unique_ptr<mdf::VlsdReader>> values;
  for (size_t g = 0; g < groups.size(); ++g) {
    const std::shared_ptr<mdf::RecordSource>& source = sources[data_group_of[g]];
    cursors.push_back(std::make_unique<mdf::RecordCursor>(source, *groups[g]));
    channels.push_back(VlsdChannel(groups[g]->Channels()));
    values.push_back(channels.back() != nullptr
                         ? std::make_unique<mdf::VlsdReader>(source, *channels.back())
                         : nullptr);
  }
  std::vector<GroupRead> got(groups.size());
  for (bool more = true; more;) {
    more = false;
    for (size_t g = 0; g < groups.size(); ++g) {
      if (!cursors[g]->Next()) continue;
      more = true;
      ++got[g].records;
      if (!values[g]) continue;
      uint64_t offset = 0;
      std::memcpy(&offset, cursors[g]->Data() + channels[g]->ByteOffset(), sizeof offset);
      const uint8_t* data = nullptr;
      uint64_t size = 0;
      if (values[g]->Read(offset, data, size)) {
        got[g].values.emplace_back(std::vector<uint8_t>(data, data + size));
      } else {
        got[g].values.emplace_back();
      }
      got[g].errors.push_back(values[g]->Error());
    }
  }
  return got;
}

// Loggers' files read in small buffers, with and without a temporary folder, and while the
// temporary file fails a read: each group gets its records, and each value is the one that a read
// in ample memory gives, or an error where a read of the temporary file failed; a value that needed
// the failed read fails, and the reads after it read again. The files: three data groups in DZ
// blocks, each of groups whose values lie in one VLSD group stored before, after or between the
// records, shuffled, reversed or apart; three CAN groups stored one after another in one DZ block
// with a byte inverted late in it, which gives no record where it is inflated whole, and in small
// memory, where it is streamed, its records before the bad byte; one data group in ten DZ blocks,
// one of them corrupt, with values in the blocks beside it.
TEST(RecordCursor, ValuesAreRightOrAnErrorInAnyMemoryAndAfterAFailedRead) {
  struct Case {
    const char* file;
    uint64_t memory;
    uint64_t failing_read;  // the read of the temporary file that fails, counted from 1; 0: none
    std::vector<uint64_t> records;  // of each group
    bool temporary_folder = true;
  };
  const std::vector<uint64_t> vlsd_records = {601, 580, 907, 512, 747, 733, 884};
  const Case cases[] = {
      {"vlsd-values-in-dz-blocks.mf4", 64 << 10, 1, vlsd_records},
      {"vlsd-values-in-dz-blocks.mf4", 64 << 10, 7, vlsd_records},
      {"groups-apart-in-a-corrupt-dz.mf4", 16 << 10, 0, {150, 150, 109}},
      {"groups-apart-in-a-corrupt-dz.mf4", 16 << 10, 0, {150, 150, 109}, false},
      {"groups-apart-in-a-corrupt-dz.mf4", 64 << 20, 0, {0, 0, 0}},
      {"groups-apart-in-a-corrupt-dz.mf4", 64 << 20, 0, {0, 0, 0}, false},
      {"vlsd-values-beside-a-corrupt-block.mf4", 512, 0, {26, 26}},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.file) + ", memory " + std::to_string(c.memory) +
                             ", failing read " + std::to_string(c.failing_read) +
                             (c.temporary_folder ? "" : ", no temporary folder");
    const std::vector<uint8_t> image = FixtureFile(c.file);
    ASSERT_FALSE(image.empty()) << name;
    const std::vector<GroupRead> ample = ReadLoggersFile(image, uint64_t{64} << 20);
    std::optional<TemporaryFolder> tmpdir;
    if (!c.temporary_folder) tmpdir.emplace("/nonexistent-vandrel-folder");
    std::optional<fixture::FailingSpillIo> failing;
    if (c.failing_read > 0) {
      failing.emplace(fixture::FailingSpillIo::Call::Read, c.failing_read);
    }
    const std::vector<GroupRead> got = ReadLoggersFile(image, c.memory);
    if (failing) {
      EXPECT_GT(failing->Failures(), 0u) << name;
    }
    ASSERT_EQ(got.size(), c.records.size()) << name;
    for (size_t g = 0; g < got.size(); ++g) {
      EXPECT_EQ(got[g].records, c.records[g]) << name << ", group " << g;
      ASSERT_EQ(got[g].values.size(), ample[g].values.size()) << name << ", group " << g;
      for (size_t r = 0; r < got[g].values.size(); ++r) {
        const std::string at = name + ", group " + std::to_string(g) + ", record " +
                               std::to_string(r) + ": " + got[g].errors[r];
        if (got[g].values[r] || !failing) {
          EXPECT_EQ(got[g].values[r], ample[g].values[r]) << at;
        }
      }
      if (failing && !got[g].values.empty()) {
        EXPECT_TRUE(got[g].values.back().has_value()) << name << ", group " << g << ": the last "
                                                      << "value fails: " << got[g].errors.back();
      }
    }
  }
}

// Groups stored one after another in one deflate block larger than the cache whose data turns
// bad near its end, read in turns: the records of the groups that wait are kept, in the temporary
// file or in memory where no folder takes it, so each group gets every record before the bad
// byte, the same records with or without a temporary folder, at every cap that streams the block.
// Those records went out before the block's check, which it fails: every cursor, also those of
// the groups wholly before the bad byte, ends with the block's error and none is complete.
TEST(RecordCursor, GroupsApartInABlockThatTurnsBadGetEveryRecordBeforeItWithoutTemporaryFolder) {
  const LoggerRecipe recipe = Recipe(3, 600, Storage::Dz, false);
  std::vector<uint8_t> image = fixture::BuildLoggerImage(recipe);
  const std::vector<size_t> blocks = fixture::BlocksOf(image, "##DZ");
  ASSERT_EQ(blocks.size(), 1u);
  // The compressed bytes follow the block's header and fields; one byte of them at 95 %.
  uint64_t compressed = 0;
  std::memcpy(&compressed, &image[blocks[0] + 40], sizeof compressed);
  image[blocks[0] + 48 + compressed * 95 / 100] ^= 0xFF;
  const std::vector<std::vector<Key>> expected = Expected(recipe);
  for (uint64_t memory : {kTinyMemory, uint64_t{16} << 10, uint64_t{64} << 10}) {
    ASSERT_LT(memory / 2, DataBytes(recipe));  // the block is streamed, not inflated whole
    for (Order order : {Order::RoundRobin, Order::LastGroupFirst}) {
      const std::string name =
          "memory " + std::to_string(memory) + ", order " + std::to_string(int(order));
      std::vector<std::vector<Key>> with_folder;
      {
        Log log(image, memory, kNoBudget);
        with_folder = ReadAll(log, order, expected);
      }
      // All of the first two groups lie before the bad byte, part of the third.
      EXPECT_EQ(with_folder[0], expected[0]) << name;
      EXPECT_EQ(with_folder[1], expected[1]) << name;
      EXPECT_LT(with_folder[2].size(), expected[2].size()) << name;
      WithoutTemporaryFolder([&] {
        Log log(image, memory, kNoBudget);
        EXPECT_EQ(ReadAll(log, order, expected), with_folder) << name;
        for (size_t g = 0; g < log.Groups(); ++g) {
          EXPECT_FALSE(log.Cursor(g).Complete()) << name << ", group " << g;
          EXPECT_EQ(log.Cursor(g).Error(),
                    "Failed to inflate the compressed data block at " + std::to_string(blocks[0]))
              << name << ", group " << g;
        }
        EXPECT_TRUE(log.Buffers().HandedOutDamaged()) << name;
      });
    }
  }
}

// Two groups stored one after another in one deflate block larger than the cache, the first read
// to its end before the second: the first cursor is complete only once the block passed its
// check, which goes on from where the pass stands in the block, so a sound block costs its tail
// once more, not a second inflation from its start.
TEST(RecordCursor, CheckOfASoundStreamedBlockInflatesOnlyItsTailAgain) {
  const LoggerRecipe recipe = Recipe(2, 3000, Storage::Dz, false);
  const std::vector<uint8_t> image = fixture::BuildLoggerImage(recipe);
  const std::vector<std::vector<Key>> expected = Expected(recipe);
  const uint64_t data = DataBytes(recipe);
  Log log(image, uint64_t{64} << 10, kNoBudget);
  ASSERT_LT((uint64_t{64} << 10) / 2, data);  // the cache holds half the memory
  const uint64_t piece = log.Buffers().PassWindow();
  for (size_t g = 0; g < 2; ++g) {
    std::vector<Key> got;
    while (log.Cursor(g).Next()) got.push_back(KeyOf(log.Cursor(g).Data()));
    EXPECT_EQ(got, expected[g]) << "group " << g;
    EXPECT_TRUE(log.Cursor(g).Complete()) << "group " << g << ": " << log.Cursor(g).Error();
    // The pass stood about half-way in the block when the first group was complete.
    EXPECT_LE(log.Buffers().Inflated(), (g == 0 ? data : data * 3 / 2) + 2 * piece)
        << "group " << g;
  }
  EXPECT_FALSE(log.Buffers().HandedOutDamaged());
}

// One deflate block larger than the cache: a group of a few records at the block's start and a
// group whose records fill the rest, read by time as the frame merge reads them, or two groups
// stored one after another, read one after the other. The first group is done long before the
// pass reaches the block's end, and its check is left to the pass, which inflates the block on
// to its end for the other group anyway: a sound block is inflated once. Where the block turns
// bad near its end, the check fails after the first group was done: that group is not complete
// after all, and ends with the block's error like the other.
TEST(RecordCursor, GroupDoneEarlyLeavesTheCheckOfAStreamedBlockToThePass) {
  struct Case {
    const char* name;
    size_t first_frames;  // of the first group; the second has 3000
    bool apart;           // the groups stored one after another, else interleaved by time
    bool damaged;
  };
  const Case cases[] = {
      {"ten records at the start", 10, false, false},
      {"groups one after another", 3000, true, false},
      {"ten records at the start, damaged", 10, false, true},
      {"groups one after another, damaged", 3000, true, true},
  };
  constexpr uint64_t kMemory = uint64_t{64} << 10;
  for (const Case& c : cases) {
    LoggerRecipe recipe = Recipe(2, 3000, Storage::Dz, !c.apart);
    std::vector<LogFrame>& first = recipe.data_groups.front().groups.front().frames;
    first.resize(c.first_frames);
    // Before every record of the second group, whose times are at least 0.
    if (!c.apart) {
      for (size_t i = 0; i < first.size(); ++i) first[i].time = -1.0 + 0.001 * i;
    }
    std::vector<uint8_t> image = fixture::BuildLoggerImage(recipe);
    const std::vector<size_t> blocks = fixture::BlocksOf(image, "##DZ");
    ASSERT_EQ(blocks.size(), 1u) << c.name;
    uint64_t data = 0;
    std::memcpy(&data, &image[blocks[0] + 32], sizeof data);
    ASSERT_EQ(data, (c.first_frames + 3000) * (1 + 24)) << c.name;
    ASSERT_LT(kMemory / 2, data) << c.name;  // the block is streamed, not inflated whole
    if (c.damaged) {
      uint64_t compressed = 0;
      std::memcpy(&compressed, &image[blocks[0] + 40], sizeof compressed);
      image[blocks[0] + 48 + compressed * 95 / 100] ^= 0xFF;
    }
    const std::vector<std::vector<Key>> expected = Expected(recipe);
    Log log(image, kMemory, kNoBudget);
    const std::vector<std::vector<Key>> got =
        ReadAll(log, c.apart ? Order::FirstGroupFirst : Order::ByTime, expected);
    EXPECT_EQ(got[0], expected[0]) << c.name;
    if (!c.damaged) {
      EXPECT_EQ(got[1], expected[1]) << c.name;
      EXPECT_EQ(log.Buffers().Inflated(), data) << c.name;
    }
    for (size_t g = 0; g < 2; ++g) {
      EXPECT_EQ(log.Cursor(g).Complete(), !c.damaged) << c.name << ", group " << g;
      EXPECT_EQ(log.Cursor(g).Error(),
                c.damaged
                    ? "Failed to inflate the compressed data block at " + std::to_string(blocks[0])
                    : "")
          << c.name << ", group " << g;
    }
    EXPECT_EQ(log.Buffers().HandedOutDamaged(), c.damaged) << c.name;
  }
}

// A data group in DZ blocks whose deflate streams keep the data stored, read by a caller of the
// library: cursors of its groups that are not VLSD groups and, where a group has a VLSD channel,
// a VLSD reader of its values, made, read, asked and dropped in the order a case gives.
class StoredBlocksReading {
 public:
  // What one group handed out: each record's bytes, behind them the value it points at, if any.
  using Handed = std::vector<std::vector<uint8_t>>;
  struct Verdict {
    bool complete;
    std::string error;
  };

  StoredBlocksReading(const std::vector<uint8_t>& image, uint64_t memory)
      : file_(std::make_shared<fixture::MemoryStreambuf>(image)), reader_(file_) {
    EXPECT_TRUE(reader_.ReadEverythingButData());
    const mdf::IDataGroup& data_group = *reader_.Header()->DataGroups().front();
    for (mdf::IChannelGroup* group : data_group.ChannelGroups()) {
      if ((group->Flags() & mdf::ChannelGroupFlag::VlsdChannel) == 0) groups_.push_back(group);
    }
    buffers_ = std::make_unique<mdf::ReadBuffers>(memory, 1, 2 * groups_.size(), kNoBudget);
    source_ = mdf::RecordSource::Open(*file_, data_group, *buffers_);
    handed_.resize(groups_.size());
    verdicts_.resize(groups_.size());
    for (mdf::IChannelGroup* group : groups_) {
      cursors_.push_back(std::make_unique<mdf::RecordCursor>(source_, *group));
      channels_.push_back(VlsdChannel(group->Channels()));
      values_.push_back(channels_.back() != nullptr
                            ? std::make_unique<mdf::VlsdReader>(source_, *channels_.back())
                            : nullptr);
    }
  }

  // Hands out the group's next record and its value; false at its end.
  bool Step(size_t group) {
    mdf::RecordCursor& cursor = *cursors_[group];
    if (!cursor.Next()) return false;
    std::vector<uint8_t> record(cursor.Data(), cursor.Data() + cursor.Size());
    if (values_[group]) {
      uint64_t offset = 0;
      std::memcpy(&offset, cursor.Data() + channels_[group]->ByteOffset(), sizeof offset);
      const uint8_t* data = nullptr;
      uint64_t size = 0;
      // A value that cannot be read leaves the record as it is, unlike the intact one.
      if (values_[group]->Read(offset, data, size)) record.insert(record.end(), data, data + size);
    }
    handed_[group].push_back(std::move(record));
    return true;
  }
  void ReadToEnd(size_t group) {
    while (Step(group)) {
    }
  }
  void Ask(size_t group) {
    const bool complete = cursors_[group]->Complete();
    verdicts_[group] = Verdict{complete, cursors_[group]->Error()};
  }
  void Drop(size_t group) {
    values_[group].reset();
    cursors_[group].reset();
  }
  void DropSource() { source_.reset(); }

  size_t Groups() const { return groups_.size(); }
  const Handed& HandedOut(size_t group) const { return handed_[group]; }
  // The verdict the group's cursor gave when it was asked last; none if it never was.
  const std::optional<Verdict>& VerdictOf(size_t group) const { return verdicts_[group]; }

 private:
  std::shared_ptr<fixture::MemoryStreambuf> file_;
  mdf::MdfReader reader_;
  std::vector<mdf::IChannelGroup*> groups_;
  std::unique_ptr<mdf::ReadBuffers> buffers_;
  std::shared_ptr<mdf::RecordSource> source_;
  std::vector<std::unique_ptr<mdf::RecordCursor>> cursors_;
  std::vector<mdf::IChannel*> channels_;
  std::vector<std::unique_ptr<mdf::VlsdReader>> values_;
  std::vector<StoredBlocksReading::Handed> handed_;
  std::vector<std::optional<Verdict>> verdicts_;
};

// One data group of fixed-length groups (`sizes` data bytes per record, record ids 1 on), each of
// `records` records stored one group after another, and, with `value_bytes`, a VLSD group after
// them (the next record id) of the values the first group's records point at, in a VLSD channel at
// the record's first byte. The data is cut into DZ blocks of stored deflate where `cuts` say; with
// `inverted`, that byte of the data is inverted in its block.
struct StoredBlocksImage {
  std::vector<uint8_t> image;
  std::vector<StoredBlocksReading::Handed> intact;  // what each group holds
  int64_t damaged_block = 0;                        // the block of the inverted byte
};

StoredBlocksImage BuildStoredBlocksImage(const std::vector<uint32_t>& sizes,
                                         const std::vector<size_t>& records, size_t value_bytes,
                                         const std::vector<size_t>& cuts, size_t inverted) {
  const bool values = value_bytes > 0;
  StoredBlocksImage built;
  built.intact.resize(sizes.size());
  std::vector<uint8_t> data;
  std::vector<uint8_t> vlsd_records;
  for (size_t g = 0; g < sizes.size(); ++g) {
    for (size_t r = 0; r < records[g]; ++r) {
      std::vector<uint8_t> record(sizes[g], uint8_t(r));
      record[0] = uint8_t(g);
      std::vector<uint8_t> value;
      if (values && g == 0) {
        const uint64_t offset = r * (4 + value_bytes);
        std::memcpy(record.data(), &offset, sizeof offset);
        value.assign(value_bytes, uint8_t(r * 7));
        value[0] = uint8_t(r >> 8);
        value[1] = uint8_t(r);
        vlsd_records.push_back(uint8_t(sizes.size() + 1));
        for (int i = 0; i < 4; ++i) vlsd_records.push_back(uint8_t(value_bytes >> (8 * i)));
        vlsd_records.insert(vlsd_records.end(), value.begin(), value.end());
      }
      data.push_back(uint8_t(g + 1));
      data.insert(data.end(), record.begin(), record.end());
      built.intact[g].push_back(record);
      built.intact[g].back().insert(built.intact[g].back().end(), value.begin(), value.end());
    }
  }
  data.insert(data.end(), vlsd_records.begin(), vlsd_records.end());

  fixture::Mdf4Writer w("VL");
  const int64_t hd = w.AddHd({0, 0, 0, 0, 0, 0});
  int64_t next = 0;
  if (values) {
    fixture::CgFields fields;
    fields.record_id = sizes.size() + 1;
    fields.cycle_count = records[0];
    fields.flags = mdf::ChannelGroupFlag::VlsdChannel;
    fields.data_bytes = uint32_t(vlsd_records.size());
    next = w.AddCg(0, 0, 0, 0, 0, fields);
  }
  for (size_t g = sizes.size(); g-- > 0;) {
    fixture::CgFields fields;
    fields.record_id = g + 1;
    fields.cycle_count = records[g];
    fields.data_bytes = sizes[g];
    int64_t channel = 0;
    if (values && g == 0) {
      fixture::CnLinks links;
      links.data = next;  // the VLSD group
      fixture::CnFields cn;
      cn.type = 1;        // variable length: the record holds the value's offset
      cn.data_type = 10;  // bytes
      cn.bit_count = 64;
      channel = w.AddCn(links, cn);
    }
    next = w.AddCg(next, channel, 0, 0, 0, fields);
  }
  const int64_t dg = w.AddDg(0, next, 0, 0, 1);
  w.SetLink(hd, 0, dg);
  std::vector<int64_t> links{0};
  fixture::ListFields list;
  for (size_t i = 0; i < cuts.size(); ++i) {
    const size_t from = cuts[i];
    const size_t to = i + 1 < cuts.size() ? cuts[i + 1] : data.size();
    const std::vector<uint8_t> part(data.begin() + from, data.begin() + to);
    const bool damaged = inverted >= from && inverted < to;
    links.push_back(w.AddBlock(
        "##DZ", {},
        fixture::DzBody(fixture::DzStoredOf(part, damaged ? inverted - from : SIZE_MAX))));
    if (damaged) built.damaged_block = links.back();
    list.offsets.push_back(from);
  }
  w.SetLink(dg, 2, w.AddBlock("##DL", links, fixture::DlBody(list, links.size() - 1)));
  built.image = w.Image();
  return built;
}

// Records and values go out before zlib's check at the end of their block when the block is too
// large to inflate whole. Two groups in one such block, the first of 10 records at its start, and
// a group whose values lie in 7 blocks after the 2 of its records: read intact, and with a byte of
// the first group's record 5, or of value 181, inverted where only the block's check sees it.
// Whatever order a caller makes, reads, asks and drops cursors in, no cursor is complete over a
// record or value unlike the intact one: each group asked that handed out bytes of the damaged
// block ends with the block's error, and each asked over the intact file is complete.
TEST(RecordCursor, NoCursorIsCompleteOverARecordOrValueZlibHasNotVouchedFor) {
  struct Case {
    const char* name;
    bool values;  // the group with values, else the two groups in one block
    std::function<void(StoredBlocksReading&)> read;
  };
  const auto one_at_a_time = [](StoredBlocksReading& reading) {
    for (size_t g = 0; g < reading.Groups(); ++g) {
      reading.ReadToEnd(g);
      reading.Ask(g);
    }
  };
  const Case cases[] = {
      {"one group at a time", false, one_at_a_time},
      {"all groups in turn, each asked as it ends", false,
       [](StoredBlocksReading& reading) {
         std::vector<bool> ended(reading.Groups(), false);
         while (std::count(ended.begin(), ended.end(), false) > 0) {
           for (size_t g = 0; g < reading.Groups(); ++g) {
             if (ended[g] || reading.Step(g)) continue;
             ended[g] = true;
             reading.Ask(g);
           }
         }
       }},
      {"the other cursor dropped early", false,
       [](StoredBlocksReading& reading) {
         for (int i = 0; i < 3; ++i) reading.Step(1);
         reading.ReadToEnd(0);
         reading.Drop(1);
         reading.Ask(0);
       }},
      {"the caller's source dropped", false,
       [&](StoredBlocksReading& reading) {
         reading.DropSource();
         one_at_a_time(reading);
       }},
      {"values in blocks after the records'", true, one_at_a_time},
  };
  // The cache holds half the memory, less than the blocks of the first group's values and than
  // the block of the two groups; the first group's records (3,600 bytes) lie in two blocks it
  // holds, its values (16,000 bytes: 40 each) in seven after them.
  constexpr uint64_t kMemory = 4096;
  std::vector<size_t> value_cuts = {0, 1800};
  for (size_t i = 0; i < 7; ++i) value_cuts.push_back(3600 + i * 16000 / 7);
  for (const Case& c : cases) {
    for (bool damaged : {false, true}) {
      const std::string name = std::string(c.name) + (damaged ? ", damaged" : ", intact");
      // A data byte of record 5 of the first group, or of value 181, in the fourth values' block.
      const size_t faulty = c.values ? 181 : 5;
      const size_t inverted = !damaged ? SIZE_MAX : c.values ? 3600 + 181 * 40 + 12 : 5 * 9 + 3;
      const StoredBlocksImage built =
          c.values ? BuildStoredBlocksImage({8}, {400}, 35, value_cuts, inverted)
                   : BuildStoredBlocksImage({8, 16}, {10, 300}, 0, {0}, inverted);
      StoredBlocksReading reading(built.image, kMemory);
      c.read(reading);
      size_t asked = 0;
      for (size_t g = 0; g < reading.Groups(); ++g) {
        const std::string group = name + ", group " + std::to_string(g);
        const StoredBlocksReading::Handed& handed = reading.HandedOut(g);
        const StoredBlocksReading::Handed& intact = built.intact[g];
        ASSERT_LE(handed.size(), intact.size()) << group;
        // The fault reaches the caller: the inverted byte is handed out as it is stored.
        if (g == 0 && damaged) {
          const auto unlike =
              std::mismatch(handed.begin(), handed.end(), intact.begin()).first - handed.begin();
          ASSERT_EQ(size_t(unlike), faulty) << group;
          EXPECT_EQ(handed[faulty].size(), intact[faulty].size()) << group;
        }
        if (!reading.VerdictOf(g)) continue;
        ++asked;
        const StoredBlocksReading::Verdict& verdict = *reading.VerdictOf(g);
        if (verdict.complete) {
          EXPECT_EQ(verdict.error, "") << group;
          EXPECT_TRUE(handed == intact) << group << ": complete over what the file does not hold";
        }
        EXPECT_EQ(verdict.complete, !damaged) << group << ": " << verdict.error;
        EXPECT_EQ(verdict.error, damaged ? "Failed to inflate the compressed data block at " +
                                               std::to_string(built.damaged_block)
                                         : "")
            << group;
      }
      EXPECT_GT(asked, 0u) << name;
    }
  }
}

// Values of 400 to 1,200 bytes, mostly zeros, shuffled over a list of DZ blocks, read in the
// order of their records through buffers whose cache holds two of the blocks, without a
// temporary folder: every value is right, each block is inflated about once and reading a value
// decompresses a chunk or two of what memory holds, however far the values jump.
TEST(RecordCursor, ShuffledValuesWithoutTemporaryFolderCostAboutOneInflationOfTheirBlocks) {
  constexpr size_t kValues = 3000;
  LoggerRecipe recipe = Recipe(1, kValues, Storage::DzBlocks, true, Payload::VlsdGroup);
  LogDataGroup& dg = recipe.data_groups[0];
  dg.block_bytes = 64 << 10;
  std::mt19937 random(11);
  uint64_t value_bytes = 0;
  for (LogFrame& frame : dg.groups[0].frames) {
    frame.data.assign(400 + random() % 801, 0);
    for (int k = 0; k < 8; ++k) frame.data[random() % frame.data.size()] = (uint8_t)random();
    value_bytes += frame.data.size();
  }
  dg.groups[0].values_shuffled = true;
  const std::vector<uint8_t> image = fixture::BuildLoggerImage(recipe);
  ASSERT_GT(fixture::BlocksOf(image, "##DZ").size(), 30u);
  WithoutTemporaryFolder([&] {
    Log log(image, uint64_t{256} << 10, kNoBudget, false);
    ExpectValuesRead(log, recipe, "shuffled values");
    EXPECT_LE(log.Buffers().Inflated(), 2 * fixture::DeclaredInflated(image));
    EXPECT_LE(log.Buffers().Spill().Decompressed(),
              2 * value_bytes + 2 * kValues * mdf::detail::MemorySpill::kChunk);
    EXPECT_GT(log.Buffers().Spill().MemorySize(), 0u);
    // What waits in memory, cut in small frames for reads out of order, stays within the share
    // of its cap that grows with the file.
    EXPECT_LT(log.Buffers().Spill().MemorySize(), 2 * image.size());
  });
}

// A transposed DZ block larger than the cache, each column more than half a piece, read in record
// order without a temporary folder: its copy is read a few records at a time from every column in
// turn, and decompressing it costs about its own bytes, not its chunks or large frames again and
// again, whatever the reader's window.
TEST(RecordCursor, TransposedBlockReadWithoutTemporaryFolderDecompressesAboutItsBytes) {
  constexpr size_t kFrames = 150000;  // 25 columns of 150,000 rows
  LoggerRecipe recipe = Recipe(1, kFrames, Storage::DzTransposedBlocks, true);
  recipe.data_groups[0].block_bytes = DataBytes(recipe);
  const std::vector<uint8_t> image = fixture::BuildLoggerImage(recipe);
  ASSERT_EQ(fixture::BlocksOf(image, "##DZ").size(), 1u);
  const std::vector<std::vector<Key>> expected = Expected(recipe);
  for (const uint64_t memory : {uint64_t{64} << 10, uint64_t{1} << 20, uint64_t{4} << 20}) {
    WithoutTemporaryFolder([&] {
      Log log(image, memory, kNoBudget);
      EXPECT_EQ(ReadAll(log, Order::ByTime, expected), expected) << memory;
      EXPECT_GT(log.Buffers().Spill().MemorySize(), 0u) << memory;
      EXPECT_LE(log.Buffers().Spill().Decompressed(), 2 * DataBytes(recipe)) << memory;
    });
  }
}

// Without a temporary folder, what waits is held in memory within a cap from the file's size.
// Groups stored one after another, read the last first, so that every record of the others
// waits, in each compressed storage (a transposed block of many tiles is kept in frames from the
// start): at the cap the file is read whole; with the cap a tenth below what that took, the file
// stops at its budget for that reason, every record handed out before is right, and none is
// handed out after.
TEST(RecordCursor, WaitingRecordsFitTheMemoryCapOrStopTheFileAtItsBudget) {
  struct Shape {
    const char* name;
    Storage storage;
    bool one_block;  // all records in one block, which a transposed one holds in many tiles
  };
  const Shape shapes[] = {
      {"one DZ block", Storage::Dz, false},
      {"a DL of DZ blocks", Storage::DzBlocks, false},
      {"a DL of transposed DZ blocks", Storage::DzTransposedBlocks, false},
      {"one transposed DZ block of many tiles", Storage::DzTransposedBlocks, true},
      {"an HL over a DL of DZ blocks", Storage::HlOverDl, false},
  };
  for (const Shape& shape : shapes) {
    LoggerRecipe recipe = Recipe(4, 3000, shape.storage, false);
    if (shape.one_block) recipe.data_groups[0].block_bytes = DataBytes(recipe);
    // Frame bytes of noise, so that what waits takes memory.
    std::mt19937 random(8);
    for (LogGroup& group : recipe.data_groups[0].groups) {
      for (LogFrame& frame : group.frames) {
        for (uint8_t& byte : frame.data) byte = static_cast<uint8_t>(random());
      }
    }
    const std::vector<uint8_t> image = fixture::BuildLoggerImage(recipe);
    const std::vector<std::vector<Key>> expected = Expected(recipe);
    WithoutTemporaryFolder([&] {
      uint64_t held = 0;
      {
        Log log(image, kTinyMemory, kNoBudget);
        EXPECT_EQ(ReadAll(log, Order::LastGroupFirst, expected), expected) << shape.name;
        held = log.Buffers().Spill().MemorySize();
        EXPECT_GT(held, DataBytes(recipe) / 2) << shape.name;
      }
      Log log(image, kTinyMemory, kNoBudget);
      log.Buffers().Spill().SetMemoryCap(held - held / 10);
      const std::vector<std::vector<Key>> got = ReadAll(log, Order::LastGroupFirst, expected);
      EXPECT_TRUE(log.Buffers().InflateBudgetExhausted()) << shape.name;
      // Why: not the inflate budget, but memory holding what no folder took.
      const std::string& reason = log.Buffers().InflateBudgetReason();
      EXPECT_NE(reason.find("no folder took them (set TMPDIR"), std::string::npos) << reason;
      uint64_t records = 0;
      for (size_t g = 0; g < got.size(); ++g) {
        ASSERT_LE(got[g].size(), expected[g].size()) << shape.name;
        EXPECT_TRUE(std::equal(got[g].begin(), got[g].end(), expected[g].begin()))
            << shape.name << ", group " << g;
        records += got[g].size();
      }
      EXPECT_LT(records, 4u * 3000) << shape.name;
    });
  }
}

}  // namespace
