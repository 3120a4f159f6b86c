// Read-only buffered reader. The buffer caches the inner bytes [offset, offset + valid); every
// refill seeks the inner stream first, so the inner position never matters.
#include "runtime/strm.h"

#include <stdlib.h>
#include <string.h>

namespace {

struct buffered_strm {
  strm base;
  uint64_t size;   // buffer capacity
  uint64_t valid;  // bytes in the buffer
  uint64_t pos;    // read position within the buffer
  int64_t offset;  // inner position of the buffer's first byte
  uint8_t* buffer;
  strm* inner;
  int owns_inner;
  // The buffer itself follows unless the caller supplied one.
};

int64_t buffered_read(strm* s, void* dst, uint64_t n) {
  buffered_strm* b = (buffered_strm*)s;
  uint8_t* out = (uint8_t*)dst;
  uint64_t copied = 0;
  for (;;) {
    uint64_t avail = b->valid - b->pos;
    if (avail) {
      uint64_t c = n - copied < avail ? n - copied : avail;
      memcpy(out + copied, b->buffer + b->pos, (size_t)c);
      b->pos += c;
      copied += c;
    }
    if (copied == n) return (int64_t)n;
    int64_t next = b->offset + (int64_t)b->valid;
    int64_t got = strm_seek(b->inner, next, STRM_SEEK_SET) == next
                      ? strm_read(b->inner, b->buffer, b->size)
                      : -1;
    if (got <= 0) return copied ? (int64_t)copied : got;
    b->offset = next;
    b->valid = (uint64_t)got;
    b->pos = 0;
  }
}

int64_t buffered_tell(strm* s) {
  buffered_strm* b = (buffered_strm*)s;
  return b->offset + (int64_t)b->pos;
}

int64_t buffered_seek(strm* s, int64_t offset, int whence) {
  buffered_strm* b = (buffered_strm*)s;
  int64_t target;
  switch (whence) {
    case STRM_SEEK_SET: target = offset; break;
    case STRM_SEEK_CUR: {
      int64_t here = buffered_tell(s);
      if (offset > 0 && here > INT64_MAX - offset) return -1;
      target = here + offset;
      break;
    }
    case STRM_SEEK_END:
      target = strm_seek(b->inner, offset, STRM_SEEK_END);
      if (target < 0) return -1;
      break;
    default: return -1;
  }
  if (target < 0) return -1;
  if (target >= b->offset && (uint64_t)(target - b->offset) <= b->valid) {
    b->pos = (uint64_t)(target - b->offset);
    return target;
  }
  if (whence != STRM_SEEK_END && strm_seek(b->inner, target, STRM_SEEK_SET) != target) return -1;
  // Outside the buffer: an empty buffer at the target; the next read fills it from there.
  b->offset = target;
  b->valid = 0;
  b->pos = 0;
  return target;
}

int buffered_close(strm* s) {
  buffered_strm* b = (buffered_strm*)s;
  if (b->owns_inner) {
    int r = strm_close(b->inner);
    if (r != 0) return r;
  }
  free(b);
  return 0;
}

const strm_ops buffered_ops = {buffered_read, nullptr, buffered_tell, buffered_seek,
                               buffered_close};

}  // namespace

strm* strm_new_buffered_ext(strm* inner, int owns_inner, void* buffer, uint64_t size) {
  if (!inner || size == 0) return nullptr;
  buffered_strm* b;
  if (buffer) {
    b = (buffered_strm*)calloc(1, sizeof(buffered_strm));
    if (!b) return nullptr;
    b->buffer = (uint8_t*)buffer;
  } else {
    if (size > SIZE_MAX - sizeof(buffered_strm) - 7) return nullptr;
    size = (size + 7) & ~(uint64_t)7;
    b = (buffered_strm*)calloc(1, sizeof(buffered_strm) + (size_t)size);
    if (!b) return nullptr;
    b->buffer = (uint8_t*)(b + 1);
  }
  b->base.ops = &buffered_ops;
  b->size = size;
  b->inner = inner;
  b->owns_inner = owns_inner;
  return &b->base;
}

strm* strm_new_buffered(strm* inner, int owns_inner, uint64_t size) {
  return strm_new_buffered_ext(inner, owns_inner, nullptr, size);
}
