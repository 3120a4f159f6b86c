// The order in which the frames of several channel groups leave the reader:
// at each step the group whose next frame has the smallest time; on equal
// times the group that comes first in the file; each group's frames in their
// own order. For groups whose frames are each in time order, as a logger
// writes them, this is the whole list of frames sorted stably by time, the
// earlier group first on equal times: the order of merging each group in turn
// into the list of those before. A group whose frames are not in time order
// is not sorted: its frames keep their order and go out when they are the
// smallest of the groups' next frames, which a merge of whole lists need not
// reproduce.
#ifndef VANDREL_APP_BUSLOG_MERGE_H
#define VANDREL_APP_BUSLOG_MERGE_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

class FrameMerge {
 public:
  static const size_t kNone = (size_t)-1;

  // Groups 0 to count - 1, none with a frame yet.
  explicit FrameMerge(size_t count);
  // The group whose frame goes next, or kNone when no group has one.
  size_t Next() const;
  // Group `group` now offers a frame at `time`, or none.
  void Offer(size_t group, bool has_frame, double time);

 private:
  // A group's next frame as one number that orders like it: times in order
  // (-0 as 0), then a time that is not a number, then no frame at all.
  static const uint64_t kNotANumber = UINT64_MAX - 1;
  static const uint64_t kNoFrame = UINT64_MAX;
  struct Entry {
    uint64_t key = kNoFrame;
    size_t group = kNone;
  };
  static uint64_t KeyOf(bool has_frame, double time);
  // Whether a's frame goes before b's.
  static bool Before(const Entry& a, const Entry& b) {
    return a.key != b.key ? a.key < b.key : a.group < b.group;
  }

  size_t count_;  // groups
  size_t leaves_ = 1;
  size_t first_ = kNone;     // first group with a frame
  std::vector<Entry> tree_;  // 1-based heap layout, leaves from leaves_ on
};

#endif
