// Display forms of options, usage lines, glossaries and error messages of an
// argument table.
#include <stdio.h>
#include <string.h>

#include "cli/cmdl.h"

namespace {

// Appends to a fixed area of CMDL_FORM_SIZE bytes, cutting what does not fit.
struct form_writer {
  // Destination area of CMDL_FORM_SIZE bytes; length is the count already written, kept at most
  // CMDL_FORM_SIZE - 1 so the NUL always fits.
  char *area;
  size_t length;
  void put(const char *s, size_t n) {
    // One byte is held back for the NUL, so once the area is full, room is 0 and later puts write
    // nothing.
    size_t room = CMDL_FORM_SIZE - 1 - length;
    if (n > room) n = room;
    memcpy(area + length, s, n);
    length += n;
    // Terminating after every put keeps the area a valid string even when text was cut.
    area[length] = '\0';
  }
  void put(const char *s) { put(s, strlen(s)); }
};

// Table loops stop at either a null pointer or an entry carrying the END kind bit, whichever comes
// first.
bool is_end(const cmdl_entry *e) { return e->kind & CMDL_KIND_END; }

void entry_form(char *area, const cmdl_entry *e, const char *separator) {
  cmdl_format_option(area, e->short_opts, e->long_opts, e->label,
                     (e->kind & CMDL_KIND_OPTIONAL_VALUE) != 0, separator);
}

// Writes the form min_count times, then optional copies in brackets. For example, min 1 and max 3
// gives " -x [-x] [-x]", and min 0 and max 5 gives " [-x]..." with the dots attached. When
// max_count is not above min_count, only the required copies appear.
void append_repeated(cmdl_textbuf *b, const cmdl_entry *e, const char *form) {
  for (int i = 0; i < e->min_count; ++i) cmdl_textbuf_printf(b, " %s", form);
  int extra = e->max_count - e->min_count;
  if (extra <= 0) return;
  cmdl_textbuf_printf(b, " [%s]", form);
  if (extra == 2)
    cmdl_textbuf_printf(b, " [%s]", form);
  else if (extra > 2)
    cmdl_textbuf_append(b, "...");
}

// The printing form of a text builder: builds into a fresh buffer, writes it with one fputs and
// frees it.
template <typename Ret, typename... Params, typename... Args>
void print_built(FILE *f, Ret (*append)(cmdl_textbuf *, Params...), Args... args) {
  // Each call builds into its own buffer, so nothing is shared between calls.
  cmdl_textbuf *b = cmdl_textbuf_new();
  append(b, args...);
  fputs(cmdl_textbuf_text(b), f);
  cmdl_textbuf_free(b);
}

// One line of a wrapped paragraph, appended to b; returns the rest of text.
const char *append_wrapped(cmdl_textbuf *b, int left, int right, const char *text) {
  // The first line gets no indent because the caller has already placed the cursor, as the GNU
  // glossary does after printing the option column; later lines are padded to left.
  bool first = true;
  // The loop runs until the whole text is used, so an empty text appends nothing, not even a
  // newline.
  while (*text) {
    if (!first)
      for (int i = 0; i < left; ++i) cmdl_textbuf_append_char(b, ' ');
    first = false;
    while (*text == ' ' || *text == '\t' || *text == '\n') ++text;
    // The usable width is inclusive of both margins: left 28 and right 79 give 52 columns.
    size_t width = (size_t)(right - left + 1);
    size_t rest = strlen(text);
    size_t line = rest;
    if (rest > width) {
      line = width;
      while (line > 0 && text[line] != ' ' && text[line] != '\t' && text[line] != '\n') --line;
      // A word longer than the width has no blank to break at, so it is cut hard at width.
      if (line == 0) line = width;
    }
    // A newline inside the chosen span ends the line there instead.
    const char *nl = (const char *)memchr(text, '\n', line);
    if (nl) line = (size_t)(nl - text);
    size_t visible = line;
    while (visible > 0 && (text[visible - 1] == ' ' || text[visible - 1] == '\t')) --visible;
    char *copy = (char *)cmdl_xmalloc(visible + 1);
    memcpy(copy, text, visible);
    copy[visible] = '\0';
    cmdl_textbuf_append(b, copy);
    cmdl_xfree(copy);
    cmdl_textbuf_append_char(b, '\n');
    // The newline itself is skipped so it does not start the next line.
    text += nl ? line + 1 : line;
    while (*text == ' ' || *text == '\t') ++text;
  }
  return text;
}

}  // namespace

// Zeroes the whole area, then writes short forms, long forms and the label, cut at CMDL_FORM_SIZE
// - 1. For example, short "vq", long "verbose,quiet", label "N" and separator "|" give
// "-v|-q|--verbose|--quiet=N"; with a value_optional label the end becomes "=[N]".
void cmdl_format_option(char *area, const char *short_opts, const char *long_opts,
                        const char *label, int value_optional, const char *separator) {
  memset(area, 0, CMDL_FORM_SIZE);
  form_writer w{area, 0};
  // A null string and an empty string both count as no options.
  bool has_short = short_opts && *short_opts;
  bool has_long = long_opts && *long_opts;
  if (has_short) {
    for (const char *c = short_opts; *c; ++c) {
      if (c != short_opts) w.put(separator);
      char opt[2] = {'-', *c};
      w.put(opt, 2);
    }
  }
  if (has_short && has_long) w.put(separator);
  if (has_long) {
    const char *l = long_opts;
    for (;;) {
      // long_opts holds comma-separated names, each printed with its own "--".
      const char *comma = strchr(l, ',');
      w.put("--");
      w.put(l, comma ? (size_t)(comma - l) : strlen(l));
      if (!comma) break;
      w.put(separator);
      l = comma + 1;
    }
  }
  if (label) {
    // The label is joined with '=' after long names and a space after short ones only; with no
    // options it stands alone, as for positional entries.
    if (has_long)
      w.put("=");
    else if (has_short)
      w.put(" ");
    if (value_optional) w.put("[");
    w.put(label);
    if (value_optional) w.put("]");
  }
}

void cmdl_textbuf_append_option(cmdl_textbuf *b, const char *short_opts, const char *long_opts,
                                const char *label, const char *suffix) {
  char form[CMDL_FORM_SIZE];
  // Always the required-value form, with alternatives joined by "|".
  cmdl_format_option(form, short_opts, long_opts, label, 0, "|");
  cmdl_textbuf_append(b, form);
  if (suffix) cmdl_textbuf_append(b, suffix);
}

void cmdl_print_option(FILE *f, const char *short_opts, const char *long_opts, const char *label,
                       const char *suffix) {
  print_built(f, cmdl_textbuf_append_option, short_opts, long_opts, label, suffix);
}

// Each entry's form is written once per required count plus bracketed optional copies, each
// preceded by a space.
void cmdl_textbuf_append_usage_line(cmdl_textbuf *b, cmdl_entry **table, const char *suffix) {
  char form[CMDL_FORM_SIZE];
  for (int i = 0; table[i] && !is_end(table[i]); ++i) {
    entry_form(form, table[i], "|");
    append_repeated(b, table[i], form);
  }
  if (suffix) cmdl_textbuf_append(b, suffix);
}

void cmdl_print_usage_line(FILE *f, cmdl_entry **table, const char *suffix) {
  print_built(f, cmdl_textbuf_append_usage_line, table, suffix);
}

void cmdl_textbuf_append_syntax(cmdl_textbuf *b, cmdl_entry **table, const char *suffix) {
  // Switches first: the first letter of each valueless entry with short
  // options, the required ones, then the optional ones in brackets.
  bool any_required = false, any_optional = false;
  // Pass 0 collects required switches and pass 1 optional ones. For example, required a plus
  // optional b and c give " -a[bc]"; with only b and c the result is " [-bc]".
  for (int pass = 0; pass < 2; ++pass) {
    bool required = pass == 0;
    for (int i = 0; table[i] && !is_end(table[i]); ++i) {
      const cmdl_entry *e = table[i];
      // Only entries without a value that have short letters are switches; the first letter stands
      // for all their aliases.
      if (!e->short_opts || !*e->short_opts || (e->kind & CMDL_KIND_HAS_VALUE)) continue;
      if ((e->min_count >= 1) != required) continue;
      char letter = e->short_opts[0];
      if (required) {
        cmdl_textbuf_printf(b, any_required ? "%c" : " -%c", letter);
        any_required = true;
      } else if (any_optional) {
        cmdl_textbuf_printf(b, "%c", letter);
      } else {
        cmdl_textbuf_printf(b, any_required ? "[%c" : " [-%c", letter);
        any_optional = true;
      }
    }
  }
  // This closes the single bracket opened by the first optional switch.
  if (any_optional) cmdl_textbuf_append_char(b, ']');
  char form[CMDL_FORM_SIZE];
  for (int i = 0; table[i] && !is_end(table[i]); ++i) {
    const cmdl_entry *e = table[i];
    // The non-switch entries are shown by their first short letter, otherwise by their first long
    // name.
    bool is_switch = e->short_opts && *e->short_opts && !(e->kind & CMDL_KIND_HAS_VALUE);
    if (is_switch) continue;
    char short_first[2] = {0, 0};
    char long_first[CMDL_FORM_SIZE] = {0};
    const char *s = nullptr, *l = nullptr;
    if (e->short_opts && *e->short_opts) {
      short_first[0] = e->short_opts[0];
      s = short_first;
    } else if (e->long_opts && *e->long_opts) {
      const char *comma = strchr(e->long_opts, ',');
      size_t n = comma ? (size_t)(comma - e->long_opts) : strlen(e->long_opts);
      if (n >= sizeof long_first) n = sizeof long_first - 1;
      memcpy(long_first, e->long_opts, n);
      l = long_first;
    }
    cmdl_format_option(form, s, l, e->label, (e->kind & CMDL_KIND_OPTIONAL_VALUE) != 0, "|");
    // An entry with no options and no label gives an empty form and is left out.
    if (!*form) continue;
    append_repeated(b, e, form);
  }
  if (suffix) cmdl_textbuf_append(b, suffix);
}

void cmdl_print_syntax(FILE *f, cmdl_entry **table, const char *suffix) {
  print_built(f, cmdl_textbuf_append_syntax, table, suffix);
}

void cmdl_textbuf_append_option_help(cmdl_textbuf *b, cmdl_entry **table, const char *format) {
  // The format receives the form and then the glossary as two string arguments, so a custom format
  // must take them in that order.
  if (!format) format = "  %-20s %s\n";
  char form[CMDL_FORM_SIZE];
  for (int i = 0; table[i] && !is_end(table[i]); ++i) {
    if (!table[i]->glossary) continue;
    entry_form(form, table[i], ", ");
    cmdl_textbuf_printf(b, format, form, table[i]->glossary);
  }
}

void cmdl_print_option_help(FILE *f, cmdl_entry **table, const char *format) {
  print_built(f, cmdl_textbuf_append_option_help, table, format);
}

// The form is indented four extra places for long-only entries, so long names line up under those
// that follow a short one. That is why form has 4 more bytes than raw.
void cmdl_textbuf_append_glossary_gnu(cmdl_textbuf *b, cmdl_entry **table) {
  char form[CMDL_FORM_SIZE + 4];
  for (int i = 0; table[i] && !is_end(table[i]); ++i) {
    const cmdl_entry *e = table[i];
    if (!e->glossary) continue;
    bool long_only = e->long_opts && *e->long_opts && !(e->short_opts && *e->short_opts);
    char raw[CMDL_FORM_SIZE];
    entry_form(raw, e, ", ");
    snprintf(form, sizeof form, "%s%s", long_only ? "    " : "", raw);
    // A form wider than the 25-column field gets a line of its own, and the glossary then starts
    // on the next line at column 28 (2 + 25 + 1).
    if (strlen(form) > 25) {
      cmdl_textbuf_printf(b, "  %-25s %s\n", form, "");
      form[0] = '\0';
    }
    cmdl_textbuf_printf(b, "  %-25s ", form);
    append_wrapped(b, 28, 79, e->glossary);
  }
  // The glossary ends with one blank line.
  cmdl_textbuf_append(b, "\n");
}

void cmdl_print_glossary_gnu(FILE *f, cmdl_entry **table) {
  print_built(f, cmdl_textbuf_append_glossary_gnu, table);
}

void cmdl_print_formatted(FILE *f, int left_margin, int right_margin, const char *text) {
  print_built(f, append_wrapped, left_margin, right_margin, text);
}

void cmdl_textbuf_append_errors(cmdl_textbuf *b, const cmdl_table_end *end, const char *progname) {
  for (int i = 0; i < end->count; ++i) {
    cmdl_entry *e = end->entries[i];
    // Entries that are null or have no error_fn are skipped; each callback appends its own message
    // to b.
    if (e && e->error_fn) e->error_fn(e->owner, b, end->codes[i], end->texts[i], progname);
  }
}

void cmdl_print_errors(FILE *f, const cmdl_table_end *end, const char *progname) {
  print_built(f, cmdl_textbuf_append_errors, end, progname);
}
