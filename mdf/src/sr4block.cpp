/*
 * Parses and lists MDF 4 "##SR" blocks. Read takes the fixed fields and then the block list behind
 * link 1, but ReadData copies that data into one buffer only when it is called. Record sizes come
 * from the parent channel group.
 */
#include "sr4block.h"

#include <new>
#include <sstream>
#include <stdexcept>

#include "cg4block.h"
#include "datablock.h"
#include "propertyrow.h"

namespace mdf::detail {
namespace {

// Bytes of the fixed fields after the header: the sample count, interval, sync type, flags and six
// reserved bytes.
constexpr uint64_t kDataBytes = 24;

}  // namespace

// Sync type 0 gives an empty text, so its property row stays blank. Any value past 4 gives
// "Unknown".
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

uint32_t Sr4Block::NofDataBytes() const {
  // Null when no parent is found or the parent is not an MDF 4 channel group, which makes the size
  // 0.
  const auto* group = dynamic_cast<const Cg4Block*>(FindParentCg());
  return group != nullptr ? group->DataBytes() : 0;
}

uint32_t Sr4Block::NofInvalidBytes() const {
  const auto* group = dynamic_cast<const Cg4Block*>(FindParentCg());
  return group != nullptr ? group->InvalidBytes() : 0;
}

uint32_t Sr4Block::RecordSize() const { return NofDataBytes() + NofInvalidBytes(); }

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
  // This is checked before any field is read, so a block too short for its fields throws instead
  // of reading into what follows it.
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
  // Cleared first so that a block without data leaves an empty buffer rather than an earlier load.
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

ReductionBlock::RecordLayout Sr4Block::Layout() const {
  // A group of 8 data bytes and 1 invalidation byte gives {9, 0, n} for an RD block and {8, 1, n}
  // otherwise.
  if (IsRdBlock()) return {RecordSize(), 0, nof_samples_};
  return {NofDataBytes(), NofInvalidBytes(), nof_samples_};
}

}  // namespace mdf::detail
