#include "reductionblock.h"

#include <cstring>

#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"

namespace mdf::detail {
namespace {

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

IChannelGroup* ReductionBlock::ChannelGroup() const {
  return dynamic_cast<IChannelGroup*>(FindParentCg());
}

void ReductionBlock::ClearData() {
  DataListBlock::ClearData();
  data_.clear();
  data_.shrink_to_fit();
}

template <typename T>
void ReductionBlock::DecodeReducedValue(const IChannel& channel, uint64_t sample,
                                        uint64_t array_index, ReducedValue<T>& value) const {
  const RecordLayout layout = Layout();
  const uint64_t data_bytes = layout.data_bytes;
  const uint64_t invalid_bytes = layout.invalid_bytes;
  const uint64_t record_size = data_bytes + invalid_bytes;
  if (data_.empty() || record_size == 0) return;
  // A record wider than the loaded data cannot be in it; its width comes from the file, so the
  // working record is never sized from it alone.
  if (data_bytes > data_.size() || invalid_bytes > data_.size()) {
    value.MeanValid = value.MinValid = value.MaxValid = false;
    return;
  }
  // A record beyond the loaded data leaves the working record as it was.
  std::vector<uint8_t> record(record_size, 0);
  T* values[] = {&value.MeanValue, &value.MinValue, &value.MaxValue};
  bool* valid[] = {&value.MeanValid, &value.MinValid, &value.MaxValid};
  for (uint64_t k = 0; k < 3; ++k) {
    CopyInside(data_, Offset(sample, 3 * data_bytes, k * data_bytes), data_bytes, record.data());
    if (invalid_bytes > 0) {
      const uint64_t invalid_start = Offset(layout.nof_samples, 3 * data_bytes, 0);
      const uint64_t invalid_offset = Offset(sample, 3 * invalid_bytes, k * invalid_bytes);
      if (invalid_start != UINT64_MAX && invalid_offset != UINT64_MAX) {
        CopyInside(data_, Offset(1, invalid_start, invalid_offset), invalid_bytes,
                   record.data() + data_bytes);
      }
    }
    *valid[k] = channel.DecodeValue(record, *values[k], array_index);
  }
}

void ReductionBlock::GetReducedValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                                     ReducedValue<uint64_t>& value) const {
  DecodeReducedValue(channel, sample, array_index, value);
}

void ReductionBlock::GetReducedValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                                     ReducedValue<int64_t>& value) const {
  DecodeReducedValue(channel, sample, array_index, value);
}

void ReductionBlock::GetReducedValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                                     ReducedValue<double>& value) const {
  DecodeReducedValue(channel, sample, array_index, value);
}

}  // namespace mdf::detail
