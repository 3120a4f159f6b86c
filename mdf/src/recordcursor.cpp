#include "mdf/recordcursor.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "blockinflater.h"
#include "blockstream.h"
#include "cg4block.h"
#include "datablock.h"
#include "dg4block.h"
#include "groupvalues.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdfblock.h"
#include "spillfile.h"
#include "workbudget.h"

namespace mdf {

namespace {

bool IsVlsdGroup(const IChannelGroup& group) {
  return (group.Flags() & ChannelGroupFlag::VlsdChannel) != 0;
}

// The memory of the read buffers: inflated blocks half of it; the readers' windows, buffered
// records and records collected for the temporary file an eighth each; the passes' windows a
// sixteenth; record positions and inflaters a thirty-second each.
constexpr uint64_t kPassWindowShare = 16;
constexpr uint64_t kWindowShare = 8;
constexpr uint64_t kRecordShare = 8;
constexpr uint64_t kRunShare = 32;
constexpr uint64_t kInflaterShare = 32;
constexpr uint64_t kInflatedShare = 2;
constexpr size_t kMinWindow = 256;
constexpr size_t kMaxWindow = size_t{1} << 20;
constexpr size_t kMinRecordBuffer = 256;
constexpr size_t kMaxRecordBuffer = size_t{256} << 10;
// Each buffered record of a VLSD group is preceded by its length and the stream offset of its
// record id; records of fixed length are stored bare.
constexpr uint64_t kVlsdPrefixBytes = 16;
// Record ids below this many per group are looked up in a table.
constexpr uint64_t kDenseIds = 4;
// A chunk of the temporary file: the offset and bytes of the chunk after it (0 while there is
// none yet), and the records it holds, in the buffer's layout.
constexpr size_t kChunkHeader = 3 * sizeof(uint64_t);
// What a run of records takes.
constexpr uint64_t kRunBytes = 4 * sizeof(uint64_t);
// Where no folder takes the temporary file, memory holds what waits there, compressed about as
// tightly as the file's data: at most twice the file's size (what waits may also be a copy of
// data that waits as records), and this much more for small files.
constexpr uint64_t kMemorySpillFloor = uint64_t{32} << 20;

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
    : pass_window_(Share(memory, kPassWindowShare, passes, kMinWindow, kMaxWindow)),
      window_(Share(memory, kWindowShare, readers, kMinWindow, kMaxWindow)),
      record_buffer_(Share(memory, kRecordShare, readers, kMinRecordBuffer, kMaxRecordBuffer)),
      runs_left_(static_cast<int64_t>(memory / kRunShare / kRunBytes)),
      budget_(std::make_unique<detail::WorkBudget>(inflate_budget)),
      inflate_(std::make_unique<detail::InflateCache>(
          memory / kInflatedShare, *budget_,
          std::max<uint64_t>(memory / kInflaterShare / detail::BlockInflater::kMemory, 1))),
      spill_(std::make_unique<detail::SpillFile>(budget_.get())) {
  spill_->SetMemoryCap(kMemorySpillFloor);
}

ReadBuffers::~ReadBuffers() = default;

bool ReadBuffers::TakeRun() {
  if (runs_left_ <= 0) return false;
  --runs_left_;
  return true;
}

void ReadBuffers::SetSpareFolder(std::string folder) { spill_->SetSpareFolder(std::move(folder)); }

void ReadBuffers::KeepOffSpareDisk() { spill_->KeepOffSpareDisk(); }

void ReadBuffers::SetNamedFileMaker(int (*make)(const char* folder, const char* prefix)) {
  spill_->SetNamedFileMaker(make);
}

uint64_t ReadBuffers::Inflated() const { return inflate_->Inflated(); }

uint64_t ReadBuffers::Spilled() const { return spill_->Written(); }

uint64_t ReadBuffers::SpillPeak() const { return spill_->Size(); }

uint64_t ReadBuffers::SpareSpillPeak() const { return spill_->SpareSize(); }

const std::string& ReadBuffers::SpillTrouble() const { return spill_->Trouble(); }

void ReadBuffers::SetSpillTroubleHook(void (*hook)(void* arg), void* arg) {
  spill_->SetTroubleHook(hook, arg);
}

bool ReadBuffers::InflateBudgetExhausted() const { return budget_->Exhausted(); }

bool ReadBuffers::HandedOutDamaged() const { return inflate_->HandedOutDamaged(); }

bool ReadBuffers::HasUncheckedBytesOut() const { return inflate_->HasUncheckedBytesOut(); }

std::vector<int64_t> ReadBuffers::DamagedBlocks() const { return inflate_->DamagedBlocks(); }

void ReadBuffers::CheckStreamedBlocksFirst() { inflate_->CheckFirst(); }

void ReadBuffers::KnowDamagedBlocks(const std::vector<int64_t>& positions) {
  inflate_->KnowDamaged(positions);
}

std::vector<int64_t> ReadBuffers::VouchedBlocks() const { return inflate_->VouchedBlocks(); }

void ReadBuffers::KnowVouchedBlocks(const std::vector<int64_t>& positions) {
  inflate_->KnowVouched(positions);
}

const std::string& ReadBuffers::InflateBudgetReason() const { return budget_->Reason(); }

std::shared_ptr<detail::GroupValues> ReadBuffers::GroupValuesOf(
    const std::shared_ptr<RecordSource>& source, const IChannelGroup& vlsd_group) {
  std::weak_ptr<detail::GroupValues>& kept = group_values_[&vlsd_group];
  std::shared_ptr<detail::GroupValues> values = kept.lock();
  if (!values) {
    values = std::make_shared<detail::GroupValues>(source, vlsd_group);
    kept = values;
  }
  return values;
}

std::shared_ptr<RecordSource> RecordSource::Open(std::streambuf& file, const IDataGroup& data_group,
                                                 ReadBuffers& buffers) {
  const auto* block = dynamic_cast<const detail::Dg4Block*>(&data_group);
  if (block == nullptr) return {};
  std::shared_ptr<RecordSource> source(new RecordSource);
  source->file_ = &file;
  source->data_group_ = block;
  source->buffers_ = &buffers;
  const auto file_size = static_cast<uint64_t>(std::max<int64_t>(detail::StreamSize(file), 0));
  buffers.Spill().SetMemoryCap(2 * file_size + kMemorySpillFloor);
  std::vector<detail::DataBlock*> blocks;
  block->CollectDataBlocks(blocks);
  for (const detail::DataBlock* data : blocks) {
    if (data != nullptr && !buffers.ClaimDataBlock(data->FilePosition(), data_group)) {
      throw std::runtime_error("its data block at " + std::to_string(data->FilePosition()) +
                               " belongs to another data group as well");
    }
  }
  auto& members = source->members_;
  for (const auto& group : block->Cg4List()) {
    if (!group) continue;
    const uint64_t length = uint64_t{group->DataBytes()} + group->InvalidBytes();
    members.push_back(
        {group->RecordId(), group.get(), nullptr, IsVlsdGroup(*group), length, false});
  }
  const auto by_id = [](const Member& a, const Member& b) { return a.record_id < b.record_id; };
  std::stable_sort(members.begin(), members.end(), by_id);
  const auto same_id = [](const Member& a, const Member& b) { return a.record_id == b.record_id; };
  members.erase(std::unique(members.begin(), members.end(), same_id), members.end());
  // Record ids numbered from about 0 on, as writers number them, are looked up directly.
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

size_t RecordSource::ValuesOf(const IChannel& channel,
                              std::shared_ptr<const detail::StreamBlocks> blocks) {
  for (size_t i = 0; i < taken_values_.size(); ++i) {
    if (taken_values_[i].channel == &channel) return i;
  }
  taken_values_.push_back({&channel, channel.ChannelGroup(), std::move(blocks), 0});
  return taken_values_.size() - 1;
}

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

size_t RecordSource::Attach(RecordCursor& cursor, const detail::Cg4Block& group) {
  Member* member = Find(group.RecordId());
  if (member == nullptr || member->group != &group || member->cursor != nullptr || member->passed) {
    return SIZE_MAX;
  }
  member->cursor = &cursor;
  return static_cast<size_t>(member - members_.data());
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
  } else {
    length = member->length;
    if (length == 0 && id_size == 0) throw std::runtime_error("Record without bytes.");
  }
  // Only records whole in the data are noted, so every record noted can be handed out.
  if (length > stream.End() - stream.Position()) {
    throw std::runtime_error("End of file detected.");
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
    uint64_t start = pending_start_;
    uint64_t length = pending_length_;
    Member* member = pending_;
    pending_ = nullptr;
    for (;; member = nullptr) {
      if (member == nullptr) {
        start = pass.Position();
        // Reading ahead is bounded too, so records reach their cursors while they are at hand.
        if (found && start >= read_ahead_end) break;
        member = ReadRecordHeader(pass, spill_, length);
        if (member == nullptr) {
          ended_ = true;
          break;
        }
      }
      RecordCursor* cursor = member->cursor;
      if (cursor == nullptr || !cursor->Wants()) {
        member->passed = true;
        pass.Skip(length);
        continue;
      }
      if (cursor->CanBuffer(length)) {
        cursor->Append(start, pass.Take(length, spill_), length);
      } else if (found) {
        // Reading ahead ends where a record would have to be kept for later.
        pending_ = member;
        pending_start_ = start;
        pending_length_ = length;
        break;
      } else if (cursor->AddRun(pass, start, pass.Position() + length)) {
        pass.Skip(length);
      } else {
        cursor->Park(start, pass.Take(length, spill_), length);
      }
      ++cursor->noted_;
      cursor->taken_end_ = pass.Position();
      if (!found && cursor == &target) {
        found = true;
        read_ahead_end = pass.Position() + buffers_->RecordBuffer();
      }
    }
  } catch (const std::exception& error) {
    ended_ = true;
    error_ = error.what();
    // What the pass failed at may be garbage that a damaged block handed out before its check:
    // then the block is what failed.
    try {
      buffers_->Inflate().Check(*file_, *blocks_, pass.Position() + 1);
    } catch (const std::exception& damaged) {
      error_ = damaged.what();
    }
  }
  if (ended_) {
    // The block and the inflater serve other readers.
    pass_.reset();
  } else {
    // Waiting cursors must not keep a compressed block from being given up.
    pass.Release();
  }
  return found;
}

const detail::BlockInflater* RecordSource::GoingOn(const RecordCursor& asking) const {
  if (!pass_) return nullptr;
  for (const Member& member : members_) {
    if (member.cursor != nullptr && member.cursor != &asking && member.cursor->Wants()) {
      return pass_->Inflating();
    }
  }
  return nullptr;
}

RecordCursor::RecordCursor(std::shared_ptr<RecordSource> source, const IChannelGroup& group,
                           bool fed)
    : wanted_(group.NofSamples()),
      vlsd_(IsVlsdGroup(group)),
      prefix_bytes_(vlsd_ ? kVlsdPrefixBytes : 0),
      samples_(group.NofSamples()),
      group_(dynamic_cast<const detail::Cg4Block*>(&group)),
      source_(std::move(source)) {
  if (group_ == nullptr) {
    ended_ = true;
    error_ = "Not a channel group of an MDF 4 file.";
    return;
  }
  fixed_size_ = uint64_t{group_->DataBytes()} + group_->InvalidBytes();
  if (fed) member_ = source_->Attach(*this, *group_);
  fed_ = member_ != SIZE_MAX;
  if (!fed_ && samples_ > 0) {
    // Stepping through the whole data group for the group's records.
    runs_.push_back({0, samples_});
    source_->Buffers().ForceRun();
  }
}

RecordCursor::~RecordCursor() {
  // A cursor that ends early still has the blocks it took records from checked, so the file
  // tells whether a damaged block handed out records.
  if (group_ != nullptr && !ended_ && count_ < samples_) {
    CheckTaken(*source_->blocks_, taken_end_, true);
  }
  if (fed_) source_->Detach(member_);
  if (source_) source_->Buffers().ReturnRuns(runs_.size());
}

bool RecordCursor::Complete() {
  Settle();
  return Delivered();
}

const std::string& RecordCursor::Error() {
  Settle();
  return error_;
}

void RecordCursor::CheckTaken(const detail::StreamBlocks& blocks, uint64_t end, bool leave) {
  const detail::BlockInflater* going_on = leave ? source_->GoingOn(*this) : nullptr;
  try {
    source_->Buffers().Inflate().Check(source_->File(), blocks, end, going_on);
  } catch (const std::exception& error) {
    error_ = error.what();
    ended_ = true;
    damaged_ = true;
  }
}

// Checks of blocks that were vouched for cost nothing, so asking again is cheap.
void RecordCursor::Settle() {
  if (!Delivered()) return;
  CheckTaken(*source_->blocks_, taken_end_, false);
  for (const RecordSource::TakenValues& values : source_->taken_values_) {
    if (values.group == group_ && !damaged_) CheckTaken(*values.blocks, values.end, false);
  }
}

bool RecordCursor::Fits(uint64_t length) const {
  const size_t capacity =
      buffer_.capacity() > 0 ? buffer_.capacity() : source_->Buffers().RecordBuffer();
  return length <= capacity && buffer_.size() + prefix_bytes_ <= capacity - length;
}

// The pass never moves the buffer, as the record handed out may still be in use, and never
// puts a record before those in the runs.
bool RecordCursor::CanBuffer(uint64_t length) const { return runs_.empty() && Fits(length); }

void RecordCursor::AddRecord(std::vector<uint8_t>& to, uint64_t start, const uint8_t* bytes,
                             uint64_t length) const {
  if (vlsd_) {
    const uint64_t prefix[2] = {length, start};
    const auto* prefix_bytes = reinterpret_cast<const uint8_t*>(prefix);
    to.insert(to.end(), prefix_bytes, prefix_bytes + kVlsdPrefixBytes);
  }
  to.insert(to.end(), bytes, bytes + length);
}

void RecordCursor::Append(uint64_t start, const uint8_t* bytes, uint64_t length) {
  if (buffer_.capacity() == 0) buffer_.reserve(source_->Buffers().RecordBuffer());
  AddRecord(buffer_, start, bytes, length);
  ++buffered_;
}

bool RecordCursor::AddRun(const detail::BlockStream& pass, uint64_t start, uint64_t end) {
  // Once records wait in the temporary file, those after them wait there too.
  if ((!runs_.empty() && runs_.back().spilled) || !pass.Plain(start, end)) return false;
  ReadBuffers& buffers = source_->Buffers();
  if (runs_end_ == start && !runs_.empty()) {
    ++runs_.back().count;  // follows the last run
  } else if (runs_.empty()) {
    buffers.ForceRun();
    runs_.push_back({start, 1});
  } else if (buffers.TakeRun()) {
    runs_.push_back({start, 1});
  } else if (pass.Plain(runs_end_, start)) {
    ++runs_.back().count;  // no run is left: the last one stretches over the records between
  } else {
    return false;
  }
  runs_end_ = end;
  return true;
}

void RecordCursor::Park(uint64_t start, const uint8_t* bytes, uint64_t length) {
  ReadBuffers& buffers = source_->Buffers();
  if (runs_.empty() || !runs_.back().spilled) {
    if (!buffers.TakeRun()) buffers.ForceRun();
    runs_.push_back({0, 0, true, 0});
  }
  if (parked_count_ > 0 && parked_.size() + prefix_bytes_ + length > buffers.RecordBuffer()) {
    WriteChunk();
  }
  if (parked_count_ == 0) {
    if (parked_.capacity() == 0) parked_.reserve(buffers.RecordBuffer());
    parked_.assign(kChunkHeader, 0);
    parked_start_ = start;
  }
  AddRecord(parked_, start, bytes, length);
  ++parked_count_;
  ++runs_.back().count;
}

void RecordCursor::WriteChunk() {
  detail::SpillFile& file = source_->Buffers().Spill();
  const uint64_t header[3] = {0, 0, parked_count_};
  std::memcpy(parked_.data(), header, kChunkHeader);
  const uint64_t offset = file.Append(parked_.data(), parked_.size());
  Run& run = runs_.back();
  if (run.bytes == 0) {
    // Every chunk before was read: this one is read next.
    run.start = offset;
    run.bytes = parked_.size();
  } else {
    const uint64_t link[2] = {offset, parked_.size()};
    try {
      file.Overwrite(last_chunk_, reinterpret_cast<const uint8_t*>(link), sizeof link);
    } catch (const std::exception&) {
      file.Release(offset, parked_.size());
      throw;
    }
  }
  last_chunk_ = offset;
  parked_count_ = 0;
  parked_.resize(kChunkHeader);
}

// Called with the buffer empty: the next chunk fills it, else the records collected last.
void RecordCursor::ReadSpilledRun() {
  Run& run = runs_.front();
  if (run.bytes > 0) {
    // The pass may append behind these records later, never moving them.
    if (buffer_.capacity() < source_->Buffers().RecordBuffer()) {
      buffer_.reserve(source_->Buffers().RecordBuffer());
    }
    buffer_.resize(run.bytes);
    detail::SpillFile& file = source_->Buffers().Spill();
    file.Read(run.start, buffer_.data(), buffer_.size());
    file.Release(run.start, run.bytes);
    uint64_t header[3];
    std::memcpy(header, buffer_.data(), kChunkHeader);
    run.start = header[0];
    run.bytes = header[1];
    buffered_ = header[2];
  } else if (parked_count_ > 0 && runs_.size() == 1) {
    buffer_.swap(parked_);
    buffered_ = parked_count_;
    parked_count_ = 0;
    parked_.clear();
  } else {
    throw std::runtime_error("Records kept for later were lost.");
  }
  head_ = kChunkHeader;
  run.count -= std::min(run.count, buffered_);
  if (run.count == 0) {
    runs_.pop_front();
    source_->Buffers().ReturnRuns(1);
  }
}

void RecordCursor::ReadRun() {
  if (runs_.front().spilled) {
    ReadSpilledRun();
    return;
  }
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
    taken_end_ = std::max(taken_end_, run.start);
    --run.count;
    // A cursor that steps on its own reads as it is asked, so a move costs one record.
    if (!fed_) break;
  }
  if (run.count == 0) {
    runs_.pop_front();
    source_->Buffers().ReturnRuns(1);
  }
  if (runs_.empty() && (!fed_ || source_->ended_)) {
    // No run follows: the block and the inflater serve other readers.
    reader_.reset();
  } else {
    reader_->Release();
  }
}

void RecordCursor::MoveTo(uint64_t position, uint64_t index, uint64_t value_offset) {
  if (fed_ || group_ == nullptr) return;
  buffer_.clear();
  head_ = 0;
  buffered_ = 0;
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
  if ((ended_ && !Buffered()) || Delivered()) {
    // Done: the block and the inflater serve other readers.
    reader_.reset();
    return false;
  }
  // The record handed out last is done with.
  if (head_ == buffer_.size()) {
    buffer_.clear();
    head_ = 0;
  } else if (head_ > buffer_.capacity() / 2) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  try {
    while (!Buffered()) {
      if (!runs_.empty()) {
        ReadRun();
      } else if (!fed_ || !source_->Scan(*this)) {
        error_ = fed_ && !source_->error_.empty() ? source_->error_
                                                  : "The data ends before the group's last record.";
        ended_ = true;
        CheckTaken(*source_->blocks_, taken_end_, false);
        return false;
      }
    }
  } catch (const std::exception& error) {
    error_ = error.what();
    ended_ = true;
    // What failed may be garbage that a damaged block handed out before its check.
    CheckTaken(*source_->blocks_,
               reader_ ? std::max(taken_end_, reader_->Position() + 1) : taken_end_, false);
    // The records read before the failure are handed out before it is reported.
    if (!Buffered()) return false;
  }
  if (vlsd_) {
    std::memcpy(&size_, buffer_.data() + head_, sizeof size_);
    std::memcpy(&position_, buffer_.data() + head_ + sizeof size_, sizeof position_);
  } else {
    size_ = fixed_size_;
  }
  data_ = buffer_.data() + head_ + prefix_bytes_;
  head_ += prefix_bytes_ + size_;
  --buffered_;
  if (vlsd_) {
    value_offset_ = next_value_offset_;
    next_value_offset_ += 4 + size_;
  }
  ++count_;
  // The last record promised: the blocks the records came from are checked now, but for the one
  // the pass reads on in for other cursors, which inflates it to its end anyway.
  if (count_ == samples_) CheckTaken(*source_->blocks_, taken_end_, true);
  return true;
}

}  // namespace mdf
