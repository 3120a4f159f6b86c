/*
 * Collects variable-length values as length-prefixed entries in one buffer, storing each distinct
 * value only once, and writes that buffer behind a header with an emptied link list.
 */
#include "sd4block.h"

#include <stdexcept>

#include "bitfield.h"

namespace mdf::detail {

uint64_t Sd4Block::Write(std::streambuf& file) {
  if (FilePosition() > 0) return block_length_;
  block_id_ = "##SD";
  link_list_.clear();
  block_length_ = 24 + data_.size();
  const uint64_t header = MdfBlock::Write(file);
  return header + WriteBytes(file, data_);
}

int64_t Sd4Block::StoreValue(const std::vector<uint8_t>& value) {
  // Equal byte vectors map to one entry, so a repeated text costs no extra space.
  if (const auto found = value_offsets_.find(value); found != value_offsets_.end()) {
    return found->second;
  }
  // The entry's length field has 32 bits.
  if (value.size() > UINT32_MAX) throw std::runtime_error("Signal value too long to store");
  const auto offset = static_cast<int64_t>(data_.size());
  const auto length = static_cast<uint32_t>(value.size());
  // Four length bytes, lowest first: a 3-byte value stored at offset 0 puts the next entry at
  // offset 7.
  for (int shift = 0; shift < 32; shift += 8)
    data_.push_back(static_cast<uint8_t>(length >> shift));
  data_.insert(data_.end(), value.begin(), value.end());
  value_offsets_.emplace(value, offset);
  return offset;
}

int64_t Sd4Block::StoreText(const std::string& text) {
  return StoreValue(TextToNullTerminatedBytes(text));
}

}  // namespace mdf::detail
