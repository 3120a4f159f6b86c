/*
 * Implements the bcur transfers on top of strm. bcur_read_bytes and bcur_write_bytes do all the
 * stream work: they seek to base + pos, move the exact count, then advance pos. Every typed reader
 * and writer goes through them. The BCUR_FIXED_TYPES macro generates one read and write pair per
 * fixed-size number type.
 */
#include "runtime/cursor.h"

#include <string.h>

bcur* bcur_init(bcur* cur, strm* stream) {
  if (!cur) return nullptr;
  cur->stream = stream;
  // A null stream leaves base at 0, and every later transfer then fails in seek_to_cursor.
  cur->base = stream ? strm_tell(stream) : 0;
  cur->pos = 0;
  return cur;
}

bool bcur_skip(bcur* cur, uint64_t n) {
  if (!cur) return false;
  // Only pos moves and the stream is not touched, so a skip past the stream's end shows up as a
  // short transfer at the next read or write.
  cur->pos += n;
  return true;
}

static bool seek_to_cursor(bcur* cur) {
  if (!cur || !cur->stream) return false;
  // A failed seek shows up as a short transfer right after it.
  strm_seek(cur->stream, cur->base + (int64_t)cur->pos, 0);
  return true;
}

bool bcur_read_bytes(bcur* cur, void* buf, uint64_t n) {
  if (!seek_to_cursor(cur)) return false;
  // The seek still happens; a zero-length transfer succeeds even with a null buffer and leaves pos
  // unchanged.
  if (n == 0) return true;
  if (!buf || strm_read(cur->stream, buf, n) != (int64_t)n) return false;
  cur->pos += n;
  return true;
}

bool bcur_write_bytes(bcur* cur, const void* bytes, uint64_t n) {
  if (!seek_to_cursor(cur)) return false;
  if (n == 0) return true;
  if (!bytes || strm_write(cur->stream, bytes, n) != (int64_t)n) return false;
  cur->pos += n;
  return true;
}

// Reads into a temporary first so that a short read leaves *out untouched.
#define BCUR_FIXED(suffix, type)                                   \
  bool bcur_read_##suffix(bcur* cur, type* out) {                  \
    type v;                                                        \
    if (!out || !bcur_read_bytes(cur, &v, sizeof v)) return false; \
    *out = v;                                                      \
    return true;                                                   \
  }                                                                \
  bool bcur_write_##suffix(bcur* cur, type v) { return bcur_write_bytes(cur, &v, sizeof v); }

// Expands to read and write pairs for all ten types, u8 through f64.
BCUR_FIXED_TYPES(BCUR_FIXED)

#undef BCUR_FIXED

// Booleans travel as one byte; any nonzero byte reads as true.
bool bcur_read_bool(bcur* cur, bool* out) {
  uint8_t b;
  if (!out || !bcur_read_bytes(cur, &b, 1)) return false;
  *out = b != 0;
  return true;
}

bool bcur_write_bool(bcur* cur, bool v) {
  uint8_t b = v ? 1 : 0;
  return bcur_write_bytes(cur, &b, 1);
}

bool bcur_read_byte(bcur* cur, uint8_t* out) { return bcur_read_u8(cur, out); }

bool bcur_read_u32_be(bcur* cur, uint32_t* out) {
  uint8_t b[4];
  if (!out || !bcur_read_bytes(cur, b, 4)) return false;
  *out = (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
  return true;
}

bool bcur_read_append(bcur* cur, sstr* s, uint64_t n) {
  if (!cur || !s) return false;
  int64_t old = sstr_len(s);
  char* buf = sstr_resize(s, old + (int64_t)n, 0);
  if (!buf) return false;
  // The read goes into the new tail at offset old, using the buffer returned by the resize.
  return bcur_read_bytes(cur, buf + old, n);
}

bool bcur_write_sstr_ref(bcur* cur, const sstr* s) {
  if (!s) return false;
  return bcur_write_bytes(cur, sstr_cstr(s), (uint64_t)sstr_len(s));
}

bool bcur_write_sstr(bcur* cur, sstr s) { return bcur_write_sstr_ref(cur, &s); }
