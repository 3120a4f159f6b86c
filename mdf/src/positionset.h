#pragma once
// A set of file positions, as a read keeps to find links that lead back into what it has read.
// Open addressing in one array: a small set lives inside the object and allocates nothing, a
// large one grows on the heap by doubling.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "keyedhash.h"

namespace mdf::detail {

// The file chooses the positions: keyed, so that they cannot be chosen to crowd one run of
// slots.
inline size_t PositionHash(int64_t position) {
  return static_cast<size_t>(KeyedHash(static_cast<uint64_t>(position)));
}

class PositionSet {
 public:
  PositionSet() = default;
  PositionSet(const PositionSet&) = delete;
  PositionSet& operator=(const PositionSet&) = delete;

  // False when the set held the position already.
  bool insert(int64_t position);
  bool contains(int64_t position) const;

 private:
  static constexpr size_t kInlineSlots = 16;
  // 0 marks a free slot; position 0 itself is a flag. The inline slots are cleared on the first
  // insert, so that a set never used costs nothing.
  const int64_t* Slots() const { return heap_ ? heap_.get() : inline_; }
  int64_t* Slots() { return heap_ ? heap_.get() : inline_; }
  void Place(int64_t position);

  size_t size_ = 0;
  size_t capacity_ = 0;
  bool has_zero_ = false;
  std::unique_ptr<int64_t[]> heap_;
  int64_t inline_[kInlineSlots];
};

}  // namespace mdf::detail
