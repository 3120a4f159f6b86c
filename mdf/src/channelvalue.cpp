// Decoding of channel values from records: bit fields, CANopen times, texts and byte arrays,
// and the conversion of each kind to the caller's value type.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <type_traits>
#include <vector>

#include "bitfield.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/valuecast.h"
#include "mdfblock.h"
#include "mdfhelper.h"

namespace mdf {

namespace {

// Highest type code that ReadFault accepts. ReadValue has cases up to the same number and returns
// false for any code above it.
constexpr uint8_t kLastDataType = 14;

// The channel's data type as a number, which ReadValue and ReadFault switch on.
uint8_t TypeCode(const IChannel& channel) { return static_cast<uint8_t>(channel.DataType()); }

// Where value `array_index` starts and how many bits it has; false when the record does not
// hold every byte the field touches. Positions are 64-bit and checked for overflow, so no
// offset from the file can wrap onto another part of the record.
bool LocateField(const IChannel& channel, const std::vector<uint8_t>& record, uint64_t array_index,
                 uint64_t& position, uint64_t& bits) {
  bits = channel.BitCount();
  // Example: byte offset 2, bit offset 3, 12 bits and array_index 1 give start 19 and position 31.
  // A 5-byte record has 40 bits, and 12 > 40 - 31, so the result is false; a 6-byte record (48
  // bits) passes.
  const uint64_t start = uint64_t{channel.ByteOffset()} * 8 + channel.BitOffset();
  // Dividing instead of multiplying checks that start + array_index * bits stays below 2^64
  // without computing a product that could wrap.
  if (bits != 0 && array_index > (UINT64_MAX - start) / bits) return false;
  position = start + array_index * bits;
  // A field of no bits has nothing to read, so it is placed without looking at the record's size.
  if (bits == 0) return true;
  const uint64_t record_bits = uint64_t{record.size()} * 8;
  // Subtracting instead of adding keeps position + bits from wrapping. The test position <
  // record_bits comes first, so the subtraction cannot go below zero.
  return position < record_bits && bits <= record_bits - position;
}

// Only these widths are decoded as floating values; GetFloatValue and ReadFault refuse any other.
bool IsFloatWidth(uint64_t bits) { return bits == 16 || bits == 32 || bits == 64; }

// A 16, 32 or 64-bit floating field.
double ReadFloatBits(bool little_endian, uint32_t bit_offset, uint64_t bit_count,
                     const uint8_t* buffer) {
  // GetFloatValue checks the width before this is reached, so the default branch gets 64 bits.
  switch (bit_count) {
    case 16: return ReadFloat16Bits(little_endian, bit_offset, bit_count, buffer);
    case 32: return ReadFloat32Bits(little_endian, bit_offset, bit_count, buffer);
    default: return ReadFloat64Bits(little_endian, bit_offset, bit_count, buffer);
  }
}

// Value `array_index` through `read` (a bit-field reader); false when the field lies outside
// the record or is wider than 64 bits. A field of no bits is 0.
template <typename T, typename Reader>
bool ReadBitField(const IChannel& channel, const std::vector<uint8_t>& record, uint64_t array_index,
                  bool little_endian, Reader read, T& value) {
  uint64_t position = 0, bits = 0;
  // Widths over 64 bits are refused here because each reader returns one value of at most 64 bits.
  if (!LocateField(channel, record, array_index, position, bits) || bits > 64) return false;
  // position % 8 is the bit within the first byte and position / 8 is that byte, so bit position
  // 31 is read from byte 3 starting at bit 7.
  value = bits == 0 ? 0
                    : read(little_endian, static_cast<uint32_t>(position % 8), bits,
                           record.data() + position / 8);
  return true;
}

// Bytes read for a CANopen date and a CANopen time; ReadFault checks the record against the same
// counts.
constexpr uint64_t kCanOpenDateBytes = 7;
constexpr uint64_t kCanOpenTimeBytes = 6;

// A CANopen date or time at the byte offset, in ns since 1970.
template <typename Convert>
bool ReadCanOpenTime(const IChannel& channel, const std::vector<uint8_t>& record, uint64_t bytes,
                     Convert convert, uint64_t& ns) {
  // Only the byte offset counts; the channel's bit offset is not used. start fits in 32 bits, so
  // start + bytes cannot wrap in 64 bits.
  const uint64_t start = channel.ByteOffset();
  if (record.size() < start + bytes) return false;
  const auto first = record.begin() + static_cast<std::ptrdiff_t>(start);
  // The converter gets its own copy of exactly those bytes.
  ns = convert(std::vector<uint8_t>(first, first + static_cast<std::ptrdiff_t>(bytes)));
  return true;
}

std::string LocalTimeWithMs(uint64_t ns) {
  // Example: ns 1500000000 is second 1 after 1970 with 500 ms, so the text ends in ".500".
  const auto seconds = static_cast<time_t>(ns / 1000000000ULL);
  struct tm local {};
  // Uses the process's local time zone, so the same ns can give different texts on different
  // machines.
  localtime_r(&seconds, &local);
  char text[64];
  // strftime returns 0 when the text does not fit; 64 bytes is far more than this format needs, so
  // length is the text's real size.
  const size_t length = strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  char ms[8];
  // The value modulo 1000 has at most three digits, so ".%03u" and its terminator fit in eight
  // bytes.
  snprintf(ms, sizeof(ms), ".%03u", static_cast<unsigned>((ns / 1000000ULL) % 1000));
  return std::string(text, length) + ms;
}

// How a decoded value becomes the caller's T: numbers and CANopen times (in ns) are cast, a
// floating value truncated and clamped, a text parsed, a byte array gives its first byte.
template <typename T>
struct ValueTarget {
  template <typename Integer>
  static void FromInteger(T& value, Integer number) {
    value = static_cast<T>(number);
  }
  static void FromFloat(const IChannel&, T& value, double number) {
    value = detail::FromDouble<T>(number);
  }
  static void FromText(T& value, const std::string& text) { detail::ParseText(text, value); }
  static void FromBytes(T& value, const std::vector<uint8_t>& bytes) {
    // An empty byte array gives a value-initialized T, which is 0 for numbers.
    value = bytes.empty() ? T{} : static_cast<T>(bytes.front());
  }
  static void FromCanOpenTime(T& value, uint64_t ns) { value = static_cast<T>(ns); }
};

// Texts: decimal numbers, floating values with the channel's decimals ("%f" without), bytes
// in hexadecimal, CANopen times as local date and time with milliseconds.
template <>
struct ValueTarget<std::string> {
  template <typename Integer>
  static void FromInteger(std::string& value, Integer number) {
    // std::to_string prints plain decimal, with a minus sign for negative signed values.
    value = std::to_string(number);
  }
  static void FromFloat(const IChannel& channel, std::string& value, double number) {
    if (channel.IsDecimalUsed()) {
      // The number of decimals comes from the channel. For example, Cn3Block gives 9 for 4-byte
      // values and 17 otherwise.
      value = FormatDouble(number, channel.Decimals(), false, std::string());
    } else {
      // "%f" writes six decimals and every integer digit, about 309 digits for the largest double,
      // so 512 bytes hold any value.
      char text[512];
      snprintf(text, sizeof(text), "%f", number);
      value = text;
    }
  }
  static void FromBytes(std::string& value, const std::vector<uint8_t>& bytes) {
    value = detail::BytesToHexText(bytes);
  }
  static void FromCanOpenTime(std::string& value, uint64_t ns) { value = LocalTimeWithMs(ns); }
};

// Byte arrays: a text's bytes; of a number its low byte, a floating value first truncated to
// 32 bits.
template <>
struct ValueTarget<std::vector<uint8_t>> {
  template <typename Integer>
  static void FromInteger(std::vector<uint8_t>& value, Integer number) {
    // Only the low byte is kept: 300 becomes 44.
    value.assign(1, static_cast<uint8_t>(number));
  }
  static void FromFloat(const IChannel&, std::vector<uint8_t>& value, double number) {
    // The value is truncated to int32 first, so 300.7 becomes 300 and then byte 44.
    value.assign(1, static_cast<uint8_t>(detail::FromDouble<int32_t>(number)));
  }
  static void FromText(std::vector<uint8_t>& value, const std::string& text) {
    // The text's bytes are copied as they are, with no terminator.
    value.assign(text.begin(), text.end());
  }
  // As in FromInteger, only the low byte of the ns value is kept.
  static void FromCanOpenTime(std::vector<uint8_t>& value, uint64_t ns) { FromInteger(value, ns); }
};

}  // namespace

bool IChannel::GetUnsignedValue(const std::vector<uint8_t>& record, uint64_t& value,
                                uint64_t array_index) const {
  bool little_endian = true;
  // Variable-length channels skip the type check and are read as little-endian, whatever their
  // data type.
  if (Type() != ChannelType::VariableLength) {
    switch (DataType()) {
      case ChannelDataType::UnsignedIntegerLe:
      // Text types can also be read as little-endian unsigned bit fields.
      case ChannelDataType::StringAscii:
      case ChannelDataType::StringUTF8:
      case ChannelDataType::StringUTF16Le:
      case ChannelDataType::StringUTF16Be: break;
      case ChannelDataType::UnsignedIntegerBe: little_endian = false; break;
      // Any other type, such as a signed or floating one, is refused rather than read as unsigned
      // bits.
      default: return false;
    }
  }
  return ReadBitField(*this, record, array_index, little_endian, ReadUnsignedBits, value);
}

bool IChannel::GetSignedValue(const std::vector<uint8_t>& record, int64_t& value,
                              uint64_t array_index) const {
  // There is no type check: every data type other than SignedIntegerLe is read as big-endian.
  const bool little_endian = DataType() == ChannelDataType::SignedIntegerLe;
  return ReadBitField(*this, record, array_index, little_endian, ReadSignedBits, value);
}

bool IChannel::GetFloatValue(const std::vector<uint8_t>& record, double& value,
                             uint64_t array_index) const {
  // As with signed values, any type other than FloatLe is read as big-endian.
  const bool little_endian = DataType() == ChannelDataType::FloatLe;
  // The width is checked before the field is located, so a wrong width fails even when the record
  // holds the bytes.
  if (!IsFloatWidth(BitCount())) return false;
  return ReadBitField(*this, record, array_index, little_endian, ReadFloatBits, value);
}

bool IChannel::GetCanOpenDate(const std::vector<uint8_t>& record, uint64_t& ns) const {
  return ReadCanOpenTime(*this, record, kCanOpenDateBytes, CanOpenDateArrayToNs, ns);
}

bool IChannel::GetCanOpenTime(const std::vector<uint8_t>& record, uint64_t& ns) const {
  return ReadCanOpenTime(*this, record, kCanOpenTimeBytes, CanOpenTimeArrayToNs, ns);
}

// Repeats ReadValue's checks to say why a read fails, in this order: type code, width, then the
// field's place in the record.
std::string IChannel::ReadFault(const std::vector<uint8_t>& record, uint64_t array_index) const {
  const uint8_t code = TypeCode(*this);
  const uint64_t bits = BitCount();
  if (code > kLastDataType) return "data type " + std::to_string(code) + " cannot be decoded";
  // Codes 0 to 3 are ReadValue's integer cases.
  if (code <= 3 && bits > 64) {
    return "an integer of " + std::to_string(bits) + " bits cannot be decoded";
  }
  if ((code == 4 || code == 5) && !IsFloatWidth(bits)) {
    return "a float of " + std::to_string(bits) + " bits cannot be decoded";
  }
  bool inside = true;
  // Codes up to 5 are bit fields and are placed the same way ReadBitField places them.
  if (code <= 5) {
    uint64_t position = 0, count = 0;
    inside = LocateField(*this, record, array_index, position, count);
  } else if (code == 13 || code == 14) {
    // ByteOffset is widened to 64 bits first, so the sum cannot wrap.
    inside = record.size() >=
             uint64_t{ByteOffset()} + (code == 13 ? kCanOpenDateBytes : kCanOpenTimeBytes);
  } else if (code >= 10) {
    std::vector<uint8_t> bytes;
    inside = GetByteArrayValue(record, bytes);
  } else if (std::string text; !GetTextValue(record, text)) {
    return "its text cannot be decoded";
  }
  if (!inside) {
    return "value " + std::to_string(array_index) + " at byte offset " +
           std::to_string(ByteOffset()) + " lies outside the record of " +
           std::to_string(record.size()) + " bytes";
  }
  // An empty text means no fault was found.
  return {};
}

uint64_t IChannel::ChannelGroupRecordId() const {
  const IChannelGroup* group = ChannelGroup();
  // 0 where the channel belongs to no group.
  return group != nullptr ? group->RecordId() : 0;
}

template <typename T>
bool IChannel::ReadValue(const std::vector<uint8_t>& record, T& value, uint64_t array_index) const {
  using Target = ValueTarget<T>;
  const uint8_t code = TypeCode(*this);
  switch (code) {
    case 0:
    case 1: {
      uint64_t number = 0;
      const bool read = GetUnsignedValue(record, number, array_index);
      // When the read fails, number keeps its 0, so value is still set (to 0 converted) and false
      // is returned. The same holds for the float and CANopen cases below.
      Target::FromInteger(value, number);
      return read;
    }
    case 2:
    case 3: {
      int64_t number = 0;
      const bool read = GetSignedValue(record, number, array_index);
      Target::FromInteger(value, number);
      return read;
    }
    case 4:
    case 5: {
      double number = 0.0;
      const bool read = GetFloatValue(record, number, array_index);
      Target::FromFloat(*this, value, number);
      return read;
    }
    case 6:
    case 7:
    case 8:
    case 9:
      // A string target takes the text directly, without an extra copy.
      if constexpr (std::is_same_v<T, std::string>) {
        return GetTextValue(record, value);
      } else {
        std::string text;
        const bool read = GetTextValue(record, text);
        Target::FromText(value, text);
        return read;
      }
    case 10:
    case 11:
    case 12:
      if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
        return GetByteArrayValue(record, value);
      } else {
        std::vector<uint8_t> bytes;
        const bool read = GetByteArrayValue(record, bytes);
        Target::FromBytes(value, bytes);
        return read;
      }
    case 13:
    case 14: {
      uint64_t ns = 0;
      // Code 13 is read as a date and code 14 as a time.
      const bool read = code == 13 ? GetCanOpenDate(record, ns) : GetCanOpenTime(record, ns);
      Target::FromCanOpenTime(value, ns);
      return read;
    }
    default: return false;
  }
}

template <typename T>
bool IChannel::DecodeValue(const std::vector<uint8_t>& record, T& value,
                           uint64_t array_index) const {
  // GetValid is asked only when the read succeeded, so a value from a record too short to hold it
  // is never reported as valid.
  return ReadValue(record, value, array_index) && GetValid(record, array_index);
}

// The templates are defined only in this file, so these explicit instantiations are the only value
// types that other files can link against.
template bool IChannel::ReadValue(const std::vector<uint8_t>&, uint8_t&, uint64_t) const;
template bool IChannel::ReadValue(const std::vector<uint8_t>&, int8_t&, uint64_t) const;
template bool IChannel::ReadValue(const std::vector<uint8_t>&, uint16_t&, uint64_t) const;
template bool IChannel::ReadValue(const std::vector<uint8_t>&, int16_t&, uint64_t) const;
template bool IChannel::ReadValue(const std::vector<uint8_t>&, uint32_t&, uint64_t) const;
template bool IChannel::ReadValue(const std::vector<uint8_t>&, int32_t&, uint64_t) const;
template bool IChannel::ReadValue(const std::vector<uint8_t>&, uint64_t&, uint64_t) const;
template bool IChannel::ReadValue(const std::vector<uint8_t>&, int64_t&, uint64_t) const;
template bool IChannel::ReadValue(const std::vector<uint8_t>&, float&, uint64_t) const;
template bool IChannel::ReadValue(const std::vector<uint8_t>&, double&, uint64_t) const;
template bool IChannel::ReadValue(const std::vector<uint8_t>&, std::string&, uint64_t) const;
template bool IChannel::ReadValue(const std::vector<uint8_t>&, std::vector<uint8_t>&,
                                  uint64_t) const;
template bool IChannel::DecodeValue(const std::vector<uint8_t>&, uint8_t&, uint64_t) const;
template bool IChannel::DecodeValue(const std::vector<uint8_t>&, int8_t&, uint64_t) const;
template bool IChannel::DecodeValue(const std::vector<uint8_t>&, uint16_t&, uint64_t) const;
template bool IChannel::DecodeValue(const std::vector<uint8_t>&, int16_t&, uint64_t) const;
template bool IChannel::DecodeValue(const std::vector<uint8_t>&, uint32_t&, uint64_t) const;
template bool IChannel::DecodeValue(const std::vector<uint8_t>&, int32_t&, uint64_t) const;
template bool IChannel::DecodeValue(const std::vector<uint8_t>&, uint64_t&, uint64_t) const;
template bool IChannel::DecodeValue(const std::vector<uint8_t>&, int64_t&, uint64_t) const;
template bool IChannel::DecodeValue(const std::vector<uint8_t>&, float&, uint64_t) const;
template bool IChannel::DecodeValue(const std::vector<uint8_t>&, double&, uint64_t) const;
template bool IChannel::DecodeValue(const std::vector<uint8_t>&, std::string&, uint64_t) const;
template bool IChannel::DecodeValue(const std::vector<uint8_t>&, std::vector<uint8_t>&,
                                    uint64_t) const;

}  // namespace mdf
