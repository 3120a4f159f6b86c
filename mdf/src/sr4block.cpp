#include "sr4block.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sstream>
#include <stdexcept>

#include "cg4block.h"
#include "datablock.h"
#include "mdf/ichannel.h"
#include "propertyrow.h"

namespace mdf::detail {
namespace {

constexpr uint64_t kDataBytes = 24;

// Copies `size` bytes from `offset` of `source` to `dest`, only when they lie wholly inside.
void CopyInside(const std::vector<uint8_t>& source, uint64_t offset, uint64_t size, uint8_t* dest) {
  if (size == 0 || offset > source.size() || size > source.size() - offset) return;
  std::memcpy(dest, source.data() + offset, size);
}

// a * b + c, or UINT64_MAX when it does not fit.
uint64_t Offset(uint64_t a, uint64_t b, uint64_t c) {
  uint64_t product = 0;
  uint64_t sum = 0;
  if (__builtin_mul_overflow(a, b, &product) || __builtin_add_overflow(product, c, &sum)) {
    return UINT64_MAX;
  }
  return sum;
}

}  // namespace

std::string SrSyncTypeText(uint8_t sync_type) {
  switch (sync_type) {
    case 0: return {};
    case 1: return "Timer";
    case 2: return "Angle";
    case 3: return "Distance";
    case 4: return "Index";
    default: return "Unknown";
  }
}

Sr4Block::Sr4Block() { block_id_ = "##SR"; }

IChannelGroup* Sr4Block::ChannelGroup() const {
  return dynamic_cast<IChannelGroup*>(FindParentCg());
}

uint32_t Sr4Block::NofDataBytes() const {
  const auto* group = dynamic_cast<const Cg4Block*>(FindParentCg());
  return group != nullptr ? group->DataBytes() : 0;
}

uint32_t Sr4Block::NofInvalidBytes() const {
  const auto* group = dynamic_cast<const Cg4Block*>(FindParentCg());
  return group != nullptr ? group->InvalidBytes() : 0;
}

uint32_t Sr4Block::RecordSize() const { return NofDataBytes() + NofInvalidBytes(); }

void Sr4Block::ClearData() {
  DataListBlock::ClearData();
  data_.clear();
  data_.shrink_to_fit();
}

void Sr4Block::ListProperties(PropertyList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.AppendRow("Links", "", "", PropertyRowKind::Header);
  dest.AppendRow("Next SR", FormatHex(Link(0)), "Link to next sample reduction",
                 PropertyRowKind::Link);
  dest.AppendRow("Data", FormatHex(Link(1)), "Link to data", PropertyRowKind::Link);
  dest.AppendRow("", "", "", PropertyRowKind::Blank);
  dest.AppendRow("Information", "", "", PropertyRowKind::Header);
  dest.AppendRow("Samples", std::to_string(nof_samples_));
  std::ostringstream interval;
  interval << interval_;
  dest.AppendRow("Length", interval.str());
  dest.AppendRow("Sync Type", SrSyncTypeText(sync_type_));
  dest.AppendRow("Flags", (flags_ & 0x01) != 0 ? "Invalid" : "");
}

uint64_t Sr4Block::Read(std::streambuf& buffer) {
  const uint64_t header = ReadHeader4(buffer, {"##SR"});
  if (block_length_ - header < kDataBytes) {
    throw std::runtime_error("Sample reduction block too short at " + FormatHex(file_position_));
  }
  ReadNumber(buffer, nof_samples_);
  ReadNumber(buffer, interval_);
  ReadNumber(buffer, sync_type_);
  ReadNumber(buffer, flags_);
  std::vector<uint8_t> reserved;
  ReadBytes(buffer, reserved, 6);
  ReadBlockList(buffer, 1);
  return header + kDataBytes;
}

void Sr4Block::ReadData(std::streambuf& buffer) {
  data_.clear();
  if (block_list_.empty()) return;
  try {
    size_t offset = 0;
    CopyDataToBuffer(buffer, data_, offset);
  } catch (const std::bad_alloc&) {
    data_.clear();
    throw std::runtime_error("No memory for the sample reduction data");
  } catch (...) {
    data_.clear();
    throw;
  }
}

template <typename T>
void Sr4Block::GetValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                        ReducedValue<T>& value) const {
  const uint64_t record_size = RecordSize();
  if (data_.empty() || record_size == 0) return;
  std::vector<uint8_t> record(record_size, 0);
  T* values[3] = {&value.MeanValue, &value.MinValue, &value.MaxValue};
  bool* valid[3] = {&value.MeanValid, &value.MinValid, &value.MaxValid};
  const bool rd_layout = IsRdBlock();
  const uint64_t data_bytes = NofDataBytes();
  const uint64_t invalid_bytes = NofInvalidBytes();
  for (uint64_t k = 0; k < 3; ++k) {
    if (rd_layout) {
      CopyInside(data_, Offset(sample, 3 * record_size, k * record_size), record_size,
                 record.data());
    } else {
      CopyInside(data_, Offset(sample, 3 * data_bytes, k * data_bytes), data_bytes, record.data());
      const uint64_t invalid_start = Offset(nof_samples_, 3 * data_bytes, 0);
      const uint64_t invalid_offset = Offset(sample, 3 * invalid_bytes, k * invalid_bytes);
      if (invalid_start != UINT64_MAX && invalid_offset != UINT64_MAX) {
        CopyInside(data_, Offset(1, invalid_start, invalid_offset), invalid_bytes,
                   record.data() + data_bytes);
      }
    }
    *valid[k] = channel.DecodeValue(record, *values[k], array_index);
  }
}

void Sr4Block::GetReducedValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                               ReducedValue<uint64_t>& value) const {
  GetValue(channel, sample, array_index, value);
}

void Sr4Block::GetReducedValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                               ReducedValue<int64_t>& value) const {
  GetValue(channel, sample, array_index, value);
}

void Sr4Block::GetReducedValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                               ReducedValue<double>& value) const {
  GetValue(channel, sample, array_index, value);
}

}  // namespace mdf::detail
