// Frame extraction: a cursor over the records of every bus-logging channel
// group, fed by one pass over each data group, a decoder that turns each
// record into a frame, and the merge that hands the groups' frames out one at
// a time by time. Only the frame at hand, one waiting frame per group and the
// bounded read buffers are held, never the whole measurement.
#include <stdint.h>

#include <algorithm>
#include <memory>
#include <optional>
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
#include "runtime/unfinished.h"

namespace {

// Read windows, waiting records and inflated blocks of one file, however many
// groups it has.
const uint64_t kReadMemory = UINT64_C(48) << 20;
// Reading may cost this many bytes per byte of the file, and a fixed
// allowance: every compressed block inflates whole (deflate expands at most
// about 1032:1) and again where a group reads it apart from the pass, and what
// waits in the temporary file is written there and read back once.
const uint64_t kInflatePerFileByte = 2048;
const uint64_t kInflateAllowance = UINT64_C(256) << 20;

// One bus-logging channel group: its records, how they become frames, and
// its next frame.
struct GroupFrames {
  // Read for each frame: first, side by side, the decoder in place.
  std::optional<FrameDecoder> decoder;
  BusFrame next;
  std::unique_ptr<mdf::RecordCursor> records;
  std::string name;
  uint64_t samples = 0;  // records the cycle count promises
};

struct PlannedGroup {
  size_t data_group;
  const mdf::IChannelGroup* group;
  BusFrameType type;
  std::vector<mdf::IChannel*> channels;
};

}  // namespace

struct BusFrameList {
  // Outlives the cursors that read through it.
  std::unique_ptr<mdf::ReadBuffers> buffers;
  BusLogFile* file = nullptr;
  std::string file_name;
  std::vector<GroupFrames> groups;
  FrameMerge merge{0};
  // The group whose frame was handed out last: it reads on into that frame once the caller is
  // done with it, at the next call.
  size_t handed_out = FrameMerge::kNone;
  bool complete = true;
  bool stopped = false;  // a budget of the file was hit: no frame follows
};

namespace {

// Counts the frames of a group whose frames cannot be read from the records that tell which of
// them the trace would have held: exact where every record is read, a bound past a record that
// is not.
void CountUnusable(BusFrameList& list, GroupFrames& group) {
  mdf::RecordCursor& records = *group.records;
  while (records.Next()) group.decoder->CountLeftOut(records.Data(), records.Count() - 1);
  // The file is read again: the next read tells.
  if (list.buffers->HandedOutDamaged()) return;
  if (!records.Complete()) group.decoder->CountUnread(group.samples - records.Count());
  group.decoder->ReportLeftOut();
}

// Decodes the group's next record that gives a whole frame. A record whose
// values cannot be read is left out, and so are the records after a read
// failure; either fails the list.
bool ReadNextFrame(BusFrameList& list, GroupFrames& group) {
  if (!group.decoder->Usable()) {
    if (group.decoder->CountsFromRecords()) CountUnusable(list, group);
    // The pass need not keep this group's records.
    group.records.reset();
    group.decoder.reset();
    list.complete = false;
    return false;
  }
  mdf::RecordCursor& records = *group.records;
  group.decoder->Prefetch();
  while (records.Next()) {
    if (group.decoder->Decode(records.Data(), records.Count() - 1, group.next)) return true;
    list.complete = false;
  }
  // Frames of a block that failed its check went out: what this pass tells of its groups
  // is not so, and the file is read again.
  if (list.buffers->HandedOutDamaged()) {
    list.complete = false;
    return false;
  }
  group.decoder->ReportLeftOut();
  // Whether zlib vouched for every block the frames came from is the file's verdict, reached as
  // the passes read on: asking each group now would inflate the rest of the block it ended in
  // a second time.
  if (records.Delivered()) return false;
  list.complete = false;
  // A budget that stopped the file is reported once, for all groups.
  if (!list.buffers->InflateBudgetExhausted() && msglog_output_level <= 5) {
    msglog_write(5, "", "Records of channel group %s could not be read: %s (%s)",
                 group.name.c_str(), records.Error().c_str(),
                 FramesLeftOutText(group.decoder->Unread(group.samples - records.Count())).c_str());
  }
  return false;
}

void Advance(BusFrameList& list, size_t index) {
  GroupFrames& group = list.groups[index];
  const bool has_frame = ReadNextFrame(list, group);
  list.merge.Offer(index, has_frame, group.next.time);
  // A budget, and a block that failed its check after frames of it went out, show as a group
  // that ended early or a frame left out.
  if (list.stopped || (has_frame && list.complete)) return;
  if (list.buffers->HandedOutDamaged()) {
    // No frame of this pass is kept: reading on is wasted.
    list.stopped = true;
    list.complete = false;
    return;
  }
  if (!list.buffers->InflateBudgetExhausted()) return;
  if (msglog_output_level <= 5) {
    msglog_write(5, "", "Reading the data of %s stopped, as %s: its frames stop there",
                 list.file_name.c_str(), list.buffers->InflateBudgetReason().c_str());
  }
  list.stopped = true;
  list.complete = false;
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
      std::vector<mdf::IChannel*> channels = group->Channels();
      const BusFrameType type = ChannelGroupType(channels);
      if (type != BusFrameType::None) planned.push_back({i, group, type, std::move(channels)});
    }
  }
  return planned;
}

// The pass over the data group's records; throws when it cannot be read.
std::shared_ptr<mdf::RecordSource> OpenSource(BusLogFile& file, size_t index,
                                              const mdf::IDataGroup& data_group,
                                              mdf::ReadBuffers& buffers) {
  try {
    std::shared_ptr<mdf::RecordSource> source =
        mdf::RecordSource::Open(*file.buffer, data_group, buffers);
    if (!source) throw std::runtime_error("it is not an MDF 4 data group");
    return source;
  } catch (const std::exception& error) {
    if (msglog_output_level <= 5) {
      msglog_write(5, "", "Records of data group %zu could not be read: %s", index, error.what());
    }
    throw;
  }
}

// Said once for the file, however many of its groups, or its lists, went another way, when the
// folder fails. Only the cost changed: every record is still read, so no second read of the
// file makes the line moot, and it does not wait for one.
void TellSpillTrouble(void* arg) {
  BusFrameList& list = *static_cast<BusFrameList*>(arg);
  if (list.file->spill_trouble_told) return;
  list.file->spill_trouble_told = true;
  if (msglog_output_level <= 4) {
    msglog_past_hold = true;
    msglog_write(4, "", "The temporary folder could not be used for %s: %s", list.file_name.c_str(),
                 list.buffers->SpillTrouble().c_str());
    msglog_past_hold = false;
  }
}

// The groups' readers end once no frame follows, and with them the check of every compressed
// block they took frames or values from before its end: whether the list is retracted is final.
void EndGroups(BusFrameList& list) {
  for (GroupFrames& group : list.groups) {
    group.decoder.reset();
    group.records.reset();
  }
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

    std::unique_ptr<BusFrameList> list(new BusFrameList);
    // Each data group has its pass; each group may read records and values
    // of its own.
    const std::streamoff end = file->buffer->pubseekoff(0, std::ios_base::end, std::ios_base::in);
    const uint64_t file_size = end > 0 ? (uint64_t)end : 0;
    const uint64_t inflate_budget = kInflatePerFileByte * file_size + kInflateAllowance;
    list->file = file;
    list->file_name = file->name;
    list->buffers = std::make_unique<mdf::ReadBuffers>(kReadMemory, data_groups.size(),
                                                       2 * planned.size(), inflate_budget);
    list->buffers->SetSpareFolder(file->spare_folder);
    list->buffers->KnowDamagedBlocks(file->damaged_blocks);
    list->buffers->KnowVouchedBlocks(file->vouched_blocks);
    // A file that turned out damaged is read again with every streamed block not yet found sound
    // checked before it hands out a frame: no list of it is withdrawn again, so it is read at
    // most twice.
    if (!file->damaged_blocks.empty()) list->buffers->CheckStreamedBlocksFirst();
    if (file->keep_off_spare_disk) list->buffers->KeepOffSpareDisk();
    // A temporary file that needs a name has it only while the signals wait and before anything
    // is written: a signal leaves no name behind, a kill at most an empty file.
    list->buffers->SetNamedFileMaker(unfinished_create_unlinked);
    list->buffers->SetSpillTroubleHook(TellSpillTrouble, list.get());
    std::vector<std::shared_ptr<mdf::RecordSource>> sources(data_groups.size());

    // Made in place: a group's decoder does not move.
    list->groups = std::vector<GroupFrames>(planned.size());
    list->merge = FrameMerge(planned.size());
    for (size_t i = 0; i < planned.size(); ++i) {
      const PlannedGroup& plan = planned[i];
      std::shared_ptr<mdf::RecordSource>& source = sources[plan.data_group];
      if (!source)
        source = OpenSource(*file, plan.data_group, *data_groups[plan.data_group], *list->buffers);
      GroupFrames& group = list->groups[i];
      group.name = plan.group->Name();
      group.samples = plan.group->NofSamples();
      group.records = std::make_unique<mdf::RecordCursor>(source, *plan.group);
      group.decoder.emplace(*plan.group, plan.channels, group.records->FixedSize(), plan.type,
                            base_time, source, file->output_holds_can_fd);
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
    if (list->handed_out != FrameMerge::kNone) {
      const size_t group = list->handed_out;
      list->handed_out = FrameMerge::kNone;
      Advance(*list, group);
    }
    const size_t index = list->stopped ? FrameMerge::kNone : list->merge.Next();
    if (index == FrameMerge::kNone) {
      EndGroups(*list);
      return nullptr;
    }
    list->handed_out = index;
    return &list->groups[index].next;
  } catch (const std::exception&) {
    list->complete = false;
    list->merge = FrameMerge(0);
    EndGroups(*list);
    return nullptr;
  }
}

bool BusFrameListComplete(const BusFrameList* list) { return list != nullptr && list->complete; }

bool BusFrameListRetracted(const BusFrameList* list) {
  return list != nullptr && list->buffers->HandedOutDamaged();
}

bool BusFrameListMayBeRetracted(const BusFrameList* list) {
  return list != nullptr &&
         (list->buffers->HasUncheckedBytesOut() || list->buffers->HandedOutDamaged());
}

uint64_t BusFrameListSpareBytes(const BusFrameList* list) {
  return list != nullptr ? list->buffers->SpareSpillPeak() : 0;
}

void BusLogFileKeepOffSpareDisk(BusLogFile* file) {
  if (file != nullptr) file->keep_off_spare_disk = true;
}

void BusLogFileOutputHoldsNoCanFd(BusLogFile* file) {
  if (file != nullptr) file->output_holds_can_fd = false;
}

void BusFrameListFree(BusFrameList* list) {
  if (list == nullptr) return;
  list->file->damaged_blocks = list->buffers->DamagedBlocks();
  list->file->vouched_blocks = list->buffers->VouchedBlocks();
  delete list;
}
