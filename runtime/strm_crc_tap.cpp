// CRC-32 tap: passes reads and writes through and runs the transferred bytes through the register.
#include "runtime/crc32.h"
#include "runtime/strm.h"

#include <stdlib.h>

namespace {

struct crc_tap_strm {
  strm base;
  // The running register, updated only by bytes that actually passed through.
  uint32_t crc;
  strm* inner;
};

int64_t tap_read(strm* s, void* dst, uint64_t n) {
  crc_tap_strm* t = (crc_tap_strm*)s;
  int64_t r = strm_read(t->inner, dst, n);
  // Only a positive read count enters the register; the end of data and errors leave it unchanged.
  if (r > 0) t->crc = crc32_update(t->crc, dst, (size_t)r);
  return r;
}

int64_t tap_write(strm* s, const void* src, uint64_t n) {
  crc_tap_strm* t = (crc_tap_strm*)s;
  int64_t r = strm_write(t->inner, src, n);
  if (r > 0) t->crc = crc32_update(t->crc, src, (size_t)r);
  return r;
}

// Frees only the tap record; the inner stream stays open for its owner to close.
int tap_close(strm* s) {
  free(s);
  return 0;
}

// With no tell or seek entries, the wrappers report STRM_MISSING_OP for a tap.
const strm_ops crc_tap_ops = {tap_read, tap_write, nullptr, nullptr, tap_close};

}  // namespace

strm* strm_new_crc_tap(strm* inner) {
  if (!inner) return nullptr;
  crc_tap_strm* t = (crc_tap_strm*)malloc(sizeof(crc_tap_strm));
  if (!t) return nullptr;
  t->base.ops = &crc_tap_ops;
  t->crc = 0xFFFFFFFFu;
  t->inner = inner;
  return &t->base;
}

uint32_t strm_crc_value(strm* tap) {
  // A tap is recognised by the address of its ops table, so every other kind gives 0.
  if (!tap || tap->ops != &crc_tap_ops) return 0;
  return ((crc_tap_strm*)tap)->crc;
}
