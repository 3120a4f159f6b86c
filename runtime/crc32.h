// Reflected table-driven CRC-32 (polynomial 0xEDB88320).
#pragma once

#include <stddef.h>
#include <stdint.h>

// One step of the register: (register >> 8) ^ table[(register ^ byte) & 0xFF].
uint32_t crc32_step(uint32_t reg, uint8_t byte);

// Steps the register over n bytes; no initial value or final inversion is applied.
uint32_t crc32_update(uint32_t reg, const void* data, size_t n);

// Standard CRC-32 (register 0xFFFFFFFF, inverted at the end); 0 for null data.
uint32_t crc32_of(const void* data, size_t n);
