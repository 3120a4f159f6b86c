/*
 * Decodes and encodes UTF-8 through a table-driven automaton, and answers case and class questions
 * from generated tables. utf8_cp_at and utf8_icmp build on utf8_decode, while utf8_is_valid runs
 * the same transitions without building values. Case rows hold first, last and mapped last;
 * uni_fold and uni_lower share one search over different row lists, and uni_upper searches by the
 * mapped side.
 */
#include "runtime/utf8.h"

#include <ctype.h>

// clang-format off
const uint8_t utf8_state_table[256 + 108] = {
  0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,
  0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,
  0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,
  0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,
  1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1, 9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,
  7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7, 7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,
  8,8,2,2,2,2,2,2,2,2,2,2,2,2,2,2, 2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,
  10,3,3,3,3,3,3,3,3,3,3,3,3,4,3,3, 11,6,6,6,5,8,8,8,8,8,8,8,8,8,8,8,
  // transitions, indexed by state + class
   0,12,24,36,60,96,84,12,12,12,48,72,   // 0: accept
  12,12,12,12,12,12,12,12,12,12,12,12,   // 12: reject
  12, 0,12,12,12,12,12, 0,12, 0,12,12,   // 24: one continuation byte left
  12,24,12,12,12,12,12,24,12,24,12,12,   // 36: two left
  12,12,12,12,12,12,12,24,12,12,12,12,   // 48: after E0, A0..BF only
  12,24,12,12,12,12,12,12,12,24,12,12,   // 60: after ED, 80..9F only
  12,12,12,12,12,12,12,36,12,36,12,12,   // 72: after F0, 90..BF only
  12,36,12,12,12,12,12,36,12,36,12,12,   // 84: after F1..F3, three left
  12,36,12,12,12,12,12,12,12,12,12,12,   // 96: after F4, 80..8F only
};
// clang-format on

static inline uint32_t byte_class(uint8_t b) { return utf8_state_table[b]; }
// Each state's row has 12 entries, one per class, so state + class indexes straight into it.
static inline uint32_t transition(uint32_t state, uint32_t cls) {
  return utf8_state_table[256 + state + cls];
}

int utf8_decode(const char *text, int64_t n, uint32_t *cp) {
  const uint8_t *p = (const uint8_t *)text;
  uint32_t cls = byte_class(p[0]);
  uint32_t value = (0xFFu >> cls) & p[0];
  uint32_t state = transition(UTF8_ACCEPT, cls);
  int used = 1;
  // Stopping at used == n leaves a cut-off sequence in a waiting state, which the check below
  // treats as malformed.
  while (state != UTF8_ACCEPT && state != UTF8_REJECT && used < n) {
    state = transition(state, byte_class(p[used]));
    if (state == UTF8_REJECT) break;
    value = (value << 6) | (p[used] & 0x3Fu);
    used++;
  }
  // On failure only the first byte is consumed: a lead C3 followed by 41, which cannot continue
  // it, gives 0xDCC3 with length 1, and the next call decodes the 41.
  if (state != UTF8_ACCEPT) {
    *cp = 0xDC00u + p[0];
    return 1;
  }
  *cp = value;
  return used;
}

// dest needs room for four bytes. For 0xE9 the two-byte branch writes C3 A9: 0xC0 | (0xE9 >> 6)
// and 0x80 | (0xE9 & 0x3F).
int utf8_put_cp(char *dest, uint32_t cp) {
  uint8_t *d = (uint8_t *)dest;
  if (cp < 0x80) {
    d[0] = (uint8_t)cp;
    return 1;
  }
  if (cp < 0x800) {
    d[0] = (uint8_t)(0xC0 | (cp >> 6));
    d[1] = (uint8_t)(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  if (cp < 0x10000) {
    d[0] = (uint8_t)(0xE0 | (cp >> 12));
    d[1] = (uint8_t)(0x80 | ((cp >> 6) & 0x3F));
    d[2] = (uint8_t)(0x80 | (cp & 0x3F));
    return 3;
  }
  if (cp <= 0x10FFFF) {
    d[0] = (uint8_t)(0xF0 | (cp >> 18));
    d[1] = (uint8_t)(0x80 | ((cp >> 12) & 0x3F));
    d[2] = (uint8_t)(0x80 | ((cp >> 6) & 0x3F));
    d[3] = (uint8_t)(0x80 | (cp & 0x3F));
    return 4;
  }
  return 0;
}

static bool is_continuation(char c) { return ((uint8_t)c & 0xC0) == 0x80; }

uint32_t utf8_cp_at(const char *text, int64_t length, int64_t pos, int64_t count) {
  if (pos < 0 || pos > length) return 0;
  // In "aéb" (61 C3 A9 62), from pos 0 a count of 2 passes the lead bytes 61 and C3, the skip
  // below steps over A9 and lands on b at 3; from 3 a count of -1 walks back to C3.
  for (; count > 0 && pos < length; pos++) {
    if (!is_continuation(text[pos])) count--;
  }
  // a forward move stops on the next lead byte after the last counted one
  while (pos < length && is_continuation(text[pos])) pos++;
  for (; count < 0 && pos > 0;) {
    pos--;
    if (!is_continuation(text[pos])) count++;
  }
  // A count not used up means the move ran off the text, as does landing on its end.
  if (count != 0 || pos >= length) return 0;
  uint32_t cp;
  utf8_decode(text + pos, length - pos, &cp);
  return cp;
}

bool utf8_is_valid(const char *text, int64_t n) {
  uint32_t state = UTF8_ACCEPT;
  for (int64_t i = 0; i < n && text[i] != 0; i++) {
    state = transition(state, byte_class((uint8_t)text[i]));
    if (state == UTF8_REJECT) return false;
  }
  // A sequence cut off by the end or a NUL leaves a waiting state and so counts as invalid.
  return state == UTF8_ACCEPT;
}

int utf8_icmp(const char *a, int64_t a_len, const char *b, int64_t b_len) {
  while (a_len > 0 && b_len > 0) {
    uint32_t ca, cb;
    int na = utf8_decode(a, a_len, &ca);
    int nb = utf8_decode(b, b_len, &cb);
    if (cb == 0) return 0;
    int diff = (int)uni_fold(ca) - (int)uni_fold(cb);
    if (diff != 0) return diff;
    a += na;
    a_len -= na;
    b += nb;
    b_len -= nb;
  }
  // Lengths compare in bytes left, not code points: "ab" against "a" gives 1 once the a's match.
  int64_t d = a_len - b_len;
  return d < 0 ? -1 : d > 0 ? 1 : 0;
}

// Maps x by the row whose source range holds it. The row list is sorted by last.
static uint32_t map_forward(uint32_t x, const uint16_t *ids, int count) {
  // Rows hold 16-bit values, so code points above 0xFFFF pass through unchanged.
  if (x > 0xFFFF) return x;
  int lo = 0, hi = count;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    // A null ids list searches the first count rows of uni_case_rows directly, as uni_fold does.
    const uint16_t *row = uni_case_rows[ids ? ids[mid] : mid];
    if (row[1] < x)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == count) return x;
  const uint16_t *row = uni_case_rows[ids ? ids[lo] : lo];
  if (x < row[0]) return x;
  int32_t delta = (int32_t)row[2] - (int32_t)row[1];
  // A delta of 1 marks alternating pairs: with a row {10, 16, 17}, 12 shares the parity of 16 and
  // maps to 13, while 13 stays.
  if (delta == 1) return ((x ^ row[1]) & 1) == 0 ? x + 1 : x;
  return (uint32_t)((int32_t)x + delta);
}

uint32_t uni_fold(uint32_t cp) { return map_forward(cp, nullptr, uni_fold_row_count); }

uint32_t uni_lower(uint32_t cp) { return map_forward(cp, uni_lower_rows, uni_lower_row_count); }

// Maps x back through the row whose mapped range holds it. The list is sorted by mapped last.
uint32_t uni_upper(uint32_t x) {
  if (x > 0xFFFF) return x;
  int lo = 0, hi = uni_upper_row_count;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (uni_case_rows[uni_upper_rows[mid]][2] < x)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == uni_upper_row_count) return x;
  const uint16_t *row = uni_case_rows[uni_upper_rows[lo]];
  int32_t delta = (int32_t)row[2] - (int32_t)row[1];
  // x below first + delta lies outside the row. With the same row {10, 16, 17}, 13 shares the
  // parity of 17 and maps back to 12, while 12 stays.
  if ((int32_t)x < (int32_t)row[0] + delta) return x;
  if (delta == 1) return ((x ^ row[2]) & 1) == 0 ? x - 1 : x;
  return (uint32_t)((int32_t)x - delta);
}

bool uni_in_class(int class_index, uint32_t cp) {
  if (class_index < 0 || class_index >= UNI_CLASS_COUNT) return false;
  const uni_range_table &t = uni_class_ranges[class_index];
  // The scan relies on ascending ranges: the first one starting above cp ends it.
  for (int i = 0; i < t.count; i++) {
    if (cp < t.ranges[i].first) return false;
    if (cp <= t.ranges[i].last) return true;
  }
  return false;
}

bool uni_is_alpha(uint32_t cp) {
  // Beyond ASCII, a letter must lie in one of the listed scripts or in UNI_NL.
  if (cp < 0x80) return isalpha((int)cp) != 0;
  static const int scripts[] = {UNI_LATIN, UNI_NL,         UNI_GREEK, UNI_CYRILLIC,
                                UNI_HAN,   UNI_DEVANAGARI, UNI_ARABIC};
  for (int k : scripts) {
    if (uni_in_class(k, cp)) return true;
  }
  return false;
}

bool uni_is_cased(uint32_t cp) {
  if (cp < 0x80) return isalpha((int)cp) != 0;
  return uni_upper(cp) != cp || uni_lower(cp) != cp || uni_in_class(UNI_LT, cp);
}

bool uni_is_word(uint32_t cp) {
  if (cp < 0x80) return isalnum((int)cp) != 0 || cp == '_';
  return uni_is_alpha(cp) || uni_in_class(UNI_ND, cp) || uni_in_class(UNI_PC, cp);
}
