// Growable in-memory stream. Bytes between the old size and a position set beyond it read as zero.
#include "runtime/strm.h"
#include "runtime/strm_range.h"

#include <stdlib.h>
#include <string.h>

namespace {

struct memory_strm {
  strm base;
  uint64_t capacity;
  // A seek past the end with STRM_SEEK_END also raises it.
  uint64_t size;  // highest position ever written
  uint64_t pos;
  uint8_t* data;
};

// Doubles the capacity (from 2) until `need` fits; false with the stream unchanged on failure.
bool memory_grow(memory_strm* m, uint64_t need) {
  uint64_t capacity = m->capacity;
  // For example, capacity 0 and a need of 5 grow through 2 and 4 to 8.
  while (capacity < need) {
    // Stops before doubling would overflow 64 bits.
    if (capacity > UINT64_MAX / 2) return false;
    capacity = capacity ? capacity * 2 : 2;
  }
  if (capacity == m->capacity) return true;
  // The cap at INT64_MAX keeps every position representable in the signed results.
  if (capacity > (uint64_t)INT64_MAX || capacity > (uint64_t)SIZE_MAX) return false;
  uint8_t* data = (uint8_t*)realloc(m->data, (size_t)capacity);
  if (!data) return false;
  m->data = data;
  m->capacity = capacity;
  return true;
}

int64_t memory_read(strm* s, void* dst, uint64_t n) {
  memory_strm* m = (memory_strm*)s;
  return strm_range_read(m->data, m->size, &m->pos, dst, n);
}

int64_t memory_write(strm* s, const void* src, uint64_t n) {
  memory_strm* m = (memory_strm*)s;
  // Rejects a write whose end position would pass INT64_MAX, then grows to hold pos + n.
  if (n > (uint64_t)INT64_MAX - m->pos || !memory_grow(m, m->pos + n)) return -1;
  // Zero-fills any gap left by a seek past the size. With size 4 and pos 10, bytes 4 to 9 are
  // cleared before the write lands at 10.
  if (m->pos > m->size) memset(m->data + m->size, 0, (size_t)(m->pos - m->size));
  if (n) memcpy(m->data + m->pos, src, (size_t)n);
  m->pos += n;
  if (m->pos > m->size) m->size = m->pos;
  return (int64_t)n;
}

int64_t memory_tell(strm* s) { return (int64_t)((memory_strm*)s)->pos; }

int64_t memory_seek(strm* s, int64_t offset, int whence) {
  memory_strm* m = (memory_strm*)s;
  int64_t target = strm_range_seek_target((int64_t)m->pos, (int64_t)m->size, offset, whence);
  if (target < 0) return -1;
  if (whence == STRM_SEEK_END && (uint64_t)target > m->size) {
    // Extend with zero bytes up to the target.
    if (!memory_grow(m, (uint64_t)target)) return -1;
    memset(m->data + m->size, 0, (size_t)((uint64_t)target - m->size));
    m->size = (uint64_t)target;
  }
  // Set and relative targets may pass the size but not the capacity. With capacity 8 and size 3, a
  // seek to 6 succeeds and a seek to 9 fails.
  if ((uint64_t)target > m->capacity) return -1;
  m->pos = (uint64_t)target;
  return target;
}

int memory_close(strm* s) {
  memory_strm* m = (memory_strm*)s;
  free(m->data);
  free(m);
  return 0;
}

const strm_ops memory_ops = {memory_read, memory_write, memory_tell, memory_seek, memory_close};

}  // namespace

strm* strm_new_memory() {
  // calloc leaves the capacity, size and position at zero and the data null, so the first write
  // does the first allocation.
  memory_strm* m = (memory_strm*)calloc(1, sizeof(memory_strm));
  if (!m) return nullptr;
  m->base.ops = &memory_ops;
  return &m->base;
}
