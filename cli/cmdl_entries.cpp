// The entry kinds of the argument table: constructors and their reset, scan,
// check and error callbacks.
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "cli/cmdl.h"

namespace {

const char *or_empty(const char *s) { return s ? s : ""; }

void init_header(cmdl_entry *e, unsigned char kind, const char *short_opts, const char *long_opts,
                 const char *label, int min_count, int max_count, const char *glossary) {
  e->kind = kind;
  e->short_opts = short_opts;
  e->long_opts = long_opts;
  e->label = label;
  e->glossary = glossary;
  e->min_count = min_count;
  e->max_count = max_count < min_count ? min_count : max_count;
  e->owner = e;
}

void append_prefix(cmdl_textbuf *b, const char *progname) {
  cmdl_textbuf_printf(b, "%s: ", or_empty(progname));
}

// Messages shared by the kinds that take a value; false for other codes.
bool append_count_error(const cmdl_entry *e, cmdl_textbuf *b, int code, const char *text) {
  if (code == CMDL_ERR_MIN_COUNT) {
    cmdl_textbuf_append(b, "missing option ");
    cmdl_textbuf_append_option(b, e->short_opts, e->long_opts, e->label, "\n");
    return true;
  }
  if (code == CMDL_ERR_MAX_COUNT) {
    cmdl_textbuf_append(b, "excess option ");
    cmdl_textbuf_append_option(b, e->short_opts, e->long_opts, text, "\n");
    return true;
  }
  return false;
}

// ---- flag ----

void flag_reset(void *owner) { ((cmdl_flag *)owner)->count = 0; }

int flag_scan(void *owner, const char *) {
  cmdl_flag *f = (cmdl_flag *)owner;
  if (f->count >= f->hdr.max_count) return CMDL_ERR_MAX_COUNT;
  f->count++;
  return 0;
}

int flag_check(void *owner) {
  cmdl_flag *f = (cmdl_flag *)owner;
  return f->count < f->hdr.min_count ? CMDL_ERR_MIN_COUNT : 0;
}

void flag_error(void *owner, cmdl_textbuf *b, int code, const char *, const char *progname) {
  const cmdl_entry *e = (const cmdl_entry *)owner;
  if (code == CMDL_ERR_MIN_COUNT) {
    cmdl_textbuf_printf(b, "%s: missing option ", or_empty(progname));
    cmdl_textbuf_append_option(b, e->short_opts, e->long_opts, e->label, "\n");
    cmdl_textbuf_append(b, "\n");
  } else if (code == CMDL_ERR_MAX_COUNT) {
    cmdl_textbuf_printf(b, "%s: extraneous option ", or_empty(progname));
    cmdl_textbuf_append_option(b, e->short_opts, e->long_opts, nullptr, "\n");
  }
}

// ---- integer ----

// Reads "0x", "0o" or "0b" prefixed forms; the sign goes before the prefix.
bool read_prefixed(const char *v, char letter, int base, long *value, const char **end) {
  const char *p = v;
  while (isspace((unsigned char)*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (p[0] != '0' || tolower((unsigned char)p[1]) != letter) return false;
  p += 2;
  int digit = isdigit((unsigned char)*p)   ? *p - '0'
              : isalpha((unsigned char)*p) ? tolower((unsigned char)*p) - 'a' + 10
                                           : base;
  if (digit >= base) return false;
  char *stop;
  errno = 0;
  long v_read = strtol(p, &stop, base);
  if (errno == ERANGE) v_read = LONG_MAX;
  *value = negative ? -v_read : v_read;
  *end = stop;
  return true;
}

bool only_space(const char *p) {
  while (isspace((unsigned char)*p)) ++p;
  return *p == '\0';
}

}  // namespace

// Reads an integer with optional base prefix and KB/MB/GB suffix; 0, or the
// error code 3 (not an integer) or 4 (out of range).
int cmdl_read_int(const char *v, int32_t *out) {
  long value = 0;
  const char *end = nullptr;
  if (!read_prefixed(v, 'x', 16, &value, &end) && !read_prefixed(v, 'o', 8, &value, &end) &&
      !read_prefixed(v, 'b', 2, &value, &end)) {
    char *stop;
    errno = 0;
    value = strtol(v, &stop, 10);
    if (stop == v) return CMDL_ERR_INVALID;
    if (errno == ERANGE) value = value < 0 ? LONG_MIN : LONG_MAX;
    end = stop;
  }
  static const struct {
    const char *name;
    long low, high;
    int shift;
  } suffixes[] = {{"KB", -2097152, 2097151, 10}, {"MB", -2048, 2047, 20}, {"GB", -2, 1, 30}};
  for (const auto &s : suffixes) {
    if (strncasecmp(end, s.name, 2) == 0) {
      if (!only_space(end + 2)) return CMDL_ERR_INVALID;
      if (value < s.low || value > s.high) return CMDL_ERR_OVERFLOW;
      *out = (int32_t)(value * (1L << s.shift));
      return 0;
    }
  }
  if (!only_space(end)) return CMDL_ERR_INVALID;
  if (value < INT32_MIN || value > INT32_MAX) return CMDL_ERR_OVERFLOW;
  *out = (int32_t)value;
  return 0;
}

namespace {

void int_reset(void *owner) { ((cmdl_int *)owner)->count = 0; }

int int_scan(void *owner, const char *v) {
  cmdl_int *e = (cmdl_int *)owner;
  if (e->count == e->hdr.max_count) return CMDL_ERR_MAX_COUNT;
  if (!v) {
    e->count++;
    return 0;
  }
  int32_t value;
  int result = cmdl_read_int(v, &value);
  if (result) return result;
  e->values[e->count++] = value;
  return 0;
}

int count_check(void *owner) {
  cmdl_entry *e = (cmdl_entry *)owner;
  int32_t count = ((cmdl_flag *)owner)->count;  // every kind keeps its count first
  return count < e->min_count ? CMDL_ERR_MIN_COUNT : 0;
}

void int_error(void *owner, cmdl_textbuf *b, int code, const char *text, const char *progname) {
  const cmdl_entry *e = (const cmdl_entry *)owner;
  append_prefix(b, progname);
  if (append_count_error(e, b, code, text)) return;
  if (code == CMDL_ERR_INVALID) {
    cmdl_textbuf_printf(b, "invalid argument \"%s\" to option ", or_empty(text));
    cmdl_textbuf_append_option(b, e->short_opts, e->long_opts, e->label, "\n");
  } else if (code == CMDL_ERR_OVERFLOW) {
    cmdl_textbuf_append(b, "integer overflow at option ");
    cmdl_textbuf_append_option(b, e->short_opts, e->long_opts, e->label, " ");
    cmdl_textbuf_printf(b, "(%s is too large)\n", or_empty(text));
  }
}

// ---- file ----

void file_reset(void *owner) { ((cmdl_file *)owner)->count = 0; }

int file_scan(void *owner, const char *v) {
  cmdl_file *e = (cmdl_file *)owner;
  if (e->count == e->hdr.max_count) return CMDL_ERR_MAX_COUNT;
  if (!v) {
    e->count++;
    return 0;
  }
  const char *slash = strrchr(v, '/');
  const char *base = slash ? slash + 1 : v;
  const char *text_end = v + strlen(v);
  if (strcmp(base, ".") == 0 || strcmp(base, "..") == 0) base = text_end;
  const char *dot = strrchr(base, '.');
  const char *ext = (!dot || dot == base || dot[1] == '\0') ? text_end : dot;
  e->paths[e->count] = v;
  e->basenames[e->count] = base;
  e->extensions[e->count] = ext;
  e->count++;
  return 0;
}

int parsed_check(void *owner, cmdl_on_parsed_fn on_parsed, void *user_ptr) {
  int result = count_check(owner);
  if (result || !on_parsed) return result;
  return on_parsed(owner, user_ptr) << CMDL_ERR_PARSED_SHIFT;
}

int file_check(void *owner) {
  cmdl_file *e = (cmdl_file *)owner;
  return parsed_check(owner, e->on_parsed, e->user_ptr);
}

void parsed_error(const cmdl_entry *e, cmdl_format_error_fn format_error, void *user_ptr,
                  cmdl_textbuf *b, int code, const char *text, const char *progname) {
  append_prefix(b, progname);
  if (append_count_error(e, b, code, text)) return;
  if (format_error)
    format_error((void *)e, user_ptr, b, code >> CMDL_ERR_PARSED_SHIFT, or_empty(text), progname);
}

void file_error(void *owner, cmdl_textbuf *b, int code, const char *text, const char *progname) {
  cmdl_file *e = (cmdl_file *)owner;
  parsed_error(&e->hdr, e->format_error, e->user_ptr, b, code, text, progname);
}

// ---- string ----

void string_reset(void *owner) {
  cmdl_string *e = (cmdl_string *)owner;
  for (int i = 0; i < e->hdr.max_count; ++i) e->values[i] = "";
  e->count = 0;
}

int string_scan(void *owner, const char *v) {
  cmdl_string *e = (cmdl_string *)owner;
  if (e->count == e->hdr.max_count) return CMDL_ERR_MAX_COUNT;
  if (v) e->values[e->count] = v;
  e->count++;
  return 0;
}

int string_check(void *owner) {
  cmdl_string *e = (cmdl_string *)owner;
  return parsed_check(owner, e->on_parsed, e->user_ptr);
}

void string_error(void *owner, cmdl_textbuf *b, int code, const char *text, const char *progname) {
  cmdl_string *e = (cmdl_string *)owner;
  parsed_error(&e->hdr, e->format_error, e->user_ptr, b, code, text, progname);
}

// ---- terminating entry ----

void end_reset(void *owner) { ((cmdl_table_end *)owner)->count = 0; }

void end_error(void *, cmdl_textbuf *b, int code, const char *text, const char *progname) {
  append_prefix(b, progname);
  text = or_empty(text);
  switch (code) {
    case 1: cmdl_textbuf_append(b, "too many errors to display\n"); break;
    case 2: cmdl_textbuf_append(b, "insufficient memory\n"); break;
    case 3: cmdl_textbuf_printf(b, "unexpected argument \"%s\"\n", text); break;
    case 4: cmdl_textbuf_printf(b, "invalid option \"%s\"\n", text); break;
    case 5: cmdl_textbuf_printf(b, "option \"%s\" requires an argument\n", text); break;
    default: cmdl_textbuf_printf(b, "invalid option \"-%c\"\n", code); break;
  }
}

const char **empty_texts(const char **array, int n) {
  for (int i = 0; i < n; ++i) array[i] = "";
  return array;
}

}  // namespace

cmdl_flag *cmdl_flag_new(const char *short_opts, const char *long_opts, int min_count,
                         int max_count, const char *glossary) {
  cmdl_flag *f = (cmdl_flag *)cmdl_xcalloc(1, sizeof(cmdl_flag));
  init_header(&f->hdr, 0, short_opts, long_opts, nullptr, min_count, max_count, glossary);
  f->hdr.reset_fn = flag_reset;
  f->hdr.scan_fn = flag_scan;
  f->hdr.check_fn = flag_check;
  f->hdr.error_fn = flag_error;
  return f;
}

cmdl_flag *cmdl_flag_optional(const char *short_opts, const char *long_opts, const char *glossary) {
  return cmdl_flag_new(short_opts, long_opts, 0, 1, glossary);
}

cmdl_flag *cmdl_flag_required(const char *short_opts, const char *long_opts, const char *glossary) {
  return cmdl_flag_new(short_opts, long_opts, 1, 1, glossary);
}

cmdl_int *cmdl_int_new(const char *short_opts, const char *long_opts, const char *label,
                       int min_count, int max_count, const char *glossary) {
  int max = max_count < min_count ? min_count : max_count;
  cmdl_int *e = (cmdl_int *)cmdl_xcalloc(1, sizeof(cmdl_int) + sizeof(int32_t) * (size_t)max);
  init_header(&e->hdr, CMDL_KIND_HAS_VALUE, short_opts, long_opts, label ? label : "<int>",
              min_count, max_count, glossary);
  e->values = (int32_t *)(e + 1);
  e->hdr.reset_fn = int_reset;
  e->hdr.scan_fn = int_scan;
  e->hdr.check_fn = count_check;
  e->hdr.error_fn = int_error;
  return e;
}

cmdl_int *cmdl_int_optional(const char *short_opts, const char *long_opts, const char *label,
                            const char *glossary) {
  return cmdl_int_new(short_opts, long_opts, label, 0, 1, glossary);
}

cmdl_int *cmdl_int_required(const char *short_opts, const char *long_opts, const char *label,
                            const char *glossary) {
  return cmdl_int_new(short_opts, long_opts, label, 1, 1, glossary);
}

cmdl_file *cmdl_file_new(const char *short_opts, const char *long_opts, const char *label,
                         int min_count, int max_count, const char *glossary,
                         cmdl_on_parsed_fn on_parsed, cmdl_format_error_fn format_error,
                         void *user_ptr) {
  size_t max = (size_t)(max_count < min_count ? min_count : max_count);
  cmdl_file *e = (cmdl_file *)cmdl_xcalloc(1, sizeof(cmdl_file) + 3 * max * sizeof(char *));
  init_header(&e->hdr, CMDL_KIND_HAS_VALUE, short_opts, long_opts, label ? label : "<file>",
              min_count, max_count, glossary);
  const char **arrays = (const char **)(e + 1);
  e->paths = empty_texts(arrays, (int)max);
  e->basenames = empty_texts(arrays + max, (int)max);
  e->extensions = empty_texts(arrays + 2 * max, (int)max);
  e->on_parsed = on_parsed;
  e->format_error = format_error;
  e->user_ptr = user_ptr;
  e->hdr.reset_fn = file_reset;
  e->hdr.scan_fn = file_scan;
  e->hdr.check_fn = file_check;
  e->hdr.error_fn = file_error;
  return e;
}

cmdl_file *cmdl_file_optional(const char *short_opts, const char *long_opts, const char *label,
                              const char *glossary, cmdl_on_parsed_fn on_parsed,
                              cmdl_format_error_fn format_error, void *user_ptr) {
  return cmdl_file_new(short_opts, long_opts, label, 0, 1, glossary, on_parsed, format_error,
                       user_ptr);
}

cmdl_file *cmdl_file_required(const char *short_opts, const char *long_opts, const char *label,
                              const char *glossary, cmdl_on_parsed_fn on_parsed,
                              cmdl_format_error_fn format_error, void *user_ptr) {
  return cmdl_file_new(short_opts, long_opts, label, 1, 1, glossary, on_parsed, format_error,
                       user_ptr);
}

cmdl_string *cmdl_string_new(const char *short_opts, const char *long_opts, const char *label,
                             int min_count, int max_count, const char *glossary,
                             cmdl_on_parsed_fn on_parsed, cmdl_format_error_fn format_error,
                             void *user_ptr) {
  size_t max = (size_t)(max_count < min_count ? min_count : max_count);
  cmdl_string *e = (cmdl_string *)cmdl_xcalloc(1, sizeof(cmdl_string) + max * sizeof(char *));
  init_header(&e->hdr, CMDL_KIND_HAS_VALUE, short_opts, long_opts, label ? label : "<string>",
              min_count, max_count, glossary);
  e->values = empty_texts((const char **)(e + 1), (int)max);
  e->on_parsed = on_parsed;
  e->format_error = format_error;
  e->user_ptr = user_ptr;
  e->hdr.reset_fn = string_reset;
  e->hdr.scan_fn = string_scan;
  e->hdr.check_fn = string_check;
  e->hdr.error_fn = string_error;
  return e;
}

cmdl_string *cmdl_string_optional(const char *short_opts, const char *long_opts, const char *label,
                                  const char *glossary, cmdl_on_parsed_fn on_parsed,
                                  cmdl_format_error_fn format_error, void *user_ptr) {
  return cmdl_string_new(short_opts, long_opts, label, 0, 1, glossary, on_parsed, format_error,
                         user_ptr);
}

cmdl_string *cmdl_string_required(const char *short_opts, const char *long_opts, const char *label,
                                  const char *glossary, cmdl_on_parsed_fn on_parsed,
                                  cmdl_format_error_fn format_error, void *user_ptr) {
  return cmdl_string_new(short_opts, long_opts, label, 1, 1, glossary, on_parsed, format_error,
                         user_ptr);
}

cmdl_table_end *cmdl_table_end_new(int capacity) {
  size_t n = (size_t)(capacity < 1 ? 1 : capacity);
  size_t size = sizeof(cmdl_table_end) + n * (sizeof(int32_t) + 2 * sizeof(void *));
  cmdl_table_end *e = (cmdl_table_end *)cmdl_xcalloc(1, size);
  init_header(&e->hdr, CMDL_KIND_END, nullptr, nullptr, nullptr, 1, (int)n, nullptr);
  e->entries = (cmdl_entry **)(e + 1);
  e->texts = (const char **)(e->entries + n);
  e->codes = (int32_t *)(e->texts + n);
  e->hdr.reset_fn = end_reset;
  e->hdr.error_fn = end_error;
  return e;
}

int cmdl_table_has_null(cmdl_entry **table) {
  if (!table) return 1;
  for (int i = 0;; ++i) {
    if (!table[i]) return 1;
    if (table[i]->kind & CMDL_KIND_END) return 0;
  }
}

void cmdl_table_free(cmdl_entry **table) {
  if (!table) return;
  for (int i = 0; table[i]; ++i) {
    bool end = table[i]->kind & CMDL_KIND_END;
    cmdl_xfree(table[i]);
    table[i] = nullptr;
    if (end) break;
  }
}

void cmdl_table_free_n(cmdl_entry **array, int n) {
  for (int i = 0; i < n; ++i) {
    if (!array[i]) continue;
    cmdl_xfree(array[i]);
    array[i] = nullptr;
  }
}
