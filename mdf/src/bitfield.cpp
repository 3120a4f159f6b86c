/*
 * Reads and writes bit fields of any offset and width inside byte buffers, in either byte order,
 * and interprets them as integers, floats or half floats. ReadField gathers the field's bytes into
 * 64 bits and shifts them down. WriteField sets one bit at a time through FieldLayout, which maps
 * field bits to buffer bits. Float reads reinterpret the field's low bits as the float's pattern.
 * Half values go through tables built on first use. The public functions reject null buffers and
 * invalid widths where they need to, then delegate to these helpers.
 */
#include "bitfield.h"

#include <array>
#include <cstring>
#include <type_traits>

namespace mdf {
namespace {

// Mask of each bit within a byte; bit 0 is the least significant.
constexpr uint8_t kBitMask[8] = {1, 2, 4, 8, 16, 32, 64, 128};

// A count of 64 or more is handled apart because shifting a 64-bit value by 64 is undefined.
// Example: a count of 3 gives 7.
uint64_t LowMask(uint64_t count) { return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1; }

// Buffer bit number of the field's bit k (k = 0 is the least significant). A big-endian field is
// the little-endian field at offset % 8 over its touched bytes in reversed order.
struct FieldLayout {
  bool little_endian;
  uint64_t offset;
  uint64_t count;

  // Example: big-endian, offset 4, count 12 gives shift 4 and 2 touched bytes. Field bit 0 maps to
  // reversed bit 4, which lands in byte 1, so buffer bit 12. Field bit 4 maps to byte 0, so buffer
  // bit 0.
  uint64_t BufferBit(uint64_t k) const {
    if (little_endian) return offset + k;
    const uint64_t shift = offset % 8;
    const uint64_t touched = (shift + count + 7) / 8;
    const uint64_t reversed_bit = shift + k;
    const uint64_t byte = offset / 8 + touched - 1 - reversed_bit / 8;
    return byte * 8 + reversed_bit % 8;
  }
};

// The field's 64 least significant bits, read a byte at a time.
uint64_t ReadField(bool little_endian, uint64_t offset, uint64_t count, const uint8_t* buffer) {
  if (count == 0 || buffer == nullptr) return 0;
  // Wider fields keep only their low 64 bits, but touched still uses the full width, so big-endian
  // reversal starts from the field's true last byte.
  const uint64_t taken = count > 64 ? 64 : count;
  const uint64_t shift = offset % 8;
  const uint64_t first = offset / 8;
  const uint64_t touched = (shift + count + 7) / 8;
  // A shift of at most 7 plus 64 bits spans at most 9 bytes.
  const uint64_t needed = (shift + taken + 7) / 8;  // at most 9
  uint64_t low = 0;
  uint64_t ninth = 0;
  for (uint64_t j = 0; j < needed; ++j) {
    const uint8_t byte = little_endian ? buffer[first + j] : buffer[first + touched - 1 - j];
    if (j < 8) {
      low |= uint64_t{byte} << (8 * j);
    } else {
      ninth = byte;
    }
  }
  uint64_t value = low >> shift;
  // The ninth byte supplies the top bits lost by the shift. Example: offset 3, count 64 gives low
  // >> 3 | ninth << 61.
  if (needed > 8 && shift > 0) value |= ninth << (64 - shift);
  return value & LowMask(taken);
}

void WriteField(bool little_endian, uint64_t offset, uint64_t count, uint64_t value,
                uint8_t* buffer) {
  const FieldLayout layout{little_endian, offset, count};
  // Writes count bits and leaves the other bits of the touched bytes unchanged. No null check is
  // made here; callers do that.
  for (uint64_t k = 0; k < count; ++k) {
    const uint64_t bit = layout.BufferBit(k);
    uint8_t& byte = buffer[bit / 8];
    if ((value >> k) & 1) {
      byte |= kBitMask[bit % 8];
    } else {
      byte &= static_cast<uint8_t>(~kBitMask[bit % 8]);
    }
  }
}

// The unsigned type of a floating type's bit pattern.
template <typename Float>
using FloatPattern = std::conditional_t<sizeof(Float) == 8, uint64_t, uint32_t>;

// The field's low bits as the pattern of a Float.
template <typename Float>
Float ReadFloatField(bool little_endian, uint64_t offset, uint64_t count, const uint8_t* buffer) {
  // For a float, the pattern is cut to 32 bits. A narrower field leaves the pattern's high bits
  // zero.
  const auto bits =
      static_cast<FloatPattern<Float>>(ReadField(little_endian, offset, count, buffer));
  Float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Writes the value's pattern over the first bits of a field at least that wide.
template <typename Float>
void WriteFloatField(bool little_endian, uint64_t offset, uint64_t count, uint8_t* buffer,
                     Float value) {
  constexpr uint64_t kBits = sizeof(Float) * 8;
  // Fields narrower than the float are left unwritten. In a wider field, only its first kBits bits
  // are written.
  if (buffer == nullptr || count < kBits) return;
  FloatPattern<Float> bits;
  std::memcpy(&bits, &value, sizeof bits);
  WriteField(little_endian, offset, kBits, bits, buffer);
}

// Half to single precision by table lookup: mantissa, exponent and offset tables.
struct HalfTables {
  std::array<uint32_t, 2048> mantissa{};
  std::array<uint32_t, 64> exponent{};
  std::array<uint16_t, 64> offset{};

  // Index h >> 10 holds the sign and exponent. Offsets route exponent fields 0 and 32 (zero
  // exponent, either sign) to the first half of the mantissa table, and all others to the second
  // half.
  HalfTables() {
    for (uint32_t i = 1; i < 1024; ++i) {
      // Subnormal half: normalise the mantissa into a normal single.
      uint32_t m = i << 13;
      uint32_t e = 0;
      // Shifts the mantissa until its leading bit reaches the implicit-bit position, lowering the
      // exponent by one step per shift.
      while ((m & 0x00800000u) == 0) {
        e -= 0x00800000u;
        m <<= 1;
      }
      m &= ~0x00800000u;
      e += 0x38800000u;
      mantissa[i] = m | e;
    }
    for (uint32_t i = 1024; i < 2048; ++i) mantissa[i] = 0x38000000u + ((i - 1024) << 13);
    for (uint32_t i = 1; i < 31; ++i) exponent[i] = i << 23;
    exponent[31] = 0x47800000u;
    exponent[32] = 0x80000000u;
    for (uint32_t i = 33; i < 63; ++i) exponent[i] = 0x80000000u + ((i - 32) << 23);
    exponent[63] = 0xC7800000u;
    for (uint32_t i = 0; i < 64; ++i) offset[i] = (i == 0 || i == 32) ? 0 : 1024;
  }
};

float HalfToFloat(uint16_t h) {
  // The tables are built once, on the first call.
  static const HalfTables tables;
  const uint32_t bits =
      tables.mantissa[tables.offset[h >> 10] + (h & 0x3FFu)] + tables.exponent[h >> 10];
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

uint64_t ReadUnsignedBits(bool little_endian, uint32_t bit_offset, uint64_t bit_count,
                          const uint8_t* buffer) {
  return ReadField(little_endian, bit_offset, bit_count, buffer);
}

int64_t ReadSignedBits(bool little_endian, uint32_t bit_offset, uint64_t bit_count,
                       const uint8_t* buffer) {
  // Sign extension by xor and subtract: a 4-bit raw value of 14 with sign bit 8 gives (14 ^ 8) - 8
  // = -2.
  if (bit_count == 0 || bit_count > 64) return 0;
  const uint64_t raw = ReadField(little_endian, bit_offset, bit_count, buffer);
  const uint64_t sign = uint64_t{1} << (bit_count - 1);
  return static_cast<int64_t>((raw ^ sign) - sign);
}

double ReadFloat64Bits(bool little_endian, uint32_t bit_offset, uint64_t bit_count,
                       const uint8_t* buffer) {
  return ReadFloatField<double>(little_endian, bit_offset, bit_count, buffer);
}

float ReadFloat32Bits(bool little_endian, uint32_t bit_offset, uint64_t bit_count,
                      const uint8_t* buffer) {
  return ReadFloatField<float>(little_endian, bit_offset, bit_count, buffer);
}

float ReadFloat16Bits(bool little_endian, uint32_t bit_offset, uint64_t bit_count,
                      const uint8_t* buffer) {
  // A half value never reads more than 16 bits.
  const uint64_t count = bit_count > 16 ? 16 : bit_count;
  return HalfToFloat(static_cast<uint16_t>(ReadField(little_endian, bit_offset, count, buffer)));
}

void WriteUnsignedBits(bool little_endian, uint32_t bit_offset, uint64_t bit_count, uint64_t value,
                       uint8_t* buffer) {
  // Null buffers and widths of 0 or more than 64 bits write nothing.
  if (buffer == nullptr || bit_count == 0 || bit_count > 64) return;
  WriteField(little_endian, bit_offset, bit_count, value, buffer);
}

void WriteSignedBits(bool little_endian, uint32_t bit_offset, uint64_t bit_count, int64_t value,
                     uint8_t* buffer) {
  if (buffer == nullptr || bit_count == 0 || bit_count > 64) return;
  // Only the low bits of the two's complement are written: -2 in 4 bits gives 1110.
  WriteField(little_endian, bit_offset, bit_count, static_cast<uint64_t>(value), buffer);
}

void WriteFloat64Bits(bool little_endian, uint64_t bit_offset, uint64_t bit_count, uint8_t* buffer,
                      double value) {
  WriteFloatField(little_endian, bit_offset, bit_count, buffer, value);
}

void WriteFloat32Bits(bool little_endian, uint64_t bit_offset, uint64_t bit_count, uint8_t* buffer,
                      float value) {
  WriteFloatField(little_endian, bit_offset, bit_count, buffer, value);
}

std::vector<uint8_t> ReadAlignedBytes(uint64_t bit_offset, uint64_t bit_count,
                                      const uint8_t* buffer) {
  // Gives an empty vector unless both the offset and the count are whole bytes.
  if (buffer == nullptr || bit_offset % 8 != 0 || bit_count % 8 != 0) return {};
  const uint8_t* first = buffer + bit_offset / 8;
  return std::vector<uint8_t>(first, first + bit_count / 8);
}

void SetBits(uint64_t bit_offset, uint64_t count, uint8_t* buffer) {
  if (buffer == nullptr) return;
  // Uses little-endian bit numbering: buffer bit n is bit n % 8 of byte n / 8.
  for (uint64_t bit = bit_offset; bit < bit_offset + count; ++bit) {
    buffer[bit / 8] |= kBitMask[bit % 8];
  }
}

// A null buffer counts as all set. A count below 2 never does.
bool AllBitsSet(uint64_t bit_offset, uint64_t count, const uint8_t* buffer) {
  if (buffer == nullptr) return true;
  if (count < 2) return false;
  for (uint64_t bit = bit_offset; bit < bit_offset + count; ++bit) {
    if ((buffer[bit / 8] & kBitMask[bit % 8]) == 0) return false;
  }
  return true;
}

bool IsHostLittleEndian() { return true; }

// Embedded zero bytes are copied unchanged, so the terminator added here is not always the first
// zero.
std::vector<uint8_t> TextToNullTerminatedBytes(const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

}  // namespace mdf
