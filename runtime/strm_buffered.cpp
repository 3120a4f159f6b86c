// Read-only buffered reader. The buffer caches the inner bytes [offset, offset + valid); the
// reader's position is its own, so a seek away and back (a size query at the end, a look at
// another block) keeps the buffer. Every refill seeks the inner stream first, so the inner
// position never matters.
#include "runtime/strm.h"

#include <stdlib.h>
#include <string.h>

namespace {

struct buffered_strm {
  strm base;
  uint64_t size;   // buffer capacity
  uint64_t valid;  // bytes in the buffer
  int64_t pos;     // the reader's position in the inner stream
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
  while (copied < n) {
    if (b->pos >= b->offset && (uint64_t)(b->pos - b->offset) < b->valid) {
      uint64_t at = (uint64_t)(b->pos - b->offset);
      uint64_t c = n - copied < b->valid - at ? n - copied : b->valid - at;
      memcpy(out + copied, b->buffer + at, (size_t)c);
      b->pos += (int64_t)c;
      copied += c;
      continue;
    }
    int64_t got = strm_seek(b->inner, b->pos, STRM_SEEK_SET) == b->pos
                      ? strm_read(b->inner, b->buffer, b->size)
                      : -1;
    if (got <= 0) return copied ? (int64_t)copied : got;
    b->offset = b->pos;
    b->valid = (uint64_t)got;
  }
  return (int64_t)n;
}

int64_t buffered_tell(strm* s) { return ((buffered_strm*)s)->pos; }

int64_t buffered_seek(strm* s, int64_t offset, int whence) {
  buffered_strm* b = (buffered_strm*)s;
  int64_t target;
  switch (whence) {
    case STRM_SEEK_SET: target = offset; break;
    case STRM_SEEK_CUR:
      if (offset > 0 && b->pos > INT64_MAX - offset) return -1;
      target = b->pos + offset;
      break;
    case STRM_SEEK_END: target = strm_seek(b->inner, offset, STRM_SEEK_END); break;
    default: return -1;
  }
  if (target < 0) return -1;
  b->pos = target;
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
