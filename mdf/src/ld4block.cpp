#include "ld4block.h"

#include <string>
#include <utility>

#include "listvalues.h"
#include "propertyrow.h"

namespace mdf::detail {

namespace {
constexpr uint32_t kEqualSampleCount = 0x01;
constexpr uint32_t kTimeValues = 0x02;
constexpr uint32_t kAngleValues = 0x04;
constexpr uint32_t kDistanceValues = 0x08;
constexpr uint32_t kInvalidBlocks = 0x80000000;

std::string FlagsText(uint32_t flags) {
  static const std::pair<uint32_t, const char*> kNames[] = {{kEqualSampleCount, "Equal"},
                                                            {kTimeValues, "Time"},
                                                            {kAngleValues, "Angle"},
                                                            {kDistanceValues, "Distance"},
                                                            {kInvalidBlocks, "Invalid"}};
  std::string text;
  for (const auto& [flag, name] : kNames) {
    if ((flags & flag) == 0) continue;
    if (!text.empty()) text += ',';
    text += name;
  }
  return text;
}

}  // namespace

void Ld4Block::ListProperties(PropertyList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.AppendRow("Links", "", "", PropertyRowKind::Header);
  dest.AppendRow("Next LD", FormatHex(Link(0)), "", PropertyRowKind::Link);
  for (uint64_t i = 1; i <= count_; ++i) {
    dest.AppendRow("Data Block", FormatHex(Link(i)), "Link to data block", PropertyRowKind::Link);
  }
  if ((flags_ & kInvalidBlocks) != 0) {
    for (uint64_t i = 1; i <= count_; ++i) {
      dest.AppendRow("Invalid Block", FormatHex(Link(count_ + i)), "Link to invalid block",
                     PropertyRowKind::Link);
    }
  }
  dest.AppendRow("", "", "", PropertyRowKind::Blank);
  dest.AppendRow("Information", "", "", PropertyRowKind::Header);
  dest.AppendRow("Flags", FlagsText(flags_));
  dest.AppendRow("Nof Data Blocks", std::to_string(count_));
  dest.AppendRow("Equal Sample Count", std::to_string(equal_sample_count_));
  for (const uint64_t offset : sample_offsets_) {
    dest.AppendRow("Offset", std::to_string(offset), "Offset in data block");
  }
}

uint64_t Ld4Block::Read(std::streambuf& file) {
  uint64_t bytes = ReadHeader4(file, {"##LD"});
  bytes += ReadNumber(file, flags_);
  bytes += ReadNumber(file, count_);
  if ((flags_ & kEqualSampleCount) != 0) {
    bytes += ReadNumber(file, equal_sample_count_);
  } else {
    bytes += ReadListValues(*this, file, count_, sample_offsets_);
  }
  if ((flags_ & kTimeValues) != 0) bytes += ReadListValues(*this, file, count_, time_values_);
  if ((flags_ & kAngleValues) != 0) bytes += ReadListValues(*this, file, count_, angle_values_);
  if ((flags_ & kDistanceValues) != 0) {
    bytes += ReadListValues(*this, file, count_, distance_values_);
  }
  ReadDataLinks(file, 1, count_);
  return bytes;
}

}  // namespace mdf::detail
