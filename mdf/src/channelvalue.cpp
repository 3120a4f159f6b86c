// Decoding of channel values from records: bit fields, CANopen times, texts and byte arrays,
// and the conversion of each kind to the caller's value type.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "bitfield.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdfhelper.h"

namespace mdf {

namespace {

constexpr uint8_t kLastDataType = 14;

uint8_t TypeCode(const IChannel& channel) { return static_cast<uint8_t>(channel.DataType()); }

// Where value `array_index` starts and how many bits it has; false when the record does not
// hold every byte the field touches. Positions are 64-bit and checked for overflow, so no
// offset from the file can wrap onto another part of the record.
bool LocateField(const IChannel& channel, const std::vector<uint8_t>& record, uint64_t array_index,
                 uint64_t& position, uint64_t& bits) {
  bits = channel.BitCount();
  const uint64_t start = uint64_t{channel.ByteOffset()} * 8 + channel.BitOffset();
  if (bits != 0 && array_index > (UINT64_MAX - start) / bits) return false;
  position = start + array_index * bits;
  if (bits == 0) return true;
  const uint64_t record_bits = uint64_t{record.size()} * 8;
  return position < record_bits && bits <= record_bits - position;
}

bool IsFloatWidth(uint64_t bits) { return bits == 16 || bits == 32 || bits == 64; }

// Truncation toward zero, clamped to the range of T (NaN gives 0).
template <typename T>
T FromDouble(double value) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(value);
  } else {
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<T>::min())) {
      return std::numeric_limits<T>::min();
    }
    if (value >= static_cast<double>(std::numeric_limits<T>::max())) {
      return std::numeric_limits<T>::max();
    }
    return static_cast<T>(value);
  }
}

// Formatted input of T from a text: 8-bit types take the first character that is not white
// space (and stay unchanged without one), wider types a decimal number (0 when none).
template <typename T>
void ParseText(const std::string& text, T& value) {
  std::istringstream input(text);
  if constexpr (sizeof(T) == 1 && std::is_integral_v<T>) {
    char first = 0;
    if (input >> first) value = static_cast<T>(static_cast<unsigned char>(first));
  } else {
    input >> value;
  }
}

std::string LocalTimeWithMs(uint64_t ns) {
  const auto seconds = static_cast<time_t>(ns / 1000000000ULL);
  struct tm local {};
  localtime_r(&seconds, &local);
  char text[64];
  const size_t length = strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  char ms[8];
  snprintf(ms, sizeof(ms), ".%03u", static_cast<unsigned>((ns / 1000000ULL) % 1000));
  return std::string(text, length) + ms;
}

}  // namespace

bool IChannel::GetUnsignedValue(const std::vector<uint8_t>& record, uint64_t& value,
                                uint64_t array_index) const {
  bool little_endian = true;
  if (Type() != ChannelType::VariableLength) {
    switch (DataType()) {
      case ChannelDataType::UnsignedIntegerLe:
      case ChannelDataType::StringAscii:
      case ChannelDataType::StringUTF8:
      case ChannelDataType::StringUTF16Le:
      case ChannelDataType::StringUTF16Be: break;
      case ChannelDataType::UnsignedIntegerBe: little_endian = false; break;
      default: return false;
    }
  }
  uint64_t position = 0, bits = 0;
  if (!LocateField(*this, record, array_index, position, bits) || bits > 64) return false;
  value = bits == 0 ? 0
                    : ReadUnsignedBits(little_endian, static_cast<uint32_t>(position % 8), bits,
                                       record.data() + position / 8);
  return true;
}

bool IChannel::GetSignedValue(const std::vector<uint8_t>& record, int64_t& value,
                              uint64_t array_index) const {
  const bool little_endian = DataType() == ChannelDataType::SignedIntegerLe;
  uint64_t position = 0, bits = 0;
  if (!LocateField(*this, record, array_index, position, bits) || bits > 64) return false;
  value = bits == 0 ? 0
                    : ReadSignedBits(little_endian, static_cast<uint32_t>(position % 8), bits,
                                     record.data() + position / 8);
  return true;
}

bool IChannel::GetFloatValue(const std::vector<uint8_t>& record, double& value,
                             uint64_t array_index) const {
  const bool little_endian = DataType() == ChannelDataType::FloatLe;
  uint64_t position = 0, bits = 0;
  if (!IsFloatWidth(BitCount()) || !LocateField(*this, record, array_index, position, bits)) {
    return false;
  }
  const auto offset = static_cast<uint32_t>(position % 8);
  const uint8_t* data = record.data() + position / 8;
  switch (bits) {
    case 16: value = ReadFloat16Bits(little_endian, offset, bits, data); break;
    case 32: value = ReadFloat32Bits(little_endian, offset, bits, data); break;
    default: value = ReadFloat64Bits(little_endian, offset, bits, data); break;
  }
  return true;
}

bool IChannel::GetCanOpenDate(const std::vector<uint8_t>& record, uint64_t& ns) const {
  const uint64_t start = ByteOffset();
  if (record.size() < start + 7) return false;
  ns = CanOpenDateArrayToNs(
      std::vector<uint8_t>(record.begin() + start, record.begin() + start + 7));
  return true;
}

bool IChannel::GetCanOpenTime(const std::vector<uint8_t>& record, uint64_t& ns) const {
  const uint64_t start = ByteOffset();
  if (record.size() < start + 6) return false;
  ns = CanOpenTimeArrayToNs(
      std::vector<uint8_t>(record.begin() + start, record.begin() + start + 6));
  return true;
}

std::string IChannel::ReadFault(const std::vector<uint8_t>& record, uint64_t array_index) const {
  const uint8_t code = TypeCode(*this);
  const uint64_t bits = BitCount();
  if (code > kLastDataType) return "data type " + std::to_string(code) + " cannot be decoded";
  if (code <= 3 && bits > 64) {
    return "an integer of " + std::to_string(bits) + " bits cannot be decoded";
  }
  if ((code == 4 || code == 5) && !IsFloatWidth(bits)) {
    return "a float of " + std::to_string(bits) + " bits cannot be decoded";
  }
  bool inside = true;
  if (code <= 5) {
    uint64_t position = 0, count = 0;
    inside = LocateField(*this, record, array_index, position, count);
  } else if (code == 13 || code == 14) {
    inside = record.size() >= uint64_t{ByteOffset()} + (code == 13 ? 7 : 6);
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
  return {};
}

uint64_t IChannel::ChannelGroupRecordId() const {
  const IChannelGroup* group = ChannelGroup();
  return group != nullptr ? group->RecordId() : 0;
}

template <typename T>
bool IChannel::ReadValue(const std::vector<uint8_t>& record, T& value, uint64_t array_index) const {
  const uint8_t code = TypeCode(*this);
  if (code > kLastDataType) return false;
  bool read = false;
  switch (code) {
    case 0:
    case 1: {
      uint64_t number = 0;
      read = GetUnsignedValue(record, number, array_index);
      value = static_cast<T>(number);
      break;
    }
    case 2:
    case 3: {
      int64_t number = 0;
      read = GetSignedValue(record, number, array_index);
      value = static_cast<T>(number);
      break;
    }
    case 4:
    case 5: {
      double number = 0.0;
      read = GetFloatValue(record, number, array_index);
      value = FromDouble<T>(number);
      break;
    }
    case 13:
    case 14: {
      uint64_t ns = 0;
      read = code == 13 ? GetCanOpenDate(record, ns) : GetCanOpenTime(record, ns);
      value = static_cast<T>(ns);
      break;
    }
    case 10:
    case 11:
    case 12: {
      std::vector<uint8_t> bytes;
      read = GetByteArrayValue(record, bytes);
      value = bytes.empty() ? T{} : static_cast<T>(bytes.front());
      break;
    }
    default: {
      std::string text;
      read = GetTextValue(record, text);
      ParseText(text, value);
      break;
    }
  }
  return read;
}

template <>
bool IChannel::ReadValue(const std::vector<uint8_t>& record, std::string& value,
                         uint64_t array_index) const {
  const uint8_t code = TypeCode(*this);
  if (code > kLastDataType) return false;
  bool read = false;
  switch (code) {
    case 0:
    case 1: {
      uint64_t number = 0;
      read = GetUnsignedValue(record, number, array_index);
      value = std::to_string(number);
      break;
    }
    case 2:
    case 3: {
      int64_t number = 0;
      read = GetSignedValue(record, number, array_index);
      value = std::to_string(number);
      break;
    }
    case 4:
    case 5: {
      double number = 0.0;
      read = GetFloatValue(record, number, array_index);
      if (IsDecimalUsed()) {
        value = FormatDouble(number, Decimals(), false, std::string());
      } else {
        char text[512];
        snprintf(text, sizeof(text), "%f", number);
        value = text;
      }
      break;
    }
    case 13:
    case 14: {
      uint64_t ns = 0;
      read = code == 13 ? GetCanOpenDate(record, ns) : GetCanOpenTime(record, ns);
      value = LocalTimeWithMs(ns);
      break;
    }
    case 10:
    case 11:
    case 12: {
      std::vector<uint8_t> bytes;
      read = GetByteArrayValue(record, bytes);
      static const char kDigits[] = "0123456789ABCDEF";
      value.clear();
      value.reserve(bytes.size() * 2);
      for (const uint8_t byte : bytes) {
        value.push_back(kDigits[byte >> 4]);
        value.push_back(kDigits[byte & 0x0F]);
      }
      break;
    }
    default: read = GetTextValue(record, value); break;
  }
  return read;
}

template <>
bool IChannel::ReadValue(const std::vector<uint8_t>& record, std::vector<uint8_t>& value,
                         uint64_t array_index) const {
  const uint8_t code = TypeCode(*this);
  if (code > kLastDataType) return false;
  bool read = false;
  if (code >= 6 && code <= 9) {
    std::string text;
    read = GetTextValue(record, text);
    value.assign(text.begin(), text.end());
  } else if (code >= 10 && code <= 12) {
    read = GetByteArrayValue(record, value);
  } else if (code == 4 || code == 5) {
    double number = 0.0;
    read = GetFloatValue(record, number, array_index);
    value.assign(1, static_cast<uint8_t>(FromDouble<int32_t>(number)));
  } else {
    // Unsigned, signed and CANopen values: the low byte of the number.
    uint64_t number = 0;
    read = ReadValue(record, number, array_index);
    value.assign(1, static_cast<uint8_t>(number));
  }
  return read;
}

template <typename T>
bool IChannel::DecodeValue(const std::vector<uint8_t>& record, T& value,
                           uint64_t array_index) const {
  return ReadValue(record, value, array_index) && GetValid(record, array_index);
}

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
