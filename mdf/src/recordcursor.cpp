#include "mdf/recordcursor.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "blockstream.h"
#include "cg4block.h"
#include "datablock.h"
#include "dg4block.h"
#include "mdf/ichannelgroup.h"

namespace mdf {

namespace {

bool IsVlsdGroup(const IChannelGroup& group) {
  return (group.Flags() & ChannelGroupFlag::VlsdChannel) != 0;
}

// The memory of the read buffers: windows and buffered records an eighth each (the passes'
// windows another eighth), record positions an eighth, inflated blocks the half left.
constexpr uint64_t kWindowShare = 8;
constexpr uint64_t kRecordShare = 8;
constexpr uint64_t kRunShare = 8;
constexpr size_t kMinWindow = 256;
constexpr size_t kMaxWindow = size_t{1} << 20;
constexpr size_t kMinRecordBuffer = 256;
constexpr size_t kMaxRecordBuffer = size_t{256} << 10;
// Each buffered record of a VLSD group is preceded by its length and the stream offset of its
// record id; records of fixed length are stored bare.
constexpr uint64_t kVlsdPrefixBytes = 16;
// Record ids below this many per group are looked up in a table.
constexpr uint64_t kDenseIds = 4;

size_t Share(uint64_t memory, uint64_t parts, uint64_t readers, size_t low, size_t high) {
  const uint64_t share = memory / parts / std::max<uint64_t>(readers, 1);
  return static_cast<size_t>(std::clamp<uint64_t>(share, low, high));
}

uint64_t LittleEndian(const uint8_t* bytes, size_t count) {
  uint64_t value = 0;
  for (size_t i = count; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

}  // namespace

ReadBuffers::ReadBuffers(uint64_t memory, uint64_t passes, uint64_t readers,
                         uint64_t inflate_budget)
    : pass_window_(Share(memory, kWindowShare, passes, kMinWindow, kMaxWindow)),
      window_(Share(memory, kWindowShare, readers, kMinWindow, kMaxWindow)),
      record_buffer_(Share(memory, kRecordShare, readers, kMinRecordBuffer, kMaxRecordBuffer)),
      runs_left_(static_cast<int64_t>(memory / kRunShare / (2 * sizeof(uint64_t)))),
      inflate_(std::make_unique<detail::InflateCache>(memory / 2, inflate_budget)) {}

ReadBuffers::~ReadBuffers() = default;

bool ReadBuffers::TakeRun() {
  if (runs_left_ <= 0) return false;
  --runs_left_;
  return true;
}

uint64_t ReadBuffers::Inflated() const { return inflate_->Inflated(); }

bool ReadBuffers::InflateBudgetExhausted() const { return inflate_->BudgetExhausted(); }

std::shared_ptr<RecordSource> RecordSource::Open(std::streambuf& file, const IDataGroup& data_group,
                                                 ReadBuffers& buffers) {
  const auto* block = dynamic_cast<const detail::Dg4Block*>(&data_group);
  if (block == nullptr) return {};
  std::shared_ptr<RecordSource> source(new RecordSource);
  source->file_ = &file;
  source->data_group_ = block;
  source->buffers_ = &buffers;
  std::vector<detail::DataBlock*> blocks;
  block->CollectDataBlocks(blocks);
  for (const detail::DataBlock* data : blocks) {
    if (data != nullptr && !buffers.ClaimDataBlock(data->FilePosition())) {
      throw std::runtime_error("its data block at " + std::to_string(data->FilePosition()) +
                               " belongs to another data group as well");
    }
  }
  for (const auto& group : block->Cg4List()) {
    if (!group) continue;
    const uint64_t id = group->RecordId();
    auto& members = source->members_;
    const auto at =
        std::lower_bound(members.begin(), members.end(), id,
                         [](const Member& member, uint64_t key) { return member.record_id < key; });
    if (at == members.end() || at->record_id != id) {
      const uint64_t length = uint64_t{group->DataBytes()} + group->InvalidBytes();
      members.insert(at, {id, group.get(), nullptr, IsVlsdGroup(*group), length});
    }
  }
  // Record ids numbered from about 0 on, as writers number them, are looked up directly.
  auto& members = source->members_;
  if (!members.empty() && members.back().record_id < kDenseIds * members.size()) {
    source->by_id_.assign(members.back().record_id + 1, 0);
    for (size_t i = 0; i < members.size(); ++i) {
      source->by_id_[members[i].record_id] = static_cast<uint32_t>(i + 1);
    }
  }
  source->blocks_ = std::make_shared<const detail::StreamBlocks>(file, std::move(blocks));
  source->pass_ =
      std::make_unique<detail::BlockStream>(file, source->blocks_, buffers, buffers.PassWindow());
  return source;
}

RecordSource::~RecordSource() = default;

RecordSource::Member* RecordSource::Find(uint64_t record_id) {
  if (members_.size() == 1) return &members_.front();
  if (!by_id_.empty()) {
    const uint32_t index = record_id < by_id_.size() ? by_id_[record_id] : 0;
    return index == 0 ? nullptr : &members_[index - 1];
  }
  const auto at =
      std::lower_bound(members_.begin(), members_.end(), record_id,
                       [](const Member& member, uint64_t key) { return member.record_id < key; });
  return at == members_.end() || at->record_id != record_id ? nullptr : &*at;
}

bool RecordSource::Attach(RecordCursor& cursor, const detail::Cg4Block& group) {
  Member* member = Find(group.RecordId());
  if (member == nullptr || member->group != &group || member->cursor != nullptr) return false;
  member->cursor = &cursor;
  return true;
}

void RecordSource::Detach(const RecordCursor& cursor) {
  for (Member& member : members_) {
    if (member.cursor == &cursor) member.cursor = nullptr;
  }
}

RecordSource::Member* RecordSource::ReadRecordHeader(detail::BlockStream& stream,
                                                     std::vector<uint8_t>& spill,
                                                     uint64_t& length) {
  if (stream.Position() >= stream.Total()) return nullptr;
  const uint8_t id_size = data_group_->RecordIdSize();
  Member* member = nullptr;
  if (id_size == 0) {
    member = members_.empty() ? nullptr : &members_.front();
  } else if (id_size == 1 || id_size == 2 || id_size == 4 || id_size == 8) {
    member = Find(LittleEndian(stream.Take(id_size, spill), id_size));
  } else {
    throw std::runtime_error("Invalid record ID size.");
  }
  if (member == nullptr) throw std::runtime_error("No channel group found.");
  if (member->vlsd) {
    length = LittleEndian(stream.Take(4, spill), 4);
    if (length > stream.Total() - stream.Position()) {
      throw std::runtime_error("End of file detected.");
    }
  } else {
    length = member->length;
    if (length == 0 && id_size == 0) throw std::runtime_error("Record without bytes.");
  }
  return member;
}

bool RecordSource::Scan(const RecordCursor& target) {
  if (ended_) return false;
  bool found = false;
  uint64_t read_ahead_end = 0;
  detail::BlockStream& pass = *pass_;
  try {
    pass.Seek(pass.Position());
    for (;;) {
      const uint64_t start = pass.Position();
      // Reading ahead is bounded too, so records reach their cursors while they are at hand.
      if (found && start >= read_ahead_end) break;
      uint64_t length = 0;
      const Member* member = ReadRecordHeader(pass, spill_, length);
      if (member == nullptr) {
        ended_ = true;
        break;
      }
      RecordCursor* cursor = member->cursor;
      if (cursor == nullptr || !cursor->Wants()) {
        pass.Skip(length);
        continue;
      }
      if (cursor->CanBuffer(length)) {
        cursor->Append(start, pass.Take(length, spill_), length);
      } else if (found) {
        // Reading ahead ends where a record would have to be read again later.
        pass.Seek(start);
        break;
      } else {
        pass.Skip(length);
        cursor->AddRun(start, pass.Position());
      }
      ++cursor->noted_;
      if (!found && cursor == &target) {
        found = true;
        read_ahead_end = pass.Position() + buffers_->RecordBuffer();
      }
    }
  } catch (const std::exception& error) {
    ended_ = true;
    error_ = error.what();
  }
  // Waiting cursors must not keep a compressed block from being given up.
  pass.Release();
  return found;
}

RecordCursor::RecordCursor(std::shared_ptr<RecordSource> source, const IChannelGroup& group,
                           bool fed)
    : source_(std::move(source)),
      group_(dynamic_cast<const detail::Cg4Block*>(&group)),
      vlsd_(IsVlsdGroup(group)),
      prefix_bytes_(vlsd_ ? kVlsdPrefixBytes : 0),
      samples_(group.NofSamples()) {
  if (group_ == nullptr) {
    ended_ = true;
    error_ = "Not a channel group of an MDF 4 file.";
    return;
  }
  fixed_size_ = uint64_t{group_->DataBytes()} + group_->InvalidBytes();
  fed_ = fed && source_->Attach(*this, *group_);
  if (!fed_ && samples_ > 0) {
    // Stepping through the whole data group for the group's records.
    runs_.push_back({0, samples_});
    source_->Buffers().ForceRun();
  }
}

RecordCursor::~RecordCursor() {
  if (fed_) source_->Detach(*this);
  if (source_) source_->Buffers().ReturnRuns(runs_.size());
}

bool RecordCursor::Complete() const { return group_ != nullptr && count_ >= samples_; }

bool RecordCursor::Wants() const { return noted_ < samples_; }

bool RecordCursor::Fits(uint64_t length) const {
  const size_t capacity = std::max(buffer_.capacity(), source_->Buffers().RecordBuffer());
  return length <= capacity && buffer_.size() + prefix_bytes_ <= capacity - length;
}

// The pass never moves the buffer, as the record handed out may still be in use, and never
// puts a record before those in the runs.
bool RecordCursor::CanBuffer(uint64_t length) const { return runs_.empty() && Fits(length); }

void RecordCursor::Append(uint64_t start, const uint8_t* bytes, uint64_t length) {
  if (buffer_.capacity() == 0) buffer_.reserve(source_->Buffers().RecordBuffer());
  if (vlsd_) {
    const uint64_t prefix[2] = {length, start};
    const auto* prefix_bytes = reinterpret_cast<const uint8_t*>(prefix);
    buffer_.insert(buffer_.end(), prefix_bytes, prefix_bytes + kVlsdPrefixBytes);
  }
  buffer_.insert(buffer_.end(), bytes, bytes + length);
}

void RecordCursor::AddRun(uint64_t start, uint64_t end) {
  if (!runs_.empty() && (runs_end_ == start || !source_->Buffers().TakeRun())) {
    // Follows the last run, or stretches it over the records between when no run is left.
    ++runs_.back().count;
  } else {
    if (runs_.empty()) source_->Buffers().ForceRun();
    runs_.push_back({start, 1});
  }
  runs_end_ = end;
}

void RecordCursor::ReadRun() {
  if (!reader_) {
    reader_ = std::make_unique<detail::BlockStream>(
        source_->File(), source_->blocks_, source_->Buffers(), source_->Buffers().Window());
  }
  Run& run = runs_.front();
  reader_->Seek(run.start);
  while (run.count > 0) {
    const uint64_t start = reader_->Position();
    uint64_t length = 0;
    const RecordSource::Member* member = source_->ReadRecordHeader(*reader_, spill_, length);
    if (member == nullptr)
      throw std::runtime_error("The data ends before the group's last record.");
    if (member->group != group_) {
      reader_->Skip(length);
      run.start = reader_->Position();
      continue;
    }
    if (Buffered() && !Fits(length)) break;
    Append(start, reader_->Take(length, spill_), length);
    run.start = reader_->Position();
    --run.count;
    // A cursor that steps on its own reads as it is asked, so a move costs one record.
    if (!fed_) break;
  }
  if (run.count == 0) {
    runs_.pop_front();
    source_->Buffers().ReturnRuns(1);
  }
  reader_->Release();
}

void RecordCursor::MoveTo(uint64_t position, uint64_t index, uint64_t value_offset) {
  if (fed_ || group_ == nullptr) return;
  buffer_.clear();
  head_ = 0;
  source_->Buffers().ReturnRuns(runs_.size());
  runs_.clear();
  if (index < samples_) {
    runs_.push_back({position, samples_ - index});
    source_->Buffers().ForceRun();
  }
  count_ = index;
  next_value_offset_ = value_offset;
  ended_ = false;
  error_.clear();
}

bool RecordCursor::Next() {
  if (ended_ || Complete()) return false;
  try {
    // The record handed out last is done with.
    if (head_ == buffer_.size()) {
      buffer_.clear();
      head_ = 0;
    } else if (head_ > buffer_.capacity() / 2) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    while (!Buffered()) {
      if (!runs_.empty()) {
        ReadRun();
      } else if (!fed_ || !source_->Scan(*this)) {
        error_ = fed_ && !source_->error_.empty() ? source_->error_
                                                  : "The data ends before the group's last record.";
        ended_ = true;
        return false;
      }
    }
    if (vlsd_) {
      std::memcpy(&size_, buffer_.data() + head_, sizeof size_);
      std::memcpy(&position_, buffer_.data() + head_ + sizeof size_, sizeof position_);
    } else {
      size_ = fixed_size_;
    }
    data_ = buffer_.data() + head_ + prefix_bytes_;
    head_ += prefix_bytes_ + size_;
  } catch (const std::exception& error) {
    error_ = error.what();
    ended_ = true;
    return false;
  }
  if (vlsd_) {
    value_offset_ = next_value_offset_;
    next_value_offset_ += 4 + size_;
  }
  ++count_;
  return true;
}

}  // namespace mdf
