/*
 * Fills the MDF 3 start time from a nanosecond count or from typed timestamps, setting the date
 * and time texts, the shifted nanosecond count and the whole-hour offset together.
 */
#include "mdf3timestamp.h"

#include "mdfhelper.h"

namespace mdf::detail {

namespace {

constexpr int64_t kNsPerHour = 3'600'000'000'000;
constexpr int64_t kNsPerMinute = 60'000'000'000;

}  // namespace

void Mdf3Timestamp::SetTime(uint64_t time_ns) {
  const int64_t zone_ns = LocalTimezoneOffsetNs();
  date_ = NsToLocalDate(time_ns);
  time_ = NsToLocalTime(time_ns);
  ns_ = time_ns + static_cast<uint64_t>(zone_ns);
  // Integer division drops part hours, e.g. a +5:30 zone gives 5.
  utc_offset_ = static_cast<int16_t>(zone_ns / kNsPerHour);
  time_quality_ = 0;
  timer_id_ = kDefaultTimerId;
}

void Mdf3Timestamp::SetTime(const ITimestamp& timestamp) {
  if (dynamic_cast<const UtcTimestamp*>(&timestamp) != nullptr) {
    SetTime(timestamp.TimeNs());
    return;
  }
  if (dynamic_cast<const LocalTimestamp*>(&timestamp) != nullptr) {
    const uint64_t local_ns = timestamp.TimeNs();
    date_ = NsToUtcDate(local_ns);
    time_ = NsToUtcTime(local_ns);
    // The stamp's value is already local, so the texts come from the unshifted conversions, and
    // the daylight offset is subtracted to get standard time.
    ns_ = local_ns - static_cast<uint64_t>(LocalDstOffsetNs());
    utc_offset_ = static_cast<int16_t>(LocalTimezoneOffsetNs() / kNsPerHour);
  } else if (dynamic_cast<const TimezoneTimestamp*>(&timestamp) != nullptr) {
    const uint64_t utc_ns = timestamp.TimeNs();
    const int16_t zone = timestamp.TimezoneOffsetMin();
    const int16_t dst = timestamp.DstOffsetMin();
    date_ = NsToTimezoneDate(utc_ns, zone, dst);
    time_ = NsToTimezoneTime(utc_ns, zone, dst);
    ns_ = utc_ns + static_cast<uint64_t>(zone * kNsPerMinute);
    // Minutes become whole hours by truncation, e.g. 330 gives 5.
    utc_offset_ = static_cast<int16_t>(zone / 60);
  } else {
    // Other kinds return here, before the quality and timer id are reset.
    return;
  }
  time_quality_ = 0;
  timer_id_ = kDefaultTimerId;
}

}  // namespace mdf::detail
