#pragma once
// The value lists of the DL and LD list blocks, which both follow their count with the same
// lists announced by the same flag bits.
#include <array>
#include <cstdint>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "mdfblock.h"

namespace mdf::detail {

// Flag bits of the lists.
constexpr uint32_t kListEqualFlag = 0x01;  // one equal length for all blocks, no offsets
constexpr uint32_t kListTimeFlag = 0x02;
constexpr uint32_t kListAngleFlag = 0x04;
constexpr uint32_t kListDistanceFlag = 0x08;

// Reads `count` 64-bit numbers; the file must hold them before the list is sized.
template <typename T>
uint64_t ReadListValues(const MdfBlock& block, std::streambuf& file, uint64_t count,
                        std::vector<T>& values) {
  CheckBytesLeft(file, 8 * count);
  values.assign(count, 0);
  for (T& value : values) block.ReadNumber(file, value);
  return 8 * count;
}

// The value at the index, 0 beyond the list.
template <typename T>
T ListValue(const std::vector<T>& values, size_t index) {
  return index < values.size() ? values[index] : 0;
}

template <typename T>
void SetListValue(std::vector<T>& values, size_t index, T value) {
  if (index >= values.size()) values.resize(index + 1, 0);
  values[index] = value;
}

// Appends a Link row for each of `count` links from link `first` on that the block really
// read: a count the file merely declares adds no rows.
void ListLinkRows(PropertyList& dest, const MdfBlock& block, uint64_t first, uint64_t count,
                  const char* label, const char* description);

// One equal length (a sample count in LD blocks) or an offset per data block, then per data
// block the time, angle and distance values that the flags announce.
struct ListValues {
  uint64_t equal_length = 0;
  std::vector<uint64_t> offsets;
  std::vector<int64_t> time_values;
  std::vector<int64_t> angle_values;
  std::vector<int64_t> distance_values;

  // The time, angle and distance lists, each with its flag bit.
  std::array<std::pair<uint32_t, std::vector<int64_t>*>, 3> ValueLists() {
    return {{{kListTimeFlag, &time_values},
             {kListAngleFlag, &angle_values},
             {kListDistanceFlag, &distance_values}}};
  }
  // Reads the lists of `count` data blocks that `flags` announces; returns the bytes read.
  uint64_t Read(const MdfBlock& block, std::streambuf& file, uint32_t flags, uint32_t count);
  // The information section: the flags, the count, the equal value and the offsets.
  void ListInformation(PropertyList& dest, const std::string& flags, uint32_t count,
                       const std::string& equal_label) const;
};

}  // namespace mdf::detail
