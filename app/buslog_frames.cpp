// Frame extraction: a cursor over the records of every bus-logging channel
// group, a decoder that turns each record into a frame, and the merge that
// hands the groups' frames out one at a time by time. Only the frame at hand
// and one waiting frame per group are held, never the whole measurement.
#include <stdint.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/buslog.h"
#include "app/buslog_fields.h"
#include "app/buslog_file.h"
#include "app/buslog_merge.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/recordcursor.h"
#include "runtime/msglog.h"

namespace {

// Buffer budget of one file: plain data is read through one window per
// cursor, their sum bounded however many groups the file has; inflated blocks
// are shared by the cursors that use them.
const size_t kWindowBudget = 16u << 20;
const size_t kMinWindow = 64u << 10;
const size_t kMaxWindow = 1u << 20;
const uint64_t kInflateBudget = UINT64_C(256) << 20;

// One bus-logging channel group: its records, how they become frames, and
// its next frame.
struct GroupFrames {
  std::unique_ptr<mdf::RecordCursor> records;
  std::unique_ptr<FrameDecoder> decoder;
  std::string name;
  BusFrame next;
};

struct PlannedGroup {
  size_t data_group;
  const mdf::IChannelGroup* group;
  BusFrameType type;
};

}  // namespace

struct BusFrameList {
  std::vector<GroupFrames> groups;
  FrameMerge merge{0};
  BusFrame current;
  bool complete = true;
};

namespace {

// Decodes the group's next record that gives a whole frame. A record whose
// values cannot be read is left out, and so are the records after a read
// failure; either fails the list.
bool ReadNextFrame(GroupFrames& group, bool& complete) {
  if (!group.decoder->Usable()) {
    complete = false;
    return false;
  }
  mdf::RecordCursor& records = *group.records;
  while (records.Next()) {
    if (group.decoder->Decode(records.Data(), records.Count() - 1, group.next)) return true;
    complete = false;
  }
  if (!records.Complete()) {
    complete = false;
    msglog_write(5, "", "Records of channel group %s could not be read: %s\n", group.name.c_str(),
                 records.Error().c_str());
  }
  return false;
}

void Advance(BusFrameList& list, size_t index) {
  GroupFrames& group = list.groups[index];
  const bool has_frame = ReadNextFrame(group, list.complete);
  list.merge.Offer(index, has_frame, group.next.time);
}

// The bus-logging channel groups of the file in file order: data groups in
// order, their channel groups in order, VLSD groups and groups without
// samples left out.
std::vector<PlannedGroup> PlanGroups(const std::vector<mdf::IDataGroup*>& data_groups) {
  std::vector<PlannedGroup> planned;
  for (size_t i = 0; i < data_groups.size(); ++i) {
    if (data_groups[i] == nullptr) continue;
    for (const mdf::IChannelGroup* group : data_groups[i]->ChannelGroups()) {
      if (group == nullptr || group->NofSamples() == 0) continue;
      if ((group->Flags() & mdf::ChannelGroupFlag::VlsdChannel) != 0) continue;
      BusFrameType type = ChannelGroupType(*group);
      if (type != BusFrameType::None) planned.push_back({i, group, type});
    }
  }
  return planned;
}

}  // namespace

BusFrameList* BusLogFileReadFrames(BusLogFile* file) {
  if (file == nullptr) return nullptr;
  try {
    const mdf::IHeader* header = file->reader->Header();
    if (header == nullptr) throw std::runtime_error("No header");
    const double base_time = (double)header->StartTime() * 1e-9;
    const std::vector<mdf::IDataGroup*> data_groups = header->DataGroups();
    const std::vector<PlannedGroup> planned = PlanGroups(data_groups);

    const size_t window = std::min(
        kMaxWindow, std::max(kMinWindow, kWindowBudget / std::max<size_t>(1, planned.size())));
    auto buffers = std::make_shared<mdf::ReadBuffers>(window, kInflateBudget);
    std::vector<std::shared_ptr<mdf::RecordSource>> sources(data_groups.size());

    std::unique_ptr<BusFrameList> list(new BusFrameList);
    list->groups.resize(planned.size());
    list->merge = FrameMerge(planned.size());
    for (size_t i = 0; i < planned.size(); ++i) {
      const PlannedGroup& plan = planned[i];
      std::shared_ptr<mdf::RecordSource>& source = sources[plan.data_group];
      if (!source) {
        source = mdf::RecordSource::Open(*file->buffer, *data_groups[plan.data_group], buffers);
        if (!source) throw std::runtime_error("Not an MDF 4 data group");
      }
      GroupFrames& group = list->groups[i];
      group.name = plan.group->Name();
      group.records = std::make_unique<mdf::RecordCursor>(source, *plan.group);
      group.decoder = std::make_unique<FrameDecoder>(*plan.group, group.records->FixedSize(),
                                                     plan.type, base_time, source);
    }
    for (size_t i = 0; i < planned.size(); ++i) Advance(*list, i);
    return list.release();
  } catch (const std::exception&) {
    return nullptr;
  }
}

BusFrame* BusFrameListNext(BusFrameList* list) {
  if (list == nullptr) return nullptr;
  try {
    const size_t index = list->merge.Next();
    if (index == FrameMerge::kNone) return nullptr;
    // The handed-out frame's data buffer serves the group's next frame.
    std::swap(list->current, list->groups[index].next);
    Advance(*list, index);
    return &list->current;
  } catch (const std::exception&) {
    list->complete = false;
    list->merge = FrameMerge(0);
    return nullptr;
  }
}

bool BusFrameListComplete(const BusFrameList* list) { return list != nullptr && list->complete; }

void BusFrameListFree(BusFrameList* list) { delete list; }
