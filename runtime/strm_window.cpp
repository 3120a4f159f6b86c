// Window stream: the bytes of an inner stream from start to end, positions relative to start.
#include "runtime/strm.h"

#include <stdlib.h>

namespace {

// No position is kept here: every call works from the inner stream's own position, so anything
// else that moves the inner stream moves the window too.
struct window_strm {
  strm base;
  strm* inner;
  int64_t start;
  int64_t end;  // absolute position in the inner stream; <= 0 means unbounded
};

// Bytes a transfer of n may move at the inner stream's position: 0..n, or negative on error.
int64_t window_room(window_strm* w, uint64_t n) {
  // With end 100 and the inner stream at 95, a request of 10 gets 5; at or past 100 it gets 0. An
  // unbounded window is capped only to fit the signed result.
  if (w->end <= 0) return n > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)n;
  int64_t pos = strm_tell(w->inner);
  if (pos < 0) return -1;
  if (pos >= w->end) return 0;
  uint64_t left = (uint64_t)(w->end - pos);
  return (int64_t)(left < n ? left : n);
}

int64_t window_read(strm* s, void* dst, uint64_t n) {
  window_strm* w = (window_strm*)s;
  int64_t count = window_room(w, n);
  if (count <= 0) return count;
  return strm_read(w->inner, dst, (uint64_t)count);
}

int64_t window_write(strm* s, const void* src, uint64_t n) {
  window_strm* w = (window_strm*)s;
  int64_t count = window_room(w, n);
  if (count <= 0) return count;
  return strm_write(w->inner, src, (uint64_t)count);
}

int64_t window_tell(strm* s) {
  window_strm* w = (window_strm*)s;
  int64_t pos = strm_tell(w->inner);
  // A position past a bounded end lies outside the window and counts as an error.
  if (pos < 0 || (w->end > 0 && pos > w->end)) return -1;
  return pos - w->start;
}

int64_t window_seek(strm* s, int64_t offset, int whence) {
  window_strm* w = (window_strm*)s;
  int64_t base;
  switch (whence) {
    case STRM_SEEK_SET: base = w->start; break;
    case STRM_SEEK_CUR:
      base = strm_tell(w->inner);
      if (base < 0) return -1;
      break;
    case STRM_SEEK_END:
      base = w->end > 0 ? w->end : strm_size(w->inner);
      if (base < 0) return -1;
      break;
    default: return -1;
  }
  if ((offset > 0 && base > INT64_MAX - offset) || (offset < 0 && base < INT64_MIN - offset))
    return -1;
  int64_t target = base + offset;
  // Targets are clamped, not refused: with start 20 and end 50, SEEK_END by 10 lands on 50 and
  // returns 30.
  if (w->end > 0 && target > w->end) target = w->end;
  if (target < w->start) target = w->start;
  if (target < 0 || strm_seek(w->inner, target, STRM_SEEK_SET) != target) return -1;
  return target - w->start;
}

// The inner stream is not closed.
int window_close(strm* s) {
  free(s);
  return 0;
}

const strm_ops window_ops = {window_read, window_write, window_tell, window_seek, window_close};

}  // namespace

// The inner stream is moved to start at once, so the first transfer begins at the window's first
// byte.
strm* strm_new_window(strm* inner, int64_t start, int64_t end) {
  if (!inner) return nullptr;
  window_strm* w = (window_strm*)malloc(sizeof(window_strm));
  if (!w) return nullptr;
  w->base.ops = &window_ops;
  w->inner = inner;
  w->start = start;
  w->end = end;
  strm_seek(inner, start, STRM_SEEK_SET);
  return &w->base;
}
