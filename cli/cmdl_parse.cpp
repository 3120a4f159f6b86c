// Parsing a command line against an argument table: the option scanner finds
// options and values, each entry scans its own values, the terminating entry
// collects every failure.
#include <string.h>

#include "cli/cmdl.h"
#include "cli/getopt.h"

namespace {

// Once the array is full, each further error overwrites the last slot with CMDL_ERR_MIN_COUNT
// against the terminating entry, which prints as "too many errors to display", and the count stays
// at capacity. With capacity 20 and 25 errors, 19 real messages are kept.
void record_error(cmdl_table_end *end, int code, cmdl_entry *entry, const char *text) {
  int capacity = end->hdr.max_count;
  if (end->count < capacity) {
    end->codes[end->count] = code;
    end->entries[end->count] = entry;
    end->texts[end->count] = text;
    end->count++;
    return;
  }
  end->codes[capacity - 1] = CMDL_ERR_MIN_COUNT;
  end->entries[capacity - 1] = &end->hdr;
  end->texts[capacity - 1] = nullptr;
}

void record_scan(cmdl_table_end *end, cmdl_entry *entry, const char *value) {
  // An entry without a scan function accepts any value.
  int result = entry->scan_fn ? entry->scan_fn(entry->owner, value) : 0;
  if (result) record_error(end, result, entry, value);
}

int has_arg_of(const cmdl_entry *e) {
  if (e->kind & CMDL_KIND_OPTIONAL_VALUE) return optional_argument;
  if (e->kind & CMDL_KIND_HAS_VALUE) return required_argument;
  return no_argument;
}

// Long option list for the scanner, one element per name, the names copied
// into the same allocation; val is the entry's table index.
option *build_long_options(cmdl_entry **table, int end_index, int *slot) {
  // The first pass counts one name per list plus one per comma, and the bytes for the texts;
  // "verbose,talk" gives 2 names and 13 bytes.
  size_t names = 0, bytes = 0;
  for (int i = 0; i < end_index; ++i) {
    const char *l = table[i]->long_opts;
    if (!l) continue;
    names += 1;
    for (const char *p = l; *p; ++p) names += *p == ',';
    bytes += strlen(l) + 1;
  }
  // There is one more element than there are names, and calloc leaves it zeroed as the list
  // terminator. The name texts follow in the same block, so one free releases both.
  option *list = (option *)cmdl_xcalloc(1, (names + 1) * sizeof(option) + bytes);
  char *text = (char *)(list + names + 1);
  size_t n = 0;
  for (int i = 0; i < end_index; ++i) {
    const char *l = table[i]->long_opts;
    if (!l) continue;
    for (;;) {
      const char *comma = strchr(l, ',');
      size_t len = comma ? (size_t)(comma - l) : strlen(l);
      memcpy(text, l, len);
      text[len] = '\0';
      list[n].name = text;
      list[n].has_arg = has_arg_of(table[i]);
      // Because flag is set, the scanner stores val, the table index, in slot and returns 0, and
      // scan_options reads the entry back from slot.
      list[n].flag = slot;
      list[n].val = i;
      ++n;
      text += len + 1;
      if (!comma) break;
      l = comma + 1;
    }
  }
  return list;
}

char *build_short_options(cmdl_entry **table, int end_index) {
  // The size leaves room for the leading ':', for each letter with up to two colons, and for the
  // terminating nul.
  size_t size = 2;
  for (int i = 0; i < end_index; ++i)
    if (table[i]->short_opts) size += 3 * strlen(table[i]->short_opts);
  char *s = (char *)cmdl_xcalloc(size, 1);
  char *out = s;
  *out++ = ':';
  for (int i = 0; i < end_index; ++i) {
    const cmdl_entry *e = table[i];
    if (!e->short_opts) continue;
    for (const char *c = e->short_opts; *c; ++c) {
      *out++ = *c;
      if (e->kind & CMDL_KIND_HAS_VALUE) *out++ = ':';
      // Two colons after a letter mark a value that may be left out.
      if (e->kind & CMDL_KIND_OPTIONAL_VALUE) *out++ = ':';
    }
  }
  return s;
}

cmdl_entry *entry_with_short(cmdl_entry **table, int end_index, int c) {
  for (int i = 0; i < end_index; ++i)
    if (table[i]->short_opts && strchr(table[i]->short_opts, c)) return table[i];
  return nullptr;
}

void scan_options(int argc, char **args, cmdl_entry **table, int end_index, cmdl_table_end *end) {
  int slot = 0;
  option *longopts = build_long_options(table, end_index, &slot);
  char *shortopts = build_short_options(table, end_index);
  // optind 0 makes the scanner start over on every call to cmdl_parse. opterr 0 keeps it from
  // printing, because all errors go to the terminating entry.
  optind = 0;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, args, shortopts, longopts, nullptr)) != -1) {
    if (c == 0) {
      cmdl_entry *entry = table[slot];
      // For "--name=" with an empty value, the error is recorded against the terminating entry,
      // and the empty text is still scanned, so the entry counts it too.
      if (optarg && *optarg == '\0' && (entry->kind & CMDL_KIND_HAS_VALUE))
        record_error(end, CMDL_ERR_MISSING_VALUE, &end->hdr, args[optind - 1]);
      record_scan(end, entry, optarg);
    } else if (c == '?') {
      // optopt 0 marks an unknown long option, which is recorded as code 4 and printed as an
      // invalid option with the argument. An unknown short letter becomes its own code.
      if (optopt == 0)
        record_error(end, CMDL_ERR_OVERFLOW, &end->hdr, args[optind - 1]);
      else
        record_error(end, optopt, &end->hdr, nullptr);
    } else if (c == ':') {
      record_error(end, CMDL_ERR_MISSING_VALUE, &end->hdr, args[optind - 1]);
    } else {
      // A character that no entry lists is recorded as its own code and printed as "-c".
      cmdl_entry *entry = c > 0 && c < 256 ? entry_with_short(table, end_index, c) : nullptr;
      if (entry)
        record_scan(end, entry, optarg);
      else
        record_error(end, c, &end->hdr, nullptr);
    }
  }
  cmdl_xfree(shortopts);
  cmdl_xfree(longopts);
}

// The terminating entry is never positional, because it has no scan function.
bool is_positional(const cmdl_entry *e) { return !e->short_opts && !e->long_opts && e->scan_fn; }

// Offers the arguments left after the options to the positional entries in
// table order; a refused argument is offered to the next such entry.
void scan_positionals(int argc, char **args, cmdl_entry **table, int end_index,
                      cmdl_table_end *end) {
  // For example, with positional A (max 1) and B (max 2) and the arguments x y z: A takes x and
  // refuses y, then B takes y and z.
  int arg = optind, index = 0;
  int refused_code = 0;
  cmdl_entry *refused_entry = nullptr;
  const char *refused_text = nullptr;
  while (arg < argc) {
    while (index < end_index && !is_positional(table[index])) ++index;
    if (index == end_index) break;
    cmdl_entry *e = table[index];
    int result = e->scan_fn(e->owner, args[arg]);
    if (result == 0) {
      ++arg;
      continue;
    }
    refused_code = result;
    refused_entry = e;
    refused_text = args[arg];
    ++index;
  }
  // Every argument was taken, so there is nothing left to report.
  if (arg >= argc) return;
  // Only when the last refusal was of the current argument is that entry's own error recorded;
  // every argument after it is reported as unexpected.
  if (refused_entry && refused_text == args[arg]) {
    record_error(end, refused_code, refused_entry, refused_text);
    ++arg;
  }
  for (; arg < argc; ++arg) record_error(end, CMDL_ERR_INVALID, &end->hdr, args[arg]);
}

void run_checks(cmdl_entry **table, int end_index, cmdl_table_end *end) {
  for (int i = 0; i < end_index; ++i) {
    cmdl_entry *e = table[i];
    int result = e->check_fn ? e->check_fn(e->owner) : 0;
    if (result) record_error(end, result, e, nullptr);
  }
}

}  // namespace

int cmdl_parse(int argc, char **argv, cmdl_entry **table) {
  int end_index = 0;
  // Every entry is reset, the terminating entry included, which zeroes its error count; the table
  // must contain a terminating entry.
  for (;; ++end_index) {
    cmdl_entry *e = table[end_index];
    if (e->reset_fn) e->reset_fn(e->owner);
    if (e->kind & CMDL_KIND_END) break;
  }
  cmdl_table_end *end = (cmdl_table_end *)table[end_index];

  if (argc > 0) {
    // The scanner works on a copy with a null after the last argument, so any reordering it does
    // stays out of argv.
    char **args = (char **)cmdl_xcalloc((size_t)argc + 1, sizeof(char *));
    memcpy(args, argv, (size_t)argc * sizeof(char *));
    scan_options(argc, args, table, end_index, end);
    scan_positionals(argc, args, table, end_index, end);
    // The checks run only when scanning recorded no error, so missing-entry errors are not added
    // on top of scan errors.
    if (end->count == 0) run_checks(table, end_index, end);
    cmdl_xfree(args);
  } else {
    // With no arguments there is nothing to scan, but the checks still report required entries as
    // missing.
    run_checks(table, end_index, end);
  }
  return end->count;
}
