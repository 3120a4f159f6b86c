// Writing channel values into the sample buffer of the channel group, and raw values of
// physical values into records.
#include <cstring>
#include <string>
#include <vector>

#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/mdflogstream.h"
#include "mdf/valuecast.h"
#include "mdfhelper.h"

namespace mdf {

namespace {

// Stores the low `width` bytes of `bits` at `at`, least or most significant byte first.
void StoreBytes(std::vector<uint8_t>& buffer, uint64_t at, uint64_t width, uint64_t bits,
                bool little_endian) {
  // Byte i of `bits` counts from the least significant end. Little endian puts it at at + i and
  // big endian at at + width - 1 - i, so width 2 and bits 0x1234 store 0x34, 0x12 or 0x12, 0x34.
  for (uint64_t i = 0; i < width; ++i) {
    buffer[at + (little_endian ? i : width - 1 - i)] = static_cast<uint8_t>(bits >> (8 * i));
  }
}

// Width 4 narrows the value to float and returns its 32-bit pattern, and any other width gives the
// double's 64-bit pattern, so callers check for 4 or 8 before using the result.
uint64_t FloatBits(double value, uint64_t width) {
  if (width == 4) {
    const auto single = static_cast<float>(value);
    uint32_t bits = 0;
    std::memcpy(&bits, &single, sizeof bits);
    return bits;
  }
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The shared steps of the numeric writers; `bits` gives the pattern for a width, false when
// the width is not one the writer takes.
template <typename Bits>
void SetNumber(IChannel& channel, const char* function, bool little_endian, bool valid,
               uint64_t array_index, Bits bits) {
  std::vector<uint8_t>& buffer = channel.SampleBuffer();
  // An empty buffer is only logged, and no valid flag changes, because the channel has no sized
  // buffer to record a value in.
  if (buffer.empty()) {
    MdfLogStream(MdfLocation{__LINE__, 0, __FILE__, function}, MdfLogSeverity::Error)
        << "Sample buffer not sized. Invalid use of function.";
    return;
  }
  const uint64_t width = channel.DataBytes();
  // Value array_index lies width bytes apart from ByteOffset. With offset 10, width 4 and index 2
  // it fills bytes 18 to 21, so the buffer needs at least 22 bytes, and a shorter buffer marks the
  // value invalid and writes nothing.
  const uint64_t at = channel.ByteOffset() + array_index * width;
  if (buffer.size() < at + width) {
    channel.SetValid(false, array_index);
    return;
  }
  // The caller's flag is set first so that an unsupported width below can still replace it with
  // false.
  channel.SetValid(valid, array_index);
  uint64_t pattern = 0;
  if (!bits(width, pattern)) {
    channel.SetValid(false, array_index);
    return;
  }
  StoreBytes(buffer, at, width, pattern, little_endian);
}

bool IntegerWidth(uint64_t width) { return width == 1 || width == 2 || width == 4 || width == 8; }

void SetInteger(IChannel& channel, const char* function, bool little_endian, bool valid,
                uint64_t array_index, uint64_t value) {
  // The whole 64-bit value is handed on and StoreBytes keeps its low width bytes, so 0x1234
  // written at width 1 stores 0x34.
  SetNumber(channel, function, little_endian, valid, array_index,
            [value](uint64_t width, uint64_t& bits) {
              bits = value;
              return IntegerWidth(width);
            });
}

void SetFloat(IChannel& channel, const char* function, bool little_endian, bool valid,
              uint64_t array_index, double value) {
  // Only widths 4 and 8 are accepted for floating-point values, and any other width marks the
  // value invalid.
  SetNumber(channel, function, little_endian, valid, array_index,
            [value](uint64_t width, uint64_t& bits) {
              bits = FloatBits(value, width);
              return width == 4 || width == 8;
            });
}

}  // namespace

void IChannel::SetUnsignedValueLe(uint64_t value, bool valid, uint64_t array_index) {
  SetInteger(*this, "SetUnsignedValueLe", true, valid, array_index, value);
}

void IChannel::SetUnsignedValueBe(uint64_t value, bool valid, uint64_t array_index) {
  SetInteger(*this, "SetUnsignedValueBe", false, valid, array_index, value);
}

void IChannel::SetSignedValueLe(int64_t value, bool valid, uint64_t array_index) {
  // The cast keeps the two's-complement pattern, so -1 stores 0xFF in every byte at any width.
  SetInteger(*this, "SetSignedValueLe", true, valid, array_index, static_cast<uint64_t>(value));
}

void IChannel::SetSignedValueBe(int64_t value, bool valid, uint64_t array_index) {
  SetInteger(*this, "SetSignedValueBe", false, valid, array_index, static_cast<uint64_t>(value));
}

void IChannel::SetFloatValueLe(double value, bool valid, uint64_t array_index) {
  SetFloat(*this, "SetFloatValueLe", true, valid, array_index, value);
}

void IChannel::SetFloatValueBe(double value, bool valid, uint64_t array_index) {
  SetFloat(*this, "SetFloatValueBe", false, valid, array_index, value);
}

template <>
void IChannel::EncodeValue(const std::string& value, bool valid, uint64_t array_index) {
  // Data-type codes 0 to 5 come in little/big-endian pairs for unsigned, signed and floating
  // values, and the text is parsed as a number; std::stoull, std::stoll and std::stod throw when
  // it does not start with one. Codes 6 to 12 take the text or its byte array without an array
  // index, and any other code marks the value invalid.
  switch (static_cast<uint8_t>(DataType())) {
    case 0: SetUnsignedValueLe(std::stoull(value, nullptr, 10), valid, array_index); break;
    case 1: SetUnsignedValueBe(std::stoull(value, nullptr, 10), valid, array_index); break;
    case 2: SetSignedValueLe(std::stoll(value, nullptr, 10), valid, array_index); break;
    case 3: SetSignedValueBe(std::stoll(value, nullptr, 10), valid, array_index); break;
    case 4: SetFloatValueLe(std::stod(value), valid, array_index); break;
    case 5: SetFloatValueBe(std::stod(value), valid, array_index); break;
    case 6:
    case 7:
    case 8:
    case 9: SetTextValue(value, valid); break;
    case 10:
    case 11:
    case 12: SetByteArrayValue(TextToByteArray(value), valid); break;
    default: SetValid(false, array_index); break;
  }
}

template <>
void IChannel::EncodeValue(const std::vector<uint8_t>& value, bool valid, uint64_t array_index) {
  const auto type = static_cast<uint8_t>(DataType());
  // Codes 6 to 12 take bytes of any length, while codes 13 and 14 take them only when the length
  // equals the channel's DataBytes.
  if ((type >= 6 && type <= 12) || ((type == 13 || type == 14) && value.size() == DataBytes())) {
    SetByteArrayValue(value, valid);
  } else {
    SetValid(false, array_index);
  }
}

void IChannel::EncodePhysicalValue(std::vector<uint8_t>& record, double value) const {
  // Only a linear conversion is inverted, as raw = (physical - p0) / p1, so p0 = 10, p1 = 2 and
  // physical 30 give raw 10. Any other conversion, or a zero factor, leaves the record unchanged.
  if (const IChannelConversion* conversion = ChannelConversion(); conversion != nullptr) {
    if (conversion->Type() != ConversionType::Linear) return;
    const double factor = conversion->Parameter(1);
    if (factor == 0.0) return;
    value = (value - conversion->Parameter(0)) / factor;
  }
  const auto type = static_cast<uint8_t>(DataType());
  // The bit count is rounded down to whole bytes, so a 12-bit channel gets width 1.
  const uint64_t width = BitCount() / 8;
  if (type > 5 || record.size() < uint64_t{ByteOffset()} + width) return;
  // Even codes are the little-endian member of each pair.
  const bool little_endian = type % 2 == 0;
  uint64_t bits = 0;
  if (type <= 1) {
    if (!IntegerWidth(width)) return;
    // Negative values become 0 for unsigned types, and only width 8 goes through the unsigned
    // 64-bit conversion.
    const double raw = value < 0.0 ? 0.0 : value;
    bits = width == 8 ? detail::FromDouble<uint64_t>(raw)
                      : static_cast<uint64_t>(detail::FromDouble<int64_t>(raw));
  } else if (type <= 3) {
    if (!IntegerWidth(width)) return;
    bits = static_cast<uint64_t>(detail::FromDouble<int64_t>(value));
  } else {
    if (width != 4 && width != 8) return;
    bits = FloatBits(value, width);
  }
  StoreBytes(record, ByteOffset(), width, bits, little_endian);
}

}  // namespace mdf
