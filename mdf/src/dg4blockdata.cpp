// Sample reading of the MDF 4 data group: every record (or a range of samples, or selected
// VLSD values) to the attached observers, and the repairs of an unfinalized file.
#include <map>
#include <stdexcept>
#include <string>

#include "dg4block.h"
#include "dt4block.h"
#include "mdf/mdflogstream.h"
#include "readcache.h"

namespace mdf::detail {

namespace {

bool IsSignalDataBlock(const std::string& type) {
  return type == "SD" || type == "DZ" || type == "DL" || type == "HL";
}

// Drops the loaded VLSD data of every channel when a read ends, also by an exception.
class ChannelDataGuard {
 public:
  explicit ChannelDataGuard(const Dg4Block& data_group) : data_group_(data_group) {}
  ~ChannelDataGuard() {
    for (const auto& group : data_group_.Cg4List()) {
      if (!group) continue;
      for (IChannel* channel : group->Channels()) {
        if (auto* block = dynamic_cast<Cn4Block*>(channel); block != nullptr) block->ClearData();
      }
    }
  }
  ChannelDataGuard(const ChannelDataGuard&) = delete;
  ChannelDataGuard& operator=(const ChannelDataGuard&) = delete;

 private:
  const Dg4Block& data_group_;
};

}  // namespace

// Loads the signal data of the observed VLSD channels of the groups `take` accepts whose values
// lie in signal data blocks (a channel whose values are a VLSD group's records takes them while
// the records are read). A link that names something else, or signal data that cannot be
// loaded, is logged and fails the read; the other channels load all the same. Without a link
// there is nothing to load: a group without samples needs none, and the values of one with
// samples cannot be read (their observers say so).
template <typename Accept>
static bool LoadSignalData(Dg4Block& data_group, std::streambuf& buffer, Accept take) {
  bool loaded = true;
  for (const auto& group : data_group.Cg4List()) {
    if (!group || !take(*group) || group->NofSamples() == 0) continue;
    for (IChannel* channel : group->Channels()) {
      auto* block = dynamic_cast<Cn4Block*>(channel);
      if (block == nullptr || block->Type() != ChannelType::VariableLength ||
          block->VlsdRecordId() != 0 || block->DataLink() == 0 ||
          !data_group.IsVlsdDataObserved(*block)) {
        continue;
      }
      const MdfBlock* data = data_group.Find(block->DataLink());
      std::string fault;
      if (data == nullptr) {
        fault = "its signal data link names no signal data block at " +
                std::to_string(block->DataLink());
      } else if (!IsSignalDataBlock(data->BlockType())) {
        fault = "its signal data link names a " + data->BlockType() + " block";
      } else {
        try {
          block->ReadSignalData(buffer);
        } catch (const std::exception& error) {
          fault = error.what();
        }
      }
      if (!fault.empty()) {
        MDF_ERROR() << "The signal data of channel " << block->Name()
                    << " cannot be loaded: " << fault << ".";
        loaded = false;
      }
    }
  }
  return loaded;
}

// Loads the reduction data of the accepted groups before their samples. A reduction that
// cannot be loaded is logged and fails the read; the samples are read all the same.
template <typename Accept>
static bool LoadSampleReductions(Dg4Block& data_group, std::streambuf& buffer, Accept take) {
  bool loaded = true;
  for (const auto& group : data_group.Cg4List()) {
    if (!group || !take(*group)) continue;
    for (const auto& reduction : group->Sr4List()) {
      if (!reduction) continue;
      try {
        reduction->ReadData(buffer);
      } catch (const std::exception& error) {
        MDF_ERROR() << "Failed to read sample reduction data. Error: " << error.what();
        loaded = false;
      }
    }
  }
  return loaded;
}

bool Dg4Block::ReadData(std::streambuf& buffer) {
  if (block_list_.empty()) return true;
  BuildObserverMap();
  BeginObservedRead();
  ChannelDataGuard guard(*this);
  const auto all = [](const Cg4Block&) { return true; };
  const bool reductions = LoadSampleReductions(*this, buffer, all);
  const bool signal_data = LoadSignalData(*this, buffer, all);
  ResetSampleIndex();
  ReadCache cache(this, buffer);
  while (cache.ParseRecord()) {
  }
  const bool values = EndObservedRead();
  return !cache.Failed() && reductions && signal_data && values;
}

bool Dg4Block::ReadRangeData(std::streambuf& buffer, SampleRangeFilter& filter) {
  if (block_list_.empty()) return true;
  BuildObserverMap();
  BeginObservedRead();
  ChannelDataGuard guard(*this);
  const auto active = [&filter](const Cg4Block& group) {
    return filter.IsActive(group.RecordId());
  };
  const bool reductions = LoadSampleReductions(*this, buffer, active);
  const bool signal_data = LoadSignalData(*this, buffer, active);
  ResetSampleIndex();
  ReadCache cache(this, buffer);
  while (cache.ParseRangeRecord(filter)) {
  }
  const bool values = EndObservedRead();
  return !cache.Failed() && reductions && signal_data && values;
}

bool Dg4Block::ReadVlsdData(std::streambuf& buffer, Cn4Block& channel,
                            const std::vector<uint64_t>& offsets, VlsdDataCallback& callback) {
  if (channel.DataLink() == 0) return true;
  BuildObserverMap();
  MdfBlock* data = Find(channel.DataLink());
  if (data == nullptr) throw std::runtime_error("Missing referenced data block in channel.");
  if (channel.Type() != ChannelType::VariableLength) {
    throw std::runtime_error("The channel is not a VLSD type.");
  }
  const std::string type = data->BlockType();
  bool read = false;
  if (type == "CG") {
    const auto* group = dynamic_cast<const Cg4Block*>(data);
    if (group == nullptr || (group->Flags() & ChannelGroupFlag::VlsdChannel) == 0) {
      MDF_ERROR() << "The signal data of channel " << channel.Name()
                  << " is a channel group without VLSD records.";
      return false;
    }
    ReadCache cache(this, buffer);
    cache.SetRecordIds({channel.VlsdRecordId()});
    cache.SetOffsetFilter(offsets);
    cache.SetCallback(callback);
    while (cache.ParseVlsdCgData()) {
    }
    read = !cache.Failed();
  } else if (IsSignalDataBlock(type)) {
    ReadCache cache(data, buffer);
    cache.SetOffsetFilter(offsets);
    cache.SetCallback(callback);
    while (cache.ParseSignalData()) {
    }
    read = !cache.Failed();
  } else {
    MDF_ERROR() << "The signal data link of channel " << channel.Name() << " names a " << type
                << " block.";
    return false;
  }
  if (!read) {
    MDF_ERROR() << "The signal data of channel " << channel.Name() << " is corrupt.";
  }
  return read;
}

namespace {

// The last data block when it is a DT block that the finalizing steps update. Null with `ok`
// set when there is nothing to update, null with `ok` cleared when the block is not what it
// says it is.
Dt4Block* LastDtBlock(const std::vector<std::unique_ptr<MdfBlock>>& blocks, bool& ok) {
  ok = true;
  if (blocks.empty()) {
    MDF_DEBUG() << "No last data block to update.";
    return nullptr;
  }
  MdfBlock* last = blocks.back().get();
  if (last == nullptr || last->BlockType() != "DT") {
    MDF_DEBUG() << "Last data block is not a DT block.";
    return nullptr;
  }
  auto* dt = dynamic_cast<Dt4Block*>(last);
  if (dt == nullptr) {
    MDF_ERROR() << "Invalid DT block type-cast.";
    ok = false;
  }
  return dt;
}

}  // namespace

bool Dg4Block::FinalizeDtBlocks(std::streambuf& buffer) {
  bool ok = true;
  Dt4Block* dt = LastDtBlock(block_list_, ok);
  if (dt != nullptr) dt->UpdateDataSize(buffer);
  return ok;
}

// Counts the whole records of the record stream and sets (never adds to) the counts. Runs once
// per data group: a second call changes nothing.
bool Dg4Block::FinalizeCgAndVlsdBlocks(std::streambuf& buffer, bool update_cg, bool update_vlsd) {
  bool ok = true;
  if (LastDtBlock(block_list_, ok) == nullptr) return ok;
  if (recounted_) return true;
  recounted_ = true;

  std::map<uint64_t, RecordCount> counts;
  ReadCache cache(this, buffer);
  cache.CountRecords(counts);
  for (const auto& [record_id, count] : counts) {
    Cg4Block* group = count.group;
    if (group == nullptr) continue;
    if (update_cg) group->NofSamples(count.samples);
    if (update_vlsd && (group->Flags() & ChannelGroupFlag::VlsdChannel) != 0) {
      group->VlsdDataSize(count.bytes);
    }
  }
  return true;
}

}  // namespace mdf::detail
