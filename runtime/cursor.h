// Binary cursor: fixed-size reads and writes at a position relative to where
// the cursor was set up on a stream.
#ifndef VANDREL_RUNTIME_CURSOR_H
#define VANDREL_RUNTIME_CURSOR_H

#include <stdint.h>

#include "runtime/sstr.h"
#include "runtime/strm.h"

// A plain value, usually on the caller's stack; it does not own the stream.
struct bcur {
  strm* stream;
  int64_t base;  // stream position when the cursor was set up
  uint64_t pos;  // relative to base
};

// Every transfer seeks the stream to base + pos first and moves exactly the
// requested number of bytes; only then does pos advance. A null cursor or a
// short transfer gives false and leaves pos where it was. Values are copied in
// host byte order unless the name says otherwise.
bcur* bcur_init(bcur* cur, strm* stream);
bool bcur_skip(bcur* cur, uint64_t n);

bool bcur_read_bytes(bcur* cur, void* buf, uint64_t n);
// The fixed-size numbers, one line per type: bcur_read_u8 .. bcur_read_f64 read into *out,
// bcur_write_u8 .. bcur_write_f64 write v.
#define BCUR_FIXED_TYPES(X) \
  X(u8, uint8_t)            \
  X(u16, uint16_t)          \
  X(u32, uint32_t)          \
  X(u64, uint64_t)          \
  X(i8, int8_t)             \
  X(i16, int16_t)           \
  X(i32, int32_t)           \
  X(i64, int64_t)           \
  X(f32, float)             \
  X(f64, double)
#define BCUR_DECLARE_FIXED(suffix, type)         \
  bool bcur_read_##suffix(bcur* cur, type* out); \
  bool bcur_write_##suffix(bcur* cur, type v);
BCUR_FIXED_TYPES(BCUR_DECLARE_FIXED)
#undef BCUR_DECLARE_FIXED

bool bcur_read_bool(bcur* cur, bool* out);
bool bcur_read_byte(bcur* cur, uint8_t* out);
bool bcur_read_u32_be(bcur* cur, uint32_t* out);
// Grows the string by n bytes and reads into the new tail; after a short read
// the string keeps the grown length (the unread tail is zero).
bool bcur_read_append(bcur* cur, sstr* s, uint64_t n);

bool bcur_write_bytes(bcur* cur, const void* bytes, uint64_t n);
bool bcur_write_bool(bcur* cur, bool v);
// The string's bytes only: no terminator, no length prefix.
bool bcur_write_sstr(bcur* cur, sstr s);
bool bcur_write_sstr_ref(bcur* cur, const sstr* s);

#endif
