#include "mdf/recordcursor.h"

#include <algorithm>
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

// The walk budget of a data group: its data this many times over, at least a fixed
// allowance; each record walked costs its bytes and a fixed part for its header.
constexpr uint64_t kWalkFactor = 64;
constexpr uint64_t kWalkAllowance = uint64_t{64} << 20;
constexpr uint64_t kRecordCharge = 8;
constexpr uint64_t kMaxCharge = uint64_t{1} << 48;

uint64_t LittleEndian(const uint8_t* bytes, size_t count) {
  uint64_t value = 0;
  for (size_t i = count; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

}  // namespace

ReadBuffers::ReadBuffers(size_t window, uint64_t inflate_budget)
    : window_(window), inflate_(std::make_shared<detail::InflateCache>(inflate_budget)) {}

ReadBuffers::~ReadBuffers() = default;

std::shared_ptr<RecordSource> RecordSource::Open(std::streambuf& file, const IDataGroup& data_group,
                                                 std::shared_ptr<ReadBuffers> buffers) {
  const auto* block = dynamic_cast<const detail::Dg4Block*>(&data_group);
  if (block == nullptr) return {};
  std::shared_ptr<RecordSource> source(new RecordSource);
  source->file_ = &file;
  source->data_group_ = block;
  source->buffers_ = std::move(buffers);
  block->CollectDataBlocks(source->blocks_);
  uint64_t total = 0;
  for (const detail::DataBlock* data : source->blocks_) {
    if (data != nullptr) total += std::min<uint64_t>(data->DataSize(), kMaxCharge);
  }
  source->walk_limit_ = kWalkFactor * std::min<uint64_t>(total, kMaxCharge) + kWalkAllowance;
  for (const auto& group : block->Cg4List()) {
    if (!group) continue;
    const uint64_t id = group->RecordId();
    auto& groups = source->groups_;
    const auto at =
        std::lower_bound(groups.begin(), groups.end(), id,
                         [](const auto& entry, uint64_t key) { return entry.first < key; });
    if (at == groups.end() || at->first != id) groups.insert(at, {id, group.get()});
  }
  return source;
}

void RecordSource::ChargeWalk(uint64_t bytes) {
  walked_ += kRecordCharge + std::min<uint64_t>(bytes, kMaxCharge);
  if (walked_ > walk_limit_) {
    throw std::runtime_error(
        "The data group's records were walked too often: too many channel groups or values "
        "read apart.");
  }
}

detail::Cg4Block* RecordSource::GroupOf(uint64_t record_id) const {
  if (groups_.size() == 1) return groups_.front().second;
  const auto at =
      std::lower_bound(groups_.begin(), groups_.end(), record_id,
                       [](const auto& entry, uint64_t key) { return entry.first < key; });
  if (at == groups_.end() || at->first != record_id) {
    throw std::runtime_error("No channel group found.");
  }
  return at->second;
}

RecordCursor::RecordCursor(std::shared_ptr<RecordSource> source, const IChannelGroup& group)
    : source_(std::move(source)),
      group_(dynamic_cast<const detail::Cg4Block*>(&group)),
      vlsd_(IsVlsdGroup(group)),
      stream_(std::make_unique<detail::BlockStream>(source_->File(), source_->Blocks(),
                                                    source_->Buffers().Inflate(),
                                                    source_->Buffers().Window())) {
  if (group_ == nullptr) {
    ended_ = true;
    error_ = "Not a channel group of an MDF 4 file.";
  }
}

RecordCursor::~RecordCursor() = default;

bool RecordCursor::Complete() const { return group_ != nullptr && count_ >= group_->NofSamples(); }

uint64_t RecordCursor::FixedSize() const {
  return group_ == nullptr ? 0 : uint64_t{group_->DataBytes()} + group_->InvalidBytes();
}

uint64_t RecordCursor::Position() const { return stream_->Position(); }

uint64_t RecordCursor::ReadRecordId() {
  const detail::Dg4Block& data_group = source_->DataGroup();
  const uint8_t size = data_group.RecordIdSize();
  if (size == 0) {
    const auto& groups = data_group.Cg4List();
    return groups.empty() || !groups.front() ? 0 : groups.front()->RecordId();
  }
  if (size != 1 && size != 2 && size != 4 && size != 8) {
    throw std::runtime_error("Invalid record ID size.");
  }
  return LittleEndian(stream_->Take(size, spill_), size);
}

bool RecordCursor::Next() {
  if (ended_ || Complete()) return false;
  const detail::Dg4Block& data_group = source_->DataGroup();
  try {
    while (stream_->Position() < stream_->Total()) {
      const uint64_t record_id = ReadRecordId();
      const detail::Cg4Block* group = source_->GroupOf(record_id);
      const bool vlsd = IsVlsdGroup(*group);
      uint64_t length = uint64_t{group->DataBytes()} + group->InvalidBytes();
      if (vlsd) {
        length = LittleEndian(stream_->Take(4, spill_), 4);
        if (length > stream_->Total() - stream_->Position()) {
          throw std::runtime_error("End of file detected.");
        }
      } else if (length == 0 && data_group.RecordIdSize() == 0) {
        throw std::runtime_error("Record without bytes.");
      }
      source_->ChargeWalk(length);
      if (group != group_) {
        stream_->Skip(length);
        continue;
      }
      data_ = stream_->Take(length, spill_);
      size_ = length;
      if (vlsd_) {
        value_offset_ = next_value_offset_;
        next_value_offset_ += 4 + length;
      }
      ++count_;
      return true;
    }
    error_ = "The data ends before the group's last record.";
  } catch (const std::exception& error) {
    error_ = error.what();
  }
  ended_ = true;
  return false;
}

}  // namespace mdf
