#pragma once
// The 13-byte MDF 4 time field that the header and file-history blocks embed: nanoseconds,
// time-zone and DST offsets in minutes, and time flags.
#include <cstdint>
#include <streambuf>

#include "mdf/imdftimestamp.h"
#include "mdfblock.h"

namespace mdf::detail {

class Mdf4Timestamp : public IMdfTimestamp, public MdfBlock {
 public:
  // Time flags.
  static constexpr uint8_t kLocalTime = 0x01;
  static constexpr uint8_t kOffsetsValid = 0x02;

  Mdf4Timestamp();

  void SetTime(uint64_t time_ns) override;
  // Throws std::runtime_error for a time type it does not know.
  void SetTime(const ITimestamp& timestamp) override;
  uint64_t TimeNs() const override { return ns_; }
  int16_t TimezoneOffsetMin() const override { return timezone_offset_min_; }
  int16_t DstOffsetMin() const override { return dst_offset_min_; }
  int TimeType() const override;

  void ListProperties(PropertyList& dest) const override;
  // Reads the 13 bytes at the current position, which becomes the stamp's position.
  uint64_t Read(std::streambuf& buffer) override;
  // Rewrites the stamp at its position, or writes a new one at the current position.
  uint64_t Write(std::streambuf& buffer) override;

 private:
  uint64_t ns_ = 0;
  int16_t timezone_offset_min_ = 0;
  int16_t dst_offset_min_ = 0;
  uint8_t flags_ = 0;
};

}  // namespace mdf::detail
