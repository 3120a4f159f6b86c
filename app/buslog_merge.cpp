// A tournament tree over the groups' next frames: one replay of a leaf's path
// per frame, so the cost per frame grows with the logarithm of the number of
// groups.
#include "app/buslog_merge.h"

#include <math.h>

FrameMerge::FrameMerge(size_t count) : times_(count, 0.0) {
  while (leaves_ < count) leaves_ *= 2;
  tree_.resize(2 * leaves_);
}

// Whether a's frame goes before b's, b being a later group than a. A forward
// merge takes the later group's frame only when its time is smaller: a time
// that is not a number never is, and nothing is smaller than it.
bool FrameMerge::Precedes(size_t a, size_t b) const {
  const bool a_nan = isnan(times_[a]);
  const bool b_nan = isnan(times_[b]);
  if (a_nan != b_nan) return b_nan;
  return a_nan || !(times_[b] < times_[a]);
}

size_t FrameMerge::Next() const {
  const Node& root = tree_[1];
  // A first group whose time is not a number holds back every other group.
  if (root.first != kNone && isnan(times_[root.first])) return root.first;
  return root.winner;
}

void FrameMerge::Offer(size_t group, bool has_frame, double time) {
  times_[group] = time;
  size_t node = leaves_ + group;
  tree_[node].winner = tree_[node].first = has_frame ? group : kNone;
  for (node /= 2; node >= 1; node /= 2) {
    const Node& left = tree_[2 * node];
    const Node& right = tree_[2 * node + 1];
    Node& parent = tree_[node];
    parent.first = left.first != kNone ? left.first : right.first;
    if (left.winner == kNone) {
      parent.winner = right.winner;
    } else if (right.winner == kNone) {
      parent.winner = left.winner;
    } else {
      parent.winner = Precedes(left.winner, right.winner) ? left.winner : right.winner;
    }
  }
}
