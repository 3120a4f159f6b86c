/*
 * Reads, writes and lists a DL block. A DL block holds a flag byte, three reserved bytes and a
 * 32-bit count of data links, then either one equal length or one offset per data block, then one
 * value per data block for each time, angle or distance flag that is set. Read parses the fixed
 * fields, hands the value lists to values_.Read and then reads the data links from link 1 on.
 * Write sizes the links and values from block_list_, writes this block and then its children. The
 * value setters keep flags_ in step with the lists that hold values.
 */
#include "dl4block.h"

#include <string>

#include "propertyrow.h"

namespace mdf::detail {

void Dl4Block::ListProperties(PropertyList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.AppendRow("Links", "", "", PropertyRowKind::Header);
  dest.AppendRow("Next DL", FormatHex(Link(0)), "Link to next DL block", PropertyRowKind::Link);
  // Data links start at index 1 because link 0 is the next DL block.
  ListLinkRows(dest, *this, 1, count_, "Data", "Link to data block");
  // The equal-length label is passed only while that flag is set.
  values_.ListInformation(dest, (flags_ & kListEqualFlag) != 0 ? "Equal" : "", count_,
                          "Equal Length");
}

uint64_t Dl4Block::Read(std::streambuf& file) {
  uint64_t bytes = ReadHeader4(file, {"##DL"});
  ReadNumber(file, flags_);
  StepStreamPosition(file, 3);
  ReadNumber(file, count_);
  // The 8 bytes are the flag byte, the three reserved bytes and the 4-byte count.
  bytes += 8 + values_.Read(*this, file, flags_, count_);
  ReadDataLinks(file, 1, count_);
  return bytes;
}

uint64_t Dl4Block::Write(std::streambuf& file) {
  // A block already in the file is not rewritten; only its children from link 1 on are written.
  if (FilePosition() > 0) {
    WriteBlockList(file, 1);
    return block_length_;
  }
  block_id_ = "##DL";
  const uint64_t count = block_list_.size();
  // Link 0 (next DL) and any child without a file position keep their current link value; new
  // slots are 0.
  link_list_.resize(count + 1, 0);
  for (size_t i = 0; i < count; ++i) {
    if (block_list_[i] && block_list_[i]->FilePosition() > 0) {
      link_list_[i + 1] = block_list_[i]->FilePosition();
    }
  }
  uint64_t value_kinds = 0;
  for (const auto& [flag, values] : values_.ValueLists()) value_kinds += (flags_ & flag) != 0;
  // For example, 3 data blocks, no equal-length flag and only the time flag: 24 + 8*4 + 8 + 24 +
  // 24 = 112 bytes. With the equal-length flag it is 24 + 32 + 8 + 8 + 24 = 96.
  block_length_ = 24 + 8 * (count + 1) + 8 + ((flags_ & kListEqualFlag) != 0 ? 8 : 8 * count) +
                  8 * count * value_kinds;
  uint64_t bytes = MdfBlock::Write(file);
  bytes += WriteNumber(file, flags_);
  bytes += WriteZeroBytes(file, 3);
  // The stored count follows the block list, so it matches the links and values written.
  count_ = static_cast<uint32_t>(count);
  bytes += WriteNumber(file, count_);
  if ((flags_ & kListEqualFlag) != 0) {
    bytes += WriteNumber(file, values_.equal_length);
  } else {
    // Offset gives 0 for indexes beyond the stored offsets.
    for (size_t i = 0; i < count; ++i) bytes += WriteNumber(file, Offset(i));
  }
  // Each set flag writes count values, which matches the 8 * count * value_kinds term in the
  // length.
  for (const auto& [flag, values] : values_.ValueLists()) {
    if ((flags_ & flag) == 0) continue;
    for (size_t i = 0; i < count; ++i) bytes += WriteNumber(file, ListValue(*values, i));
  }
  UpdateBlockSize(file, static_cast<int64_t>(bytes));
  WriteBlockList(file, 1);
  return bytes;
}

void Dl4Block::EqualLength(uint64_t length) {
  values_.equal_length = length;
  // A length of 0 leaves the flag unchanged; it does not clear it.
  if (length != 0) flags_ |= kListEqualFlag;
}

uint64_t Dl4Block::Offset(size_t index) const { return ListValue(values_.offsets, index); }

void Dl4Block::Offset(size_t index, uint64_t offset) {
  SetListValue(values_.offsets, index, offset);
  // Any single offset means the blocks no longer share one length.
  flags_ &= static_cast<uint8_t>(~kListEqualFlag);
}

int64_t Dl4Block::TimeValue(size_t index) const { return ListValue(values_.time_values, index); }

void Dl4Block::TimeValue(size_t index, int64_t value) {
  SetListValue(values_.time_values, index, value);
  flags_ |= kListTimeFlag;
}

int64_t Dl4Block::AngleValue(size_t index) const { return ListValue(values_.angle_values, index); }

void Dl4Block::AngleValue(size_t index, int64_t value) {
  SetListValue(values_.angle_values, index, value);
  flags_ |= kListAngleFlag;
}

int64_t Dl4Block::DistanceValue(size_t index) const {
  return ListValue(values_.distance_values, index);
}

void Dl4Block::DistanceValue(size_t index, int64_t value) {
  SetListValue(values_.distance_values, index, value);
  flags_ |= kListDistanceFlag;
}

}  // namespace mdf::detail
