// Text append helpers on sstr: locale-independent printf-style formatting,
// hexadecimal byte dumps and strftime output.
#ifndef VANDREL_RUNTIME_FORMAT_H
#define VANDREL_RUNTIME_FORMAT_H

#include <stdint.h>
#include <time.h>

#include "runtime/sstr.h"

// Appends the formatted text and returns its length; a result of 0 or less
// appends nothing. Formatting never depends on the C library's locale.
int sstr_append_format(sstr* s, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Room format_fixed needs: the sign, 309 integer digits of the largest
// double, the point, nine fraction digits and the formatter's terminator.
enum { FORMAT_FIXED_MAX = 328 };

// Writes value as "%*.*f" would (width 0 to 64, precision 0 to 9) to dst,
// which must hold FORMAT_FIXED_MAX bytes; the text is not terminated. Returns the end of
// the text. The text is the same as sstr_append_format prints, rounding
// included.
char* format_fixed(char* dst, double value, int width, int precision);

// Appends n bytes as two hexadecimal digits each, high nibble first; a nonzero
// separator goes between bytes (not after the last one).
void sstr_append_hex(sstr* s, const void* bytes, int64_t n, char separator, bool upper);

// Appends strftime output for the broken-down time.
void sstr_append_time(sstr* s, const char* format, const struct tm* tm);

#endif
