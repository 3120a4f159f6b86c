#pragma once
// Start time of an MDF 3 header: date and time texts of the wall clock, nanoseconds of local
// standard time and the zone offset in whole hours. The header reads and writes the fields.
#include <cstdint>
#include <string>

#include "mdf/imdftimestamp.h"
#include "mdfblock.h"

namespace mdf::detail {

class Mdf3Timestamp : public IMdfTimestamp, public MdfBlock {
 public:
  static constexpr const char* kDefaultTimerId = "Local PC Reference Time";

  // UTC nanoseconds since 1970, shown in the system's local time.
  void SetTime(uint64_t time_ns) override;
  // UTC, local and time-zone stamps; any other kind leaves the stamp unchanged.
  void SetTime(const ITimestamp& timestamp) override;
  uint64_t TimeNs() const override { return ns_; }
  int16_t TimezoneOffsetMin() const override { return static_cast<int16_t>(utc_offset_ * 60); }
  int16_t DstOffsetMin() const override { return 0; }
  int TimeType() const override { return 2; }

  uint64_t Read(std::streambuf&) override { return 0; }

  const std::string& Date() const { return date_; }
  const std::string& Time() const { return time_; }
  int16_t UtcOffset() const { return utc_offset_; }
  uint16_t TimeQuality() const { return time_quality_; }
  const std::string& TimerId() const { return timer_id_; }

 private:
  // The header block reads and writes these fields as part of its own.
  friend class Hd3Block;

  std::string date_ = "01:01:1970";
  std::string time_ = "00:00:00";
  uint64_t ns_ = 0;
  int16_t utc_offset_ = 0;
  uint16_t time_quality_ = 0;
  std::string timer_id_ = kDefaultTimerId;
};

}  // namespace mdf::detail
