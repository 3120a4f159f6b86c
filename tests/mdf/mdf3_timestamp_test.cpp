/*
 * Checks how the MDF 3 time stamp turns input times into stored local standard time, a whole-hour
 * UTC offset and day:month:year and clock texts. The zone-dependent tests build a ScopedTimezone
 * from a zone string before setting any time.
 */
#include <gtest/gtest.h>

#include "mdf/itimestamp.h"
#include "mdf3timestamp.h"
#include "scoped_timezone.h"

namespace {

using mdf::detail::Mdf3Timestamp;

// One hour in nanoseconds, 3600 × 10^9; every expectation below is built from it.
constexpr uint64_t kHourNs = 3'600'000'000'000ULL;

TEST(Mdf3Timestamp, StoresLocalStandardTimeAndWholeHourOffset) {
  ScopedTimezone zone("EST5");  // 5 hours behind UTC, no daylight saving
  Mdf3Timestamp stamp;
  const uint64_t utc = 100 * kHourNs;  // 1970-01-05 04:00 UTC
  stamp.SetTime(utc);
  // 100 hours after the epoch minus the 5-hour westward offset leaves 95 hours, which is 3 days
  // and 23 hours, so Date and Time read the fourth day at 23:00.
  EXPECT_EQ(stamp.TimeNs(), utc - 5 * kHourNs);
  EXPECT_EQ(stamp.UtcOffset(), -5);
  EXPECT_EQ(stamp.TimezoneOffsetMin(), -300);
  EXPECT_EQ(stamp.DstOffsetMin(), 0);
  EXPECT_EQ(stamp.TimeType(), 2);
  EXPECT_EQ(stamp.Date(), "04:01:1970");
  EXPECT_EQ(stamp.Time(), "23:00:00");
  EXPECT_EQ(stamp.TimerId(), "Local PC Reference Time");

  Mdf3Timestamp from_utc_object;
  // The UtcTimestamp overload must land on the same stored nanoseconds and clock text as the raw
  // uint64_t overload.
  from_utc_object.SetTime(mdf::UtcTimestamp(utc));
  EXPECT_EQ(from_utc_object.TimeNs(), stamp.TimeNs());
  EXPECT_EQ(from_utc_object.Time(), stamp.Time());
}

TEST(Mdf3Timestamp, ZoneStampShowsWallClockAndStoresStandardTime) {
  Mdf3Timestamp stamp;
  // 60 minutes of zone offset plus 60 of daylight saving puts the clock at 02:00, yet TimeNs holds
  // only the one standard hour.
  stamp.SetTime(mdf::TimezoneTimestamp(0, 60, 60));
  EXPECT_EQ(stamp.Date(), "01:01:1970");
  EXPECT_EQ(stamp.Time(), "02:00:00");
  EXPECT_EQ(stamp.TimeNs(), kHourNs);
  EXPECT_EQ(stamp.UtcOffset(), 1);

  stamp.SetTime(mdf::TimezoneTimestamp(0, -90, 0));
  EXPECT_EQ(stamp.UtcOffset(), -1);  // whole hours, truncated toward zero
}

TEST(Mdf3Timestamp, LocalStampKeepsItsWallClock) {
  ScopedTimezone zone("EST5");
  Mdf3Timestamp stamp;
  const uint64_t local = 10 * kHourNs;
  // A local stamp already holds wall-clock nanoseconds, so they are stored as given and only the
  // offset comes from the zone.
  stamp.SetTime(mdf::LocalTimestamp(local));
  EXPECT_EQ(stamp.Time(), "10:00:00");
  EXPECT_EQ(stamp.TimeNs(), local);  // no daylight saving in this zone
  EXPECT_EQ(stamp.UtcOffset(), -5);
}

}  // namespace
