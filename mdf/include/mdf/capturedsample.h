// One sample taken from a channel group: a copy of its sample buffer with the time it was
// taken.
#pragma once

#include <cstdint>
#include <vector>

namespace mdf {

class IChannelGroup;

struct CapturedSample {
  // Copies the group's record id and sample buffer; the time is now.
  explicit CapturedSample(const IChannelGroup& group);

  uint64_t capture_time = 0;  // ns since 1970
  uint64_t record_id = 0;
  std::vector<uint8_t> record;
  bool flag = false;
  std::vector<uint8_t> extra_bytes;
};

}  // namespace mdf
