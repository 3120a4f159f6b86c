// The order in which frames leave the bus-log reader: the streamed frames of
// a file must come out as the forward merge of its groups' whole frame lists
// (each next group merged into the list of those before it), also when a
// group's frames are not in time order and when a data group fails part-way.
#include "app/buslog.h"
#include "app/buslog_merge.h"

#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "buslog_read.h"
#include "support/logger_file_writer.h"

namespace {

using namespace fixture;

// What identifies a frame here: every fixture frame has its own identifier.
struct Key {
  double time;
  uint32_t id;
  bool operator==(const Key& other) const { return id == other.id && time == other.time; }
};

std::ostream& operator<<(std::ostream& out, const Key& key) {
  return out << key.id << "@" << key.time;
}

// The whole-list order: each group merged forward into the list of the
// groups before it.
std::vector<Key> Cascade(const std::vector<std::vector<Key>>& groups) {
  std::vector<Key> merged;
  for (const std::vector<Key>& group : groups) {
    std::vector<Key> next;
    std::merge(merged.begin(), merged.end(), group.begin(), group.end(), std::back_inserter(next),
               [](const Key& a, const Key& b) { return a.time < b.time; });
    merged.swap(next);
  }
  return merged;
}

// The frame groups of the recipe in file order, in the order their records are
// stored, each cut to its first `keep` frames when given.
std::vector<std::vector<Key>> GroupKeys(const LoggerRecipe& recipe,
                                        const std::vector<std::vector<size_t>>& keep = {}) {
  std::vector<std::vector<Key>> groups;
  for (size_t d = 0; d < recipe.data_groups.size(); ++d) {
    const LogDataGroup& dg = recipe.data_groups[d];
    for (size_t g = 0; g < dg.groups.size(); ++g) {
      const LogGroup& group = dg.groups[g];
      if (group.kind == LogFrameKind::Sensor || group.frames.empty()) continue;
      size_t count = group.frames.size();
      if (d < keep.size() && g < keep[d].size()) count = std::min(count, keep[d][g]);
      std::vector<Key> keys;
      for (const LogFrame& frame : group.frames) keys.push_back({frame.time, frame.id});
      if (dg.records_by_time) {
        std::stable_sort(keys.begin(), keys.end(),
                         [](const Key& a, const Key& b) { return a.time < b.time; });
      }
      keys.resize(count);
      groups.push_back(keys);
    }
  }
  return groups;
}

struct Streamed {
  std::vector<Key> keys;
  bool complete = false;
};

Streamed Stream(const std::vector<uint8_t>& image, const LoggerRecipe& recipe) {
  Streamed out;
  const double base = (double)recipe.start_ns * 1e-9;
  const buslog_read::FrameRead read = buslog_read::ReadFrames(image, [&](const BusFrame& frame) {
    out.keys.push_back({frame.time - base, frame.id & 0x1FFFFFFFu});
  });
  EXPECT_TRUE(read.opened);
  EXPECT_TRUE(read.listed);
  out.complete = read.complete;
  return out;
}

// Frames at the given times (seconds, exact in binary), identifiers from `first_id` on.
std::vector<LogFrame> At(std::vector<double> times, uint32_t first_id) {
  std::vector<LogFrame> frames;
  for (double time : times) {
    LogFrame f;
    f.time = time;
    f.id = first_id++;
    f.dlc = 1;
    f.data = {(uint8_t)f.id};
    f.received = 1;
    frames.push_back(f);
  }
  return frames;
}

TEST(BusLogOrder, StreamedFramesFollowTheForwardMergeOfTheGroups) {
  struct Case {
    const char* name;
    std::vector<LogDataGroup> data_groups;
  };
  const Case cases[] = {
      {"one group out of time order",
       {{0, {{LogFrameKind::CanData, At({0.5, 0.25, 0.75, 0.25, 0.125}, 1)}}, Storage::Dt, false}}},
      {"a later group out of order: its frames are not spread among the earlier ones",
       {{1,
         {{LogFrameKind::CanData, At({0.25, 0.5, 0.75, 1.0}, 1)},
          {LogFrameKind::CanRemote, At({0.875, 0.125, 0.625}, 10)}},
         Storage::Dt,
         false}}},
      {"an earlier group out of order",
       {{1,
         {{LogFrameKind::CanData, At({0.75, 0.25, 0.5}, 1)},
          {LogFrameKind::Lin, At({0.125, 0.375, 0.625, 0.875}, 10)}},
         Storage::DtList,
         false}}},
      {"equal times across groups: earlier groups first",
       {{1,
         {{LogFrameKind::CanData, At({0.5, 0.5, 1.0}, 1)},
          {LogFrameKind::Lin, At({0.5, 1.0, 1.0}, 10)},
          {LogFrameKind::CanRemote, At({0.5, 1.0}, 20)}},
         Storage::Dz}}},
      {"equal times across data groups, all stored alike",
       {{0, {{LogFrameKind::CanData, At({0.25, 0.5, 0.5}, 1)}}, Storage::Dt},
        {1,
         {{LogFrameKind::Sensor, At({0.25}, 90)}, {LogFrameKind::CanRemote, At({0.25, 0.5}, 10)}},
         Storage::HlOverDl},
        {0, {{LogFrameKind::Lin, At({0.0, 0.5, 0.75}, 20)}}, Storage::DzTransposed}}},
      {"several data groups, some out of order",
       {{2,
         {{LogFrameKind::CanData, At({0.5, 0.125, 0.875}, 1)},
          {LogFrameKind::CanRemote, At({0.375, 0.25}, 10)}},
         Storage::Dt,
         false},
        {0, {{LogFrameKind::CanData, At({0.25, 0.25, 0.0625}, 20)}}, Storage::Dz},
        {1, {{LogFrameKind::Lin, At({0.125, 0.625}, 30)}}, Storage::DtList}}},
  };
  for (const Case& c : cases) {
    LoggerRecipe recipe;
    recipe.data_groups = c.data_groups;
    Streamed got = Stream(fixture::BuildLoggerImage(recipe), recipe);
    EXPECT_TRUE(got.complete) << c.name;
    EXPECT_EQ(got.keys, Cascade(GroupKeys(recipe))) << c.name;
  }
}

// A frame as the trace sees it: time, identifier and data bytes.
struct Frame {
  double time;
  uint32_t id;
  std::vector<uint8_t> data;
  bool operator==(const Frame& other) const {
    return id == other.id && time == other.time && data == other.data;
  }
};

std::ostream& operator<<(std::ostream& out, const Frame& frame) {
  return out << frame.id << "@" << frame.time << "/" << frame.data.size();
}

// The reference: all frames of all groups, stable by time, earlier groups
// first on equal times.
std::vector<Frame> WholeListMerge(const LoggerRecipe& recipe) {
  std::vector<Frame> frames;
  for (const LogDataGroup& dg : recipe.data_groups) {
    for (const LogGroup& group : dg.groups) {
      for (const LogFrame& f : group.frames) frames.push_back({f.time, f.id, f.data});
    }
  }
  std::stable_sort(frames.begin(), frames.end(),
                   [](const Frame& a, const Frame& b) { return a.time < b.time; });
  return frames;
}

// `count` CAN data frames (or LIN frames) at random times in [0, 1) in steps
// that make ties across groups likely, in time order, each with an identifier
// of its own and 0 to 8 data bytes.
std::vector<LogFrame> RandomFrames(std::mt19937& random, size_t count, uint32_t& next_id) {
  std::vector<double> times;
  for (size_t i = 0; i < count; ++i) times.push_back((double)(random() % 512) / 512.0);
  std::sort(times.begin(), times.end());
  std::vector<LogFrame> frames;
  for (double time : times) {
    LogFrame f;
    f.time = time;
    f.id = next_id++;
    f.data.resize(random() % 9);
    for (uint8_t& byte : f.data) byte = (uint8_t)random();
    f.dlc = (uint8_t)f.data.size();
    f.received = (uint8_t)f.data.size();
    frames.push_back(f);
  }
  return frames;
}

std::vector<Frame> StreamFrames(const std::vector<uint8_t>& image, const LoggerRecipe& recipe,
                                bool& complete) {
  std::vector<Frame> frames;
  const double base = (double)recipe.start_ns * 1e-9;
  const buslog_read::FrameRead read = buslog_read::ReadFrames(image, [&](const BusFrame& f) {
    const auto* bytes = (const uint8_t*)sstr_cstr(&f.data);
    frames.push_back({f.time - base, f.id & 0x1FFFFFFFu,
                      std::vector<uint8_t>(bytes, bytes + sstr_len(&f.data))});
  });
  EXPECT_TRUE(read.opened);
  EXPECT_TRUE(read.listed);
  complete = read.complete;
  return frames;
}

// Every layout of the same kind of frames converts whole, frame for frame the
// whole-list merge: groups interleaved or stored one after another, records
// in DT, DZ (also transposed, in many blocks) and HL, data bytes in the
// record, in signal data or in a VLSD group, one data group or many, a few
// groups or thousands.
TEST(BusLogOrder, EveryLayoutGivesTheWholeListMerge) {
  struct Case {
    const char* name;
    size_t data_groups;
    size_t groups;  // per data group
    size_t frames;  // per group
    Storage storage;
    bool by_time;
    Payload payload;
    bool lin = false;  // every other group a LIN group
    bool apart = false;
  };
  const Case cases[] = {
      {"interleaved in DT", 1, 4, 300, Storage::Dt, true, Payload::Record, true},
      {"one after another in DT", 1, 4, 300, Storage::Dt, false, Payload::Record, true},
      {"interleaved in DZ", 1, 6, 200, Storage::Dz, true, Payload::Record},
      {"one after another under an HL", 1, 6, 200, Storage::HlOverDl, false, Payload::Record},
      {"each group in a DZ block of its own", 1, 60, 40, Storage::DzPerGroup, false,
       Payload::Record},
      {"one after another in DZ blocks", 1, 60, 100, Storage::DzBlocks, false, Payload::Record},
      {"one after another in transposed DZ blocks", 1, 60, 100, Storage::DzTransposedBlocks, false,
       Payload::Record},
      {"signal data, interleaved", 1, 4, 200, Storage::DtList, true, Payload::SignalData},
      {"signal data, one after another", 1, 4, 200, Storage::Dt, false, Payload::SignalData},
      {"signal data offsets jumping back and forth", 1, 2, 1000, Storage::Dt, true,
       Payload::SignalData, false, true},
      {"VLSD groups, interleaved", 1, 4, 200, Storage::Dz, true, Payload::VlsdGroup},
      {"VLSD groups, one after another", 1, 4, 200, Storage::DtList, false, Payload::VlsdGroup},
      {"VLSD groups, one after another in DZ blocks", 1, 4, 200, Storage::DzBlocks, false,
       Payload::VlsdGroup},
      {"VLSD group offsets jumping back and forth", 1, 2, 1000, Storage::Dz, true,
       Payload::VlsdGroup, false, true},
      {"many data groups", 50, 2, 20, Storage::HlOverDl, true, Payload::Record, true},
      {"2,000 groups in any record order", 1, 2000, 3, Storage::Dt, true, Payload::Record},
  };
  for (const Case& c : cases) {
    std::mt19937 random(11);
    uint32_t next_id = 1;
    LoggerRecipe recipe;
    for (size_t d = 0; d < c.data_groups; ++d) {
      LogDataGroup dg;
      dg.record_id_size = 2;
      dg.storage = c.storage;
      dg.records_by_time = c.by_time;
      for (size_t g = 0; g < c.groups; ++g) {
        LogGroup group;
        group.kind = c.lin && g % 2 == 1 ? LogFrameKind::Lin : LogFrameKind::CanData;
        group.payload = group.kind == LogFrameKind::Lin ? Payload::Record : c.payload;
        group.values_apart = c.apart;
        group.frames = RandomFrames(random, c.frames, next_id);
        if (group.kind == LogFrameKind::Lin) {
          for (LogFrame& f : group.frames) f.id &= 0x3F;
        }
        dg.groups.push_back(group);
      }
      recipe.data_groups.push_back(dg);
    }
    // LIN identifiers have 6 bits: those frames are told apart by their time and data.
    bool complete = false;
    const std::vector<Frame> got =
        StreamFrames(fixture::BuildLoggerImage(recipe), recipe, complete);
    EXPECT_TRUE(complete) << c.name;
    const std::vector<Frame> want = WholeListMerge(recipe);
    ASSERT_EQ(got.size(), want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << c.name << ", frame " << i;
  }
}

// A record id that names no group stops its data group there: the frames
// read before it still come out in merge order, the other data groups whole,
// and the file is not complete.
TEST(BusLogOrder, DataGroupThatFailsPartWayKeepsTheFramesBeforeTheFailure) {
  LoggerRecipe recipe;
  recipe.data_groups.push_back(
      {0, {{LogFrameKind::CanRemote, At({0.5, 0.25, 1.0}, 1)}}, Storage::Dz});
  recipe.data_groups.push_back(
      {1,
       {{LogFrameKind::CanData, At({0.125, 0.75, 0.375, 0.625, 0.875}, 10)},
        {LogFrameKind::Lin, At({0.25, 0.5}, 20)}},
       Storage::Dt,
       false});
  std::vector<uint8_t> image = fixture::BuildLoggerImage(recipe);
  auto dt = std::search(image.begin(), image.end(), std::begin("##DT"), std::end("##DT") - 1);
  ASSERT_NE(dt, image.end());
  // Records of the second data group: id byte and 24 bytes of a CAN data frame.
  const size_t fourth_record = (size_t)(dt - image.begin()) + 24 + 3 * (1 + 24);
  ASSERT_EQ(image[fourth_record], 1);
  image[fourth_record] = 0x7F;

  Streamed got = Stream(image, recipe);
  EXPECT_FALSE(got.complete);
  EXPECT_EQ(got.keys, Cascade(GroupKeys(recipe, {{}, {3, 0}})));
}

// The merge alone against the forward merge written as a scan: the first
// remaining frame of the first group, replaced by any later group's frame
// whose time is smaller. Many groups (a deep tree), times that are not
// numbers, infinite, negative, subnormal times and -0 beside 0 included.
TEST(BusLogOrder, MergeEqualsTheScanOfTheForwardMerge) {
  const double special[] = {-INFINITY, -1e300,    -2.5,  -0.0,     0.0,
                            4.9e-324,  -4.9e-324, 1e300, INFINITY, -NAN};
  std::mt19937 random(7);
  for (int round = 0; round < 400; ++round) {
    const size_t count = 1 + random() % (round < 150 ? 5 : 40);
    std::vector<std::vector<double>> groups(count);
    for (std::vector<double>& times : groups) {
      const size_t frames = random() % 6;
      for (size_t i = 0; i < frames; ++i) {
        const unsigned pick = random() % 10;
        if (round >= 300) {
          times.push_back(pick < 5 ? special[random() % std::size(special)]
                                   : (double)(random() % 5) - 2.0);
        } else {
          times.push_back(pick == 0 && round % 3 == 0 ? NAN : (double)(random() % 5));
        }
      }
    }
    std::vector<size_t> heads(count, 0);
    std::vector<size_t> expected;
    for (;;) {
      size_t best = FrameMerge::kNone;
      for (size_t g = 0; g < count; ++g) {
        if (heads[g] == groups[g].size()) continue;
        if (best == FrameMerge::kNone || groups[g][heads[g]] < groups[best][heads[best]]) best = g;
      }
      if (best == FrameMerge::kNone) break;
      expected.push_back(best);
      ++heads[best];
    }

    FrameMerge merge(count);
    std::fill(heads.begin(), heads.end(), 0);
    for (size_t g = 0; g < count; ++g) {
      merge.Offer(g, !groups[g].empty(), groups[g].empty() ? 0.0 : groups[g][0]);
    }
    std::vector<size_t> got;
    for (size_t g; (g = merge.Next()) != FrameMerge::kNone;) {
      got.push_back(g);
      const size_t next = ++heads[g];
      merge.Offer(g, next < groups[g].size(), next < groups[g].size() ? groups[g][next] : 0.0);
    }
    ASSERT_EQ(got, expected) << "round " << round;
  }
}

}  // namespace
