// The runtime's 24-byte string. Short texts (up to 22 bytes) live inside the record with the
// length in the last byte; longer ones live on the heap. An all-zero record is the empty
// string. The text is always NUL-terminated at its length.
//
// Layout (binding, code outside this module reads both forms):
//   inline: bytes[0..22] text + NUL, bytes[23] = length (top bit clear)
//   heap:   heap.data, heap.length, heap.inv_capacity = ~capacity (top bit of bytes[23] set)
// Records are moved by plain copies; the source must then not be dropped.
#ifndef VANDREL_RUNTIME_SSTR_H
#define VANDREL_RUNTIME_SSTR_H

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

struct sstr_heap {
  char *data;
  int64_t length;
  uint64_t inv_capacity;
};

union sstr {
  char bytes[24];
  sstr_heap heap;
};
static_assert(sizeof(sstr) == 24, "sstr is 24 bytes");

static const int64_t SSTR_INLINE_CAPACITY = 22;
static const int64_t sstr_npos = INT64_MAX;

static inline bool sstr_is_heap(const sstr *s) { return (s->bytes[23] & 0x80) != 0; }
static inline int64_t sstr_len(const sstr *s) {
  return sstr_is_heap(s) ? s->heap.length : (int64_t)s->bytes[23];
}
static inline int64_t sstr_capacity(const sstr *s) {
  return sstr_is_heap(s) ? (int64_t)~s->heap.inv_capacity : SSTR_INLINE_CAPACITY;
}
static inline char *sstr_data(sstr *s) { return sstr_is_heap(s) ? s->heap.data : s->bytes; }
static inline const char *sstr_cstr(const sstr *s) {
  return sstr_is_heap(s) ? s->heap.data : s->bytes;
}

// Sets the length (which must not exceed the capacity) and writes the NUL after it.
void sstr_set_len(sstr *s, int64_t n);

// Frees the heap buffer, if any, and leaves the empty string.
void sstr_drop(sstr *s);

// Sets up s (whose old content is ignored) with the given length and capacity, heap form
// only when capacity > 22; the caller fills the text. Null when allocation fails.
char *sstr_prepare(sstr *s, int64_t length, int64_t capacity);
// Makes the capacity at least n; returns the buffer, or null when it cannot grow.
char *sstr_reserve(sstr *s, int64_t n);
// Gives back unused heap room; a text of up to 22 bytes moves back inline.
void sstr_shrink(sstr *s);

// The growing operations return the buffer, or null (string unchanged) when it cannot grow.
char *sstr_assign(sstr *s, const char *bytes, int64_t n);
char *sstr_append(sstr *s, const char *bytes, int64_t n);
char *sstr_resize(sstr *s, int64_t n, char fill);
// Moves bytes [from, length) to offset to; the length changes by to - from.
char *sstr_move_tail(sstr *s, int64_t from, int64_t to);
void sstr_erase(sstr *s, int64_t offset, int64_t n);
// Removes n UTF-8 code points starting at the byte offset.
void sstr_erase_chars(sstr *s, int64_t offset, int64_t n);

// Searches give sstr_npos when nothing is found.
int64_t sstr_find(const sstr *s, const char *bytes, int64_t n);
int64_t sstr_find_cstr(const sstr *s, int64_t start, const char *pattern);

// Copy of the source with up to max_count (0: no limit) non-overlapping occurrences of the
// pattern replaced, left to right.
sstr sstr_replace(const char *src, int64_t src_len, const char *pattern, int64_t pattern_len,
                  int max_count, const char *replacement, int64_t replacement_len);

// Reads up to the delimiter (consumed, not stored) or end of file. False at end of file
// before any character, or when the string cannot grow.
bool sstr_read_until(sstr *s, int delimiter, FILE *f);

// printf into s at the offset, replacing everything after it; returns the formatted length,
// or -1 on a format or allocation failure (s then unchanged).
int64_t sstr_printf_at(sstr *s, int64_t offset, const char *format, va_list args);
sstr sstr_new_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int64_t sstr_append_printf(sstr *s, const char *format, ...) __attribute__((format(printf, 2, 3)));
int64_t sstr_assign_printf(sstr *s, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Case mapping of UTF-8 text: fold, lower or upper case. Bytes that are not well-formed
// UTF-8 are copied unchanged.
enum sstr_case_mode { SSTR_CASE_FOLD = 0, SSTR_CASE_LOWER = 1, SSTR_CASE_UPPER = 2 };
sstr sstr_map_case(const char *text, int64_t n, int mode);

uint64_t sstr_hash(const sstr *s);

// Growable array of strings; it owns its strings. A zeroed record is an empty vector.
struct sstr_vec {
  sstr *items;
  int64_t count;
  int64_t capacity;
};

// Moves s into the vector (growth: capacity * 3 / 2 + 4); false, and s untouched, when the
// vector cannot grow.
bool sstr_vec_push(sstr_vec *v, sstr *s);
// Drops every string and the array, leaving an empty vector.
void sstr_vec_free(sstr_vec *v);

#endif
