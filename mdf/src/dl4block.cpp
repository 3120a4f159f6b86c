#include "dl4block.h"

#include <string>
#include <utility>

#include "listvalues.h"
#include "propertyrow.h"

namespace mdf::detail {

namespace {
constexpr uint8_t kEqualLength = 0x01;
constexpr uint8_t kTimeValues = 0x02;
constexpr uint8_t kAngleValues = 0x04;
constexpr uint8_t kDistanceValues = 0x08;
}  // namespace

void Dl4Block::ListProperties(PropertyList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.AppendRow("Links", "", "", PropertyRowKind::Header);
  dest.AppendRow("Next DL", FormatHex(Link(0)), "Link to next DL block", PropertyRowKind::Link);
  for (uint64_t i = 1; i <= count_; ++i) {
    dest.AppendRow("Data", FormatHex(Link(i)), "Link to data block", PropertyRowKind::Link);
  }
  dest.AppendRow("", "", "", PropertyRowKind::Blank);
  dest.AppendRow("Information", "", "", PropertyRowKind::Header);
  dest.AppendRow("Flags", (flags_ & kEqualLength) != 0 ? "Equal" : "");
  dest.AppendRow("Nof Data Blocks", std::to_string(count_));
  dest.AppendRow("Equal Length", std::to_string(equal_length_));
  for (const uint64_t offset : offset_list_) {
    dest.AppendRow("Offset", std::to_string(offset), "Offset in data block");
  }
}

uint64_t Dl4Block::Read(std::streambuf& file) {
  uint64_t bytes = ReadHeader4(file, {"##DL"});
  ReadNumber(file, flags_);
  StepStreamPosition(file, 3);
  ReadNumber(file, count_);
  bytes += 8;
  if ((flags_ & kEqualLength) != 0) {
    bytes += ReadNumber(file, equal_length_);
  } else {
    bytes += ReadListValues(*this, file, count_, offset_list_);
  }
  if ((flags_ & kTimeValues) != 0) bytes += ReadListValues(*this, file, count_, time_values_);
  if ((flags_ & kAngleValues) != 0) bytes += ReadListValues(*this, file, count_, angle_values_);
  if ((flags_ & kDistanceValues) != 0) {
    bytes += ReadListValues(*this, file, count_, distance_values_);
  }
  ReadDataLinks(file, 1, count_);
  return bytes;
}

uint64_t Dl4Block::Write(std::streambuf& file) {
  if (FilePosition() > 0) {
    WriteBlockList(file, 1);
    return block_length_;
  }
  block_id_ = "##DL";
  const uint64_t count = block_list_.size();
  link_list_.resize(count + 1, 0);
  for (size_t i = 0; i < count; ++i) {
    if (block_list_[i] && block_list_[i]->FilePosition() > 0) {
      link_list_[i + 1] = block_list_[i]->FilePosition();
    }
  }
  const int value_kinds = ((flags_ & kTimeValues) != 0) + ((flags_ & kAngleValues) != 0) +
                          ((flags_ & kDistanceValues) != 0);
  block_length_ = 24 + 8 * (count + 1) + 8 + ((flags_ & kEqualLength) != 0 ? 8 : 8 * count) +
                  8 * count * value_kinds;
  uint64_t bytes = MdfBlock::Write(file);
  bytes += WriteNumber(file, flags_);
  bytes += WriteZeroBytes(file, 3);
  count_ = static_cast<uint32_t>(count);
  bytes += WriteNumber(file, count_);
  if ((flags_ & kEqualLength) != 0) {
    bytes += WriteNumber(file, equal_length_);
  } else {
    for (size_t i = 0; i < count; ++i) bytes += WriteNumber(file, Offset(i));
  }
  const std::pair<uint8_t, const std::vector<int64_t>*> value_lists[] = {
      {kTimeValues, &time_values_},
      {kAngleValues, &angle_values_},
      {kDistanceValues, &distance_values_}};
  for (const auto& [flag, values] : value_lists) {
    if ((flags_ & flag) == 0) continue;
    for (size_t i = 0; i < count; ++i) bytes += WriteNumber(file, ListValue(*values, i));
  }
  UpdateBlockSize(file, static_cast<int64_t>(bytes));
  WriteBlockList(file, 1);
  return bytes;
}

void Dl4Block::EqualLength(uint64_t length) {
  equal_length_ = length;
  if (length != 0) flags_ |= kEqualLength;
}

uint64_t Dl4Block::Offset(size_t index) const { return ListValue(offset_list_, index); }

void Dl4Block::Offset(size_t index, uint64_t offset) {
  SetListValue(offset_list_, index, offset);
  flags_ &= static_cast<uint8_t>(~kEqualLength);
}

int64_t Dl4Block::TimeValue(size_t index) const { return ListValue(time_values_, index); }

void Dl4Block::TimeValue(size_t index, int64_t value) {
  SetListValue(time_values_, index, value);
  flags_ |= kTimeValues;
}

int64_t Dl4Block::AngleValue(size_t index) const { return ListValue(angle_values_, index); }

void Dl4Block::AngleValue(size_t index, int64_t value) {
  SetListValue(angle_values_, index, value);
  flags_ |= kAngleValues;
}

int64_t Dl4Block::DistanceValue(size_t index) const { return ListValue(distance_values_, index); }

void Dl4Block::DistanceValue(size_t index, int64_t value) {
  SetListValue(distance_values_, index, value);
  flags_ |= kDistanceValues;
}

}  // namespace mdf::detail
