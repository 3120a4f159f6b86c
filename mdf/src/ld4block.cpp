/*
 * Reads an LD block and lists it as rows: Read takes the flags and count, then the value lists
 * they announce, then the data links. ListProperties shows next-LD, data and invalidation links,
 * limited to the links actually held, then the lists.
 */
#include "ld4block.h"

#include <string>
#include <utility>

#include "propertyrow.h"

namespace mdf::detail {

namespace {
constexpr uint32_t kInvalidBlocks = 0x80000000;

// Joins the names of the set bits with commas in table order, e.g. flags 0x03 give "Equal,Time";
// bits not in the table are ignored, and no known bit gives an empty text.
std::string FlagsText(uint32_t flags) {
  static const std::pair<uint32_t, const char*> kNames[] = {{kListEqualFlag, "Equal"},
                                                            {kListTimeFlag, "Time"},
                                                            {kListAngleFlag, "Angle"},
                                                            {kListDistanceFlag, "Distance"},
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
  ListLinkRows(dest, *this, 1, count_, "Data Block", "Link to data block");
  // Invalidation links follow the count data links, so they start at count + 1; widening first
  // keeps that sum from wrapping at 32 bits.
  if ((flags_ & kInvalidBlocks) != 0) {
    ListLinkRows(dest, *this, uint64_t{count_} + 1, count_, "Invalid Block",
                 "Link to invalid block");
  }
  values_.ListInformation(dest, FlagsText(flags_), count_, "Equal Sample Count");
}

uint64_t Ld4Block::Read(std::streambuf& file) {
  uint64_t bytes = ReadHeader4(file, {"##LD"});
  bytes += ReadNumber(file, flags_);
  bytes += ReadNumber(file, count_);
  // Flags and count must already be read, since they decide which lists follow and how long each
  // is.
  bytes += values_.Read(*this, file, flags_, count_);
  ReadDataLinks(file, 1, count_);
  return bytes;
}

}  // namespace mdf::detail
