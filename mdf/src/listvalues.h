#pragma once
// Value arrays shared by the DL and LD list blocks.
#include <cstdint>
#include <streambuf>
#include <vector>

#include "mdfblock.h"

namespace mdf::detail {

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

}  // namespace mdf::detail
