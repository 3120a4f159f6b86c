/*
 * Byte strings that keep short text in their own bytes, with the length in byte 23, and longer
 * text in a heap buffer with a length and a complemented capacity. Every write ends with
 * sstr_set_len, which puts a zero after the text, so the data can be handed to C string functions.
 * Growth goes through sstr_reserve. Appends ask growth_target for half again the current length
 * plus the addition, and reserve_for_source keeps a source pointer valid when it lies inside the
 * buffer being moved. Case mapping, hashing, formatted writes, line reading and an owning vector
 * are built on these.
 */
#include "runtime/sstr.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/utf8.h"

// Writes the length and the terminating zero in whichever layout is active; n must not exceed the
// current capacity, which the callers ensure by reserving first.
void sstr_set_len(sstr *s, int64_t n) {
  if (sstr_is_heap(s)) {
    s->heap.length = n;
    s->heap.data[n] = 0;
  } else {
    s->bytes[23] = (char)n;
    s->bytes[n] = 0;
  }
}

// Zeroing afterwards leaves an empty inline string, so s can be reused or dropped again.
void sstr_drop(sstr *s) {
  if (sstr_is_heap(s)) free(s->heap.data);
  memset(s, 0, sizeof *s);
}

// Sets up s afresh for a caller who will write length bytes itself, without keeping old contents.
// Nullptr when length is negative, exceeds capacity or allocation fails. Small capacities give an
// empty inline string whose zeroed bytes already end the text.
char *sstr_prepare(sstr *s, int64_t length, int64_t capacity) {
  if (length < 0 || capacity < length) return nullptr;
  if (capacity > SSTR_INLINE_CAPACITY) {
    char *data = (char *)malloc((size_t)capacity + 1);
    if (!data) return nullptr;
    s->heap.data = data;
    s->heap.length = length;
    // The capacity is stored as its bitwise complement.
    s->heap.inv_capacity = ~(uint64_t)capacity;
    data[length] = 0;
    return data;
  }
  memset(s, 0, sizeof *s);
  s->bytes[23] = (char)length;
  return s->bytes;
}

// Grows to at least n and never shrinks. The move from inline to heap copies SSTR_INLINE_CAPACITY
// + 1 bytes, so the text and its terminator travel together.
char *sstr_reserve(sstr *s, int64_t n) {
  if (sstr_is_heap(s)) {
    if (sstr_capacity(s) < n) {
      char *data = (char *)realloc(s->heap.data, (size_t)n + 1);
      if (!data) return nullptr;
      s->heap.data = data;
      s->heap.inv_capacity = ~(uint64_t)n;
    }
    return s->heap.data;
  }
  if (n > SSTR_INLINE_CAPACITY) {
    char *data = (char *)malloc((size_t)n + 1);
    if (!data) return nullptr;
    int64_t length = s->bytes[23];
    memcpy(data, s->bytes, SSTR_INLINE_CAPACITY + 1);
    s->heap.data = data;
    s->heap.length = length;
    s->heap.inv_capacity = ~(uint64_t)n;
    return data;
  }
  return s->bytes;
}

// A heap text short enough is moved back inline, terminator included, and its buffer freed;
// otherwise the buffer is cut to the exact length.
void sstr_shrink(sstr *s) {
  if (!sstr_is_heap(s)) return;
  int64_t length = s->heap.length;
  if (length == sstr_capacity(s)) return;
  char *data = s->heap.data;
  if (length <= SSTR_INLINE_CAPACITY) {
    memcpy(s->bytes, data, (size_t)length + 1);
    s->bytes[23] = (char)length;
    free(data);
    return;
  }
  char *smaller = (char *)realloc(data, (size_t)length + 1);
  if (!smaller) return;  // the larger buffer stays valid
  s->heap.data = smaller;
  s->heap.inv_capacity = ~(uint64_t)length;
}

// Capacity wanted when n bytes are added to a text of the given length: room for growth,
// not the exact need. False when the sizes overflow.
static bool growth_target(int64_t length, int64_t n, int64_t *target) {
  // Example: length 10 and n 4 give a target of 4 + 15 = 19. The test keeps n plus one and a half
  // times the length below INT64_MAX / 2.
  if (n < 0 || n > INT64_MAX / 2 - length - length / 2) return false;
  *target = n + length * 3 / 2;
  return true;
}

// sstr_reserve for a copy from bytes, which may lie inside the old buffer: then *bytes moves
// along to the same offset in the new one.
static char *reserve_for_source(sstr *s, int64_t capacity, const char **bytes) {
  const char *old = sstr_data(s);
  // The range covers capacity + 1 bytes so that a pointer at the terminator also counts as inside.
  bool inside = *bytes >= old && *bytes < old + sstr_capacity(s) + 1;
  int64_t offset = inside ? *bytes - old : 0;
  char *buf = sstr_reserve(s, capacity);
  if (buf && inside) *bytes = buf + offset;
  return buf;
}

// Uses memmove, so bytes may overlap the string's own buffer; growth is to exactly n, with no
// spare room.
char *sstr_assign(sstr *s, const char *bytes, int64_t n) {
  if (n < 0) return nullptr;
  char *buf = sstr_data(s);
  if (n > sstr_capacity(s)) {
    buf = reserve_for_source(s, n, &bytes);
    if (!buf) return nullptr;
  }
  if (n > 0) memmove(buf, bytes, (size_t)n);
  sstr_set_len(s, n);
  return buf;
}

char *sstr_append(sstr *s, const char *bytes, int64_t n) {
  int64_t length = sstr_len(s);
  char *buf = sstr_data(s);
  if (n < 0) return nullptr;
  // Example: length 20, capacity 22 and n 5 need 25, so growth_target asks for 5 + 30 = 35.
  if (length + n > sstr_capacity(s)) {
    int64_t target;
    if (!growth_target(length, n, &target)) return nullptr;
    buf = reserve_for_source(s, target, &bytes);
    if (!buf) return nullptr;
  }
  if (n > 0) memmove(buf + length, bytes, (size_t)n);
  sstr_set_len(s, length + n);
  return buf;
}

char *sstr_resize(sstr *s, int64_t n, char fill) {
  int64_t length = sstr_len(s);
  if (n < 0) return nullptr;
  if (n <= length) {
    sstr_set_len(s, n);
    return sstr_data(s);
  }
  char *buf = sstr_reserve(s, n);
  if (!buf) return nullptr;
  memset(buf + length, fill, (size_t)(n - length));
  sstr_set_len(s, n);
  return buf;
}

// Moves the bytes from `from` to the end so they start at `to`. A smaller `to` erases, a larger
// one opens a gap that keeps the old bytes. Example: length 10, from 3, to 5 gives length 12, with
// bytes 3..9 now at 5..11.
char *sstr_move_tail(sstr *s, int64_t from, int64_t to) {
  int64_t length = sstr_len(s);
  char *buf = sstr_data(s);
  if (from < 0 || from > length || to < 0) return nullptr;
  if (from == to) return buf;
  int64_t new_length = to + length - from;
  if (new_length > sstr_capacity(s)) {
    // Same overflow guard and growth rule as growth_target, applied to the amount added, to -
    // from.
    if (to - from > INT64_MAX / 2 - length - length / 2) return nullptr;
    buf = sstr_reserve(s, to + length * 3 / 2 - from);
    if (!buf) return nullptr;
  }
  memmove(buf + to, buf + from, (size_t)(length - from));
  sstr_set_len(s, new_length);
  return buf;
}

// n is clamped to the end; an offset outside the text or a non-positive n does nothing.
void sstr_erase(sstr *s, int64_t offset, int64_t n) {
  int64_t length = sstr_len(s);
  if (offset < 0 || offset >= length || n <= 0) return;
  if (n > length - offset) n = length - offset;
  sstr_move_tail(s, offset + n, offset);
}

// Counts code points by their lead bytes: the scan stops on the lead byte after the nth one, so
// trailing continuation bytes go too. Example: "éa" with n 1 stops at 'a' and erases both bytes of
// é.
void sstr_erase_chars(sstr *s, int64_t offset, int64_t n) {
  int64_t length = sstr_len(s);
  if (offset < 0 || offset >= length || n <= 0) return;
  const char *buf = sstr_data(s);
  int64_t end = offset;
  for (int64_t counted = 0; end < length; end++) {
    if (((uint8_t)buf[end] & 0xC0) != 0x80) {
      if (counted == n) break;
      counted++;
    }
  }
  sstr_move_tail(s, end, offset);
}

int64_t sstr_find(const sstr *s, const char *bytes, int64_t n) {
  int64_t length = sstr_len(s);
  // An empty needle is found at offset 0.
  if (n == 0) return 0;
  if (n < 0 || n > length) return sstr_npos;
  const char *buf = sstr_cstr(s);
  const void *hit = memmem(buf, (size_t)length, bytes, (size_t)n);
  return hit ? (const char *)hit - buf : sstr_npos;
}

// strstr stops at the first zero byte, so text after an embedded zero is never searched.
int64_t sstr_find_cstr(const sstr *s, int64_t start, const char *pattern) {
  if (start < 0 || start > sstr_len(s)) return sstr_npos;
  const char *buf = sstr_cstr(s);
  const char *hit = strstr(buf + start, pattern);
  return hit ? hit - buf : sstr_npos;
}

// Replaces non-overlapping matches from left to right, at most max_count of them, where zero or
// less means no limit. An empty pattern copies src unchanged.
sstr sstr_replace(const char *src, int64_t src_len, const char *pattern, int64_t pattern_len,
                  int max_count, const char *replacement, int64_t replacement_len) {
  sstr out = {};
  if (max_count <= 0) max_count = INT32_MAX;
  int64_t pos = 0;
  if (pattern_len > 0) {
    for (int done = 0; done < max_count && pos < src_len; done++) {
      const char *hit =
          (const char *)memmem(src + pos, (size_t)(src_len - pos), pattern, (size_t)pattern_len);
      if (!hit) break;
      sstr_append(&out, src + pos, hit - (src + pos));
      sstr_append(&out, replacement, replacement_len);
      pos = hit - src + pattern_len;
    }
  }
  sstr_append(&out, src + pos, src_len - pos);
  return out;
}

// False at an immediate end of file, leaving s untouched, or when growth fails. The delimiter is
// consumed but not stored.
bool sstr_read_until(sstr *s, int delimiter, FILE *f) {
  int c = fgetc(f);
  if (c == EOF) return false;
  sstr_set_len(s, 0);
  while (c != EOF && c != delimiter) {
    int64_t length = sstr_len(s);
    if (length == sstr_capacity(s)) {
      int64_t capacity = sstr_capacity(s);
      if (!sstr_reserve(s, capacity * 3 / 2 + 16)) return false;
    }
    char *buf = sstr_data(s);
    buf[length] = (char)c;
    sstr_set_len(s, length + 1);
    c = fgetc(f);
  }
  return true;
}

int64_t sstr_printf_at(sstr *s, int64_t offset, const char *format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  // Measuring uses a copy because vsnprintf consumes the va_list it is given.
  int n = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (n < 0) return -1;
  // Text after offset + n is cut off; the result is the count written, or -1.
  if (offset < 0) offset = 0;
  if (offset > sstr_len(s)) offset = sstr_len(s);
  char *buf = sstr_reserve(s, offset + n);
  if (!buf) return -1;
  vsnprintf(buf + offset, (size_t)n + 1, format, args);
  sstr_set_len(s, offset + n);
  return n;
}

sstr sstr_new_printf(const char *format, ...) {
  sstr s = {};
  va_list args;
  va_start(args, format);
  sstr_printf_at(&s, 0, format, args);
  va_end(args);
  return s;
}

int64_t sstr_append_printf(sstr *s, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int64_t n = sstr_printf_at(s, sstr_len(s), format, args);
  va_end(args);
  return n;
}

int64_t sstr_assign_printf(sstr *s, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int64_t n = sstr_printf_at(s, 0, format, args);
  va_end(args);
  return n;
}

// ASCII goes through toupper or tolower, so fold acts as lower there; malformed bytes are copied
// as they are. Spare room is dropped at the end.
sstr sstr_map_case(const char *text, int64_t n, int mode) {
  sstr out = {};
  if (n <= 0) return out;
  // a 2-byte code point maps to at most 3 bytes
  if (n > INT64_MAX / 2 || !sstr_reserve(&out, n * 3 / 2 + 4)) return out;
  char *buf = sstr_data(&out);
  int64_t length = 0;
  for (int64_t i = 0; i < n;) {
    uint32_t cp;
    int used = utf8_decode(text + i, n - i, &cp);
    if (cp < 0x80) {
      buf[length++] = (char)(mode == SSTR_CASE_UPPER ? toupper((int)cp) : tolower((int)cp));
    } else if (utf8_is_malformed(cp)) {
      buf[length++] = text[i];
    } else {
      uint32_t mapped = mode == SSTR_CASE_UPPER   ? uni_upper(cp)
                        : mode == SSTR_CASE_LOWER ? uni_lower(cp)
                                                  : uni_fold(cp);
      length += utf8_put_cp(buf + length, mapped);
    }
    i += used;
  }
  sstr_set_len(&out, length);
  sstr_shrink(&out);
  return out;
}

// Reads the bytes as a little-endian number whatever the host order, for example bytes 01 02 give
// 0x0201.
static uint64_t load_le(const char *p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | (uint8_t)p[i];
  return v;
}

// Empty gives 1, and lengths 4 and 8 take a single multiply. Otherwise the hash seeds with the
// first byte, adds each 8-byte word times k, folds the trailing bytes in with h * 1023 - byte and
// ends by xoring with a 26-bit left rotation.
uint64_t sstr_hash(const sstr *s) {
  const uint64_t k = 0xC6A4A7935BD1E99Dull;
  int64_t n = sstr_len(s);
  const char *p = sstr_cstr(s);
  if (n == 0) return 1;
  if (n == 4) return load_le(p, 4) * k;
  if (n == 8) return load_le(p, 8) * k;
  uint64_t h = (uint8_t)p[0];
  int64_t words = n / 8;
  for (int64_t i = 0; i < words; i++) h += load_le(p + 8 * i, 8) * k;
  for (int64_t i = words * 8; i < n; i++) h = h * 1023 - (uint8_t)p[i];
  return h ^ ((h << 26) | (h >> 38));
}

// Takes ownership: the struct is copied and then s is zeroed, so a later drop of s cannot free the
// buffer the vector now holds. Capacity grows 0, 4, 10, 19.
bool sstr_vec_push(sstr_vec *v, sstr *s) {
  if (v->count == v->capacity) {
    int64_t capacity = v->capacity * 3 / 2 + 4;
    sstr *items = (sstr *)realloc(v->items, (size_t)capacity * sizeof(sstr));
    if (!items) return false;
    v->items = items;
    v->capacity = capacity;
  }
  v->items[v->count++] = *s;
  memset(s, 0, sizeof *s);
  return true;
}

// Leaves the vector empty and reusable.
void sstr_vec_free(sstr_vec *v) {
  for (int64_t i = 0; i < v->count; i++) sstr_drop(&v->items[i]);
  free(v->items);
  v->items = nullptr;
  v->count = 0;
  v->capacity = 0;
}
