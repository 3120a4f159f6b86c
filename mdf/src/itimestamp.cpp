/*
 * A local-time timestamp that captures the machine's timezone and DST offsets, in minutes, when it
 * is constructed. UTC is derived by subtracting the local offset.
 */
#include "mdf/itimestamp.h"

#include "mdfhelper.h"

namespace mdf {

namespace {
constexpr int64_t kNsPerMinute = 60'000'000'000;
constexpr int64_t kNsPerSecond = 1'000'000'000;
}  // namespace

LocalTimestamp::LocalTimestamp(uint64_t local_ns)
    : ns_(local_ns),
      timezone_offset_min_(static_cast<int16_t>(LocalTimezoneOffsetNs() / kNsPerMinute)),
      dst_offset_min_(static_cast<int16_t>(LocalDstOffsetNs() / kNsPerMinute)) {}

uint64_t LocalTimestamp::UtcTimeNs() const {
  // For example, an offset of 3600 s removes 3,600,000,000,000 ns.
  return ns_ - static_cast<uint64_t>(LocalOffsetSeconds() * kNsPerSecond);
}

}  // namespace mdf
