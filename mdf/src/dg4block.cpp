#include "dg4block.h"

#include <algorithm>
#include <map>

#include "dt4block.h"
#include "mdf/imetadata.h"
#include "mdf/mdflogstream.h"
#include "propertyrow.h"

namespace mdf::detail {

namespace {
constexpr uint64_t kDgLength = 64;
constexpr size_t kDgLinks = 4;
}  // namespace

Dg4Block::Dg4Block() { block_id_ = "##DG"; }

Dg4Block::~Dg4Block() = default;

void Dg4Block::Description(const std::string& description) {
  if (IMetaData* meta = CreateMetaData(); meta != nullptr) meta->ElementText("TX", description);
}

std::string Dg4Block::Description() const {
  const IMetaData* meta = MetaData();
  return meta != nullptr ? meta->ElementText("TX") : std::string();
}

std::vector<IChannelGroup*> Dg4Block::ChannelGroups() const {
  std::vector<IChannelGroup*> groups;
  for (const auto& group : cg_list_) {
    if (group) groups.push_back(group.get());
  }
  return groups;
}

IChannelGroup* Dg4Block::CreateChannelGroup() {
  AddChannelGroup(std::make_unique<Cg4Block>());
  return cg_list_.back().get();
}

void Dg4Block::AddChannelGroup(std::unique_ptr<Cg4Block> group) {
  group->InitFromParent(this);
  group->RecordId(0);
  cg_list_.push_back(std::move(group));
  const size_t count = cg_list_.size();
  rec_id_size_ = count == 1 ? 0 : count <= 0xFF ? 1 : count <= 0xFFFF ? 2
                 : count <= 0xFFFFFFFFULL ? 4 : 8;
  if (count == 1) return;
  uint64_t record_id = 0;
  for (const auto& entry : cg_list_) {
    if (entry) entry->RecordId(++record_id);
  }
}

Cg4Block* Dg4Block::FindChannelGroup(uint64_t record_id) const {
  if (cg_list_.size() == 1) return cg_list_.front().get();
  for (const auto& group : cg_list_) {
    if (group && group->RecordId() == record_id) return group.get();
  }
  return nullptr;
}

IChannelGroup* Dg4Block::FindParentChannelGroup(const IChannel& channel) const {
  const int64_t position = channel.FilePosition();
  for (const auto& group : cg_list_) {
    if (group && group->Find(position) != nullptr) return group.get();
  }
  return nullptr;
}

uint64_t Dg4Block::ReadRecordId(std::streambuf& buffer, uint64_t& record_id) const {
  record_id = 0;
  switch (rec_id_size_) {
    case 1: {
      uint8_t id = 0;
      ReadNumber(buffer, id);
      record_id = id;
      return 1;
    }
    case 2: {
      uint16_t id = 0;
      ReadNumber(buffer, id);
      record_id = id;
      return 2;
    }
    case 4: {
      uint32_t id = 0;
      ReadNumber(buffer, id);
      record_id = id;
      return 4;
    }
    case 8:
      ReadNumber(buffer, record_id);
      return 8;
    default:
      return 0;
  }
}

void Dg4Block::ClearData() {
  DataListBlock::ClearData();
  ResetSampleIndex();
  for (const auto& group : cg_list_) {
    if (!group) continue;
    for (const auto& channel : group->ChannelList()) {
      if (channel) channel->ClearData();
    }
  }
}

MdfBlock* Dg4Block::Find(int64_t position) const {
  for (const auto& group : cg_list_) {
    if (!group) continue;
    if (MdfBlock* found = group->Find(position); found != nullptr) return found;
  }
  return DataListBlock::Find(position);
}

uint64_t Dg4Block::Read(std::streambuf& buffer) {
  const uint64_t header_bytes = ReadHeader4(buffer, {"##DG"});
  if (header_bytes + 8 > block_length_) {
    throw std::runtime_error("Data group block too short at " + std::to_string(FilePosition()));
  }
  ReadNumber(buffer, rec_id_size_);
  std::vector<uint8_t> reserved;
  ReadBytes(buffer, reserved, 7);
  ReadMdComment(buffer, 3);
  ReadBlockList(buffer, 2);
  return header_bytes + 8;
}

void Dg4Block::ReadCgList(std::streambuf& buffer) { ReadLinkList(buffer, cg_list_, 1); }

uint64_t Dg4Block::Write(std::streambuf& buffer) {
  uint64_t bytes = 0;
  if (FilePosition() <= 0) {
    block_id_ = "##DG";
    block_length_ = kDgLength;
    link_list_.resize(kDgLinks, 0);
    WriteLinkList(buffer, cg_list_, 1, 2);
    WriteMdComment(buffer, 3);
    bytes = MdfBlock::Write(buffer);
    bytes += WriteNumber(buffer, rec_id_size_);
    bytes += WriteZeroBytes(buffer, 7);
    UpdateBlockSize(buffer, static_cast<int64_t>(bytes));
    // A VLSD group carries the values of the VLSD channel in the group numbered just before it.
    for (const auto& group : cg_list_) {
      if (!group || (group->Flags() & ChannelGroupFlag::VlsdChannel) == 0) continue;
      const uint64_t record_id = group->RecordId();
      const Cg4Block* owner = FindChannelGroup(record_id - 1);
      Cn4Block* channel = owner != nullptr ? owner->FindVlsdChannel(record_id) : nullptr;
      if (channel != nullptr) channel->UpdateLink(buffer, 5, group->FilePosition());
    }
  } else {
    WriteLinkList(buffer, cg_list_, 1, 2);
    WriteMdComment(buffer, 3);
    SkipHeader(buffer);
    bytes = block_length_;
  }
  WriteLinkList(buffer, block_list_, 2, 2);
  return bytes;
}

bool Dg4Block::FinalizeDtBlocks(std::streambuf& buffer) {
  if (block_list_.empty()) {
    MDF_DEBUG() << "No last data block to update.";
    return true;
  }
  MdfBlock* last = block_list_.back().get();
  if (last == nullptr || last->BlockType() != "DT") {
    MDF_DEBUG() << "Last data block is not a DT block.";
    return true;
  }
  auto* dt = dynamic_cast<Dt4Block*>(last);
  if (dt == nullptr) {
    MDF_ERROR() << "Invalid DT block type-cast.";
    return false;
  }
  dt->UpdateDataSize(buffer);
  return true;
}

bool Dg4Block::FinalizeCgAndVlsdBlocks(std::streambuf& buffer, bool update_samples,
                                       bool update_vlsd_sizes) {
  if (block_list_.empty()) {
    MDF_DEBUG() << "No last data block to update.";
    return true;
  }
  const MdfBlock* last = block_list_.back().get();
  if (last == nullptr || last->BlockType() != "DT") {
    MDF_DEBUG() << "Last data block is not a DT block.";
    return true;
  }
  const auto* dt = dynamic_cast<const Dt4Block*>(last);
  if (dt == nullptr) {
    MDF_ERROR() << "Invalid DT block type-cast.";
    return false;
  }
  return RecountRecords(buffer, dt->DataPosition(), dt->DataSize(), update_samples,
                        update_vlsd_sizes);
}

bool Dg4Block::RecountRecords(std::streambuf& buffer, int64_t data_position, uint64_t data_size,
                              bool update_samples, bool update_vlsd_sizes) {
  if (recounted_) return true;
  recounted_ = true;
  struct Count {
    Cg4Block* group = nullptr;
    uint64_t samples = 0;
    uint64_t bytes = 0;
  };
  std::map<uint64_t, Count> counts;
  for (const auto& group : cg_list_) {
    if (group) counts.emplace(group->RecordId(), Count{group.get(), 0, 0});
  }
  if (counts.empty()) return true;

  // Data beyond the end of the file does not exist, whatever the block says.
  const int64_t file_size = StreamSize(buffer);
  if (data_position <= 0 || data_position >= file_size) return true;
  data_size = std::min<uint64_t>(data_size, static_cast<uint64_t>(file_size - data_position));
  const uint64_t id_bytes = rec_id_size_ == 1 || rec_id_size_ == 2 || rec_id_size_ == 4 ||
                                    rec_id_size_ == 8
                                ? rec_id_size_
                                : 0;
  SetStreamPosition(buffer, data_position);
  std::vector<uint8_t> bytes;
  for (uint64_t total = 0; total < data_size;) {
    const uint64_t left = data_size - total;
    if (left < id_bytes) break;
    uint64_t record_id = 0;
    ReadRecordId(buffer, record_id);
    Count* count = nullptr;
    if (counts.size() == 1) {
      count = &counts.begin()->second;
    } else if (auto found = counts.find(record_id); found != counts.end()) {
      count = &found->second;
    } else {
      MDF_DEBUG() << "Failed to find the CG block. Record ID: " << record_id;
      break;
    }
    bool empty = record_id == 0;
    uint64_t record_size = 0;
    if ((count->group->Flags() & ChannelGroupFlag::VlsdChannel) != 0) {
      if (left - id_bytes < 4) break;
      uint32_t length = 0;
      ReadNumber(buffer, length);
      empty = empty && length == 0;
      record_size = 4 + static_cast<uint64_t>(length);
      if (left - id_bytes < record_size) break;
      StepStreamPosition(buffer, length);
    } else {
      record_size = static_cast<uint64_t>(count->group->DataBytes()) +
                    count->group->InvalidBytes();
      if (left - id_bytes < record_size) break;
      ReadBytes(buffer, bytes, record_size);
      empty = empty && std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
    }
    if (empty) break;
    ++count->samples;
    count->bytes += record_size;
    total += id_bytes + record_size;
  }
  for (auto& [record_id, count] : counts) {
    if (update_samples) count.group->NofSamples(count.samples);
    if (update_vlsd_sizes) count.group->VlsdDataSize(count.bytes);
  }
  return true;
}

void Dg4Block::ListProperties(PropertyList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.AppendRow("Links", "", "", PropertyRowKind::Header);
  dest.AppendRow("Next DG", FormatHex(Link(0)), "Link to next data group", PropertyRowKind::Link);
  dest.AppendRow("First CG", FormatHex(Link(1)), "Link to first channel group",
                 PropertyRowKind::Link);
  dest.AppendRow("Link Data", FormatHex(Link(2)), "Link to Data", PropertyRowKind::Link);
  dest.AppendRow("Comment MD", FormatHex(Link(3)), CommentSummary(), PropertyRowKind::Link);
  dest.AppendRow("", "", "", PropertyRowKind::Blank);
  dest.AppendRow("Information", "", "", PropertyRowKind::Header);
  dest.AppendRow("Record ID Size [byte]", std::to_string(rec_id_size_));
  if (const MdfBlock* comment = Comment(); comment != nullptr) comment->ListProperties(dest);
}

}  // namespace mdf::detail
