/*
 * Helpers for streams whose bytes lie in one memory range: a bounded copy and the checked
 * arithmetic of a seek.
 */
#include "runtime/strm_range.h"

#include <string.h>

#include "runtime/strm.h"

int64_t strm_range_read(const uint8_t* data, uint64_t size, uint64_t* pos, void* dst, uint64_t n) {
  if (*pos >= size) return 0;
  // With size 10, *pos 8 and n 5, 2 bytes are copied and *pos becomes 10; the next call returns 0.
  uint64_t count = size - *pos < n ? size - *pos : n;
  memcpy(dst, data + *pos, (size_t)count);
  *pos += count;
  return (int64_t)count;
}

int64_t strm_range_seek_target(int64_t pos, int64_t end, int64_t offset, int whence) {
  int64_t base;
  switch (whence) {
    case STRM_SEEK_SET: base = 0; break;
    case STRM_SEEK_CUR: base = pos; break;
    case STRM_SEEK_END: base = end; break;
    default: return -1;
  }
  if (base < 0 || (offset > 0 && base > INT64_MAX - offset) || (offset < 0 && base + offset < 0))
    return -1;
  return base + offset;
}
