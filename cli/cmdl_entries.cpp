// The entry kinds of the argument table: constructors and their reset, scan,
// check and error callbacks.
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "cli/cmdl.h"

namespace {

// Every kind keeps its count right after the header, so that the steps on counts serve them all.
static_assert(offsetof(cmdl_int, count) == offsetof(cmdl_flag, count) &&
                  offsetof(cmdl_file, count) == offsetof(cmdl_flag, count) &&
                  offsetof(cmdl_string, count) == offsetof(cmdl_flag, count) &&
                  offsetof(cmdl_table_end, count) == offsetof(cmdl_flag, count),
              "the count follows the header in every kind");

// Every kind keeps its count at the same offset, which the static_assert above guarantees, so any
// entry can be read through cmdl_flag, the terminating entry included.
int32_t &count_of(void *owner) { return ((cmdl_flag *)owner)->count; }

// Null labels, program names and recorded texts are printed as empty strings.
const char *or_empty(const char *s) { return s ? s : ""; }

// The callbacks of one kind.
struct entry_calls {
  // Runs at the start of every cmdl_parse to clear the count, and for strings the values too.
  cmdl_reset_fn reset;
  // Takes one value, or null when an optional value was left out; a nonzero result is the error
  // code to record against the entry.
  cmdl_scan_fn scan;
  // Runs after scanning; a nonzero result is recorded against the entry with no text.
  cmdl_check_fn check;
  // Appends the message for a code recorded against this entry.
  cmdl_error_fn error;
};

// Number of value slots: the maximum count, raised to the minimum.
int slot_count(int min_count, int max_count) {
  // With min 3 and max 1 this gives 3 slots; new_entry also stores the result as max_count, so the
  // scan limit never passes the slots allocated.
  return max_count < min_count ? min_count : max_count;
}

// A zeroed entry of kind T with `extra` bytes after it for its value arrays.
template <typename T>
T *new_entry(size_t extra, unsigned char kind, const char *short_opts, const char *long_opts,
             const char *label, int min_count, int max_count, const char *glossary,
             const entry_calls &calls) {
  // The value arrays are placed at entry + 1 in the same block, so one cmdl_xfree in
  // cmdl_table_free releases the entry and its values; calloc leaves counts and hooks zero.
  T *entry = (T *)cmdl_xcalloc(1, sizeof(T) + extra);
  cmdl_entry *e = &entry->hdr;
  e->kind = kind;
  e->short_opts = short_opts;
  e->long_opts = long_opts;
  e->label = label;
  e->glossary = glossary;
  e->min_count = min_count;
  e->max_count = slot_count(min_count, max_count);
  // hdr is the first member, so owner is also the address of the whole T, and the callbacks cast
  // it back to their kind.
  e->owner = e;
  e->reset_fn = calls.reset;
  e->scan_fn = calls.scan;
  e->check_fn = calls.check;
  e->error_fn = calls.error;
  return entry;
}

void append_prefix(cmdl_textbuf *b, const char *progname) {
  cmdl_textbuf_printf(b, "%s: ", or_empty(progname));
}

// Messages shared by the kinds that take a value; false for other codes.
bool append_count_error(const cmdl_entry *e, cmdl_textbuf *b, int code, const char *text) {
  // The missing-option message shows the entry's label; the excess message shows the refused value
  // text in the label's place.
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

void count_reset(void *owner) { count_of(owner) = 0; }

// Used by flags and integers, and run as the first step of the file and string checks.
int count_check(void *owner) {
  return count_of(owner) < ((cmdl_entry *)owner)->min_count ? CMDL_ERR_MIN_COUNT : 0;
}

int flag_scan(void *owner, const char *) {
  cmdl_flag *f = (cmdl_flag *)owner;
  // When a flag appears more often than max_count, the count stays at the limit and each extra
  // occurrence is refused.
  if (f->count >= f->hdr.max_count) return CMDL_ERR_MAX_COUNT;
  f->count++;
  return 0;
}

// Flags write their own prefix instead of using append_prefix. A missing flag is followed by an
// extra blank line, and an excess flag is shown without a label.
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
  // Leading space and a sign are skipped before the prefix, so "-0x10" reads as -16; a false
  // result sends the text on to plain decimal reading.
  const char *p = v;
  while (isspace((unsigned char)*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (p[0] != '0' || tolower((unsigned char)p[1]) != letter) return false;
  p += 2;
  // The first character after the prefix must be a digit of the base, so "0b2" or "0x" alone is
  // not read here; any other character maps to base and fails.
  int digit = isdigit((unsigned char)*p)   ? *p - '0'
              : isalpha((unsigned char)*p) ? tolower((unsigned char)*p) - 'a' + 10
                                           : base;
  if (digit >= base) return false;
  char *stop;
  errno = 0;
  long v_read = strtol(p, &stop, base);
  // A prefixed value out of long range becomes LONG_MAX, or -LONG_MAX with a sign; both lie
  // outside every range cmdl_read_int accepts, so the result is CMDL_ERR_OVERFLOW.
  if (errno == ERANGE) v_read = LONG_MAX;
  *value = negative ? -v_read : v_read;
  *end = stop;
  return true;
}

// White space may trail a number or a suffix; anything else makes the text invalid.
bool only_space(const char *p) {
  while (isspace((unsigned char)*p)) ++p;
  return *p == '\0';
}

}  // namespace

// Reads an integer with optional base prefix and KB/MB/GB suffix; 0, or the
// error code 3 (not an integer) or 4 (out of range).
int cmdl_read_int(const char *v, int32_t *out) {
  // The hex, octal and binary forms are tried in turn. Only when none matches is the text read as
  // decimal, and a text with no digits at all is invalid.
  long value = 0;
  const char *end = nullptr;
  if (!read_prefixed(v, 'x', 16, &value, &end) && !read_prefixed(v, 'o', 8, &value, &end) &&
      !read_prefixed(v, 'b', 2, &value, &end)) {
    char *stop;
    errno = 0;
    value = strtol(v, &stop, 10);
    if (stop == v) return CMDL_ERR_INVALID;
    // The out-of-range value is clamped so that the range checks below report overflow.
    if (errno == ERANGE) value = value < 0 ? LONG_MIN : LONG_MAX;
    end = stop;
  }
  // Each range holds the values whose scaled result fits int32_t. For example, 2097151 KB is
  // 2147482624 and -2 GB is -2147483648, while 2 GB would be one past INT32_MAX.
  static const struct {
    const char *name;
    long low, high;
    int shift;
  } suffixes[] = {{"KB", -2097152, 2097151, 10}, {"MB", -2048, 2047, 20}, {"GB", -2, 1, 30}};
  for (const auto &s : suffixes) {
    // The suffix matches regardless of case, so "kb" works like "KB"; only white space may follow
    // it.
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

int int_scan(void *owner, const char *v) {
  cmdl_int *e = (cmdl_int *)owner;
  // A full entry refuses further values, and the parser records CMDL_ERR_MAX_COUNT with the text.
  if (e->count == e->hdr.max_count) return CMDL_ERR_MAX_COUNT;
  // An optional value that was left out still counts but stores nothing, so its slot keeps its
  // earlier content.
  if (!v) {
    e->count++;
    return 0;
  }
  int32_t value;
  int result = cmdl_read_int(v, &value);
  if (result) return result;
  // A value is stored and counted only when it reads cleanly; a refused text leaves the count
  // unchanged.
  e->values[e->count++] = value;
  return 0;
}

// After the prefix comes either the shared count message or a message about reading the integer;
// text is the offending value.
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

int file_scan(void *owner, const char *v) {
  cmdl_file *e = (cmdl_file *)owner;
  if (e->count == e->hdr.max_count) return CMDL_ERR_MAX_COUNT;
  if (!v) {
    e->count++;
    return 0;
  }
  // For "src/a.tar.gz" the basename is "a.tar.gz" and the extension ".gz", with the dot. For
  // ".profile" or "x." the extension points at the terminating nul and reads "", and "." or ".."
  // gives an empty basename.
  const char *slash = strrchr(v, '/');
  const char *base = slash ? slash + 1 : v;
  const char *text_end = v + strlen(v);
  if (strcmp(base, ".") == 0 || strcmp(base, "..") == 0) base = text_end;
  const char *dot = strrchr(base, '.');
  const char *ext = (!dot || dot == base || dot[1] == '\0') ? text_end : dot;
  // All three point into the caller's text, which must outlive the entry; nothing is copied.
  e->paths[e->count] = v;
  e->basenames[e->count] = base;
  e->extensions[e->count] = ext;
  e->count++;
  return 0;
}

// The count check, then the entry's own validation hook.
template <typename T>
int parsed_check(void *owner) {
  T *e = (T *)owner;
  int result = count_check(owner);
  // A count error skips the hook. The hook's result n is shifted so it cannot clash with codes 1
  // to 5; for example, n = 1 is recorded as 256.
  if (result || !e->on_parsed) return result;
  return e->on_parsed(owner, e->user_ptr) << CMDL_ERR_PARSED_SHIFT;
}

template <typename T>
void parsed_error(void *owner, cmdl_textbuf *b, int code, const char *text, const char *progname) {
  T *e = (T *)owner;
  append_prefix(b, progname);
  if (append_count_error(&e->hdr, b, code, text)) return;
  // format_error gets the hook's own number back as code >> 8, and "" instead of a null text.
  if (e->format_error)
    e->format_error(owner, e->user_ptr, b, code >> CMDL_ERR_PARSED_SHIFT, or_empty(text), progname);
}

// Sets the validation hooks of a file or string entry.
template <typename T>
T *with_hooks(T *e, cmdl_on_parsed_fn on_parsed, cmdl_format_error_fn format_error,
              void *user_ptr) {
  e->on_parsed = on_parsed;
  e->format_error = format_error;
  e->user_ptr = user_ptr;
  return e;
}

// ---- string ----

void string_reset(void *owner) {
  cmdl_string *e = (cmdl_string *)owner;
  // Every slot is set back to "" on each parse, so unfilled slots, and values left out, read as
  // empty instead of keeping text from an earlier parse.
  for (int i = 0; i < e->hdr.max_count; ++i) e->values[i] = "";
  e->count = 0;
}

int string_scan(void *owner, const char *v) {
  cmdl_string *e = (cmdl_string *)owner;
  if (e->count == e->hdr.max_count) return CMDL_ERR_MAX_COUNT;
  // A value that was left out still counts and leaves its slot as "".
  if (v) e->values[e->count] = v;
  e->count++;
  return 0;
}

// ---- terminating entry ----

void end_error(void *, cmdl_textbuf *b, int code, const char *text, const char *progname) {
  // Codes 1 to 5 have the terminating entry's meanings listed in cmdl.h. Any other code is the
  // unknown short option character the scanner recorded, printed back as "-x".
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

// New value arrays start filled with "", so a slot no argument filled never reads as null.
const char **empty_texts(const char **array, int n) {
  for (int i = 0; i < n; ++i) array[i] = "";
  return array;
}

const entry_calls flag_calls = {count_reset, flag_scan, count_check, flag_error};
const entry_calls int_calls = {count_reset, int_scan, count_check, int_error};
const entry_calls file_calls = {count_reset, file_scan, parsed_check<cmdl_file>,
                                parsed_error<cmdl_file>};
const entry_calls string_calls = {string_reset, string_scan, parsed_check<cmdl_string>,
                                  parsed_error<cmdl_string>};
// The terminating entry has no scan or check function, so it never takes values and is never
// checked; only its count is reset.
const entry_calls end_calls = {count_reset, nullptr, nullptr, end_error};

}  // namespace

cmdl_flag *cmdl_flag_new(const char *short_opts, const char *long_opts, int min_count,
                         int max_count, const char *glossary) {
  // Kind 0 means the flag takes no value, so build_short_options adds no colon after its letters.
  return new_entry<cmdl_flag>(0, 0, short_opts, long_opts, nullptr, min_count, max_count, glossary,
                              flag_calls);
}

cmdl_flag *cmdl_flag_optional(const char *short_opts, const char *long_opts, const char *glossary) {
  return cmdl_flag_new(short_opts, long_opts, 0, 1, glossary);
}

cmdl_flag *cmdl_flag_required(const char *short_opts, const char *long_opts, const char *glossary) {
  return cmdl_flag_new(short_opts, long_opts, 1, 1, glossary);
}

cmdl_int *cmdl_int_new(const char *short_opts, const char *long_opts, const char *label,
                       int min_count, int max_count, const char *glossary) {
  // For example, an integer entry with min 0 and max 4 gets four int32_t slots after the struct.
  size_t max = (size_t)slot_count(min_count, max_count);
  cmdl_int *e =
      new_entry<cmdl_int>(max * sizeof(int32_t), CMDL_KIND_HAS_VALUE, short_opts, long_opts,
                          label ? label : "<int>", min_count, max_count, glossary, int_calls);
  e->values = (int32_t *)(e + 1);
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
  size_t max = (size_t)slot_count(min_count, max_count);
  cmdl_file *e =
      new_entry<cmdl_file>(3 * max * sizeof(char *), CMDL_KIND_HAS_VALUE, short_opts, long_opts,
                           label ? label : "<file>", min_count, max_count, glossary, file_calls);
  // Three arrays of max pointers follow the struct in order: paths, basenames, extensions.
  const char **arrays = (const char **)(e + 1);
  e->paths = empty_texts(arrays, (int)max);
  e->basenames = empty_texts(arrays + max, (int)max);
  e->extensions = empty_texts(arrays + 2 * max, (int)max);
  return with_hooks(e, on_parsed, format_error, user_ptr);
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
  size_t max = (size_t)slot_count(min_count, max_count);
  cmdl_string *e = new_entry<cmdl_string>(max * sizeof(char *), CMDL_KIND_HAS_VALUE, short_opts,
                                          long_opts, label ? label : "<string>", min_count,
                                          max_count, glossary, string_calls);
  e->values = empty_texts((const char **)(e + 1), (int)max);
  return with_hooks(e, on_parsed, format_error, user_ptr);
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
  // A capacity below 1 is raised to 1, so record_error always has a last slot for the "too many
  // errors" code.
  size_t n = (size_t)(capacity < 1 ? 1 : capacity);
  // The entries and texts come first and the codes last, which keeps both pointer arrays at
  // pointer alignment right after the struct.
  size_t extra = n * (sizeof(int32_t) + 2 * sizeof(void *));
  // record_error reads the capacity from max_count; min_count is never checked, because this entry
  // has no check function.
  cmdl_table_end *e = new_entry<cmdl_table_end>(extra, CMDL_KIND_END, nullptr, nullptr, nullptr, 1,
                                                (int)n, nullptr, end_calls);
  e->entries = (cmdl_entry **)(e + 1);
  e->texts = (const char **)(e->entries + n);
  e->codes = (int32_t *)(e->texts + n);
  return e;
}

// Returns 1 for a null table or for a null pointer before the terminating entry, and 0 when the
// terminating entry is reached first.
int cmdl_table_has_null(cmdl_entry **table) {
  if (!table) return 1;
  for (int i = 0;; ++i) {
    if (!table[i]) return 1;
    if (table[i]->kind & CMDL_KIND_END) return 0;
  }
}

// Frees up to and including the terminating entry, or up to the first null, and sets each freed
// slot to null, so a second call stops at once.
void cmdl_table_free(cmdl_entry **table) {
  if (!table) return;
  for (int i = 0; table[i]; ++i) {
    bool end = table[i]->kind & CMDL_KIND_END;
    cmdl_xfree(table[i]);
    table[i] = nullptr;
    if (end) break;
  }
}

// Frees exactly n slots whatever their kind and skips null slots.
void cmdl_table_free_n(cmdl_entry **array, int n) {
  for (int i = 0; i < n; ++i) {
    if (!array[i]) continue;
    cmdl_xfree(array[i]);
    array[i] = nullptr;
  }
}
