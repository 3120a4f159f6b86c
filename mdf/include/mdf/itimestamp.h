#pragma once
// Time values handed to the library: nanoseconds since 1970 and how they relate to UTC.
#include <cstdint>

namespace mdf {

class ITimestamp {
 public:
  virtual ~ITimestamp() = default;
  virtual uint64_t TimeNs() const = 0;
  virtual int16_t TimezoneOffsetMin() const = 0;
  virtual int16_t DstOffsetMin() const = 0;
  virtual uint64_t UtcTimeNs() const = 0;
};

// Nanoseconds since 1970-01-01 00:00 UTC.
class UtcTimestamp : public ITimestamp {
 public:
  explicit UtcTimestamp(uint64_t utc_ns) : ns_(utc_ns) {}
  uint64_t TimeNs() const override { return ns_; }
  int16_t TimezoneOffsetMin() const override { return 0; }
  int16_t DstOffsetMin() const override { return 0; }
  uint64_t UtcTimeNs() const override { return ns_; }

 private:
  uint64_t ns_;
};

// Local wall-clock time counted like UTC nanoseconds. The offsets are the system's standard
// and daylight-saving offsets when the object was made.
class LocalTimestamp : public ITimestamp {
 public:
  explicit LocalTimestamp(uint64_t local_ns);
  uint64_t TimeNs() const override { return ns_; }
  int16_t TimezoneOffsetMin() const override { return timezone_offset_min_; }
  int16_t DstOffsetMin() const override { return dst_offset_min_; }
  // Uses the local offset at the moment of the call.
  uint64_t UtcTimeNs() const override;

 private:
  uint64_t ns_;
  int16_t timezone_offset_min_;
  int16_t dst_offset_min_;
};

// UTC nanoseconds annotated with a time-zone and a daylight-saving offset.
class TimezoneTimestamp : public ITimestamp {
 public:
  TimezoneTimestamp(uint64_t utc_ns, int16_t timezone_offset_min, int16_t dst_offset_min)
      : ns_(utc_ns), timezone_offset_min_(timezone_offset_min), dst_offset_min_(dst_offset_min) {}
  uint64_t TimeNs() const override { return ns_; }
  int16_t TimezoneOffsetMin() const override { return timezone_offset_min_; }
  int16_t DstOffsetMin() const override { return dst_offset_min_; }
  uint64_t UtcTimeNs() const override { return ns_; }

 private:
  uint64_t ns_;
  int16_t timezone_offset_min_;
  int16_t dst_offset_min_;
};

}  // namespace mdf
