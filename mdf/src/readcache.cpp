/*
 * Reads the data blocks of a data group, list or single block as one byte stream and cuts it into
 * records. The constructor gathers the blocks, the groups by record id, the observed ids and the
 * bytes the file really holds. NextBlock enters each block, seeking the file or inflating a DZ
 * block. position_, current_size_ and consumed_ then track every read. Each parse reads a record
 * id, finds the group, takes the length from the group or a VLSD prefix, and skips the bytes or
 * reads them into record_ for the observers or the callback. A thrown error ends a parse with
 * false; CountRecords swallows it.
 */
#include "readcache.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "cg4block.h"
#include "datablock.h"
#include "datalistblock.h"
#include "dg4block.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/mdflogstream.h"
#include "mdfblock.h"

namespace mdf::detail {

namespace {

[[noreturn]] void ThrowEndOfFile() { throw std::runtime_error("End of file detected."); }

bool IsVlsdGroup(const IChannelGroup& group) {
  return (group.Flags() & ChannelGroupFlag::VlsdChannel) != 0;
}

}  // namespace

// Each record id keeps the first group that carries it. A group is active when its id is observed
// and, unless it is VLSD, it has a sample numbered first. With first = 10, a group of 9 samples is
// inactive.
SampleRangeFilter::SampleRangeFilter(IDataGroup& data_group, uint64_t first, uint64_t last)
    : data_group_(&data_group), first_(first), last_(last) {
  for (IChannelGroup* group : data_group.ChannelGroups()) {
    if (group == nullptr) continue;
    const uint64_t record_id = group->RecordId();
    if (entries_.count(record_id) != 0) continue;
    SampleRangeEntry entry;
    entry.channel_group = group;
    entry.active = data_group.IsRecordIdObserved(record_id) &&
                   (IsVlsdGroup(*group) || group->NofSamples() >= first);
    entries_.emplace(record_id, entry);
  }
}

bool SampleRangeFilter::IsActive(uint64_t record_id) const {
  const auto entry = entries_.find(record_id);
  return entry != entries_.end() && entry->second.active;
}

// The pointer stays valid while the filter lives, since std::map entries never move.
SampleRangeEntry* SampleRangeFilter::Find(uint64_t record_id) {
  const auto entry = entries_.find(record_id);
  return entry != entries_.end() ? &entry->second : nullptr;
}

// An empty filter counts as finished.
bool SampleRangeFilter::IsFinished() const {
  return std::none_of(entries_.begin(), entries_.end(),
                      [](const auto& entry) { return entry.second.active; });
}

ReadCache::ReadCache(MdfBlock* tree, std::streambuf& file) : file_(&file) {
  list_block_ = dynamic_cast<DataListBlock*>(tree);
  data_block_ = dynamic_cast<DataBlock*>(tree);
  data_group_ = dynamic_cast<Dg4Block*>(tree);
  if (data_group_ != nullptr) {
    for (const auto& group : data_group_->Cg4List()) {
      if (!group) continue;
      const uint64_t record_id = group->RecordId();
      // emplace does not replace, so a duplicate record id keeps its first group. Only observed
      // ids go into record_ids_, which decides read or skip.
      channel_groups_.emplace(record_id, group.get());
      if (data_group_->IsRecordIdObserved(record_id)) record_ids_.insert(record_id);
    }
  }
  if (list_block_ != nullptr) {
    list_block_->CollectDataBlocks(block_list_);
  } else if (data_block_ != nullptr) {
    block_list_.push_back(data_block_);
  }
  total_ = DataInFile();
}

// What NextBlock can deliver: a plain block ends where the file ends, and ends the data there.
// Record lengths are checked against this, so no length from the file sizes a buffer beyond
// the bytes the file really holds.
uint64_t ReadCache::DataInFile() {
  uint64_t total = 0;
  for (const DataBlock* block : block_list_) {
    // A null block ends the list, as it does in NextBlock.
    if (block == nullptr) break;
    uint64_t size = block->DataSize();
    bool cut = false;
    if (size != 0 && block->BlockType() != "DZ") {
      if (file_size_ < 0) file_size_ = StreamSize(*file_);
      const int64_t start = block->DataPosition();
      // A block starting at or past the file's end contributes nothing. With a 1000-byte file, a
      // block at 900 claiming 300 bytes adds 100 and ends the sum.
      const uint64_t in_file = start < file_size_ ? static_cast<uint64_t>(file_size_ - start) : 0;
      cut = in_file < size;
      size = std::min(size, in_file);
    }
    // The sum saturates at UINT64_MAX instead of wrapping.
    total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
    if (cut) break;
  }
  return total;
}

void ReadCache::SetOffsetFilter(const std::vector<uint64_t>& offsets) {
  offset_filter_ = std::set<uint64_t>(offsets.begin(), offsets.end());
}

void ReadCache::SetCallback(const VlsdDataCallback& callback) { callback_ = callback; }

// Enters the next block that holds data. A block without data is passed over, so the records
// behind it are not lost.
bool ReadCache::NextBlock() {
  // Cleared first, so a false return leaves no bytes to take from the previous block.
  position_ = 0;
  current_size_ = 0;
  while (next_block_ < block_list_.size()) {
    const DataBlock* block = block_list_[next_block_++];
    if (block == nullptr) return false;
    const uint64_t size = block->DataSize();
    if (size == 0) continue;
    if (block->BlockType() == "DZ") {
      // The buffer keeps its room from block to block and grows only as data inflates.
      inflate_buffer_.clear();
      size_t offset = 0;
      // A non-empty inflate_buffer_ is what makes the byte readers take bytes from memory instead
      // of the file.
      block->CopyDataToBuffer(*file_, inflate_buffer_, offset);
      current_size_ = size;
      return true;
    }
    // Cleared for plain blocks so the readers go to the file.
    inflate_buffer_.clear();
    const int64_t start = block->DataPosition();
    if (file_size_ < 0) file_size_ = StreamSize(*file_);
    const uint64_t in_file = start < file_size_ ? static_cast<uint64_t>(file_size_ - start) : 0;
    current_size_ = size;
    if (in_file < size) {
      // A truncated file: nothing after the end of the file may be taken for records.
      current_size_ = in_file;
      // No later block is entered after a cut one.
      next_block_ = block_list_.size();
      if (in_file == 0) return false;
    }
    // One seek per plain block; reads then run on sequentially through the streambuf.
    SetStreamPosition(*file_, start);
    return true;
  }
  return false;
}

bool ReadCache::SkipByte() {
  if (position_ >= current_size_ && !NextBlock()) return false;
  // The file moves only for plain blocks; inflated bytes are skipped by the counters alone.
  if (inflate_buffer_.empty()) StepStreamPosition(*file_, 1);
  ++position_;
  ++consumed_;
  return true;
}

bool ReadCache::GetNextByte(uint8_t& byte) {
  if (position_ >= current_size_ && !NextBlock()) return false;
  if (inflate_buffer_.empty()) {
    const auto next = file_->sbumpc();
    // At the file's end, false is returned and no counter moves.
    if (next == std::streambuf::traits_type::eof()) return false;
    byte = static_cast<uint8_t>(next);
  } else {
    byte = inflate_buffer_[position_];
  }
  ++position_;
  ++consumed_;
  return true;
}

// Served a block at a time: one seek per block touched.
void ReadCache::Skip(uint64_t count) {
  while (count > 0) {
    if (position_ >= current_size_ && !NextBlock()) ThrowEndOfFile();
    // The step is bounded by the block. Skipping 25 with 10 bytes left takes 10 here and 15 from
    // the next block.
    const uint64_t step = std::min(count, current_size_ - position_);
    if (inflate_buffer_.empty()) StepStreamPosition(*file_, step);
    position_ += step;
    consumed_ += step;
    count -= step;
  }
}

uint64_t ReadCache::CopyFromBlock(uint8_t* dest, uint64_t count) {
  if (position_ >= current_size_ && !NextBlock()) ThrowEndOfFile();
  const uint64_t step = std::min(count, current_size_ - position_);
  if (inflate_buffer_.empty()) {
    const auto got =
        file_->sgetn(reinterpret_cast<char*>(dest), static_cast<std::streamsize>(step));
    // A short read throws rather than leaving dest partly filled unnoticed.
    if (got != static_cast<std::streamsize>(step)) ThrowEndOfFile();
  } else {
    std::copy_n(inflate_buffer_.begin() + static_cast<std::ptrdiff_t>(position_), step, dest);
  }
  position_ += step;
  consumed_ += step;
  return step;
}

void ReadCache::GetArray(std::vector<uint8_t>& bytes) {
  for (size_t filled = 0; filled < bytes.size();) {
    // Each call returns at least one byte or throws, because NextBlock only reports a block that
    // has bytes, so this loop always ends.
    filled += CopyFromBlock(bytes.data() + filled, bytes.size() - filled);
  }
}

uint64_t ReadCache::GetRecordId() {
  if (data_group_ == nullptr) throw std::runtime_error("Not a DG4 block");
  const uint8_t size = data_group_->RecordIdSize();
  // With no id bytes, every record belongs to the first group and nothing is read.
  if (size == 0) {
    const auto& groups = data_group_->Cg4List();
    return groups.empty() || !groups.front() ? 0 : groups.front()->RecordId();
  }
  if (size != 1 && size != 2 && size != 4 && size != 8) {
    throw std::runtime_error("Invalid record ID size.");
  }
  uint8_t bytes[8] = {};
  std::vector<uint8_t>& id = record_;
  id.resize(size);
  GetArray(id);
  std::copy(id.begin(), id.end(), bytes);
  uint64_t record_id = 0;
  // Little-endian: bytes 0x34 0x12 with size 2 give 0x1234.
  for (size_t i = size; i > 0; --i) record_id = (record_id << 8) | bytes[i - 1];
  return record_id;
}

bool ReadCache::HasRecords() const {
  // consumed_ < total_ is what ends the parse loops at the end of the data the file holds.
  return data_group_ != nullptr && !data_group_->Cg4List().empty() && consumed_ < total_ &&
         !block_list_.empty();
}

Cg4Block* ReadCache::GroupOf(uint64_t record_id) const {
  // A single group takes every record, whatever id was read.
  if (channel_groups_.size() == 1) return channel_groups_.begin()->second;
  const auto entry = channel_groups_.find(record_id);
  if (entry == channel_groups_.end() || entry->second == nullptr) {
    throw std::runtime_error("No channel group found.");
  }
  return entry->second;
}

uint32_t ReadCache::GetVlsdLength() {
  std::vector<uint8_t>& bytes = record_;
  bytes.resize(4);
  GetArray(bytes);
  const uint32_t length =
      bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  // A length longer than the data left throws before any buffer is sized by it.
  if (length > total_ - consumed_) ThrowEndOfFile();
  return length;
}

// The length comes from the file: the record grows a block piece at a time, by bytes the
// current block really holds, so a length the data merely claims allocates nothing.
void ReadCache::ReadRecordBytes(uint64_t length) {
  if (length > total_ - consumed_) ThrowEndOfFile();
  uint64_t filled = 0;
  while (filled < length) {
    if (position_ >= current_size_ && !NextBlock()) ThrowEndOfFile();
    const uint64_t step = std::min(length - filled, current_size_ - position_);
    if (record_.size() < filled + step) record_.resize(filled + step);
    filled += CopyFromBlock(record_.data() + filled, step);
  }
  // This shrinks record_ when an earlier, longer record left it bigger.
  record_.resize(length);
}

bool ReadCache::ParseRecord() {
  if (!HasRecords()) return false;
  Cg4Block* group = nullptr;
  try {
    const uint64_t record_id = GetRecordId();
    group = GroupOf(record_id);
    const bool vlsd = IsVlsdGroup(*group);
    const uint64_t length =
        vlsd ? GetVlsdLength() : uint64_t{group->DataBytes()} + group->InvalidBytes();
    // Such a record would never move the stream, so it is refused.
    if (!vlsd && length == 0 && data_group_->RecordIdSize() == 0) {
      throw std::runtime_error("Record without bytes.");
    }
    // Records past the group's sample count are consumed but neither delivered nor counted.
    const bool wanted = group->SampleIndex() < group->NofSamples();
    // Groups whose id is not in record_ids_ are skipped unread, yet still counted.
    if (record_ids_.count(group->RecordId()) == 0) {
      Skip(length);
      if (wanted) group->IncrementSampleIndex();
      return true;
    }
    ReadRecordBytes(length);
    if (!wanted) return true;
    // The observers' answer becomes the result, so false stops the read.
    const bool more =
        data_group_->NotifySampleObservers(group->SampleIndex(), group->RecordId(), record_);
    group->IncrementSampleIndex();
    return more;
  } catch (const std::exception& error) {
    // Data that cannot deliver any further sample (the tail of an unfinalized file) ends the
    // read without failing it.
    const bool complete =
        std::all_of(channel_groups_.begin(), channel_groups_.end(), [](const auto& entry) {
          return entry.second == nullptr ||
                 entry.second->SampleIndex() >= entry.second->NofSamples();
        });
    if (complete) {
      MDF_DEBUG() << "Parse of record failed. Error: " << error.what();
    } else {
      failed_ = true;
      MDF_ERROR() << "Parse of record failed. Error: " << error.what();
    }
    return false;
  }
}

bool ReadCache::ParseRangeRecord(SampleRangeFilter& filter) {
  if (!HasRecords()) return false;
  try {
    const uint64_t record_id = GetRecordId();
    SampleRangeEntry* entry = filter.Find(record_id);
    Cg4Block* group = data_group_->FindChannelGroup(record_id);
    if (entry == nullptr || group == nullptr) {
      throw std::runtime_error("No channel group range found.");
    }
    const uint64_t index = group->SampleIndex();
    const bool wanted = index < group->NofSamples();
    // With first = 5 and last = 7, sample indexes 4, 5 and 6 are in range.
    const bool in_range =
        entry->active && filter.FirstSample() <= index + 1 && index + 1 <= filter.LastSample();
    const bool vlsd = IsVlsdGroup(*group);
    const uint64_t length =
        vlsd ? GetVlsdLength() : uint64_t{group->DataBytes()} + group->InvalidBytes();
    if (!vlsd && length == 0 && data_group_->RecordIdSize() == 0) {
      throw std::runtime_error("Record without bytes.");
    }
    if (!in_range || record_ids_.count(group->RecordId()) == 0) {
      Skip(length);
      if (wanted) group->IncrementSampleIndex();
      // Once a group's sample index passes last, the group goes inactive; when every group has,
      // IsFinished ends the read.
      if (!in_range && filter.LastSample() < index + 1) entry->active = false;
    } else {
      ReadRecordBytes(length);
      if (wanted) {
        // VLSD records are reported under the id read from the stream, others under their group's
        // own id.
        const uint64_t notified_id = vlsd ? record_id : group->RecordId();
        const bool more = data_group_->NotifySampleObservers(index, notified_id, record_);
        group->IncrementSampleIndex();
        if (!more) return false;
      }
    }
    return !filter.IsFinished();
  } catch (const std::exception&) {
    failed_ = true;
    return false;
  }
}

bool ReadCache::TakeVlsdValue(uint32_t length) {
  const uint64_t offset = vlsd_offset_;
  // Each entry is a 4-byte length plus its value, so values of 3 and 5 bytes sit at offsets 0 and
  // 7.
  vlsd_offset_ += 4 + uint64_t{length};
  // An empty offset filter takes every value.
  if (offset_filter_.empty() || offset_filter_.count(offset) != 0) {
    ReadRecordBytes(length);
    if (callback_) callback_(offset, record_);
    return true;
  }
  Skip(length);
  return false;
}

bool ReadCache::ParseSignalData() {
  if (consumed_ >= total_ || block_list_.empty()) return false;
  try {
    while (consumed_ < total_) {
      if (TakeVlsdValue(GetVlsdLength())) return true;
    }
    // Reaching the end without taking a value still returns true; the next call returns false at
    // the check above.
    return true;
  } catch (const std::exception&) {
    failed_ = true;
    return false;
  }
}

bool ReadCache::ParseVlsdCgData() {
  if (!HasRecords()) return false;
  try {
    while (consumed_ < total_) {
      const uint64_t record_id = GetRecordId();
      Cg4Block* group = data_group_->FindChannelGroup(record_id);
      if (group == nullptr) throw std::runtime_error("No channel group found.");
      // Fixed records between the VLSD ones are skipped by their group's length.
      if (!IsVlsdGroup(*group)) {
        const uint64_t length = uint64_t{group->DataBytes()} + group->InvalidBytes();
        if (length == 0 && data_group_->RecordIdSize() == 0) {
          throw std::runtime_error("Record without bytes.");
        }
        Skip(length);
        continue;
      }
      const uint32_t length = GetVlsdLength();
      // Values of unobserved ids are skipped without moving vlsd_offset_, so offsets count only
      // observed entries.
      if (record_ids_.count(record_id) == 0) {
        Skip(length);
        continue;
      }
      if (TakeVlsdValue(length)) return true;
    }
    return true;
  } catch (const std::exception&) {
    failed_ = true;
    return false;
  }
}

void ReadCache::CountRecords(std::map<uint64_t, RecordCount>& counts) {
  // Every group gets an entry first, so groups without records appear with zero counts.
  for (const auto& [record_id, group] : channel_groups_) counts[record_id].group = group;
  if (!HasRecords()) return;
  try {
    while (consumed_ < total_) {
      const uint64_t record_id = GetRecordId();
      Cg4Block* group = nullptr;
      if (channel_groups_.size() == 1) {
        group = channel_groups_.begin()->second;
      } else if (const auto entry = channel_groups_.find(record_id);
                 entry != channel_groups_.end()) {
        group = entry->second;
      }
      if (group == nullptr) {
        MDF_DEBUG() << "Failed to find the CG block. Record ID: " << record_id;
        return;
      }
      // A record of zeros only (id included) is space the writer had not filled yet.
      uint64_t size = 0;
      if (IsVlsdGroup(*group)) {
        const uint32_t length = GetVlsdLength();
        // A VLSD record with id 0 and length 0 ends the count.
        if (record_id == 0 && length == 0) return;
        Skip(length);
        size = 4 + uint64_t{length};
      } else {
        size = uint64_t{group->DataBytes()} + group->InvalidBytes();
        if (size == 0 && data_group_->RecordIdSize() == 0) return;
        // Fixed records are read, not skipped, so that a record of all zeros can be recognised.
        ReadRecordBytes(size);
        if (record_id == 0 &&
            std::all_of(record_.begin(), record_.end(), [](uint8_t byte) { return byte == 0; })) {
          return;
        }
      }
      // Counted under the group's own id, so a single group collects records whatever id they
      // carry.
      RecordCount& count = counts[group->RecordId()];
      ++count.samples;
      count.bytes += size;
    }
  } catch (const std::exception&) {
    // The record the writer did not finish is not counted.
  }
}

}  // namespace mdf::detail
