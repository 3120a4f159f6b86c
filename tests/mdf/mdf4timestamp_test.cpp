/*
 * Tests the MDF 4 time stamp: how each input kind (UTC, local, zone) sets the stored nanoseconds,
 * the time type and the two offsets; the property rows that describe it; and its 13-byte field
 * inside a parent block. The on-disk field is 8 bytes of nanoseconds, two 16-bit offsets in
 * minutes and one flag byte, all little-endian. Read remembers where the field sits, and Write
 * returns to that position, so a parent can rewrite the field in place. A field shorter than 13
 * bytes fails with std::ios_base::failure.
 */
#include "mdf4timestamp.h"

#include <gtest/gtest.h>

#include <ios>
#include <stdexcept>
#include <string>
#include <vector>

#include "mdf/itimestamp.h"
#include "scoped_timezone.h"
#include "support/memory_streambuf.h"

using mdf::LocalTimestamp;
using mdf::TimezoneTimestamp;
using mdf::UtcTimestamp;
using mdf::detail::Mdf4Timestamp;

namespace {

constexpr uint64_t kNs = 1'000'000'000;
constexpr uint64_t kStamp = 1'700'000'000 * kNs + 123'456'789;  // 2023-11-14 22:13:20 UTC

// Turns ListProperties into label=value strings, checking on the way that each row is a plain
// value row without a description, so the whole listing compares as one vector.
std::vector<std::string> Rows(const Mdf4Timestamp& stamp) {
  mdf::PropertyList list;
  stamp.ListProperties(list);
  std::vector<std::string> rows;
  for (const auto& row : list) {
    EXPECT_EQ(row.kind, mdf::PropertyRowKind::Value);
    EXPECT_TRUE(row.description.empty());
    rows.push_back(row.label + "=" + row.value);
  }
  return rows;
}

// A time stamp of none of the three known input kinds; SetTime must reject it by throwing.
class OtherTimestamp : public mdf::ITimestamp {
 public:
  uint64_t TimeNs() const override { return 5; }
  int16_t TimezoneOffsetMin() const override { return 0; }
  int16_t DstOffsetMin() const override { return 0; }
  uint64_t UtcTimeNs() const override { return 5; }
};

TEST(Mdf4TimestampTest, TimeKindsAndTheirTexts) {
  ScopedTimezone zone(kUtcMinus5);
  struct Case {
    const char* name;
    void (*set)(Mdf4Timestamp&);
    int time_type;
    int16_t tz;
    int16_t dst;
    std::string iso;
    std::string flags;
  };
  // Type 0 is plain UTC, 1 local and 3 a zone offset. The ISO text adds both offsets to UTC: 60 +
  // 60 minutes turns 22:13:20 into 00:13:20 of the next day, and 330 minutes gives 03:43:20. The
  // GMT label keeps whole hours truncated toward zero, so both ±330 read as GMT±5.
  const Case cases[] = {
      {"fresh", [](Mdf4Timestamp&) {}, 0, 0, 0, "1970-01-01 00:00:00 + 0 ns", "UTC,No Offset"},
      {"utc", [](Mdf4Timestamp& t) { t.SetTime(UtcTimestamp(kStamp)); }, 0, 0, 0,
       "2023-11-14 22:13:20 + 123456789 ns", "UTC,No Offset"},
      {"local", [](Mdf4Timestamp& t) { t.SetTime(LocalTimestamp(kStamp)); }, 1, 0, 0,
       "2023-11-14 22:13:20 + 123456789 ns [Local]", "Local,No Offset"},
      {"zone east with dst", [](Mdf4Timestamp& t) { t.SetTime(TimezoneTimestamp(kStamp, 60, 60)); },
       3, 60, 60, "2023-11-15 00:13:20 + 123456789 ns[GMT+1, DST+1h]", "UTC,Offset"},
      {"zone west", [](Mdf4Timestamp& t) { t.SetTime(TimezoneTimestamp(kStamp, -300, 0)); }, 3,
       -300, 0, "2023-11-14 17:13:20 + 123456789 ns[GMT-5, no DST]", "UTC,Offset"},
      {"half-hour zone", [](Mdf4Timestamp& t) { t.SetTime(TimezoneTimestamp(kStamp, 330, 0)); }, 3,
       330, 0, "2023-11-15 03:43:20 + 123456789 ns[GMT+5, no DST]", "UTC,Offset"},
      {"west half-hour zone",
       [](Mdf4Timestamp& t) { t.SetTime(TimezoneTimestamp(kStamp, -330, 0)); }, 3, -330, 0,
       "2023-11-14 16:43:20 + 123456789 ns[GMT-5, no DST]", "UTC,Offset"},
      {"plain ns after a zone",
       [](Mdf4Timestamp& t) {
         // A plain nanosecond SetTime after a zone stamp must reset the type and both offsets to
         // UTC rather than keep the earlier zone.
         t.SetTime(TimezoneTimestamp(kStamp, 60, 60));
         t.SetTime(kStamp);
       },
       0, 0, 0, "2023-11-14 22:13:20 + 123456789 ns", "UTC,No Offset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh stamp, so nothing carries over from the case before.
    Mdf4Timestamp stamp;
    c.set(stamp);
    EXPECT_EQ(stamp.TimeType(), c.time_type);
    EXPECT_EQ(stamp.TimezoneOffsetMin(), c.tz);
    EXPECT_EQ(stamp.DstOffsetMin(), c.dst);
    EXPECT_EQ(Rows(stamp),
              (std::vector<std::string>{
                  "ISO Time=" + c.iso, "TZ Offset [min]=" + std::to_string(c.tz),
                  "DST Offset [min]=" + std::to_string(c.dst), "Time Flags=" + c.flags}));
  }

  Mdf4Timestamp stamp;
  EXPECT_THROW(stamp.SetTime(OtherTimestamp()), std::runtime_error);
  // The stamp still reports the rejected input's 5 ns after the throw.
  EXPECT_EQ(stamp.TimeNs(), 5u);
}

TEST(Mdf4TimestampTest, InputTimestamps) {
  {
    ScopedTimezone zone(kUtcMinus5);
    // Under the −300 minute zone with no daylight saving, local wall time maps to UTC by adding 5
    // hours.
    const LocalTimestamp local(kStamp);
    EXPECT_EQ(local.TimezoneOffsetMin(), -300);
    EXPECT_EQ(local.DstOffsetMin(), 0);
    EXPECT_EQ(local.UtcTimeNs(), kStamp + 5 * 3600 * kNs);
  }
  {
    ScopedTimezone zone(kPermanentDst);
    // With −300 minutes of standard offset and 60 of daylight saving, the net offset is −240
    // minutes, so UTC is local time plus 4 hours.
    const LocalTimestamp local(kStamp);
    EXPECT_EQ(local.TimezoneOffsetMin(), -300);
    EXPECT_EQ(local.DstOffsetMin(), 60);
    EXPECT_EQ(local.UtcTimeNs(), kStamp + 4 * 3600 * kNs);
  }
  // A zone stamp already carries UTC nanoseconds, so its offsets never change UtcTimeNs.
  const TimezoneTimestamp zoned(kStamp, 120, 60);
  EXPECT_EQ(zoned.UtcTimeNs(), kStamp);
  EXPECT_EQ(UtcTimestamp(kStamp).UtcTimeNs(), kStamp);
}

TEST(Mdf4TimestampTest, ReadAndWriteThirteenBytesInPlace) {
  // Three bytes of a parent block, then the time field, then more of the parent.
  const std::vector<uint8_t> file = {0xAA, 0xBB, 0xCC, 0x15, 0x81, 0xE9,
                                     0x7D, 0xF4, 0x10, 0x22, 0x11,  // ns
                                     0xD4, 0xFE,                    // -300
                                     0x3C, 0x00,                    // 60
                                     0x02,                          // offsets
                                     0xEE};
  fixture::MemoryStreambuf buffer(file);
  // The three bytes before the field stand for the parent block, so the stamp must record position
  // 3 and not 0.
  buffer.pubseekpos(3);
  Mdf4Timestamp stamp;
  EXPECT_EQ(stamp.Read(buffer), 13u);
  EXPECT_EQ(stamp.FilePosition(), 3);
  EXPECT_EQ(stamp.TimeNs(), 0x112210F47DE98115u);
  EXPECT_EQ(stamp.TimezoneOffsetMin(), -300);
  EXPECT_EQ(stamp.DstOffsetMin(), 60);
  EXPECT_EQ(stamp.TimeType(), 3);

  buffer.pubseekpos(16);
  // The stream is at 16, but Write seeks back to position 3; writing the same values must leave
  // every byte unchanged.
  EXPECT_EQ(stamp.Write(buffer), 13u);  // back at its own position
  EXPECT_EQ(buffer.Bytes(), file);

  Mdf4Timestamp fresh;
  // A stamp that was never read has no position yet, so it is written at the current offset 17 and
  // adopts it. The appended bytes show the nanoseconds least-significant first, 60 and 0 as 16-bit
  // offsets and flag 2.
  fresh.SetTime(TimezoneTimestamp(0x0102030405060708, 60, 0));
  buffer.pubseekpos(17);
  fresh.Write(buffer);
  EXPECT_EQ(fresh.FilePosition(), 17);
  const std::vector<uint8_t> appended(buffer.Bytes().begin() + 17, buffer.Bytes().end());
  EXPECT_EQ(appended, (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1, 60, 0, 0, 0, 2}));
  // Only the low byte at 17 changes, and the size stays 17 + 13 = 30, so the field was overwritten
  // in place rather than appended at 0.
  fresh.SetTime(uint64_t{1});
  buffer.pubseekpos(0);
  fresh.Write(buffer);  // remembers where it was written
  EXPECT_EQ(buffer.Bytes()[17], 1);
  EXPECT_EQ(buffer.Bytes().size(), 30u);
}

TEST(Mdf4TimestampTest, ShortFieldFailsToRead) {
  // Sizes from empty up to one byte short of 13 must each throw, and the message must name the
  // short read.
  for (size_t size : {0, 5, 8, 10, 12}) {
    fixture::MemoryStreambuf buffer(std::vector<uint8_t>(size, 0));
    Mdf4Timestamp stamp;
    try {
      stamp.Read(buffer);
      ADD_FAILURE() << "read " << size << " bytes as a time stamp";
    } catch (const std::ios_base::failure& error) {
      EXPECT_NE(std::string(error.what()).find("Invalid number of bytes read"), std::string::npos);
    }
  }
}

}  // namespace
