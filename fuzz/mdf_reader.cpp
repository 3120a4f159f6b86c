// The MDF library's reader on MDF 3 and MDF 4 bytes: the whole structure, every block reached
// by a link listed, every channel's samples of every data group (whole and in part) as
// physical values, the sample reductions with their values, and the attachments exported.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <memory>
#include <unordered_set>
#include <vector>

#include "cg3block.h"
#include "cg4block.h"
#include "mdf/iattachment.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelobserver.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdfreader.h"
#include "mdf3file.h"
#include "mdf4file.h"
#include "quiet_mdf_log.h"
#include "sr3block.h"
#include "sr4block.h"
#include "support/memory_streambuf.h"

namespace {

using mdf::detail::MdfBlock;

// Resolves a file position to a parsed block through the version's own Find. A file of neither
// class gives nullptr, which ListBlocks treats as a dead end.
MdfBlock* FindBlock(const mdf::MdfFile& file, int64_t position) {
  if (const auto* mdf4 = dynamic_cast<const mdf::detail::Mdf4File*>(&file))
    return mdf4->Find(position);
  if (const auto* mdf3 = dynamic_cast<const mdf::detail::Mdf3File*>(&file))
    return mdf3->Find(position);
  return nullptr;
}

// Lists every block of the tree that the links lead to, once each.
void ListBlocks(const mdf::MdfFile& file) {
  // The walk starts from positions 0 and 64, both marked seen at once so a link back to them is
  // not queued again.
  std::vector<int64_t> pending{0, 64};
  std::unordered_set<int64_t> seen(pending.begin(), pending.end());
  while (!pending.empty()) {
    const int64_t position = pending.back();
    pending.pop_back();
    // Positions without a parsed block are skipped, and their links are not followed.
    const MdfBlock* block = FindBlock(file, position);
    if (!block) continue;
    mdf::PropertyList rows;
    // The rows are filled only so that each block's property formatting runs; they are then thrown
    // away.
    block->ListProperties(rows);
    // Zero and negative links are ignored, and seen.insert refuses a position already met, so
    // cyclic links still end. Taking from the back makes pending a stack, which gives a
    // depth-first order.
    for (int64_t link : block->Links())
      if (link > 0 && seen.insert(link).second) pending.push_back(link);
  }
}

// Reductions are reached through the version-specific group classes; a group of neither kind
// yields an empty list.
std::vector<const mdf::ISampleReduction*> SampleReductions(const mdf::IChannelGroup& group) {
  std::vector<const mdf::ISampleReduction*> list;
  if (const auto* cg4 = dynamic_cast<const mdf::detail::Cg4Block*>(&group))
    for (const auto& sr : cg4->Sr4List()) list.push_back(sr.get());
  if (const auto* cg3 = dynamic_cast<const mdf::detail::Cg3Block*>(&group))
    for (const auto& sr : cg3->Sr3List()) list.push_back(sr.get());
  return list;
}

// Formats every sample index the observer reports as text, and skips null entries in the list.
void ReadSamples(const mdf::ObserverList& observers) {
  for (const auto& observer : observers) {
    if (!observer) continue;
    for (uint64_t sample = 0; sample < observer->NofSamples(); ++sample)
      observer->PhysicalValueText(sample);
  }
}

void ReadGroups(mdf::MdfReader& reader) {
  std::vector<mdf::IDataGroup*> groups;
  reader.File()->DataGroups(groups);
  for (mdf::IDataGroup* group : groups) {
    mdf::ObserverList observers;
    // Observers are attached before ReadData so they are in place when the data is read. They are
    // then dropped and the group's data cleared before the partial read repeats the same steps
    // with fresh observers.
    mdf::MakeDataGroupChannelObservers(*group, observers);
    reader.ReadData(*group);
    ReadSamples(observers);
    observers.clear();
    group->ClearData();

    mdf::MakeDataGroupChannelObservers(*group, observers);
    reader.ReadPartialData(*group, 2, 3);
    ReadSamples(observers);
    observers.clear();
    group->ClearData();

    for (const mdf::IChannelGroup* channel_group : group->ChannelGroups()) {
      const std::vector<mdf::IChannel*> channels = channel_group->Channels();
      for (const mdf::ISampleReduction* sr : SampleReductions(*channel_group)) {
        // A reduction whose data fails to load is passed over.
        if (!reader.ReadSrData(*sr)) continue;
        // The sample count is the file's claim; the first samples show how values are
        // taken from the loaded data.
        const uint64_t samples = std::min<uint64_t>(sr->NofSamples(), 16);
        for (uint64_t sample = 0; sample < samples; ++sample) {
          for (const mdf::IChannel* channel : channels) {
            mdf::ReducedValue<std::string> value;
            sr->GetPhysicalValue(*channel, sample, 0, value);
          }
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_mdf_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input is copied into a vector owned by the shared stream buffer.
  auto buffer = std::make_shared<fixture::MemoryStreambuf>(std::vector<uint8_t>(data, data + size));
  mdf::MdfReader reader(buffer);
  // A file that fails to open or to read its blocks ends the input before the block walk.
  if (!reader.File() || !reader.ReadEverythingButData()) return 0;
  ListBlocks(*reader.File());
  ReadGroups(reader);
  if (const mdf::IHeader* header = reader.Header()) {
    // Each attachment is exported into its own in-memory buffer, which is dropped at the end of
    // the loop.
    for (const mdf::IAttachment* attachment : header->Attachments()) {
      fixture::MemoryStreambuf exported;
      reader.ExportAttachmentData(*attachment, exported);
    }
  }
  return 0;
}
