#pragma once
// Clock, time-zone, CANopen date/time, date/time text, number text and text-encoding helpers,
// and thin wrappers over C library functions.
//
// Time values are nanoseconds since 1970-01-01 00:00 UTC; a "local" nanosecond value counts
// local wall-clock time the same way. The local-time functions follow the C library's time-zone
// rules at the moment of the call. Times before 1970 are outside what these helpers handle.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace mdf {

// Clock and offsets from UTC, positive east of Greenwich.
uint64_t NowNs();
int64_t LocalOffsetSeconds();  // daylight-saving time included
int64_t UtcNsToLocalNs(int64_t ns);
int64_t LocalTimezoneOffsetNs();  // standard offset, daylight-saving time excluded
int64_t LocalDstOffsetNs();       // one hour while daylight-saving time is in effect, else 0

// CANopen DATE (7 bytes) and TIME (6 bytes, days since 1984-01-01 local) encodings, little endian.
// Missing bytes of a short array read as 0.
std::vector<uint8_t> NsToCanOpenDateArray(uint64_t ns);
std::vector<uint8_t> NsToCanOpenTimeArray(uint64_t ns);
uint64_t CanOpenDateArrayToNs(const std::vector<uint8_t>& date);
uint64_t CanOpenTimeArrayToNs(const std::vector<uint8_t>& time);

// Date and time texts.
std::string NsToLocalIsoTime(uint64_t ns);  // "%Y-%m-%d %H:%M:%S" plus ".mmm" when not 0
std::string NsToLocalDate(uint64_t ns);     // "%d:%m:%Y"
std::string NsToLocalTime(uint64_t ns);     // "%H:%M:%S"
std::string NsToUtcDate(uint64_t ns);
std::string NsToUtcTime(uint64_t ns);
std::string NsToTimezoneDate(uint64_t ns, int16_t tz_offset_min, int16_t dst_offset_min);
std::string NsToTimezoneTime(uint64_t ns, int16_t tz_offset_min, int16_t dst_offset_min);

// Removes leading and trailing white space (isspace) in place.
void Trim(std::string& text);
// The text without leading and trailing white space (isspace).
std::string_view TrimmedView(std::string_view text);
// The text's bytes, without a terminating zero.
std::vector<uint8_t> TextToByteArray(const std::string& text);
std::string Latin1ToUtf8(const std::string& text);
// One UTF-16 code unit per element. Invalid input throws std::range_error.
std::string Utf16ToUtf8(const std::wstring& text);
std::wstring Utf8ToUtf16(const std::string& text);

// The library's number text: at most 20 decimals, integral values without decimals unless
// fixed, "%G" form when the text grows too long, trailing zeros removed unless fixed, and
// " unit" appended when a unit is given.
std::string FormatDouble(double value, uint8_t decimals, bool fixed, const std::string& unit);

// C library wrappers.
int CompareNoCase(const char* first, const char* second);
int CompareNoCaseN(const char* first, const char* second, size_t count);
// The system's message for an error number copied into buffer (size includes the zero);
// returns buffer, or null when no message was produced.
char* ErrorText(int error_number, char* buffer, size_t size);
int64_t FileTell(FILE* file);
int FileSeek(FILE* file, int64_t offset, int origin);
// Opens a file with fopen; 0 on success, else errno with file left null.
int OpenCFile(FILE*& file, const char* path, const char* mode);

}  // namespace mdf
