/*
 * Converts nanosecond timestamps since 1970 UTC into local, UTC and fixed-offset texts, and into
 * the CANopen DATE and TIME byte layouts and back. It also supplies UTF-8, UTF-16 and Latin-1
 * converters, number formatting and thin C-library wrappers. Every time conversion first splits
 * nanoseconds into whole seconds with SecondsOf. It then lets localtime_r or gmtime_r fill a
 * std::tm, which FormatTm prints or the CANopen code packs into bytes. Local results follow the
 * process's time-zone rules at each call, and nothing is cached between calls. The UTF converters
 * throw std::range_error on invalid input.
 */
#include "mdfhelper.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace mdf {
namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;
constexpr uint64_t kNsPerMs = 1'000'000;
constexpr uint64_t kMsPerDay = 86'400'000;

std::tm LocalTm(time_t seconds) {
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return tm;
}

std::tm UtcTm(time_t seconds) {
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return tm;
}

std::string FormatTm(const std::tm& tm, const char* format) {
  std::ostringstream text;
  // The classic locale keeps digits and field text the same whatever the program's global locale
  // is.
  text.imbue(std::locale::classic());
  text << std::put_time(&tm, format);
  return text.str();
}

// Truncates to whole seconds, so 1,999,999,999 ns gives 1 s; callers that need the sub-second part
// take it from ns themselves.
time_t SecondsOf(uint64_t ns) { return static_cast<time_t>(ns / kNsPerSecond); }

// Shifts the instant by both offsets so that gmtime_r of the result reads as that zone's wall
// clock; tz 60 and dst 60 minutes add 7,200 s.
time_t TimezoneSecondsOf(uint64_t ns, int16_t tz_offset_min, int16_t dst_offset_min) {
  return SecondsOf(ns) + (static_cast<time_t>(tz_offset_min) + dst_offset_min) * 60;
}

// Local midnight of 1984-01-01, standard time: day 0 of the CANopen TIME type.
time_t CanOpenEpoch() {
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon 0 is January, so 84 with mday 1 is 1984-01-01, which
  // mktime reads as local standard time.
  tm.tm_year = 84;
  tm.tm_mday = 1;
  tm.tm_isdst = 0;
  return mktime(&tm);
}

// Reads past the end as zero, so a truncated CANopen value decodes with its missing high bytes as
// 0.
uint8_t ByteAt(const std::vector<uint8_t>& bytes, size_t index) {
  return index < bytes.size() ? bytes[index] : 0;
}

[[noreturn]] void ThrowToBytes() { throw std::range_error("wstring_convert::to_bytes"); }
[[noreturn]] void ThrowFromBytes() { throw std::range_error("wstring_convert::from_bytes"); }

// Picks 1 to 4 bytes by the code point's range: U+00E9 becomes C3 A9 and U+20AC becomes E2 82 AC.
// The only caller passes values up to 0x10FFFF.
void AppendUtf8(std::string& out, uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// strerror_r comes in a GNU (returns the text) and a POSIX (fills the buffer) flavour.
[[maybe_unused]] const char* PickErrorText(const char* text, const char*) { return text; }
// The int form of strerror_r reports success as 0 and writes into the buffer, so any other result
// gives null.
[[maybe_unused]] const char* PickErrorText(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}

}  // namespace

uint64_t NowNs() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

// Reads the current UTC fields back through mktime as if they were local time, and the gap to now
// is the offset. In UTC+1, mktime returns now minus 3,600, giving 3,600. Setting tm_isdst to -1
// lets mktime decide whether daylight saving applies.
int64_t LocalOffsetSeconds() {
  const time_t now = time(nullptr);
  std::tm utc = UtcTm(now);
  utc.tm_isdst = -1;
  return static_cast<int64_t>(now - mktime(&utc));
}

int64_t UtcNsToLocalNs(int64_t ns) { return ns + LocalOffsetSeconds() * kNsPerSecond; }

int64_t LocalTimezoneOffsetNs() {
  const time_t now = SecondsOf(NowNs());
  std::tm local = LocalTm(now);
  std::tm utc = UtcTm(now);  // tm_isdst stays 0: the standard-time reading
  // mktime of the local fields gives back now. mktime of the UTC fields, read as local standard
  // time, gives now minus the standard offset, so the difference scaled to ns is that offset.
  return static_cast<int64_t>(mktime(&local) - mktime(&utc)) * kNsPerSecond;
}

int64_t LocalDstOffsetNs() {
  const std::tm local = LocalTm(SecondsOf(NowNs()));
  // Any zone observing daylight saving is counted as exactly one hour ahead while tm_isdst is
  // positive.
  return local.tm_isdst > 0 ? 3600 * kNsPerSecond : 0;
}

std::vector<uint8_t> NsToCanOpenDateArray(uint64_t ns) {
  const std::tm tm = LocalTm(SecondsOf(ns));
  // Counts milliseconds within the current minute, seconds included: 12.345 s past the minute
  // gives 12,345, which fits the 16 bits of bytes 0 and 1.
  const auto ms = static_cast<uint16_t>((ns / kNsPerMs) % 60000);
  // tm_wday counts Sunday as 0, while the DATE layout wants 1 to 7 with Sunday as 7.
  const int weekday = tm.tm_wday == 0 ? 7 : tm.tm_wday;
  std::vector<uint8_t> date(7, 0);
  date[0] = static_cast<uint8_t>(ms & 0xFF);
  date[1] = static_cast<uint8_t>(ms >> 8);
  date[2] = static_cast<uint8_t>(tm.tm_min & 0x3F);
  // Bit 7 of the hour byte marks daylight saving. The masks keep each field inside its bit width,
  // and the weekday fills the top three bits of the day byte.
  date[3] = static_cast<uint8_t>((tm.tm_hour & 0x1F) | (tm.tm_isdst > 0 ? 0x80 : 0));
  date[4] = static_cast<uint8_t>((tm.tm_mday & 0x1F) | (weekday << 5));
  date[5] = static_cast<uint8_t>((tm.tm_mon + 1) & 0x3F);
  // Only two year digits are kept, so tm_year 124 (2024) stores 24.
  date[6] = static_cast<uint8_t>((tm.tm_year % 100) & 0x7F);
  return date;
}

std::vector<uint8_t> NsToCanOpenTimeArray(uint64_t ns) {
  // Gives milliseconds since the local 1984 epoch; mktime returns that epoch in UTC seconds, which
  // are scaled here by 1000.
  int64_t ms = static_cast<int64_t>(ns / kNsPerMs) - static_cast<int64_t>(CanOpenEpoch()) * 1000;
  if (ms < 0) ms = 0;  // before the CANopen epoch: day 0, midnight
  const auto ms_of_day = static_cast<uint32_t>(static_cast<uint64_t>(ms) % kMsPerDay);
  // One day and 1 ms after the epoch gives ms 86,400,001, so ms_of_day is 1 and days is 1, stored
  // as 01 00 00 00 01 00. Days past 65,535 wrap in 16 bits.
  const auto days = static_cast<uint16_t>(static_cast<uint64_t>(ms) / kMsPerDay);
  std::vector<uint8_t> time(6, 0);
  for (int i = 0; i < 4; ++i) time[i] = static_cast<uint8_t>(ms_of_day >> (8 * i));
  time[4] = static_cast<uint8_t>(days & 0xFF);
  time[5] = static_cast<uint8_t>(days >> 8);
  return time;
}

uint64_t CanOpenTimeArrayToNs(const std::vector<uint8_t>& time) {
  uint64_t ms = 0;
  // Undoes NsToCanOpenTimeArray: four little-endian bytes of milliseconds in the day, then two of
  // days, are added to the epoch in ns.
  for (size_t i = 0; i < 4; ++i) ms |= uint64_t{ByteAt(time, i)} << (8 * i);
  const uint64_t days = ByteAt(time, 4) | (uint64_t{ByteAt(time, 5)} << 8);
  return ms * kNsPerMs + days * kMsPerDay * kNsPerMs +
         static_cast<uint64_t>(CanOpenEpoch()) * kNsPerSecond;
}

// Rebuilds a local std::tm from the packed fields, lets mktime turn it into UTC seconds, then adds
// the minute's milliseconds.
uint64_t CanOpenDateArrayToNs(const std::vector<uint8_t>& date) {
  const uint64_t ms = ByteAt(date, 0) | (uint64_t{ByteAt(date, 1)} << 8);
  const int year = ByteAt(date, 6) & 0x7F;
  const int weekday = (ByteAt(date, 4) >> 5) & 0x07;
  std::tm tm{};
  // Seconds stay zero because bytes 0 and 1 already count milliseconds over the whole minute.
  tm.tm_sec = 0;
  tm.tm_min = ByteAt(date, 2) & 0x3F;
  tm.tm_hour = ByteAt(date, 3) & 0x1F;
  tm.tm_mday = ByteAt(date, 4) & 0x1F;
  tm.tm_mon = (ByteAt(date, 5) & 0x3F) - 1;
  // Two-digit years below 70 are read as 20xx and the rest as 19xx: 24 gives tm_year 124, and 85
  // gives 1985.
  tm.tm_year = year < 70 ? year + 100 : year;
  // The stored daylight-saving bit decides how mktime reads the wall-clock hour.
  tm.tm_isdst = (ByteAt(date, 3) & 0x80) != 0 ? 1 : 0;
  tm.tm_wday = weekday == 7 ? 0 : weekday;
  return ms * kNsPerMs + static_cast<uint64_t>(mktime(&tm)) * kNsPerSecond;
}

std::string NsToLocalIsoTime(uint64_t ns) {
  std::string text = FormatTm(LocalTm(SecondsOf(ns)), "%Y-%m-%d %H:%M:%S");
  // Takes milliseconds within the second: 1.5 s gives 500 and the text ends in .500, while a whole
  // second gets no fraction.
  const uint64_t ms = (ns / kNsPerMs) % 1000;
  if (ms != 0) {
    char fraction[8];
    snprintf(fraction, sizeof fraction, ".%03u", static_cast<unsigned>(ms));
    text += fraction;
  }
  return text;
}

std::string NsToLocalDate(uint64_t ns) { return FormatTm(LocalTm(SecondsOf(ns)), "%d:%m:%Y"); }
std::string NsToLocalTime(uint64_t ns) { return FormatTm(LocalTm(SecondsOf(ns)), "%H:%M:%S"); }
std::string NsToUtcDate(uint64_t ns) { return FormatTm(UtcTm(SecondsOf(ns)), "%d:%m:%Y"); }
std::string NsToUtcTime(uint64_t ns) { return FormatTm(UtcTm(SecondsOf(ns)), "%H:%M:%S"); }

std::string NsToTimezoneDate(uint64_t ns, int16_t tz_offset_min, int16_t dst_offset_min) {
  return FormatTm(UtcTm(TimezoneSecondsOf(ns, tz_offset_min, dst_offset_min)), "%d:%m:%Y");
}

std::string NsToTimezoneTime(uint64_t ns, int16_t tz_offset_min, int16_t dst_offset_min) {
  return FormatTm(UtcTm(TimezoneSecondsOf(ns, tz_offset_min, dst_offset_min)), "%H:%M:%S");
}

void Trim(std::string& text) {
  const std::string_view trimmed = TrimmedView(text);
  // The tail is cut first, because that leaves the bytes before the view in place, so the view's
  // start still gives the count to cut at the front. An all-space text yields a view of length 0
  // at offset 0 and ends empty.
  text.erase(static_cast<size_t>(trimmed.data() - text.data()) + trimmed.size());
  text.erase(0, static_cast<size_t>(trimmed.data() - text.data()));
}

std::string_view TrimmedView(std::string_view text) {
  // ASCII letters, digits and marks are no space in any locale: only other bytes are asked.
  const auto is_space = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte <= 0x20 || byte >= 0x7F) && std::isspace(byte) != 0;
  };
  // The end is found first, so the search for the start stops there and an all-space text gives an
  // empty view.
  size_t end = text.size();
  while (end > 0 && is_space(text[end - 1])) --end;
  size_t begin = 0;
  while (begin < end && is_space(text[begin])) ++begin;
  return text.substr(begin, end - begin);
}

std::vector<uint8_t> TextToByteArray(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Treats each byte as its own code point: bytes below 0x80 copy through and others take two bytes,
// so 0xE9 becomes C3 A9. No input is rejected.
std::string Latin1ToUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

std::string Utf16ToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only the low 16 bits count as the code unit, whatever the width of wchar_t.
    const uint32_t unit = static_cast<uint32_t>(text[i]) & 0xFFFF;
    // A low surrogate with no high one before it throws, as does a high one at the end or a high
    // one not followed by a low one.
    if (IsLowSurrogate(unit)) ThrowToBytes();
    if (!IsHighSurrogate(unit)) {
      AppendUtf8(out, unit);
      continue;
    }
    if (i + 1 >= text.size()) ThrowToBytes();
    const uint32_t low = static_cast<uint32_t>(text[i + 1]) & 0xFFFF;
    if (!IsLowSurrogate(low)) ThrowToBytes();
    // Joins the pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the low unit
    // is then skipped.
    AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    ++i;
  }
  return out;
}

std::wstring Utf8ToUtf16(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    size_t length;
    uint32_t code_point;
    uint32_t minimum;
    // The lead byte gives the sequence length, its payload bits and the least code point that
    // length may carry. Stray continuation bytes and leads from 0xF8 up throw.
    if (lead < 0x80) {
      length = 1, code_point = lead, minimum = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, code_point = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code_point = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code_point = lead & 0x07, minimum = 0x10000;
    } else {
      ThrowFromBytes();
    }
    // A sequence cut off by the end of the text throws before any byte past the end is read.
    if (length > text.size() - i) ThrowFromBytes();
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) ThrowFromBytes();
      code_point = (code_point << 6) | (next & 0x3F);
    }
    // Overlong forms throw (C0 80 decodes to 0, below the minimum 0x80), as do values past
    // U+10FFFF and encoded surrogates.
    if (code_point < minimum || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      ThrowFromBytes();
    }
    // Code points from 0x10000 are split into a high and a low surrogate, the inverse of the join
    // in Utf16ToUtf8.
    if (code_point >= 0x10000) {
      code_point -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (code_point >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (code_point & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(code_point));
    }
    i += length;
  }
  return out;
}

std::string FormatDouble(double value, uint8_t decimals, bool fixed, const std::string& unit) {
  // More than 20 decimals is clamped to 20.
  if (decimals > 20) decimals = 20;
  // The int64 range is checked first: converting a value outside it is undefined.
  constexpr double kInt64Limit = 9223372036854775808.0;  // 2^63
  const auto fits_int64 = [&](double v) { return v >= -kInt64Limit && v < kInt64Limit; };
  const bool integral = fits_int64(value) && value == std::trunc(value);

  char buffer[512];
  std::string text;
  // With no decimals the value is rounded half up and printed as an integer: 2.5 gives 3 and -2.5
  // gives -2.
  if (decimals == 0) {
    fixed = false;
    const double rounded = integral ? value : std::floor(value + 0.5);
    if (fits_int64(rounded)) {
      text = std::to_string(static_cast<int64_t>(rounded));
    }
    // Otherwise (NaN, infinity, beyond 64 bits) the text is left empty and the "%G" form
    // below takes over, as for any too long integer text.
  } else if (integral && !fixed) {
    // An integral value that is not fixed prints without decimals, so 5 with 2 decimals gives 5.
    text = std::to_string(static_cast<int64_t>(value));
  } else {
    char format[16];
    // Builds a format such as %.2f, so 3.14159 with 2 decimals gives 3.14.
    snprintf(format, sizeof format, "%%.%df", static_cast<int>(decimals));
    snprintf(buffer, sizeof buffer, format, value);
    text = buffer;
  }

  // Text longer than the decimals plus six falls back to %G. For example, 1e10 with 2 fixed
  // decimals is 14 characters, over 8, so it becomes 1E+10.
  if (text.empty() || text.size() > decimals + 6u) {
    snprintf(buffer, sizeof buffer, "%G", value);
    text = buffer;
  }

  // When not fixed, trailing zeros are cut, so 2.500 becomes 2.5; when fixed, the text is padded
  // to the decimals. Exponent text is left alone.
  const size_t point = text.find('.');
  if (point != std::string::npos && text.find('E') == std::string::npos) {
    if (!fixed) {
      while (!text.empty() && text.back() == '0') text.pop_back();
    } else {
      const size_t digits = text.size() - point - 1;
      if (digits < decimals) text.append(decimals - digits, '0');
    }
  }
  // Removes a bare trailing point, as when 9.96 with 1 decimal prints 10.0 and its zero is cut.
  if (!text.empty() && text.back() == '.') text.pop_back();

  if (!unit.empty()) {
    text += ' ';
    text += unit;
  }
  return text;
}

int CompareNoCase(const char* first, const char* second) { return strcasecmp(first, second); }

int CompareNoCaseN(const char* first, const char* second, size_t count) {
  return strncasecmp(first, second, count);
}

// A null buffer or zero size gives null at once. Otherwise the message is copied, truncated to
// size and always zero-terminated.
char* ErrorText(int error_number, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return nullptr;
  char scratch[256] = {};
  // strerror_r may return its text instead of filling scratch, and PickErrorText hides which form
  // the platform has.
  const char* text = PickErrorText(strerror_r(error_number, scratch, sizeof scratch), scratch);
  // An empty message counts as none.
  if (text == nullptr || *text == '\0') return nullptr;
  snprintf(buffer, size, "%s", text);
  return buffer;
}

// ftello and fseeko keep offsets past 2 GiB where off_t is 64 bits.
int64_t FileTell(FILE* file) { return ftello(file); }

int FileSeek(FILE* file, int64_t offset, int origin) { return fseeko(file, offset, origin); }

int OpenCFile(FILE*& file, const char* path, const char* mode) {
  file = nullptr;
  // file is nulled first so that a failed fopen leaves it null, and errno is read right after
  // fopen.
  file = fopen(path, mode);
  return file != nullptr ? 0 : errno;
}

}  // namespace mdf
