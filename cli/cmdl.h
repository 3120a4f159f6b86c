// Table-driven command-line parser: an array of entries, each describing one
// option or one group of positional arguments and collecting its values,
// closed by a terminating entry that collects the parse errors.
#ifndef VANDREL_CLI_CMDL_H
#define VANDREL_CLI_CMDL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "cli/cmdl_textbuf.h"

// Kind flags of an entry.
enum {
  CMDL_KIND_END = 1,            // terminating entry
  CMDL_KIND_HAS_VALUE = 2,      // the option takes a value
  CMDL_KIND_OPTIONAL_VALUE = 4  // the value may be left out
};

// Error codes recorded in the terminating entry (see cmdl_parse).
enum {
  CMDL_ERR_MIN_COUNT = 1,      // against the entry; against the end: too many errors
  CMDL_ERR_MAX_COUNT = 2,      // against the entry; against the end: no memory
  CMDL_ERR_INVALID = 3,        // bad integer; against the end: unexpected argument
  CMDL_ERR_OVERFLOW = 4,       // integer too large; against the end: unknown long option
  CMDL_ERR_MISSING_VALUE = 5,  // against the end
  CMDL_ERR_PARSED_SHIFT = 8    // on_parsed result n is recorded as n << 8
};

typedef void (*cmdl_reset_fn)(void *owner);
typedef int (*cmdl_scan_fn)(void *owner, const char *value);
typedef int (*cmdl_check_fn)(void *owner);
typedef void (*cmdl_error_fn)(void *owner, cmdl_textbuf *buf, int code, const char *text,
                              const char *progname);

typedef struct cmdl_entry {
  unsigned char kind;
  const char *short_opts;  // each letter is a short option
  const char *long_opts;   // names separated by ','
  const char *label;       // value label shown in usage and messages
  const char *glossary;    // help text; null leaves the entry out of the glossary
  int32_t min_count;
  int32_t max_count;
  void *owner;  // passed to every callback: the entry itself
  cmdl_reset_fn reset_fn;
  cmdl_scan_fn scan_fn;
  cmdl_check_fn check_fn;
  cmdl_error_fn error_fn;
} cmdl_entry;

// Validation hook of file and string entries, run by the check step; a
// nonzero result n becomes the error code n << 8.
typedef int (*cmdl_on_parsed_fn)(void *entry, void *user_ptr);
// Appends the message for such a code (passed as code >> 8).
typedef void (*cmdl_format_error_fn)(void *entry, void *user_ptr, cmdl_textbuf *buf, int code,
                                     const char *text, const char *progname);

typedef struct cmdl_flag {
  cmdl_entry hdr;
  int32_t count;
} cmdl_flag;

typedef struct cmdl_int {
  cmdl_entry hdr;
  int32_t count;
  int32_t *values;
} cmdl_int;

typedef struct cmdl_file {
  cmdl_entry hdr;
  int32_t count;
  const char **paths;
  const char **basenames;   // point into paths
  const char **extensions;  // point into paths; "" when there is none
  cmdl_on_parsed_fn on_parsed;
  cmdl_format_error_fn format_error;
  void *user_ptr;
} cmdl_file;

typedef struct cmdl_string {
  cmdl_entry hdr;
  int32_t count;
  const char **values;
  cmdl_on_parsed_fn on_parsed;
  cmdl_format_error_fn format_error;
  void *user_ptr;
} cmdl_string;

typedef struct cmdl_table_end {
  cmdl_entry hdr;
  int32_t count;
  int32_t *codes;
  cmdl_entry **entries;  // the entry each error is recorded against
  const char **texts;    // offending texts, may be null
} cmdl_table_end;

// Constructors; optional means 0..1 values, required 1..1.
cmdl_flag *cmdl_flag_new(const char *short_opts, const char *long_opts, int min_count,
                         int max_count, const char *glossary);
cmdl_flag *cmdl_flag_optional(const char *short_opts, const char *long_opts, const char *glossary);
cmdl_flag *cmdl_flag_required(const char *short_opts, const char *long_opts, const char *glossary);

cmdl_int *cmdl_int_new(const char *short_opts, const char *long_opts, const char *label,
                       int min_count, int max_count, const char *glossary);
cmdl_int *cmdl_int_optional(const char *short_opts, const char *long_opts, const char *label,
                            const char *glossary);
cmdl_int *cmdl_int_required(const char *short_opts, const char *long_opts, const char *label,
                            const char *glossary);

cmdl_file *cmdl_file_new(const char *short_opts, const char *long_opts, const char *label,
                         int min_count, int max_count, const char *glossary,
                         cmdl_on_parsed_fn on_parsed, cmdl_format_error_fn format_error,
                         void *user_ptr);
cmdl_file *cmdl_file_optional(const char *short_opts, const char *long_opts, const char *label,
                              const char *glossary, cmdl_on_parsed_fn on_parsed,
                              cmdl_format_error_fn format_error, void *user_ptr);
cmdl_file *cmdl_file_required(const char *short_opts, const char *long_opts, const char *label,
                              const char *glossary, cmdl_on_parsed_fn on_parsed,
                              cmdl_format_error_fn format_error, void *user_ptr);

cmdl_string *cmdl_string_new(const char *short_opts, const char *long_opts, const char *label,
                             int min_count, int max_count, const char *glossary,
                             cmdl_on_parsed_fn on_parsed, cmdl_format_error_fn format_error,
                             void *user_ptr);
cmdl_string *cmdl_string_optional(const char *short_opts, const char *long_opts, const char *label,
                                  const char *glossary, cmdl_on_parsed_fn on_parsed,
                                  cmdl_format_error_fn format_error, void *user_ptr);
cmdl_string *cmdl_string_required(const char *short_opts, const char *long_opts, const char *label,
                                  const char *glossary, cmdl_on_parsed_fn on_parsed,
                                  cmdl_format_error_fn format_error, void *user_ptr);

cmdl_table_end *cmdl_table_end_new(int capacity);

// A table is an array of entry pointers whose last element is a terminating entry.
int cmdl_table_has_null(cmdl_entry **table);
void cmdl_table_free(cmdl_entry **table);
void cmdl_table_free_n(cmdl_entry **array, int n);

// Reads an integer value: optional base prefix 0x, 0o or 0b and suffix KB, MB
// or GB; 0, or CMDL_ERR_INVALID / CMDL_ERR_OVERFLOW.
int cmdl_read_int(const char *text, int32_t *value);

// Parses argv against the table; returns the number of errors recorded.
int cmdl_parse(int argc, char **argv, cmdl_entry **table);

// Memory helpers: failures end the process through the panic function.
void *cmdl_xmalloc(size_t size);
void *cmdl_xcalloc(size_t count, size_t size);
void *cmdl_xrealloc(void *p, size_t size);
typedef void (*cmdl_panic_fn)(const char *format, ...);
void cmdl_set_panic(cmdl_panic_fn fn);
void cmdl_panic(const char *format, ...) __attribute__((format(printf, 1, 2)));
void cmdl_warn(const char *format, ...) __attribute__((format(printf, 1, 2)));
void cmdl_merge_sort(void *array, size_t element_size, int first, int last,
                     int (*compare)(const void *, const void *));

// Display form of an option: short letters, long names and label joined by
// separator, written into area (200 bytes, cut at 199 characters).
enum { CMDL_FORM_SIZE = 200 };
void cmdl_format_option(char *area, const char *short_opts, const char *long_opts,
                        const char *label, int value_optional, const char *separator);

// Text builders and their printing forms (each print builds, writes with one
// fputs and frees).
void cmdl_textbuf_append_option(cmdl_textbuf *b, const char *short_opts, const char *long_opts,
                                const char *label, const char *suffix);
void cmdl_print_option(FILE *f, const char *short_opts, const char *long_opts, const char *label,
                       const char *suffix);
void cmdl_textbuf_append_usage_line(cmdl_textbuf *b, cmdl_entry **table, const char *suffix);
void cmdl_print_usage_line(FILE *f, cmdl_entry **table, const char *suffix);
void cmdl_textbuf_append_syntax(cmdl_textbuf *b, cmdl_entry **table, const char *suffix);
void cmdl_print_syntax(FILE *f, cmdl_entry **table, const char *suffix);
void cmdl_textbuf_append_option_help(cmdl_textbuf *b, cmdl_entry **table, const char *format);
void cmdl_print_option_help(FILE *f, cmdl_entry **table, const char *format);
void cmdl_textbuf_append_glossary_gnu(cmdl_textbuf *b, cmdl_entry **table);
void cmdl_print_glossary_gnu(FILE *f, cmdl_entry **table);
void cmdl_print_formatted(FILE *f, int left_margin, int right_margin, const char *text);
void cmdl_textbuf_append_errors(cmdl_textbuf *b, const cmdl_table_end *end, const char *progname);
void cmdl_print_errors(FILE *f, const cmdl_table_end *end, const char *progname);

#endif
