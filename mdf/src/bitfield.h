#pragma once
// Bit fields inside records: readers, writers and small byte helpers.
//
// Bit k of a buffer is bit (k % 8) of byte (k / 8), bit 0 being the least significant bit.
// A little-endian (Intel) field covers bits offset .. offset + count - 1, the last one being the
// value's most significant bit. A big-endian (Motorola) field starts in byte offset / 8 with its
// most significant bit at bit (offset + count - 1) % 8 and continues from bit 0 of a byte with
// bit 7 of the next byte; for byte-aligned fields this is plain big-endian byte order.
// The readers do not know the buffer's length: the caller guarantees every touched byte exists.
#include <cstdint>
#include <string>
#include <vector>

namespace mdf {

// Count 0 gives 0; for counts above 64 the field's 64 least significant bits are returned.
uint64_t ReadUnsignedBits(bool little_endian, uint32_t bit_offset, uint64_t bit_count,
                          const uint8_t* buffer);
// Sign-extended from bit count - 1; counts 0 and above 64 give 0.
int64_t ReadSignedBits(bool little_endian, uint32_t bit_offset, uint64_t bit_count,
                       const uint8_t* buffer);
// The field's bits as the pattern of an IEEE 754 double / single / half (at most 16 bits).
double ReadFloat64Bits(bool little_endian, uint32_t bit_offset, uint64_t bit_count,
                       const uint8_t* buffer);
float ReadFloat32Bits(bool little_endian, uint32_t bit_offset, uint64_t bit_count,
                      const uint8_t* buffer);
float ReadFloat16Bits(bool little_endian, uint32_t bit_offset, uint64_t bit_count,
                      const uint8_t* buffer);

// Writers set or clear exactly the field's bits; a null buffer or an unsupported count writes
// nothing. Integer writers take counts 1 to 64, the float writers a 64- or 32-bit field.
void WriteUnsignedBits(bool little_endian, uint32_t bit_offset, uint64_t bit_count, uint64_t value,
                       uint8_t* buffer);
void WriteSignedBits(bool little_endian, uint32_t bit_offset, uint64_t bit_count, int64_t value,
                     uint8_t* buffer);
void WriteFloat64Bits(bool little_endian, uint64_t bit_offset, uint64_t bit_count, uint8_t* buffer,
                      double value);
void WriteFloat32Bits(bool little_endian, uint64_t bit_offset, uint64_t bit_count, uint8_t* buffer,
                      float value);

// count / 8 bytes from byte offset / 8 when both are multiples of 8, else empty.
std::vector<uint8_t> ReadAlignedBytes(uint64_t bit_offset, uint64_t bit_count,
                                      const uint8_t* buffer);
// Sets bits offset .. offset + count - 1 to 1.
void SetBits(uint64_t bit_offset, uint64_t count, uint8_t* buffer);
// True when every bit of the range is 1; a null buffer gives true, a count below 2 false.
bool AllBitsSet(uint64_t bit_offset, uint64_t count, const uint8_t* buffer);

bool IsHostLittleEndian();

// The text's bytes followed by one zero byte.
std::vector<uint8_t> TextToNullTerminatedBytes(const std::string& text);

}  // namespace mdf
