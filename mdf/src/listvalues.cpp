/*
 * Reads the value lists shared by DL and LD blocks and turns them and their links into property
 * rows.
 */
#include "listvalues.h"

#include <algorithm>

#include "propertyrow.h"

namespace mdf::detail {

uint64_t ListValues::Read(const MdfBlock& block, std::streambuf& file, uint32_t flags,
                          uint32_t count) {
  uint64_t bytes = 0;
  // With the equal flag, one length stands for all blocks and no offsets are read; otherwise there
  // is one offset per data block.
  if ((flags & kListEqualFlag) != 0) {
    bytes += block.ReadNumber(file, equal_length);
  } else {
    bytes += ReadListValues(block, file, count, offsets);
  }
  // The other lists follow in time, angle, distance order, each only when its bit is set.
  for (const auto& [flag, values] : ValueLists()) {
    if ((flags & flag) != 0) bytes += ReadListValues(block, file, count, *values);
  }
  return bytes;
}

void ListLinkRows(PropertyList& dest, const MdfBlock& block, uint64_t first, uint64_t count,
                  const char* label, const char* description) {
  const uint64_t links = block.Links().size();
  // Caps the range at the links held without forming first + count, e.g. 5 links, first 1 and
  // count 10 give end 5 and rows for links 1 to 4; a first at or past the last link gives no rows.
  const uint64_t end = first >= links ? first : first + std::min(count, links - first);
  for (uint64_t index = first; index < end; ++index) {
    dest.AppendRow(label, FormatHex(block.Link(index)), description, PropertyRowKind::Link);
  }
}

void ListValues::ListInformation(PropertyList& dest, const std::string& flags, uint32_t count,
                                 const std::string& equal_label) const {
  dest.AppendRow("", "", "", PropertyRowKind::Blank);
  dest.AppendRow("Information", "", "", PropertyRowKind::Header);
  dest.AppendRow("Flags", flags);
  dest.AppendRow("Nof Data Blocks", std::to_string(count));
  dest.AppendRow(equal_label, std::to_string(equal_length));
  for (const uint64_t offset : offsets) {
    dest.AppendRow("Offset", std::to_string(offset), "Offset in data block");
  }
}

}  // namespace mdf::detail
