// UTF-8 decoding and encoding, simple Unicode case mapping and character-class tests.
#ifndef VANDREL_RUNTIME_UTF8_H
#define VANDREL_RUNTIME_UTF8_H

#include <stdint.h>

// The UTF-8 automaton: entries 0-255 map a byte to its class, entry 256 + state + class is
// the next state. States are multiples of 12: 0 accepts, 12 rejects for good, the others wait
// for continuation bytes.
enum { UTF8_ACCEPT = 0, UTF8_REJECT = 12 };
extern const uint8_t utf8_state_table[256 + 108];

// Decodes the code point at text[0], reading at most n bytes (n >= 1), and returns the
// number of bytes it takes. A byte that does not start a well-formed sequence within those
// n bytes decodes on its own as 0xDC00 + the byte (a lone surrogate, which well-formed text
// never yields), so every call consumes at least one byte. A NUL byte always ends a
// sequence, so NUL-terminated text may be decoded with n = INT64_MAX.
int utf8_decode(const char *text, int64_t n, uint32_t *cp);

// True when cp is the stand-in utf8_decode gives for a malformed byte.
static inline bool utf8_is_malformed(uint32_t cp) { return cp >= 0xDC80 && cp <= 0xDCFF; }

// Writes the UTF-8 form of cp (1 to 4 bytes) and returns its length; surrogates and values
// above 0x10FFFF write nothing and return 0.
int utf8_put_cp(char *dest, uint32_t cp);

// Moves count code points forward (count > 0) or backward (count < 0) from byte offset pos
// of text[0..length) and decodes the code point found there; 0 when the move leaves the text.
uint32_t utf8_cp_at(const char *text, int64_t length, int64_t pos, int64_t count);

// True when the first n bytes, or the bytes up to a NUL if one comes first, are well-formed.
bool utf8_is_valid(const char *text, int64_t n);

// Compares two texts by the case-folded values of their code points: the first difference
// fold(a) - fold(b); 0 when b reaches a NUL code point first; else, when either text runs
// out, the sign of (bytes left in a) - (bytes left in b).
int utf8_icmp(const char *a, int64_t a_len, const char *b, int64_t b_len);

// Simple case mapping of the Basic Multilingual Plane; other code points stay unchanged.
uint32_t uni_fold(uint32_t cp);
uint32_t uni_lower(uint32_t cp);
uint32_t uni_upper(uint32_t cp);

// Range tables: general categories and scripts.
enum uni_class {
  UNI_CC,
  UNI_LT,
  UNI_ND,
  UNI_NL,
  UNI_PC,
  UNI_PD,
  UNI_PF,
  UNI_PI,
  UNI_SC,
  UNI_ZL,
  UNI_ZP,
  UNI_ZS,
  UNI_ARABIC,
  UNI_CYRILLIC,
  UNI_DEVANAGARI,
  UNI_GREEK,
  UNI_HAN,
  UNI_LATIN,
  UNI_CLASS_COUNT
};
bool uni_in_class(int class_index, uint32_t cp);
bool uni_is_alpha(uint32_t cp);
bool uni_is_cased(uint32_t cp);
bool uni_is_word(uint32_t cp);

// Generated tables (runtime/unicode_tables.cpp).
struct uni_range {
  uint16_t first, last;
};
struct uni_range_table {
  const uni_range *ranges;
  int count;
};
extern const uint16_t uni_case_rows[][3];
extern const int uni_fold_row_count;
extern const uint16_t uni_lower_rows[];
extern const int uni_lower_row_count;
extern const uint16_t uni_upper_rows[];
extern const int uni_upper_row_count;
extern const uni_range_table uni_class_ranges[UNI_CLASS_COUNT];

#endif
