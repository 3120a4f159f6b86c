// Observer registry of data groups and the dispatch of records to sample observers.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "dg4block.h"
#include "mdf/isampleobserver.h"

namespace {

using mdf::detail::Dg4Block;

// Records every call as "observer:sample:record id".
class Recorder : public mdf::ISampleObserver {
 public:
  // An empty set leaves the subscription the base constructor made; the tests rely on that meaning
  // every channel group.
  Recorder(mdf::IDataGroup& data_group, std::string name, std::vector<std::string>& log,
           std::set<uint64_t> record_ids = {})
      : ISampleObserver(data_group), name_(std::move(name)), log_(log) {
    if (!record_ids.empty()) record_ids_ = record_ids;
    // Returning false for the sample given to StopAt ends the dispatch of that record.
    DoOnSample([this](uint64_t sample, uint64_t record_id, const std::vector<uint8_t>&) {
      log_.push_back(name_ + ":" + std::to_string(sample) + ":" + std::to_string(record_id));
      return !(stop_at_ == sample);
    });
  }
  void StopAt(uint64_t sample) { stop_at_ = sample; }

 private:
  std::string name_;
  std::vector<std::string>& log_;
  // The maximum acts as no stop for the sample numbers used here.
  uint64_t stop_at_ = UINT64_MAX;
};

// A data group with the channel groups 1 and 2.
struct TwoGroups : ::testing::Test {
  // Two created channel groups give the record ids 1 and 2 that the tests dispatch.
  TwoGroups() {
    dg.CreateChannelGroup();
    dg.CreateChannelGroup();
  }
  Dg4Block dg;
  std::vector<std::string> log;
  const std::vector<uint8_t> record{1, 2, 3};
};

// An observer subscribed only to id 1 is still called for record 2, while IsRecordIdObserved
// reports only id 1.
TEST_F(TwoGroups, OneObservedGroupSeesEveryRecord) {
  Recorder only_one(dg, "a", log, {1});
  dg.BuildObserverMap();
  EXPECT_TRUE(dg.NotifySampleObservers(0, 2, record));
  EXPECT_EQ(log, (std::vector<std::string>{"a:0:2"}));
  EXPECT_TRUE(dg.IsRecordIdObserved(1));
  EXPECT_FALSE(dg.IsRecordIdObserved(2));
}

// Within one record, observers are called in construction order; record 3, which nobody subscribes
// to, still returns true.
TEST_F(TwoGroups, RecordsGoToTheirSubscribersOnly) {
  Recorder first(dg, "a", log, {1});
  Recorder second(dg, "b", log, {2});
  Recorder both(dg, "c", log);  // the constructor subscribes every group
  dg.BuildObserverMap();
  EXPECT_TRUE(dg.NotifySampleObservers(4, 2, record));
  EXPECT_TRUE(dg.NotifySampleObservers(5, 3, record)) << "a record of nobody";
  EXPECT_TRUE(dg.NotifySampleObservers(6, 1, record));
  EXPECT_EQ(log, (std::vector<std::string>{"b:4:2", "c:4:2", "a:6:1", "c:6:1"}));
}

// With no attached observer the dispatch returns false, and the map is rebuilt after each change
// of observers.
TEST_F(TwoGroups, NothingObservedStopsTheRead) {
  dg.BuildObserverMap();
  EXPECT_FALSE(dg.NotifySampleObservers(0, 1, record));
  { Recorder gone(dg, "gone", log); }
  dg.BuildObserverMap();
  EXPECT_FALSE(dg.NotifySampleObservers(0, 1, record)) << "destroyed observers detach";
}

// Once "a" returns false at sample 5, "b" is skipped for that sample and the call returns false.
TEST_F(TwoGroups, AnObserverStopsTheDispatch) {
  Recorder first(dg, "a", log);
  Recorder second(dg, "b", log);
  first.StopAt(5);
  dg.BuildObserverMap();
  EXPECT_TRUE(dg.NotifySampleObservers(4, 1, record));
  EXPECT_FALSE(dg.NotifySampleObservers(5, 1, record));
  EXPECT_EQ(log, (std::vector<std::string>{"a:4:1", "b:4:1", "a:5:1"}));
}

// A second Attach adds no second call, and a Detach after the map is built still keeps that
// observer out.
TEST_F(TwoGroups, AttachOnceAndDetachedObserversAreNotCalled) {
  Recorder first(dg, "a", log);
  Recorder second(dg, "b", log);
  first.Attach();
  dg.BuildObserverMap();
  second.Detach();
  second.Detach();
  EXPECT_TRUE(dg.NotifySampleObservers(0, 1, record));
  EXPECT_EQ(log, (std::vector<std::string>{"a:0:1"}));
  EXPECT_FALSE(second.IsAttached());
}

}  // namespace
