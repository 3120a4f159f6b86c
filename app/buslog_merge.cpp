// A tournament tree over the groups' next frames: each node keeps the frame
// that wins below it, so a new frame replays one path from its leaf, one
// comparison with the sibling per level, and the cost per frame grows with
// the logarithm of the number of groups.
#include "app/buslog_merge.h"

#include <math.h>
#include <string.h>

FrameMerge::FrameMerge(size_t count) : count_(count) {
  while (leaves_ < count) leaves_ *= 2;
  tree_.resize(2 * leaves_);
}

// A forward merge takes a later group's frame only when its time is smaller:
// equal times go to the earlier group, a time that is not a number is never
// smaller and nothing is smaller than it. A number's bits, with the sign bit
// flipped for positive numbers and all bits for negative ones, order as the
// numbers do.
uint64_t FrameMerge::KeyOf(bool has_frame, double time) {
  if (!has_frame) return kNoFrame;
  if (isnan(time)) return kNotANumber;
  if (time == 0.0) time = 0.0;
  uint64_t bits;
  memcpy(&bits, &time, sizeof bits);
  return (bits >> 63) != 0 ? ~bits : bits | (UINT64_C(1) << 63);
}

size_t FrameMerge::Next() const {
  // A first group whose time is not a number holds back every other group.
  if (first_ < count_ && tree_[leaves_ + first_].key == kNotANumber) return first_;
  const Entry& root = tree_[1];
  return root.key == kNoFrame ? kNone : root.group;
}

void FrameMerge::Offer(size_t group, bool has_frame, double time) {
  size_t node = leaves_ + group;
  Entry entry{KeyOf(has_frame, time), group};
  tree_[node] = entry;
  // The leaves tell which groups have a frame.
  if (has_frame && group < first_) first_ = group;
  while (first_ < count_ && tree_[leaves_ + first_].key == kNoFrame) ++first_;
  if (first_ >= count_) first_ = kNone;
  for (; node > 1; node /= 2) {
    const Entry& sibling = tree_[node ^ 1];
    if (Before(sibling, entry)) entry = sibling;
    tree_[node / 2] = entry;
  }
}
