/*
 * Moves a block's links into a larger heap array.
 */
#include "linklist.h"

namespace mdf::detail {

void LinkList::Grow(size_t capacity) {
  auto heap = std::make_unique<int64_t[]>(capacity);
  // begin and end still see the old storage, because heap_ is replaced only afterwards.
  std::copy(begin(), end(), heap.get());
  heap_ = std::move(heap);
  capacity_ = capacity;
}

}  // namespace mdf::detail
