/*
 * Computes standard CRC-32 from a 256-entry table that the first call to crc32_step or
 * crc32_update fills in; crc32_of starts crc32_update with register 0xFFFFFFFF and inverts the
 * result.
 */
#include "runtime/crc32.h"

// Built on first use; the converter calls it from one thread only.
static uint32_t crc32_table[256];
static bool crc32_table_built;

static void crc32_build_table() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    // Entry i is the register after shifting byte i through eight single-bit steps, so entry 0
    // stays 0.
    for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    crc32_table[i] = r;
  }
  crc32_table_built = true;
}

uint32_t crc32_step(uint32_t reg, uint8_t byte) {
  if (!crc32_table_built) crc32_build_table();
  return (reg >> 8) ^ crc32_table[(reg ^ byte) & 0xFF];
}

uint32_t crc32_update(uint32_t reg, const void* data, size_t n) {
  if (!crc32_table_built) crc32_build_table();
  const uint8_t* p = (const uint8_t*)data;
  for (size_t i = 0; i < n; ++i) reg = (reg >> 8) ^ crc32_table[(reg ^ p[i]) & 0xFF];
  return reg;
}

uint32_t crc32_of(const void* data, size_t n) {
  if (!data) return 0;
  return ~crc32_update(0xFFFFFFFFu, data, n);
}
