/*
 * Reads and writes the MDF 3 data group block and drives the reading of its record area. Read
 * takes the fixed fields, then the optional trigger block (link 2), the single record-area block
 * (link 3, kept as the only entry of block_list_) and the channel group chain (link 1). ReadData
 * and ReadRangeData build the observer map, open an observed read, seek to the record area and let
 * ReadRecords hand each record to the channel group its record id names. EndObservedRead follows
 * BeginObservedRead on every path, also when the records cannot be read whole. Write recomputes
 * the group count and id size from cg_list_ before it stores them.
 */
#include "dg3block.h"

#include "childblocks.h"
#include "dt3block.h"
#include "mdf/mdflogstream.h"
#include "mdf3check.h"
#include "propertyrow.h"
#include "readcache.h"

namespace mdf::detail {

Dg3Block::Dg3Block() = default;
Dg3Block::~Dg3Block() = default;

// Returns only the bytes of the header and the fixed fields; the trigger, data and group blocks
// read here are not counted.
uint64_t Dg3Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader3(buffer);
  ExpectBlockId3(*this, "DG");
  bytes += ReadLinks3(buffer, 4);
  bytes += ReadNumber(buffer, nof_cg_blocks_);
  bytes += ReadNumber(buffer, record_id_size_);

  if (Link(2) > 0) {
    tr_block_ = std::make_unique<Tr3Block>();
    tr_block_->InitFromParent(this);
    SeekToBlock(buffer, Link(2));
    tr_block_->Read(buffer);
  }
  if (Link(3) > 0) {
    auto data = std::make_unique<Dt3Block>();
    data->InitFromParent(this);
    // A group without records may point its record area at the very end of the file.
    if (Link(3) > StreamSize(buffer)) SeekToBlock(buffer, Link(3));
    SetStreamPosition(buffer, Link(3));
    data->Read(buffer);
    // Any earlier record-area block is dropped, so the list holds exactly the one block just read.
    block_list_.clear();
    block_list_.push_back(std::move(data));
  }
  cg_list_.clear();
  ReadLinkList(buffer, cg_list_, 1);
  return bytes;
}

uint64_t Dg3Block::Write(std::streambuf& buffer) {
  // The stored count and id size follow cg_list_.size(), null entries included, and the count is
  // cut to 16 bits.
  nof_cg_blocks_ = static_cast<uint16_t>(cg_list_.size());
  record_id_size_ = nof_cg_blocks_ > 1 ? 1 : 0;
  uint64_t bytes = 0;
  // A block already on disk keeps its header and links; only the count, the id size and the 4
  // reserved bytes are rewritten.
  if (FilePosition() > 0) {
    bytes = SkipHeader(buffer);
  } else {
    block_id_ = "DG";
    block_size_ = 28;
    link_list_.resize(4, 0);
    bytes = MdfBlock::Write(buffer);
  }
  bytes += WriteNumber(buffer, nof_cg_blocks_);
  bytes += WriteNumber(buffer, record_id_size_);
  bytes += WriteZeroBytes(buffer, 4);

  // The trigger is written once: a set link 2 means it is already on disk.
  if (tr_block_ && Link(2) <= 0) {
    tr_block_->Write(buffer);
    UpdateLink(buffer, 2, tr_block_->FilePosition());
  }
  // Group 0 is linked from link 1, and each later group from link 0 of the group before it; null
  // entries are skipped.
  for (size_t i = 0; i < cg_list_.size(); ++i) {
    Cg3Block* group = cg_list_[i].get();
    if (group == nullptr) continue;
    group->Write(buffer);
    if (i == 0) {
      UpdateLink(buffer, 1, group->FilePosition());
    } else if (cg_list_[i - 1]) {
      cg_list_[i - 1]->UpdateLink(buffer, 0, group->FilePosition());
    }
  }
  bool first = true;
  // Only blocks not yet on disk are written, and link 3 gets the position of the first one written
  // in this call.
  for (auto& block : block_list_) {
    if (!block || block->FilePosition() > 0) continue;
    block->Write(buffer);
    if (first) UpdateLink(buffer, 3, block->FilePosition());
    first = false;
  }
  return bytes;
}

MdfBlock* Dg3Block::Find(int64_t position) const {
  if (MdfBlock* found = FindInChildren(position, tr_block_, cg_list_); found != nullptr)
    return found;
  return DataListBlock::Find(position);
}

void Dg3Block::ClearData() {
  DataListBlock::ClearData();
  ResetSampleIndex();
}

std::vector<IChannelGroup*> Dg3Block::ChannelGroups() const {
  std::vector<IChannelGroup*> groups;
  for (const auto& group : cg_list_) {
    if (group) groups.push_back(group.get());
  }
  return groups;
}

IChannelGroup* Dg3Block::CreateChannelGroup() {
  auto group = std::make_unique<Cg3Block>();
  group->InitFromParent(this);
  AddChannelGroup(group);
  // AddChannelGroup moves the group out of `group`, so the new group is taken back from the list.
  return cg_list_.back().get();
}

void Dg3Block::AddChannelGroup(std::unique_ptr<Cg3Block>& group) {
  group->InitFromParent(this);
  group->RecordId(0);
  cg_list_.push_back(std::move(group));
  nof_cg_blocks_ = static_cast<uint16_t>(cg_list_.size());
  record_id_size_ = cg_list_.size() > 1 ? 1 : 0;
  // Every group is renumbered by its position: with three groups the ids are 1, 2 and 3, with one
  // group the id is 0. Ids wrap at 256, so a 256th group gets 0.
  for (size_t i = 0; i < cg_list_.size(); ++i) {
    if (cg_list_[i]) cg_list_[i]->RecordId(cg_list_.size() > 1 ? (i + 1) % 256 : 0);
  }
}

IChannelGroup* Dg3Block::FindParentChannelGroup(const IChannel& channel) const {
  const int64_t position = channel.FilePosition();
  for (const auto& group : cg_list_) {
    if (group && group->Find(position) != nullptr) return group.get();
  }
  return nullptr;
}

Cg3Block* Dg3Block::FindChannelGroup(uint64_t record_id) const {
  // A lone group matches any id, since records read without an id byte get id 0.
  if (cg_list_.size() == 1) return cg_list_.front().get();
  for (const auto& group : cg_list_) {
    if (group && group->RecordId() == record_id) return group.get();
  }
  return nullptr;
}

uint64_t Dg3Block::RecordIdBytes() const {
  return record_id_size_ == 1 || record_id_size_ == 2 ? record_id_size_ : 0;
}

void Dg3Block::SeekToRecords(std::streambuf& buffer) const {
  // Without a data link the stream is set to position 0.
  SetStreamPosition(buffer, Link(3) > 0 ? Link(3) : 0);
}

bool Dg3Block::ReadData(std::streambuf& buffer) {
  BuildObserverMap();
  BeginObservedRead();
  const uint64_t total = DataSize();
  SeekToRecords(buffer);
  const bool complete = ReadRecords(buffer, total, nullptr);
  for (const auto& group : cg_list_) {
    // Sample reductions are read after the records, for every group, whatever the records gave.
    if (group) group->ReadSampleReductions(buffer);
  }
  return EndObservedRead() && complete;
}

bool Dg3Block::ReadRangeData(std::streambuf& buffer, SampleRangeFilter& filter) {
  BuildObserverMap();
  BeginObservedRead();
  const uint64_t total = DataSize();
  for (const auto& group : cg_list_) {
    // Here only the groups the filter has active get their reductions, and before the records.
    if (group && filter.IsActive(group->RecordId())) group->ReadSampleReductions(buffer);
  }
  SeekToRecords(buffer);
  const bool complete = ReadRecords(buffer, total, &filter);
  return EndObservedRead() && complete;
}

bool Dg3Block::ReadRecords(std::streambuf& buffer, uint64_t total, SampleRangeFilter* filter) {
  // total is the byte size of the record area from DataSize; count counts bytes consumed, not
  // records.
  if (total == 0) return true;
  for (const auto& group : cg_list_) {
    if (group) group->SetSampleIndex(0);
  }
  // Every record is checked against the bytes the file holds before it is read, so a record
  // count larger than the file ends the read with a failure instead of invented samples.
  const int64_t start = GetStreamPosition(buffer);
  const int64_t file_size = StreamSize(buffer);
  // available is the bytes from the record start to the end of the stream, 0 when the start lies
  // past the end.
  const uint64_t available = start < file_size ? static_cast<uint64_t>(file_size - start) : 0;
  const uint64_t id_bytes = RecordIdBytes();
  uint64_t count = 0;
  while (count < total) {
    uint64_t record_id = 0;
    if (id_bytes > 0) {
      // This check keeps count at or below available after the id byte, so available - count below
      // never wraps.
      if (count >= available) break;
      // Only one id byte is read even when the stored size is 2; the second byte is skipped after
      // the record as the trailer.
      record_id = static_cast<uint8_t>(buffer.sbumpc());
      ++count;
    }
    Cg3Block* group = FindChannelGroup(record_id);
    if (group == nullptr) {
      MDF_ERROR() << "Unknown record id " << record_id << " in the data at "
                  << FormatHex(start + static_cast<int64_t>(count));
      return false;
    }
    // A record without bytes cannot be read, and skipping it would not move the read on.
    if (group->RecordSize() == 0) break;
    const uint64_t trailer = id_bytes == 2 ? 1 : 0;
    // With 2 id bytes and a 10-byte record, each record needs 12 bytes: the id byte, 10 record
    // bytes and the trailing byte.
    if (group->RecordSize() + trailer > available - count) break;
    const RecordRead result = filter != nullptr ? group->ReadRangeRecord(buffer, *this, *filter)
                                                : group->ReadRecord(buffer, *this);
    // A short record ends the loop and falls to the failure check below; Stop ends the read as
    // complete.
    if (result == RecordRead::Short) break;
    if (result == RecordRead::Stop) return true;
    count += group->RecordSize();
    if (trailer > 0) {
      buffer.sbumpc();
      ++count;
    }
    if (filter != nullptr && filter->IsFinished()) return true;
  }
  // Reaching total, also when the last record runs past it, counts as complete.
  if (count >= total) return true;
  MDF_ERROR() << "The records of the data group at " << FormatHex(FilePosition())
              << " end before all samples were read";
  return false;
}

void Dg3Block::ListProperties(PropertyList& dest) const {
  // Lists the four links, then the stored group count and id size, as property rows.
  MdfBlock::ListProperties(dest);
  dest.AppendRow("Links", "", "", PropertyRowKind::Header);
  dest.AppendRow("Next DG", FormatHex(Link(0)), "Link to next data group", PropertyRowKind::Link);
  dest.AppendRow("First CG", FormatHex(Link(1)), "Link to first channel group",
                 PropertyRowKind::Link);
  dest.AppendRow("Link Data", FormatHex(Link(2)), "Link to trigger data", PropertyRowKind::Link);
  dest.AppendRow("Link Data", FormatHex(Link(3)), "Link to Data", PropertyRowKind::Link);
  dest.AppendRow("", "", "", PropertyRowKind::Blank);
  dest.AppendRow("Information", "", "", PropertyRowKind::Header);
  dest.AppendRow("Channel Groups", std::to_string(nof_cg_blocks_));
  dest.AppendRow("Record ID size [bytes]", std::to_string(record_id_size_));
}

}  // namespace mdf::detail
