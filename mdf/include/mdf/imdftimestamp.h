#pragma once
// A time stamp stored inside a block.
#include <cstdint>

#include "mdf/itimestamp.h"

namespace mdf {

class IMdfTimestamp {
 public:
  virtual void SetTime(uint64_t time_ns) = 0;
  virtual void SetTime(const ITimestamp& timestamp) = 0;
  virtual uint64_t TimeNs() const = 0;
  virtual int16_t TimezoneOffsetMin() const = 0;
  virtual int16_t DstOffsetMin() const = 0;
  // 0 UTC, 1 local time, 2 the MDF 3 form, 3 UTC with valid time-zone and DST offsets.
  virtual int TimeType() const = 0;

 protected:
  // Owned and destroyed through the block that holds it, never through this interface.
  ~IMdfTimestamp() = default;
};

}  // namespace mdf
