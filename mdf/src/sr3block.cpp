#include "sr3block.h"

#include <algorithm>

#include "cg3block.h"
#include "mdf/ichannel.h"
#include "mdf3check.h"

namespace mdf::detail {

uint64_t Sr3Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader3(buffer);
  ExpectBlockId3(*this, "SR");
  bytes += ReadLinks3(buffer, 2);
  bytes += ReadNumber(buffer, nof_samples_);
  bytes += ReadNumber(buffer, interval_);
  return bytes;
}

uint64_t Sr3Block::Write(std::streambuf& buffer) {
  if (FilePosition() > 0) return block_size_;
  block_id_ = "SR";
  block_size_ = 24;
  link_list_.resize(2, 0);
  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, nof_samples_);
  bytes += WriteNumber(buffer, interval_);
  bool first = true;
  for (auto& block : block_list_) {
    if (!block || block->FilePosition() > 0) continue;
    block->Write(buffer);
    if (first) UpdateLink(buffer, 1, block->FilePosition());
    first = false;
  }
  return bytes;
}

void Sr3Block::ClearData() {
  DataListBlock::ClearData();
  data_.clear();
  data_.shrink_to_fit();
}

void Sr3Block::ReadData(std::streambuf& buffer) {
  // The data at link 1 has no block header: its size follows from the group's record size.
  const uint64_t size = 3ULL * nof_samples_ * RecordSize();
  data_.clear();
  if (size == 0 || Link(1) <= 0) return;
  SeekToBlock(buffer, Link(1));
  CheckBytesLeft(buffer, size);
  ReadBytes(buffer, data_, size);
}

IChannelGroup* Sr3Block::ChannelGroup() const {
  return dynamic_cast<IChannelGroup*>(FindParentCg());
}

uint16_t Sr3Block::RecordSize() const {
  const auto* group = dynamic_cast<const Cg3Block*>(FindParentCg());
  return group != nullptr ? group->RecordSize() : 0;
}

template <typename T>
void Sr3Block::DecodeReducedValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                                  ReducedValue<T>& value) const {
  const uint64_t record_size = RecordSize();
  if (data_.empty() || record_size == 0) return;
  // A record beyond the loaded data leaves the working record as it was.
  std::vector<uint8_t> record(record_size, 0);
  T* values[] = {&value.MeanValue, &value.MinValue, &value.MaxValue};
  bool* valid[] = {&value.MeanValid, &value.MinValid, &value.MaxValid};
  for (uint64_t k = 0; k < 3; ++k) {
    const uint64_t offset = 3 * sample * record_size + k * record_size;
    if (sample <= data_.size() / (3 * record_size) && offset + record_size <= data_.size()) {
      std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(offset), record_size, record.begin());
    }
    *valid[k] = channel.DecodeValue(record, *values[k], array_index);
  }
}

void Sr3Block::GetReducedValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                               ReducedValue<uint64_t>& value) const {
  DecodeReducedValue(channel, sample, array_index, value);
}

void Sr3Block::GetReducedValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                               ReducedValue<int64_t>& value) const {
  DecodeReducedValue(channel, sample, array_index, value);
}

void Sr3Block::GetReducedValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                               ReducedValue<double>& value) const {
  DecodeReducedValue(channel, sample, array_index, value);
}

}  // namespace mdf::detail
