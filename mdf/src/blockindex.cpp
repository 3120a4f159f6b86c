/*
 * Collects (position, block) pairs unsorted and sorts them lazily on the next Find, so adding many
 * blocks costs one sort rather than one per Add.
 */
#include "blockindex.h"

#include <algorithm>

namespace mdf::detail {

void BlockIndex::Add(MdfBlock* block) {
  if (block != nullptr && block->FilePosition() > 0) {
    blocks_.emplace_back(block->FilePosition(), block);
    sorted_ = false;
  }
}

MdfBlock* BlockIndex::Find(int64_t position) const {
  if (!sorted_) {
    const auto by_position = [](const auto& a, const auto& b) { return a.first < b.first; };
    // The stable sort keeps equal positions in the order they were added, so unique keeps the
    // first one added.
    std::stable_sort(blocks_.begin(), blocks_.end(), by_position);
    const auto same_position = [](const auto& a, const auto& b) { return a.first == b.first; };
    blocks_.erase(std::unique(blocks_.begin(), blocks_.end(), same_position), blocks_.end());
    sorted_ = true;
  }
  const auto found =
      std::lower_bound(blocks_.begin(), blocks_.end(), position,
                       [](const auto& entry, int64_t value) { return entry.first < value; });
  return found != blocks_.end() && found->first == position ? found->second : nullptr;
}

}  // namespace mdf::detail
