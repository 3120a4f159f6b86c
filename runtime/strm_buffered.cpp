// Read-only buffered reader. The buffer is two windows, each caching the inner bytes
// [offset, offset + valid) from a multiple of its size, so blocks read backwards through the file
// (chains whose links point back) and reads that go back and forth across a window's edge hit as
// well as reads that go forward. The reader's position is its own, so a seek away and back (a
// size query at the end, a look at another block) keeps the windows. A read of a window or more
// goes straight into the caller's memory. Every inner read seeks first, so the inner position
// never matters. A reader of the whole inner stream has one window of its size instead.
#include "runtime/strm.h"

#include <stdlib.h>
#include <string.h>

namespace {

struct buffer_window {
  int64_t offset;  // inner position of the window's first byte
  uint64_t valid;  // bytes in the window
  uint8_t* bytes;
};

struct buffered_strm {
  strm base;
  uint64_t window_size;
  buffer_window windows[2];
  int recent;   // the window used last; the other one is refilled first
  int64_t pos;  // the reader's position in the inner stream
  int64_t end;  // a whole-stream reader's size, past which nothing is read; -1 for the others
  strm* inner;
  int owns_inner;
  // The buffer itself follows unless the caller supplied one.
};

int64_t read_inner(buffered_strm* b, int64_t at, void* dst, uint64_t n) {
  return strm_seek(b->inner, at, STRM_SEEK_SET) == at ? strm_read(b->inner, dst, n) : -1;
}

int64_t buffered_read(strm* s, void* dst, uint64_t n) {
  buffered_strm* b = (buffered_strm*)s;
  uint8_t* out = (uint8_t*)dst;
  uint64_t copied = 0;
  while (copied < n) {
    int hit = -1;
    for (int i = 0; i < 2; ++i) {
      const buffer_window& w = b->windows[i];
      if (b->pos >= w.offset && (uint64_t)(b->pos - w.offset) < w.valid) hit = i;
    }
    if (hit < 0 && b->end >= 0 && b->pos >= b->end) break;  // nothing more to read
    if (hit >= 0) {
      const buffer_window& w = b->windows[hit];
      uint64_t at = (uint64_t)(b->pos - w.offset);
      uint64_t c = n - copied < w.valid - at ? n - copied : w.valid - at;
      memcpy(out + copied, w.bytes + at, (size_t)c);
      b->pos += (int64_t)c;
      copied += c;
      b->recent = hit;
      continue;
    }
    if (n - copied >= b->window_size) {
      int64_t got = read_inner(b, b->pos, out + copied, n - copied);
      if (got <= 0) return copied ? (int64_t)copied : got;
      b->pos += got;
      copied += (uint64_t)got;
      continue;
    }
    const int refill = 1 - b->recent;
    buffer_window& w = b->windows[refill];
    if (b->windows[b->recent].bytes == w.bytes) b->windows[b->recent].valid = 0;
    const int64_t start = b->pos - (int64_t)((uint64_t)b->pos % b->window_size);
    int64_t got = read_inner(b, start, w.bytes, b->window_size);
    if (got <= b->pos - start) {
      w.valid = 0;
      return copied ? (int64_t)copied : (got < 0 ? got : 0);
    }
    w.offset = start;
    w.valid = (uint64_t)got;
    b->recent = refill;
  }
  return (int64_t)copied;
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
  int r = b->owns_inner ? strm_close(b->inner) : 0;
  free(b);
  return r;
}

const strm_ops buffered_ops = {buffered_read, nullptr, buffered_tell, buffered_seek,
                               buffered_close};

}  // namespace

namespace {

// A reader of one window (both name the same bytes) or of two, each half the buffer.
strm* new_buffered(strm* inner, int owns_inner, void* buffer, uint64_t size, bool one_window) {
  if (!inner || size == 0) return nullptr;
  buffered_strm* b;
  uint8_t* bytes = (uint8_t*)buffer;
  if (buffer) {
    b = (buffered_strm*)calloc(1, sizeof(buffered_strm));
    if (!b) return nullptr;
  } else {
    if (size > SIZE_MAX - sizeof(buffered_strm) - 7) return nullptr;
    size = (size + 7) & ~(uint64_t)7;
    b = (buffered_strm*)calloc(1, sizeof(buffered_strm) + (size_t)size);
    if (!b) return nullptr;
    bytes = (uint8_t*)(b + 1);
  }
  b->base.ops = &buffered_ops;
  // A buffer of one byte is one window as well.
  one_window |= size / 2 == 0;
  b->window_size = one_window ? size : size / 2;
  b->windows[0].bytes = bytes;
  b->windows[1].bytes = bytes + (one_window ? 0 : b->window_size);
  b->recent = 1;
  b->end = -1;
  b->inner = inner;
  b->owns_inner = owns_inner;
  return &b->base;
}

}  // namespace

strm* strm_new_buffered_ext(strm* inner, int owns_inner, void* buffer, uint64_t size) {
  return new_buffered(inner, owns_inner, buffer, size, false);
}

strm* strm_new_buffered(strm* inner, int owns_inner, uint64_t size) {
  return new_buffered(inner, owns_inner, nullptr, size, false);
}

strm* strm_new_buffered_whole(strm* inner, int owns_inner) {
  int64_t size = strm_size(inner);
  strm* s = size > 0 ? new_buffered(inner, owns_inner, nullptr, (uint64_t)size, true) : nullptr;
  if (s) ((buffered_strm*)s)->end = size;
  return s;
}
