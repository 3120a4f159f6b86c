#include "runtime/format.h"

#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <string.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wsign-compare"
// Aligned copies only: misaligned stores are undefined behaviour.
#define STB_SPRINTF_NOUNALIGNED
#define STB_SPRINTF_IMPLEMENTATION
#include <stb_sprintf.h>
#pragma GCC diagnostic pop

// Room for the formatter at the end of the string: the free space plus the
// byte beyond the capacity that every buffer has for the terminator.
static int format_room(const sstr* s) {
  int64_t room = sstr_capacity(s) - sstr_len(s) + 1;
  return room > INT_MAX ? INT_MAX : (int)room;
}

int sstr_append_format(sstr* s, const char* format, ...) {
  if (!s || !format) return 0;
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  int64_t len = sstr_len(s);
  int room = format_room(s);
  char* buf = sstr_data(s);
  int n = stbsp_vsnprintf(buf + len, room, format, args);
  if (n >= room - 1) {
    buf = sstr_reserve(s, sstr_capacity(s) + n);
    if (buf)
      n = stbsp_vsnprintf(buf + len, format_room(s), format, again);
    else
      sstr_set_len(s, len);  // drops the cut text the first attempt left
  }
  va_end(again);
  va_end(args);
  if (!buf) return 0;
  if (n > 0) sstr_set_len(s, len + n);
  return n;
}

static const double powers_of_ten[10] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

// The formatter rounds half up on a 19-digit decimal image of the value, so
// it agrees with exact rounding except where the scaled value lies within a
// few 1e-19 of a half. Up to 12 printed digits that margin is far below the
// 1e-6 kept here; anything closer, larger, or not finite goes to the
// formatter itself.
char* format_fixed(char* dst, double value, int width, int precision) {
  double magnitude = fabs(value);
  double scale = powers_of_ten[precision];
  double scaled = magnitude * scale;
  if (scaled < 1e12) {
    // The exact product is scaled + error; whole + fraction splits it.
    double error = fma(magnitude, scale, -scaled);
    double whole = floor(scaled);
    double fraction = (scaled - whole) + error;
    if (fabs(fraction - 0.5) > 1e-6) {
      uint64_t units = (uint64_t)whole + (fraction > 0.5 ? 1 : 0);
      char digits[24];
      char* end = digits + sizeof digits;
      char* d = end;
      for (int i = 0; i < precision; i++) {
        *--d = (char)('0' + units % 10);
        units /= 10;
      }
      if (precision > 0) *--d = '.';
      do {
        *--d = (char)('0' + units % 10);
        units /= 10;
      } while (units);
      if (signbit(value)) *--d = '-';
      int64_t len = end - d;
      for (int64_t pad = width - len; pad > 0; pad--) *dst++ = ' ';
      memcpy(dst, d, (size_t)len);
      return dst + len;
    }
  }
  int n = stbsp_snprintf(dst, FORMAT_FIXED_MAX, "%*.*f", width, precision, value);
  return dst + (n < FORMAT_FIXED_MAX ? n : FORMAT_FIXED_MAX - 1);
}

void sstr_append_hex(sstr* s, const void* bytes, int64_t n, char separator, bool upper) {
  if (!s || !bytes || n <= 0) return;
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  const uint8_t* p = (const uint8_t*)bytes;
  int64_t len = sstr_len(s);
  int64_t add = separator ? 3 * n - 1 : 2 * n;
  char* buf = sstr_reserve(s, len + add);
  if (!buf) return;
  char* out = buf + len;
  for (int64_t i = 0; i < n; i++) {
    if (separator && i) *out++ = separator;
    *out++ = digits[p[i] >> 4];
    *out++ = digits[p[i] & 15];
  }
  sstr_set_len(s, len + add);
}

// strftime gives 0 both for "does not fit" and for an empty expansion, so the
// growth stops at a size no sensible time text reaches.
enum { TIME_TEXT_LIMIT = 1 << 16 };

void sstr_append_time(sstr* s, const char* format, const struct tm* tm) {
  if (!s || !format || !tm) return;
  int64_t len = sstr_len(s);
  int64_t cap = sstr_capacity(s);
  for (;;) {
    char* buf = sstr_reserve(s, cap);
    if (!buf) return;
    size_t n = strftime(buf + len, (size_t)(cap - len + 1), format, tm);
    if (n > 0) {
      sstr_set_len(s, len + (int64_t)n);
      return;
    }
    buf[len] = 0;
    if (cap >= TIME_TEXT_LIMIT) return;
    cap = cap < 44 ? 44 : cap * 2;
  }
}
