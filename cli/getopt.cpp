// Option scanner with the usual GNU rules: grouped short options, attached or
// detached values, long options with unique abbreviations, permutation of
// non-options behind the options, POSIXLY_CORRECT and the "-W name" form.
#include "cli/getopt.h"

#include <err.h>
#include <stdlib.h>
#include <string.h>

extern "C" {
char *optarg = nullptr;
int optind = 1;
int opterr = 1;
int optopt = '?';
}

namespace {

enum scan_mode {
  mode_permute = 1,   // move non-options behind the options
  mode_all_args = 2,  // return non-options as option 1
  mode_long_only = 4  // long options may start with a single '-'
};

// Scanner state kept between calls.
const char *next_char = "";  // scan position inside the current element
bool restart = false;
int nonopt_first = -1;  // first index of the pending block of non-options
int nonopt_end = -1;    // one past its last index once an option followed it
int posixly_correct = -1;

struct scan_call {
  int argc;
  char **argv;
  const char *optstring;  // after a leading '+' or '-'
  const option *longopts;
  int *longindex;
  bool long_only;
  bool colon;  // optstring starts with ':' (missing value returns ':')
  bool print;  // write messages
};

// Exchanges the adjacent blocks [first, mid) and [mid, end) of the vector,
// each keeping its own order.
void swap_blocks(char **argv, int first, int mid, int end) {
  auto reverse = [argv](int lo, int hi) {
    for (--hi; lo < hi; ++lo, --hi) {
      char *t = argv[lo];
      argv[lo] = argv[hi];
      argv[hi] = t;
    }
  };
  reverse(first, mid);
  reverse(mid, end);
  reverse(first, end);
}

// Moves the pending block of non-options behind the options scanned after it
// and leaves optind on the first non-option.
void finish_permutation(char **argv) {
  if (nonopt_first >= 0) {
    if (nonopt_end >= 0 && nonopt_end < optind) {
      int length = nonopt_end - nonopt_first;
      swap_blocks(argv, nonopt_first, nonopt_end, optind);
      optind -= length;
    } else {
      optind = nonopt_first;
    }
  }
  nonopt_first = nonopt_end = -1;
}

int missing_value(const scan_call &s) { return s.colon ? ':' : '?'; }

// A long option that matches none or several: its element is used up.
int reject_long(bool consume) {
  if (consume) ++optind;
  next_char = "";
  optopt = 0;
  return '?';
}

// Scans text (the name after its dashes, possibly with "=value") as a long
// option. consume: optind still points at the element holding text.
// Returns -2 when long-only scanning should fall back to short options.
int scan_long(const scan_call &s, const char *text, const char *prefix, bool consume,
              bool short_possible) {
  const char *name_end = text;
  while (*name_end && *name_end != '=') ++name_end;
  size_t name_len = (size_t)(name_end - text);
  bool has_value = *name_end == '=';
  bool one_char_short = short_possible && name_len == 1;

  const option *found = nullptr;
  int found_index = -1;
  bool exact = false, ambiguous = false, whole_text_value = false;
  for (int i = 0; s.longopts[i].name; ++i) {
    const option *p = &s.longopts[i];
    const char *star = has_value ? strchr(p->name, '*') : nullptr;
    if (star) {
      whole_text_value = true;
      size_t stem = (size_t)(star - p->name);
      if (strncmp(p->name, text, stem) == 0) {
        found = p, found_index = i, exact = true;
        break;
      }
      continue;
    }
    if (strncmp(p->name, text, name_len) != 0) continue;
    if (strlen(p->name) == name_len) {
      found = p, found_index = i, exact = true;
      break;
    }
    if (one_char_short) continue;
    if (!found) {
      found = p, found_index = i;
    } else if (s.long_only || found->has_arg != p->has_arg || found->flag != p->flag ||
               found->val != p->val) {
      ambiguous = true;
    }
  }

  if (ambiguous && !exact) {
    if (s.print) warnx("option `%s%.*s' is ambiguous", prefix, (int)name_len, text);
    return reject_long(consume);
  }
  if (!found) {
    if (short_possible) return -2;
    if (s.print) warnx("unrecognized option `%s%s'", prefix, text);
    return reject_long(consume);
  }

  if (consume) ++optind;
  next_char = "";
  int error_opt = found->flag ? 0 : found->val;
  if (has_value) {
    if (found->has_arg == no_argument) {
      if (s.print) warnx("option `%s%.*s' doesn't allow an argument", prefix, (int)name_len, text);
      optopt = error_opt;
      return '?';
    }
    optarg = const_cast<char *>(whole_text_value ? text : name_end + 1);
  } else if (found->has_arg == required_argument) {
    if (optind >= s.argc) {
      if (s.print) warnx("option `%s%s' requires an argument", prefix, text);
      optopt = error_opt;
      return missing_value(s);
    }
    optarg = s.argv[optind++];
  }
  if (s.longindex) *s.longindex = found_index;
  if (found->flag) {
    *found->flag = found->val;
    return 0;
  }
  return found->val;
}

int scan_short(const scan_call &s) {
  char c = *next_char++;
  const char *entry = c ? strchr(s.optstring, c) : nullptr;  // the letter in optstring
  bool last = *next_char == '\0';
  if (last) ++optind;

  if (c == ':' || c == '-' || !entry) {
    if (c == '-' && last) return -1;
    if (s.print) warnx(posixly_correct ? "illegal option -- %c" : "invalid option -- %c", c);
    optopt = (unsigned char)c;
    return '?';
  }

  if (c == 'W' && entry[1] == ';' && s.longopts) {
    const char *text;
    if (!last) {
      text = next_char;
      ++optind;
    } else if (optind >= s.argc) {
      if (s.print) warnx("option requires an argument -- %c", c);
      optopt = 'W';
      next_char = "";
      return missing_value(s);
    } else {
      text = s.argv[optind++];
    }
    return scan_long(s, text, "-W ", false, false);
  }

  if (entry[1] != ':') return (unsigned char)c;

  if (entry[2] == ':') {  // optional value, attached only
    if (!last) {
      optarg = const_cast<char *>(next_char);
      ++optind;
    }
  } else if (!last) {
    optarg = const_cast<char *>(next_char);
    ++optind;
  } else if (optind >= s.argc) {
    if (s.print) warnx("option requires an argument -- %c", c);
    optopt = (unsigned char)c;
    next_char = "";
    return missing_value(s);
  } else {
    optarg = s.argv[optind++];
  }
  next_char = "";
  return (unsigned char)c;
}

int scan(int argc, char *const *argv_in, const char *optstring, const option *longopts,
         int *longindex, int mode) {
  if (!optstring) return -1;
  char **argv = const_cast<char **>(argv_in);
  if (optind == 0) {
    optind = 1;
    restart = true;
  }
  if (posixly_correct < 0 || restart) posixly_correct = getenv("POSIXLY_CORRECT") != nullptr;

  if (*optstring == '-') {
    mode |= mode_all_args;
  } else if (posixly_correct || *optstring == '+') {
    mode &= ~mode_permute;
  }
  if (*optstring == '-' || *optstring == '+') ++optstring;

  scan_call s;
  s.argc = argc;
  s.argv = argv;
  s.optstring = optstring;
  s.longopts = longopts;
  s.longindex = longindex;
  s.long_only = (mode & mode_long_only) != 0;
  s.colon = *optstring == ':';
  s.print = opterr && !s.colon;

  optarg = nullptr;
  if (restart) {
    nonopt_first = nonopt_end = -1;
    next_char = "";
  }

  if (restart || *next_char == '\0') {
    restart = false;
    for (;;) {
      if (optind >= argc) {
        finish_permutation(argv);
        return -1;
      }
      const char *element = argv[optind];
      bool is_option = element[0] == '-' && element[1] != '\0';
      if (is_option) break;
      if (mode & mode_all_args) {
        optarg = argv[optind++];
        return 1;
      }
      if (!(mode & mode_permute)) return -1;
      if (nonopt_first < 0) {
        nonopt_first = optind;
      } else if (nonopt_end >= 0) {
        swap_blocks(argv, nonopt_first, nonopt_end, optind);
        nonopt_first += optind - nonopt_end;
        nonopt_end = -1;
      }
      ++optind;
    }
    if (nonopt_first >= 0 && nonopt_end < 0) nonopt_end = optind;
    if (strcmp(argv[optind], "--") == 0) {
      ++optind;
      finish_permutation(argv);
      return -1;
    }
    next_char = argv[optind] + 1;

    bool double_dash = argv[optind][1] == '-';
    if (longopts && (double_dash || s.long_only)) {
      const char *text = argv[optind] + (double_dash ? 2 : 1);
      bool short_possible = !double_dash && strchr(optstring, *text) != nullptr;
      int result = scan_long(s, text, double_dash ? "--" : "-", true, short_possible);
      if (result != -2) return result;
    }
  }
  return scan_short(s);
}

}  // namespace

extern "C" {

int getopt(int argc, char *const *argv, const char *optstring) noexcept {
  return scan(argc, argv, optstring, nullptr, nullptr, 0);
}

int getopt_long(int argc, char *const *argv, const char *optstring, const struct option *longopts,
                int *longindex) noexcept {
  return scan(argc, argv, optstring, longopts, longindex, mode_permute);
}

int getopt_long_only(int argc, char *const *argv, const char *optstring,
                     const struct option *longopts, int *longindex) noexcept {
  return scan(argc, argv, optstring, longopts, longindex, mode_permute | mode_long_only);
}
}
