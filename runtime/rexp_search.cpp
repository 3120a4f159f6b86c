// Search: every alternative of the compiled graph runs in lock-step over the text, one step
// per character, in two thread lists. Replacement is built on top of it.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/rexp.h"
#include "runtime/utf8.h"

namespace {

// Room per list in the first attempt (on the stack) and, at least, in the retry (heap).
enum { STACK_THREADS = 7, HEAP_THREADS = 97 };

struct rexp_thread {
  int32_t node;
  rexp_group caps[REXP_MAX_GROUPS + 1];  // caps[0]: where the thread began and the match length
};

struct thread_list {
  rexp_thread *items;
  int count;
  int capacity;  // for split and step additions; the start thread may use one slot more
};

struct search_state {
  const rexp_program *prog;
  const rexp_node *nodes;
  const char *text;   // anchors and word boundaries refer to it
  const char *begin;  // where the search starts
  const char *bound;  // no match ends beyond it; null for none
  int flags;
  int ncaps;
  rexp_group *groups;
  bool recorded;
  const char *match_start;
  int64_t match_length;
};

bool is_word_char(uint32_t c) { return c != 0 && uni_is_word(c); }

// The code point that ends right before p (p > text).
uint32_t char_before(const char *text, const char *p) {
  const char *q = p - 1;
  for (int k = 0; q > text && k < 3 && ((uint8_t)*q & 0xC0) == 0x80; k++) q--;
  uint32_t cp;
  int n = utf8_decode(q, p - q, &cp);
  if (q + n != p) cp = 0xDC00u + (uint8_t)p[-1];
  return cp;
}

bool in_bracket(const rexp_class *cls, uint32_t c) {
  if (cls->fold) c = uni_fold(c);
  for (int i = 0; i < cls->count; i++) {
    uint32_t lo = cls->items[i][0], hi = cls->items[i][1];
    if (lo >= REXP_CLASS_BASE) {
      if (rexp_class_test(lo, c)) return true;
    } else if (lo <= c && c <= hi) {
      return true;
    }
  }
  return false;
}

// The latest entry at node (a node may hold an entry that was run again).
int find_node(const thread_list *l, int32_t node) {
  for (int i = l->count - 1; i >= 0; i--) {
    if (l->items[i].node == node) return i;
  }
  return -1;
}

// Adds a thread at node to the list. When the list already holds one there, the thread that
// began earlier keeps the place; in the current list a thread that was already run (index up
// to processed) is run again when the newcomer began strictly earlier. False on overflow.
bool add_thread(const search_state *s, thread_list *l, int processed, int32_t node,
                const rexp_group *caps, int capacity) {
  int at = find_node(l, node);
  if (at >= 0) {
    if (caps[0].start >= l->items[at].caps[0].start) return true;
    if (at > processed) {
      memcpy(l->items[at].caps, caps, (size_t)s->ncaps * sizeof *caps);
      return true;
    }
  }
  if (l->count >= capacity) return false;
  rexp_thread *t = &l->items[l->count++];
  t->node = node;
  memcpy(t->caps, caps, (size_t)s->ncaps * sizeof *caps);
  return true;
}

bool line_condition(const search_state *s, const char *start, const char *end) {
  bool begins = start == s->text || start[-1] == '\n';
  bool ends = *end == 0 || end == s->bound || *end == '\n';
  return begins && ends;
}

void record_match(search_state *s, rexp_group *caps, const char *p) {
  caps[0].length = p - caps[0].start;
  if ((s->flags & REXP_LINE) && !line_condition(s, caps[0].start, p)) return;
  if (s->recorded && !(caps[0].start < s->match_start ||
                       (caps[0].start == s->match_start && caps[0].length > s->match_length))) {
    return;
  }
  s->recorded = true;
  s->match_start = caps[0].start;
  s->match_length = caps[0].length;
  if (s->groups) memcpy(s->groups, caps, (size_t)s->ncaps * sizeof *caps);
}

// Runs thread i of the current list at position p over character c. False on overflow.
bool run_thread(search_state *s, thread_list *cur, int i, thread_list *next, const char *p,
                uint32_t c) {
  // a thread that began after the recorded match can no longer win
  if (s->recorded && cur->items[i].caps[0].start > s->match_start) return true;
  rexp_group caps[REXP_MAX_GROUPS + 1];
  memcpy(caps, cur->items[i].caps, (size_t)s->ncaps * sizeof *caps);
  const rexp_node *nodes = s->nodes;
  int32_t n = cur->items[i].node;
  // every cycle of the graph passes through a split's alternative, so the walk ends; the
  // guard only bounds it
  for (int32_t guard = 0; n >= 0 && guard <= s->prog->node_count; guard++) {
    const rexp_node &node = nodes[n];
    bool pass;
    switch (node.kind) {
      case REXP_N_GROUP_START:
        caps[node.arg].start = p;
        n = node.next;
        continue;
      case REXP_N_GROUP_END:
        caps[node.arg].length = p - caps[node.arg].start;
        n = node.next;
        continue;
      case REXP_N_SPLIT:
        if (!add_thread(s, cur, i, node.arg, caps, cur->capacity)) return false;
        n = node.next;
        continue;
      case REXP_N_EMPTY:
      case REXP_N_CASE_OFF:
      case REXP_N_CASE_ON: n = node.next; continue;
      case REXP_N_LINE_START: pass = p == s->text || p[-1] == '\n'; break;
      case REXP_N_TEXT_START: pass = p == s->text; break;
      case REXP_N_LINE_END: pass = c == 0 || c == '\n' || p == s->bound; break;
      case REXP_N_TEXT_END: pass = c == 0 || p == s->bound; break;
      case REXP_N_TEXT_END_NEWLINE:
        pass = c == 0 || p == s->bound || (c == '\n' && p[1] == 0);
        break;
      case REXP_N_WORD_BOUNDARY:
      case REXP_N_NOT_WORD_BOUNDARY: {
        bool boundary = p == s->text || p == s->bound ||
                        is_word_char(char_before(s->text, p)) != is_word_char(c);
        pass = boundary == (node.kind == REXP_N_WORD_BOUNDARY);
        break;
      }
      case REXP_N_MATCH: record_match(s, caps, p); return true;
      default: {
        // consuming kinds: a passing test moves the thread to the next list
        switch (node.kind) {
          case REXP_N_CHAR: pass = rexp_class_test((uint32_t)node.arg, c); break;
          case REXP_N_CHAR_FOLDED: pass = rexp_class_test((uint32_t)node.arg, uni_fold(c)); break;
          case REXP_N_ANY_BUT_NEWLINE: pass = c != '\n'; break;
          case REXP_N_ANY: pass = true; break;
          case REXP_N_BRACKET: pass = in_bracket(&s->prog->brackets[node.arg], c); break;
          case REXP_N_NOT_BRACKET: pass = !in_bracket(&s->prog->brackets[node.arg], c); break;
          default: pass = false;
        }
        if (pass && !add_thread(s, next, -1, node.next, caps, next->capacity)) return false;
        return true;
      }
    }
    if (!pass) return true;
    n = node.next;
  }
  return true;
}

// Moves p to the next place where the start node can match; false when there is none.
bool skip_ahead(const search_state *s, const char **pp) {
  const rexp_node &start = s->nodes[s->prog->start];
  const char *p = *pp;
  int own_kind = s->prog->ignore_case ? REXP_N_CHAR_FOLDED : REXP_N_CHAR;
  if (start.kind == own_kind && start.arg >= 0 && start.arg < 128) {
    if (start.kind == REXP_N_CHAR) {
      p = strchr(p, start.arg);
    } else {
      // bytes of other case, and lead bytes (some non-ASCII letters fold to ASCII ones)
      while (*p && tolower((uint8_t)*p) != start.arg && (uint8_t)*p < 0xC0) p++;
      if (*p == 0) p = nullptr;
    }
  } else if (start.kind == REXP_N_LINE_START) {
    if (p != s->text && p[-1] != '\n') {
      p = strchr(p, '\n');
      if (p) p++;
    }
  } else {
    return true;
  }
  if (!p || (s->bound && p > s->bound)) return false;
  *pp = p;
  return true;
}

enum { RUN_OVERFLOW = 1 };

// One attempt with lists of the given room; REXP_MATCH, REXP_NO_MATCH or RUN_OVERFLOW.
int run(search_state *s, rexp_thread *buf_a, rexp_thread *buf_b, int capacity) {
  s->recorded = false;
  if (s->groups) memset(s->groups, 0, (size_t)s->ncaps * sizeof *s->groups);
  thread_list cur = {buf_a, 0, capacity};
  thread_list next = {buf_b, 0, capacity};
  const char *p = s->begin;
  if (!skip_ahead(s, &p)) return REXP_NO_MATCH;
  for (;;) {
    thread_list t = cur;
    cur = next;
    next = t;
    next.count = 0;
    if (!s->recorded) {
      rexp_group fresh[REXP_MAX_GROUPS + 1];
      memset(fresh, 0, (size_t)s->ncaps * sizeof fresh[0]);
      fresh[0].start = p;
      if (!add_thread(s, &cur, -1, s->prog->start, fresh, capacity + 1)) return RUN_OVERFLOW;
    }
    uint32_t c = 0;
    int len = 0;
    if (*p) len = utf8_decode(p, INT64_MAX, &c);
    for (int i = 0; i < cur.count; i++) {
      if (!run_thread(s, &cur, i, &next, p, c)) return RUN_OVERFLOW;
    }
    if (c == 0 || p == s->bound) break;
    p += len;
    if (s->bound && p > s->bound) break;
    if (next.count == 0) {
      if (s->recorded || !skip_ahead(s, &p)) break;
    }
  }
  return s->recorded ? REXP_MATCH : REXP_NO_MATCH;
}

bool c_class(int id, uint32_t c) {
  if (c >= 128) return false;
  int ch = (int)c;
  switch (id) {
    case REXP_C_ALNUM: return isalnum(ch);
    case REXP_C_ALPHA: return isalpha(ch);
    case REXP_C_ASCII: return true;
    case REXP_C_BLANK: return ch == ' ' || ch == '\t';
    case REXP_C_CNTRL: return iscntrl(ch);
    case REXP_C_DIGIT: return isdigit(ch);
    case REXP_C_SPACE: return isspace(ch);
    case REXP_C_WORD: return isalnum(ch) || ch == '_';
    case REXP_C_GRAPH: return isgraph(ch);
    case REXP_C_PRINT: return isprint(ch);
    case REXP_C_PUNCT: return ispunct(ch);
    case REXP_C_LOWER: return islower(ch);
    case REXP_C_UPPER: return isupper(ch);
    case REXP_C_XDIGIT: return isxdigit(ch);
  }
  return false;
}

}  // namespace

bool rexp_class_test(uint32_t code, uint32_t c) {
  if (code < REXP_CLASS_BASE) return code == c;
  int id = (int)((code - REXP_CLASS_BASE) >> 1);
  bool negated = (code & 1) != 0;
  bool in;
  switch (id) {
    case REXP_C_UNI_ALPHA: in = uni_is_alpha(c); break;
    case REXP_C_UNI_ALNUM:
      in = c < 128 ? isalnum((int)c) != 0 : uni_is_alpha(c) || uni_in_class(UNI_ND, c);
      break;
    case REXP_C_UNI_BLANK: in = c < 128 ? c == ' ' || c == '\t' : uni_in_class(UNI_ZS, c); break;
    case REXP_C_CASED: in = uni_is_cased(c); break;
    case REXP_C_UNI_LOWER: in = uni_upper(c) != c; break;
    case REXP_C_UNI_UPPER: in = uni_lower(c) != c; break;
    case REXP_C_UNI_SPACE:
      in = c < 128 ? isspace((int)c) != 0 : c == 0x2028 || c == 0x2029 || uni_in_class(UNI_ZS, c);
      break;
    case REXP_C_UNI_WORD: in = uni_is_word(c); break;
    default: in = id >= REXP_C_TABLE ? uni_in_class(id - REXP_C_TABLE, c) : c_class(id, c);
  }
  return in != negated;
}

int rexp_search(const rexp *re, const char *text, rexp_group *groups, int flags) {
  const rexp_program *prog = re->program;
  if (!prog) return REXP_ERR_SEARCH;
  search_state s;
  memset(&s, 0, sizeof s);
  s.prog = prog;
  s.nodes = rexp_nodes(prog);
  s.text = text;
  s.begin = text;
  s.flags = flags;
  s.ncaps = prog->group_count + 1;
  s.groups = groups;
  if (groups && groups[0].length != 0) {
    if (flags & REXP_SPAN) {
      s.begin = groups[0].start;
      s.bound = groups[0].start + groups[0].length;
    } else if (flags & REXP_CONTINUE) {
      s.begin = groups[0].start + groups[0].length;
    }
  }

  rexp_thread stack_a[STACK_THREADS + 1], stack_b[STACK_THREADS + 1];
  int r = run(&s, stack_a, stack_b, STACK_THREADS);
  if (r != RUN_OVERFLOW) return r;

  // more live threads than the stack lists hold: run again with room for every node
  int capacity = prog->node_count * 2 > HEAP_THREADS ? prog->node_count * 2 : HEAP_THREADS;
  rexp_thread *heap = (rexp_thread *)malloc(2 * ((size_t)capacity + 1) * sizeof(rexp_thread));
  if (!heap) return REXP_ERR_SEARCH;
  r = run(&s, heap, heap + capacity + 1, capacity);
  free(heap);
  return r == RUN_OVERFLOW ? REXP_ERR_SEARCH : r;
}

int rexp_match(const char *pattern, const char *text, rexp_group *groups, int flags) {
  rexp re = {};
  int r = rexp_compile(&re, pattern, flags);
  if (r != 0) return r;
  r = rexp_search(&re, text, groups, flags);
  rexp_free(&re);
  return r;
}

namespace {

// Appends the template expanded for one match.
void expand_template(sstr *out, const char *tmpl, const rexp_group *groups, int ngroups,
                     rexp_replace_fn fn, sstr *scratch) {
  sstr_set_len(scratch, 0);
  const char *t = tmpl;
  while (*t) {
    const char *dollar = strchr(t, '$');
    if (!dollar) {
      sstr_append(out, t, (int64_t)strlen(t));
      return;
    }
    sstr_append(out, t, dollar - t);
    char d = dollar[1];
    if (d == 0) return;  // a '$' at the end ends the expansion
    if (!isdigit((uint8_t)d)) {
      sstr_append(out, &dollar[1], 1);
      t = dollar + 2;
      continue;
    }
    unsigned g = (unsigned)(d - '0');
    const char *last = dollar + 1;
    if (isdigit((uint8_t)dollar[2]) && dollar[3] == ';') {
      g = g * 10 + (unsigned)(dollar[2] - '0');
      last = dollar + 3;
    }
    t = last + 1;
    if ((int)g >= ngroups) continue;
    const rexp_group &grp = groups[g];
    if (fn && fn(g, grp.start, grp.length, scratch, last)) {
      sstr_append(out, sstr_cstr(scratch), sstr_len(scratch));
    } else if (grp.start) {
      sstr_append(out, grp.start, grp.length);
    }
  }
}

}  // namespace

int rexp_replace(sstr *out, const rexp *re, const char *text, int64_t text_len,
                 const char *template_text, int max_count, rexp_replace_fn fn, unsigned flags) {
  sstr_set_len(out, 0);
  if (!re->program) return REXP_ERR_SEARCH;
  if (max_count <= 0) max_count = INT32_MAX;
  bool keep = (flags & REXP_REPLACEMENTS_ONLY) == 0;
  int ngroups = rexp_group_count(re);
  rexp_group groups[REXP_MAX_GROUPS + 1];
  sstr scratch = {};
  const char *pos = text;
  int64_t remaining = text_len;
  int done = 0;
  while (done < max_count) {
    // with nothing left, only the true end of the text is searched (for an empty match)
    if (remaining == 0 && *pos != 0) break;
    groups[0].start = pos;
    groups[0].length = remaining;
    int r = rexp_search(re, pos, groups, REXP_SPAN);
    if (r == REXP_ERR_SEARCH) {
      sstr_drop(&scratch);
      return r;
    }
    if (r != REXP_MATCH) break;
    const char *end = groups[0].start + groups[0].length;
    if (keep) sstr_append(out, pos, groups[0].start - pos);
    expand_template(out, template_text, groups, ngroups, fn, &scratch);
    done++;
    remaining -= end - pos;
    pos = end;
    if (groups[0].length == 0) {
      // an empty match: keep the next character so the next search moves on
      if (remaining == 0) break;
      uint32_t cp;
      int n = utf8_decode(pos, remaining, &cp);
      if (keep) sstr_append(out, pos, n);
      pos += n;
      remaining -= n;
    }
  }
  if (keep) sstr_append(out, pos, remaining);
  sstr_drop(&scratch);
  return done;
}

int rexp_replace_pattern(sstr *out, const char *pattern, const char *text,
                         const char *template_text, int max_count, rexp_replace_fn fn, int flags) {
  rexp re = {};
  int r = rexp_compile(&re, pattern, flags);
  if (r != 0) {
    sstr_set_len(out, 0);
    return r;
  }
  r = rexp_replace(out, &re, text, (int64_t)strlen(text), template_text, max_count, fn,
                   (unsigned)flags);
  rexp_free(&re);
  return r;
}
