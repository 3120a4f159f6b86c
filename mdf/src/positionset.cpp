/*
 * Inserts and looks up positions in a linear-probing hash set. Because 0 marks a free slot,
 * position 0 is kept as a flag. The first insert clears the inline slots, and the insert that
 * would pass three quarters full doubles the table onto the heap and places every entry again.
 */
#include "positionset.h"

#include <algorithm>

namespace mdf::detail {

bool PositionSet::insert(int64_t position) {
  if (position == 0) {
    const bool added = !has_zero_;
    has_zero_ = true;
    return added;
  }
  if (capacity_ == 0) {
    std::fill(inline_, inline_ + kInlineSlots, 0);
    capacity_ = kInlineSlots;
  } else if (contains(position)) {
    return false;
  }
  // At most three quarters of the slots are taken, so that probes stay short.
  if ((size_ + 1) * 4 > capacity_ * 3) {
    const int64_t* old = Slots();
    auto grown = std::make_unique<int64_t[]>(2 * capacity_);  // zeroed: free
    // old points into the old array, so old_heap keeps that array alive until the loop has moved
    // its entries.
    std::unique_ptr<int64_t[]> old_heap = std::move(heap_);
    const size_t old_capacity = capacity_;
    heap_ = std::move(grown);
    capacity_ *= 2;
    for (size_t i = 0; i < old_capacity; ++i) {
      if (old[i] != 0) Place(old[i]);
    }
  }
  Place(position);
  ++size_;
  return true;
}

bool PositionSet::contains(int64_t position) const {
  if (position == 0) return has_zero_;
  if (capacity_ == 0) return false;
  const int64_t* slots = Slots();
  const size_t mask = capacity_ - 1;
  // The capacity stays a power of two (16, then doubled), so the mask wraps the probe. The load
  // limit leaves a free slot, so the loop ends.
  for (size_t slot = PositionHash(position) & mask;; slot = (slot + 1) & mask) {
    if (slots[slot] == position) return true;
    if (slots[slot] == 0) return false;
  }
}

void PositionSet::Place(int64_t position) {
  int64_t* slots = Slots();
  const size_t mask = capacity_ - 1;
  size_t slot = PositionHash(position) & mask;
  while (slots[slot] != 0) slot = (slot + 1) & mask;
  slots[slot] = position;
}

}  // namespace mdf::detail
