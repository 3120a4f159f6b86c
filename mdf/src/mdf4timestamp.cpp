/*
 * Holds the MDF 4 time field as nanoseconds, time-zone and DST offsets in minutes, and a flag
 * byte. SetTime fills the four fields either from raw nanoseconds, taken as UTC, or from the
 * concrete kind of an ITimestamp, which also picks the flags. Read and Write move the fields in
 * the same fixed order in the block's byte order. Write reuses the position that Read or an
 * earlier Write recorded. ListProperties renders the fields, including a readable wall-clock text.
 */
#include "mdf4timestamp.h"

#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>

namespace mdf::detail {
namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;
constexpr int64_t kNsPerMinute = 60 * kNsPerSecond;

// Wall-clock time the stamp describes, nanoseconds within the second, and the zone note.
std::string IsoText(uint64_t ns, int16_t timezone_offset_min, int16_t dst_offset_min,
                    uint8_t flags) {
  // The offsets are added whatever the flags say; for example, a zone of 60 min and DST of 60 min
  // add 120 × 60 × 10^9 ns.
  const int64_t wall_ns =
      static_cast<int64_t>(ns) + (int64_t{timezone_offset_min} + dst_offset_min) * kNsPerMinute;
  const time_t seconds = static_cast<time_t>(wall_ns / kNsPerSecond);
  std::tm tm{};
  // The offsets are already applied, so the seconds are broken down as UTC rather than with the
  // process's own zone.
  gmtime_r(&seconds, &tm);

  std::ostringstream text;
  // With the classic locale, the digits and the put_time layout do not depend on the global
  // locale.
  text.imbue(std::locale::classic());
  // The offsets are whole minutes, so the fraction of the second is taken from the unshifted
  // value.
  text << std::put_time(&tm, "%Y-%m-%d %H:%M:%S") << " + " << ns % kNsPerSecond << " ns";
  if ((flags & Mdf4Timestamp::kOffsetsValid) != 0) {
    // Dividing by 60 truncates: 330 min prints "GMT+5", and -300 min prints "GMT-5" because the
    // sign comes from the value itself.
    text << "[GMT" << (timezone_offset_min >= 0 ? "+" : "") << timezone_offset_min / 60 << ", ";
    if (dst_offset_min > 0) {
      text << "DST+" << dst_offset_min / 60 << "h]";
    } else {
      text << "no DST]";
    }
  } else if ((flags & Mdf4Timestamp::kLocalTime) != 0) {
    text << " [Local]";
  }
  return text.str();
}

}  // namespace

Mdf4Timestamp::Mdf4Timestamp() {
  block_id_.clear();
  version_ = 420;
  byte_order_ = 0;
}

// Raw nanoseconds are taken as UTC, so the flags and offsets from any earlier call are cleared.
void Mdf4Timestamp::SetTime(uint64_t time_ns) {
  ns_ = time_ns;
  timezone_offset_min_ = 0;
  dst_offset_min_ = 0;
  flags_ = 0;
}

void Mdf4Timestamp::SetTime(const ITimestamp& timestamp) {
  ns_ = timestamp.TimeNs();
  // The concrete timestamp class alone decides the flags; only a time-zone timestamp carries its
  // offsets into the field.
  if (dynamic_cast<const UtcTimestamp*>(&timestamp) != nullptr) {
    flags_ = 0;
    timezone_offset_min_ = 0;
    dst_offset_min_ = 0;
  } else if (dynamic_cast<const LocalTimestamp*>(&timestamp) != nullptr) {
    flags_ = kLocalTime;
    timezone_offset_min_ = 0;
    dst_offset_min_ = 0;
  } else if (dynamic_cast<const TimezoneTimestamp*>(&timestamp) != nullptr) {
    flags_ = kOffsetsValid;
    timezone_offset_min_ = timestamp.TimezoneOffsetMin();
    dst_offset_min_ = timestamp.DstOffsetMin();
  } else {
    throw std::runtime_error("Unknown timestamp type");
  }
}

int Mdf4Timestamp::TimeType() const {
  // Yields 3 when the offsets are valid, whatever the local bit says, otherwise 1 for local time
  // and 0 for UTC; flag bits other than these two are ignored.
  if ((flags_ & kOffsetsValid) != 0) return 3;
  return flags_ & kLocalTime;
}

void Mdf4Timestamp::ListProperties(PropertyList& dest) const {
  dest.AppendRow("ISO Time", IsoText(ns_, timezone_offset_min_, dst_offset_min_, flags_));
  dest.AppendRow("TZ Offset [min]", std::to_string(timezone_offset_min_));
  dest.AppendRow("DST Offset [min]", std::to_string(dst_offset_min_));
  std::string flags_text = (flags_ & kLocalTime) != 0 ? "Local" : "UTC";
  flags_text += (flags_ & kOffsetsValid) != 0 ? ",Offset" : ",No Offset";
  dest.AppendRow("Time Flags", flags_text);
}

uint64_t Mdf4Timestamp::Read(std::streambuf& buffer) {
  file_position_ = GetStreamPosition(buffer);
  // The fields are 8 + 2 + 2 + 1 = 13 bytes, and ReadNumber swaps each one when the byte order is
  // big-endian.
  uint64_t bytes = ReadNumber(buffer, ns_);
  bytes += ReadNumber(buffer, timezone_offset_min_);
  bytes += ReadNumber(buffer, dst_offset_min_);
  bytes += ReadNumber(buffer, flags_);
  return bytes;
}

uint64_t Mdf4Timestamp::Write(std::streambuf& buffer) {
  // A position below 1 means the stamp has never been placed, so the first Write records where it
  // lands.
  if (file_position_ < 1) {
    file_position_ = GetStreamPosition(buffer);
  } else {
    SetStreamPosition(buffer, file_position_);
  }
  uint64_t bytes = WriteNumber(buffer, ns_);
  bytes += WriteNumber(buffer, timezone_offset_min_);
  bytes += WriteNumber(buffer, dst_offset_min_);
  bytes += WriteNumber(buffer, flags_);
  return bytes;
}

}  // namespace mdf::detail
