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
bool bcur_read_u8(bcur* cur, uint8_t* out);
bool bcur_read_u16(bcur* cur, uint16_t* out);
bool bcur_read_u32(bcur* cur, uint32_t* out);
bool bcur_read_u64(bcur* cur, uint64_t* out);
bool bcur_read_i8(bcur* cur, int8_t* out);
bool bcur_read_i16(bcur* cur, int16_t* out);
bool bcur_read_i32(bcur* cur, int32_t* out);
bool bcur_read_i64(bcur* cur, int64_t* out);
bool bcur_read_f32(bcur* cur, float* out);
bool bcur_read_f64(bcur* cur, double* out);
bool bcur_read_bool(bcur* cur, bool* out);
bool bcur_read_byte(bcur* cur, uint8_t* out);
bool bcur_read_u32_be(bcur* cur, uint32_t* out);
// Grows the string by n bytes and reads into the new tail; after a short read
// the string keeps the grown length (the unread tail is zero).
bool bcur_read_append(bcur* cur, sstr* s, uint64_t n);

bool bcur_write_bytes(bcur* cur, const void* bytes, uint64_t n);
bool bcur_write_u8(bcur* cur, uint8_t v);
bool bcur_write_u16(bcur* cur, uint16_t v);
bool bcur_write_u32(bcur* cur, uint32_t v);
bool bcur_write_u64(bcur* cur, uint64_t v);
bool bcur_write_i8(bcur* cur, int8_t v);
bool bcur_write_i16(bcur* cur, int16_t v);
bool bcur_write_i32(bcur* cur, int32_t v);
bool bcur_write_i64(bcur* cur, int64_t v);
bool bcur_write_f32(bcur* cur, float v);
bool bcur_write_f64(bcur* cur, double v);
bool bcur_write_bool(bcur* cur, bool v);
// The string's bytes only: no terminator, no length prefix.
bool bcur_write_sstr(bcur* cur, sstr s);
bool bcur_write_sstr_ref(bcur* cur, const sstr* s);

#endif
