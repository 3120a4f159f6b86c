// Pattern compiler: an operator-precedence parser that builds a Thompson graph bottom-up.
#include <stdlib.h>
#include <string.h>

#include "runtime/rexp.h"
#include "runtime/utf8.h"

namespace {

// Pushing a 21st operand fails with REXP_ERR_TOO_DEEP, and a 20th operator with
// REXP_ERR_TOO_MANY_OPERATORS.
enum { MAX_OPERANDS = 20, MAX_OPERATORS = 19 };

// Operators from loosest to tightest binding.
enum op_kind { OP_PAREN = 1, OP_ALT, OP_CONCAT, OP_STAR, OP_PLUS, OP_QUEST };

// TOK_ESCAPED carries the character after a backslash; TOK_QUOTED is a character inside \Q...\E,
// which parse always takes as a literal.
enum token_kind { TOK_END, TOK_PLAIN, TOK_ESCAPED, TOK_QUOTED };

struct token {
  token_kind kind;
  uint32_t cp;
};

// A partly built graph: first is the node a predecessor links to, and last is the node whose next
// link (-1) is still open for the following piece.
struct fragment {
  int32_t first, last;
};

struct op_entry {
  op_kind kind;
  int16_t group;  // group number of an opening parenthesis
  int16_t floor;  // operands below this height belong outside the innermost open group
};

// Parser state: operands and ops are the two stacks of the precedence parser, and nodes points
// into prog's node array, which holds budget nodes, of which used are filled.
struct rexp_compiler {
  const char *pos;
  rexp_program *prog;
  rexp_node *nodes;
  int32_t budget;
  int32_t used;
  fragment operands[MAX_OPERANDS];
  int n_operands;
  op_entry ops[MAX_OPERATORS];
  int n_ops;
  int group_count;
  // Count of '(' not yet closed; finish reports REXP_ERR_OPEN_GROUP while it is not 0.
  int depth;
  int brackets;
  bool ignore_case;
  bool dot_all;
  bool quoting;
  bool pending;  // the last item was an operand: the next one is concatenated
  int error;
};

// Keeps only the first error code, and always returns false so that callers can write return
// fail(...).
bool fail(rexp_compiler *c, int code) {
  if (c->error == 0) c->error = code;
  return false;
}

// Decodes one character; never passes the terminating zero byte.
uint32_t decode_at(const char *p, int *used) {
  uint32_t cp;
  *used = utf8_decode(p, INT64_MAX, &cp);
  return cp;
}

token next_token(rexp_compiler *c) {
  for (;;) {
    const char *p = c->pos;
    // A NUL ends the pattern even inside \Q, so an unterminated quote simply runs to the end.
    if (*p == 0) return {TOK_END, 0};
    int used;
    if (c->quoting) {
      // Inside \Q...\E only \E is special; any other backslash is returned as a quoted literal.
      if (p[0] == '\\' && p[1] == 'E') {
        c->quoting = false;
        c->pos += 2;
        continue;
      }
      uint32_t cp = decode_at(p, &used);
      c->pos += used;
      return {TOK_QUOTED, cp};
    }
    if (p[0] == '\\') {
      if (p[1] == 0) {  // a lone backslash at the end ends the pattern
        c->pos++;
        return {TOK_END, 0};
      }
      // \Q and \E produce no token themselves: the loop goes on to the character after them.
      if (p[1] == 'Q') {
        c->quoting = true;
        c->pos += 2;
        continue;
      }
      uint32_t cp = decode_at(p + 1, &used);
      c->pos += 1 + used;
      return {TOK_ESCAPED, cp};
    }
    uint32_t cp = decode_at(p, &used);
    c->pos += used;
    return {TOK_PLAIN, cp};
  }
}

// Restores quoting as well as pos, because next_token changes quoting when it steps over \Q or \E.
token peek_token(rexp_compiler *c) {
  const char *pos = c->pos;
  bool quoting = c->quoting;
  token t = next_token(c);
  c->pos = pos;
  c->quoting = quoting;
  return t;
}

// Returns -1 and records REXP_ERR_NO_MEMORY once the budget is used up; a new node's next of -1
// marks its open end.
int32_t new_node(rexp_compiler *c, int kind, int32_t arg) {
  if (c->used >= c->budget) {
    fail(c, REXP_ERR_NO_MEMORY);
    return -1;
  }
  int32_t i = c->used++;
  c->nodes[i] = {kind, arg, -1};
  return i;
}

bool push_fragment(rexp_compiler *c, int32_t first, int32_t last) {
  // A negative index means new_node already failed and recorded its error, so nothing more is
  // recorded here.
  if (first < 0 || last < 0) return false;
  if (c->n_operands == MAX_OPERANDS) return fail(c, REXP_ERR_TOO_DEEP);
  c->operands[c->n_operands++] = {first, last};
  return true;
}

// The floor keeps an operator inside a group from taking operands from outside it: in "a(*)" the
// '(' records floor 1, so the star finds only 'a' below it and fails with
// REXP_ERR_MISSING_OPERAND.
bool pop_fragment(rexp_compiler *c, int floor, fragment *out) {
  if (c->n_operands <= floor) return fail(c, REXP_ERR_MISSING_OPERAND);
  *out = c->operands[--c->n_operands];
  return true;
}

// Applies the operator on top of the stack to its operands.
bool reduce_one(rexp_compiler *c) {
  op_entry op = c->ops[--c->n_ops];
  rexp_node *n = c->nodes;
  fragment x, y;
  switch (op.kind) {
    case OP_CONCAT:
      // y is popped first because the right operand lies on top; x's open end is then linked to
      // y's start.
      if (!pop_fragment(c, op.floor, &y) || !pop_fragment(c, op.floor, &x)) return false;
      n[x.last].next = y.first;
      return push_fragment(c, x.first, y.last);
    case OP_ALT: {
      if (!pop_fragment(c, op.floor, &y) || !pop_fragment(c, op.floor, &x)) return false;
      // If join fails, used is unchanged, so split fails as well; the single check on split covers
      // both nodes.
      int32_t join = new_node(c, REXP_N_EMPTY, 0);
      // The split's arg enters the left alternative and its next the right one; both ends meet at
      // the empty join node, which becomes the open end.
      int32_t split = new_node(c, REXP_N_SPLIT, x.first);
      if (split < 0) return false;
      n[split].next = y.first;
      n[x.last].next = join;
      n[y.last].next = join;
      return push_fragment(c, split, join);
    }
    case OP_STAR:
    case OP_PLUS: {
      if (!pop_fragment(c, op.floor, &x)) return false;
      // The split loops back into x. With a star the fragment starts at the split, so x may be
      // skipped; with a plus it starts at x, which therefore runs at least once. In both cases the
      // split's next stays open.
      int32_t split = new_node(c, REXP_N_SPLIT, x.first);
      if (split < 0) return false;
      n[x.last].next = split;
      return push_fragment(c, op.kind == OP_STAR ? split : x.first, split);
    }
    case OP_QUEST: {
      if (!pop_fragment(c, op.floor, &x)) return false;
      int32_t skip = new_node(c, REXP_N_EMPTY, 0);
      // The split either enters x or goes straight to the empty skip node, where x's end rejoins
      // it.
      int32_t split = new_node(c, REXP_N_SPLIT, x.first);
      if (split < 0) return false;
      n[split].next = skip;
      n[x.last].next = skip;
      return push_fragment(c, split, skip);
    }
    case OP_PAREN: {
      if (!pop_fragment(c, op.floor, &x)) return false;
      // Wraps x as GROUP_START, x, GROUP_END, carrying the group number recorded when '(' was
      // pushed.
      int32_t end = new_node(c, REXP_N_GROUP_END, op.group);
      int32_t start = new_node(c, REXP_N_GROUP_START, op.group);
      if (start < 0) return false;
      n[x.last].next = end;
      n[start].next = x.first;
      return push_fragment(c, start, end);
    }
  }
  return fail(c, REXP_ERR_BAD_FLAG);
}

// Reduces every operator that binds at least as tightly as kind, then pushes kind.
bool push_op(rexp_compiler *c, op_kind kind, int group) {
  // The op_kind order is the precedence, and >= makes equal operators reduce left to right: in
  // "ab|c" the '|' first reduces the CONCAT of a and b. A '(' never reduces, so it shields what
  // lies below it.
  if (kind != OP_PAREN) {
    while (c->n_ops > 0 && c->ops[c->n_ops - 1].kind >= kind) {
      if (!reduce_one(c)) return false;
    }
  }
  if (c->n_ops == MAX_OPERATORS) return fail(c, REXP_ERR_TOO_MANY_OPERATORS);
  // A '(' records the current operand height; every other operator inherits the floor of the entry
  // below it, so all operators within one group share that group's floor, and outside any group
  // the floor is 0.
  int floor = kind == OP_PAREN ? c->n_operands : c->n_ops > 0 ? c->ops[c->n_ops - 1].floor : 0;
  c->ops[c->n_ops++] = {kind, (int16_t)group, (int16_t)floor};
  return true;
}

bool add_operand(rexp_compiler *c, int kind, int32_t arg) {
  // An operand that follows another operand is joined to it by an implicit CONCAT pushed first;
  // for example, 'b' in "a*b" reduces the star before concatenating.
  if (c->pending && !push_op(c, OP_CONCAT, 0)) return false;
  int32_t node = new_node(c, kind, arg);
  if (!push_fragment(c, node, node)) return false;
  c->pending = true;
  return true;
}

bool add_literal(rexp_compiler *c, uint32_t cp) {
  if (cp >= REXP_CODE_LIMIT) cp = REXP_CODE_LIMIT;  // matches nothing, never a class code
  // A folded node stores the already folded code point, so the match has to compare it with a
  // folded character.
  if (c->ignore_case) return add_operand(c, REXP_N_CHAR_FOLDED, (int32_t)uni_fold(cp));
  return add_operand(c, REXP_N_CHAR, (int32_t)cp);
}

bool add_class(rexp_compiler *c, uint32_t code) {
  // Classes reuse the character node kinds: their codes lie above REXP_CODE_LIMIT and are never
  // folded.
  return add_operand(c, c->ignore_case ? REXP_N_CHAR_FOLDED : REXP_N_CHAR, (int32_t)code);
}

// Class code of \d \D \s \S \w \W, or 0 for another letter.
uint32_t escape_class(uint32_t letter) {
  switch (letter) {
    case 'd': return rexp_class_code(REXP_C_TABLE + UNI_ND, false);
    case 'D': return rexp_class_code(REXP_C_TABLE + UNI_ND, true);
    case 's': return rexp_class_code(REXP_C_UNI_SPACE, false);
    case 'S': return rexp_class_code(REXP_C_UNI_SPACE, true);
    case 'w': return rexp_class_code(REXP_C_UNI_WORD, false);
    case 'W': return rexp_class_code(REXP_C_UNI_WORD, true);
  }
  return 0;
}

// Control character of \a \f \n \r \t \v, or 0.
uint32_t escape_control(uint32_t letter) {
  switch (letter) {
    case 'a': return 7;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
  }
  return 0;
}

struct named_class {
  const char *name;
  int id;
};

// In matching order: the first name that fits wins.
const named_class named_classes[] = {
    {"{Alpha}", REXP_C_UNI_ALPHA},
    {"{L&}", REXP_C_CASED},
    {"{Digit}", REXP_C_TABLE + UNI_ND},
    {"{Nd}", REXP_C_TABLE + UNI_ND},
    {"{Lower}", REXP_C_UNI_LOWER},
    {"{Ll}", REXP_C_UNI_LOWER},
    {"{Upper}", REXP_C_UNI_UPPER},
    {"{Lu}", REXP_C_UNI_UPPER},
    {"{Cntrl}", REXP_C_TABLE + UNI_CC},
    {"{Cc}", REXP_C_TABLE + UNI_CC},
    {"{Alnum}", REXP_C_UNI_ALNUM},
    {"{Blank}", REXP_C_UNI_BLANK},
    {"{Space}", REXP_C_UNI_SPACE},
    {"{Word}", REXP_C_UNI_WORD},
    {"{XDigit}", REXP_C_XDIGIT},
    {"{Lt}", REXP_C_TABLE + UNI_LT},
    {"{Nl}", REXP_C_TABLE + UNI_NL},
    {"{Pc}", REXP_C_TABLE + UNI_PC},
    {"{Pd}", REXP_C_TABLE + UNI_PD},
    {"{Pf}", REXP_C_TABLE + UNI_PF},
    {"{Pi}", REXP_C_TABLE + UNI_PI},
    {"{Zl}", REXP_C_TABLE + UNI_ZL},
    {"{Zp}", REXP_C_TABLE + UNI_ZP},
    {"{Zs}", REXP_C_TABLE + UNI_ZS},
    {"{Sc}", REXP_C_TABLE + UNI_SC},
    {"{Arabic}", REXP_C_TABLE + UNI_ARABIC},
    {"{Cyrillic}", REXP_C_TABLE + UNI_CYRILLIC},
    {"{Devanagari}", REXP_C_TABLE + UNI_DEVANAGARI},
    {"{Greek}", REXP_C_TABLE + UNI_GREEK},
    {"{Han}", REXP_C_TABLE + UNI_HAN},
    {"{Latin}", REXP_C_TABLE + UNI_LATIN},
};

// Reads the name after \p or \P; 0 (nothing consumed) when no name fits.
uint32_t read_named_class(rexp_compiler *c, bool negated) {
  // Matched by prefix with strncmp against the text after \p or \P, braces included; a name that
  // is not listed leaves pos unchanged.
  for (const named_class &nc : named_classes) {
    size_t len = strlen(nc.name);
    if (strncmp(c->pos, nc.name, len) != 0) continue;
    c->pos += len;
    int id = nc.id;
    // Under ignore case both Lower and Upper widen to cased letters, so that either case of a
    // letter still matches.
    if (c->ignore_case && (id == REXP_C_UNI_LOWER || id == REXP_C_UNI_UPPER)) id = REXP_C_CASED;
    return rexp_class_code(id, negated);
  }
  return 0;
}

const char *const posix_names[] = {"alnum:]", "alpha:]", "ascii:]",  "blank:]", "cntrl:]",
                                   "digit:]", "graph:]", "lower:]",  "print:]", "punct:]",
                                   "space:]", "upper:]", "xdigit:]", "word:]"};
const int posix_ids[] = {REXP_C_ALNUM, REXP_C_ALPHA, REXP_C_ASCII,  REXP_C_BLANK, REXP_C_CNTRL,
                         REXP_C_DIGIT, REXP_C_GRAPH, REXP_C_LOWER,  REXP_C_PRINT, REXP_C_PUNCT,
                         REXP_C_SPACE, REXP_C_UPPER, REXP_C_XDIGIT, REXP_C_WORD};

// After an unescaped '[' inside brackets: reads ":name:]" or ":^name:]"; 0 when it is not one.
uint32_t read_posix_class(rexp_compiler *c) {
  // Only a successful match moves pos; otherwise the '[' is taken as a literal.
  const char *p = c->pos;
  if (*p != ':') return 0;
  p++;
  bool negated = *p == '^';
  if (negated) p++;
  for (size_t i = 0; i < sizeof posix_names / sizeof posix_names[0]; i++) {
    size_t len = strlen(posix_names[i]);
    if (strncmp(p, posix_names[i], len) != 0) continue;
    c->pos = p + len;
    int id = posix_ids[i];
    // Under ignore case [:lower:] and [:upper:] widen to [:alpha:], as with the named classes.
    if (c->ignore_case && (id == REXP_C_LOWER || id == REXP_C_UPPER)) id = REXP_C_ALPHA;
    return rexp_class_code(id, negated);
  }
  return 0;
}

bool add_item(rexp_compiler *c, rexp_class *cls, uint32_t lo, uint32_t hi) {
  // The 33rd item of one bracket expression fails with REXP_ERR_BRACKET.
  if (cls->count == REXP_MAX_BRACKET_ITEMS) return fail(c, REXP_ERR_BRACKET);
  cls->items[cls->count][0] = lo;
  cls->items[cls->count][1] = hi;
  cls->count++;
  return true;
}

// The value of one bracket item read from token t; class codes stay as they are.
uint32_t item_value(rexp_compiler *c, const token &t, bool *is_class) {
  *is_class = false;
  uint32_t cp = t.cp;
  // \d \s \w and their negations, and \p or \P followed by a known name, give class codes; a known
  // control letter gives its control character; any other escaped character stands for itself.
  if (t.kind == TOK_ESCAPED) {
    uint32_t code = escape_class(cp);
    if (code == 0 && (cp == 'p' || cp == 'P')) code = read_named_class(c, cp == 'P');
    if (code != 0) {
      *is_class = true;
      return code;
    }
    uint32_t ctl = escape_control(cp);
    if (ctl != 0) cp = ctl;
  } else if (t.kind == TOK_PLAIN && cp == '[') {
    uint32_t code = read_posix_class(c);
    if (code != 0) {
      *is_class = true;
      return code;
    }
  }
  // Literals are clamped and then folded under ignore case; class codes were returned unchanged
  // above.
  if (cp >= REXP_CODE_LIMIT) cp = REXP_CODE_LIMIT;
  return c->ignore_case ? uni_fold(cp) : cp;
}

void sort_and_merge(rexp_class *cls) {
  // insertion sort by lo: at most 32 items
  for (int i = 1; i < cls->count; i++) {
    uint32_t lo = cls->items[i][0], hi = cls->items[i][1];
    int j = i;
    for (; j > 0 && cls->items[j - 1][0] > lo; j--) {
      cls->items[j][0] = cls->items[j - 1][0];
      cls->items[j][1] = cls->items[j - 1][1];
    }
    cls->items[j][0] = lo;
    cls->items[j][1] = hi;
  }
  // Merges items that overlap: (a,c) and (b,e) become (a,e), while (a,c) and (d,f) stay separate
  // because d is above c. Identical class items collapse into one.
  int out = 0;
  for (int i = 0; i < cls->count; i++) {
    if (out > 0 && cls->items[i][0] <= cls->items[out - 1][1]) {
      if (cls->items[i][1] > cls->items[out - 1][1]) cls->items[out - 1][1] = cls->items[i][1];
      continue;
    }
    cls->items[out][0] = cls->items[i][0];
    cls->items[out][1] = cls->items[i][1];
    out++;
  }
  cls->count = out;
}

// Reads a bracket expression after its '['.
bool parse_bracket(rexp_compiler *c) {
  if (c->brackets == REXP_MAX_BRACKETS) return fail(c, REXP_ERR_TOO_MANY_BRACKETS);
  int slot = c->brackets++;
  rexp_class *cls = &c->prog->brackets[slot];
  cls->count = 0;
  cls->fold = c->ignore_case;
  bool negated = false;
  // A '^' right after '[' negates the expression, unless it is quoted. Newline joins the items, so
  // a negated bracket never matches a newline.
  if (!c->quoting && c->pos[0] == '^') {
    negated = true;
    c->pos++;
    // The count is 0 at this point, so this add cannot fail.
    add_item(c, cls, '\n', '\n');
  }
  // A '-' in first place is a literal, and a ']' in first place ends the expression at once,
  // leaving it empty.
  bool first = true;
  for (;;) {
    token t = next_token(c);
    if (t.kind == TOK_END) return fail(c, REXP_ERR_BRACKET);
    if (t.kind == TOK_PLAIN && t.cp == ']') break;
    // A '-' followed by ']' is a literal; otherwise it replaces the upper end of the previous item
    // with the raw code point of the following token.
    if (t.kind == TOK_PLAIN && t.cp == '-' && !first) {
      token upper = peek_token(c);
      if (!(upper.kind == TOK_PLAIN && upper.cp == ']')) {
        // a range: the next token's character is the upper end of the previous item
        next_token(c);
        if (upper.kind == TOK_END) return fail(c, REXP_ERR_BRACKET);
        uint32_t hi = upper.cp >= REXP_CODE_LIMIT ? REXP_CODE_LIMIT : upper.cp;
        // The lower end was folded by item_value, so the upper end is folded to match.
        cls->items[cls->count - 1][1] = c->ignore_case ? uni_fold(hi) : hi;
        continue;
      }
    }
    bool is_class;
    uint32_t v = item_value(c, t, &is_class);
    if (!add_item(c, cls, v, v)) return false;
    first = false;
  }
  sort_and_merge(cls);
  return add_operand(c, negated ? REXP_N_NOT_BRACKET : REXP_N_BRACKET, slot);
}

// "(?flags)": letters up to ')'; ends the pattern quietly when it runs out first.
bool parse_inline_flags(rexp_compiler *c, bool *ended) {
  // The '(' is already consumed and pos is at the '?'; each letter sets its flag until a '-' turns
  // the letters after it off, so "(?i-s)" sets i and clears s.
  c->pos++;  // the '?'
  bool set = true;
  for (;; c->pos++) {
    char ch = *c->pos;
    // A NUL before ')' sets ended, and parse then finishes the pattern as if the group had been
    // closed.
    if (ch == 0) {
      *ended = true;
      return true;
    }
    if (ch == ')') break;
    if (ch == '-')
      set = false;
    else if (ch == 'i')
      c->ignore_case = set;
    else if (ch == 's')
      c->dot_all = set;
    else
      return fail(c, REXP_ERR_BAD_FLAG);
  }
  c->pos++;
  // The case mode in force after the letters becomes an operand node in the graph; the dot_all
  // change only affects '.' parsed later and adds no node.
  return add_operand(c, c->ignore_case ? REXP_N_CASE_ON : REXP_N_CASE_OFF, 0);
}

// "\x{hex}": the position moves past the first '}'. Sets *code.
bool parse_hex_escape(rexp_compiler *c, uint32_t *code) {
  // pos is at '{'. The digits run up to the first '}' anywhere after it and are cut to 31
  // characters; strtoul stops at the first non-hex character, so "\x{}" reads as 0.
  const char *close = strchr(c->pos, '}');
  if (!close) return fail(c, REXP_ERR_CLOSE_GROUP);
  char digits[32];
  size_t n = (size_t)(close - (c->pos + 1));
  if (n >= sizeof digits) n = sizeof digits - 1;
  memcpy(digits, c->pos + 1, n);
  digits[n] = 0;
  unsigned long v = strtoul(digits, nullptr, 16);
  *code = v >= REXP_CODE_LIMIT ? REXP_CODE_LIMIT : (uint32_t)v;
  c->pos = close + 1;
  return true;
}

// Handles an escaped character outside brackets. *ended is set by "\x{0}".
bool parse_escape(rexp_compiler *c, uint32_t cp, bool *ended) {
  switch (cp) {
    case 'A': return add_operand(c, REXP_N_TEXT_START, 0);
    case 'z': return add_operand(c, REXP_N_TEXT_END, 0);
    case 'Z': return add_operand(c, REXP_N_TEXT_END_NEWLINE, 0);
    case 'b': return add_operand(c, REXP_N_WORD_BOUNDARY, 0);
    case 'B': return add_operand(c, REXP_N_NOT_WORD_BOUNDARY, 0);
    case 'p':
    case 'P': {
      uint32_t code = read_named_class(c, cp == 'P');
      // \p or \P without a known name is the literal letter.
      return code ? add_class(c, code) : add_literal(c, cp);
    }
    case 'x': {
      if (*c->pos != '{') return add_literal(c, 'x');
      uint32_t code;
      if (!parse_hex_escape(c, &code)) return false;
      // A code of 0 ends the pattern just as its terminating zero byte would, and the rest of the
      // pattern is ignored.
      if (code == 0) {
        *ended = true;
        return true;
      }
      return add_literal(c, code);
    }
  }
  uint32_t code = escape_class(cp);
  if (code) return add_class(c, code);
  uint32_t ctl = escape_control(cp);
  return add_literal(c, ctl ? ctl : cp);
}

bool finish(rexp_compiler *c) {
  // Reduces every pending operator, an unclosed '(' included, so that the match node can be
  // appended to the whole pattern: "a|b" becomes (a|b) followed by the match.
  while (c->n_ops > 0) {
    if (!reduce_one(c)) return false;
  }
  if (c->pending && !push_op(c, OP_CONCAT, 0)) return false;
  int32_t match = new_node(c, REXP_N_MATCH, 0);
  if (!push_fragment(c, match, match)) return false;
  while (c->n_ops > 0) {
    if (!reduce_one(c)) return false;
  }
  // An unclosed group is reported here, after its PAREN has been reduced by the loops above.
  if (c->depth != 0) return fail(c, REXP_ERR_OPEN_GROUP);
  // A complete pattern leaves exactly one fragment, which starts at the program's entry node.
  if (c->n_operands != 1) return fail(c, REXP_ERR_MISSING_OPERAND);
  c->prog->start = c->operands[0].first;
  return true;
}

bool parse(rexp_compiler *c) {
  for (;;) {
    token t = next_token(c);
    bool ended = false;
    bool ok = true;
    if (t.kind == TOK_END) return finish(c);
    if (t.kind == TOK_QUOTED) {
      ok = add_literal(c, t.cp);
    } else if (t.kind == TOK_ESCAPED) {
      ok = parse_escape(c, t.cp, &ended);
    } else {
      switch (t.cp) {
        case '(':
          // "(?" opens a flag group instead, which is neither counted nor numbered.
          if (*c->pos == '?') {
            ok = parse_inline_flags(c, &ended);
            break;
          }
          if (++c->group_count > REXP_MAX_GROUPS) return fail(c, REXP_ERR_TOO_MANY_GROUPS);
          c->depth++;
          // The implicit CONCAT goes below the PAREN, so "a(b)" concatenates 'a' with the whole
          // group.
          if (c->pending && !push_op(c, OP_CONCAT, 0)) return false;
          ok = push_op(c, OP_PAREN, c->group_count);
          // The group's first operand must not be concatenated with what comes before the '('.
          c->pending = false;
          break;
        case ')':
          if (--c->depth < 0) return fail(c, REXP_ERR_CLOSE_GROUP);
          while (ok && c->n_ops > 0 && c->ops[c->n_ops - 1].kind != OP_PAREN) ok = reduce_one(c);
          if (!ok) return false;
          // The reduction loop stops at the innermost PAREN; an empty stack means there is no '('
          // left to close. An empty group "()" then fails in reduce_one with
          // REXP_ERR_MISSING_OPERAND.
          if (c->n_ops == 0) return fail(c, REXP_ERR_UNMATCHED_CLOSE);
          ok = reduce_one(c);
          c->pending = true;
          break;
        case '|':
          ok = push_op(c, OP_ALT, 0);
          c->pending = false;
          break;
        case '*':
        case '+':
        case '?':
          // A postfix operator leaves an operand behind, so pending becomes true; a leading "*"
          // has no operand and fails once it is reduced.
          ok = push_op(c, t.cp == '*' ? OP_STAR : t.cp == '+' ? OP_PLUS : OP_QUEST, 0);
          c->pending = true;
          break;
        case '.': ok = add_operand(c, c->dot_all ? REXP_N_ANY : REXP_N_ANY_BUT_NEWLINE, 0); break;
        case '[': ok = parse_bracket(c); break;
        case '^': ok = add_operand(c, REXP_N_LINE_START, 0); break;
        case '$': ok = add_operand(c, REXP_N_LINE_END, 0); break;
        default: ok = add_literal(c, t.cp);
      }
    }
    if (!ok) return false;
    if (ended) return finish(c);
  }
}

// Points every link that leads to an empty node at the first non-empty node after it.
int32_t skip_empty(const rexp_node *nodes, int32_t count, int32_t i) {
  // Follows the chain of empty nodes to the first node that is not empty, or to -1; the guard
  // stops the walk after count steps.
  for (int32_t guard = 0; i >= 0 && nodes[i].kind == REXP_N_EMPTY && guard < count; guard++) {
    i = nodes[i].next;
  }
  return i;
}

}  // namespace

int rexp_compile(rexp *re, const char *pattern, int flags) {
  size_t len = strlen(pattern);
  int code = 0;
  // Keeps len * 6 + 5 within int32_t.
  if (len > (size_t)(INT32_MAX / 6 - 5)) {
    code = REXP_ERR_NO_MEMORY;
  } else {
    rexp_compiler c;
    memset(&c, 0, sizeof c);
    c.pos = pattern;
    // Node capacity is fixed in advance; "ab", for example, allows 17 nodes. If parsing needs
    // more, new_node reports REXP_ERR_NO_MEMORY.
    c.budget = (int32_t)len * 6 + 5;
    c.dot_all = (flags & REXP_DOT_ALL) != 0;
    c.ignore_case = (flags & REXP_IGNORE_CASE) != 0;
    size_t size = sizeof(rexp_program) + (size_t)c.budget * sizeof(rexp_node);
    // Reuses the handle's block; if realloc fails, the old block stays in re->program and is freed
    // below.
    c.prog = (rexp_program *)realloc(re->program, size);
    if (!c.prog) {
      code = REXP_ERR_NO_MEMORY;
    } else {
      re->program = c.prog;
      // Only the header is cleared; new_node writes each node in full as it is made.
      memset(c.prog, 0, sizeof *c.prog);
      c.prog->ignore_case = c.ignore_case ? 1 : 0;
      c.prog->dot_all = c.dot_all ? 1 : 0;
      c.nodes = rexp_nodes(c.prog);
      if (parse(&c)) {
        rexp_node *nodes = c.nodes;
        // Redirects every next link, every split arg and the start past empty nodes, so that the
        // search never steps onto one.
        for (int32_t i = 0; i < c.used; i++) {
          nodes[i].next = skip_empty(nodes, c.used, nodes[i].next);
          if (nodes[i].kind == REXP_N_SPLIT) nodes[i].arg = skip_empty(nodes, c.used, nodes[i].arg);
        }
        c.prog->start = skip_empty(nodes, c.used, c.prog->start);
        c.prog->group_count = c.group_count;
        c.prog->node_count = c.used;
        // Shrinks the block only when at most half the budget was used; if the smaller realloc
        // fails, the larger block is kept and stays valid.
        if (c.used <= c.budget / 2) {
          // links are indices, so a moved block needs no rebasing
          void *smaller =
              realloc(c.prog, sizeof(rexp_program) + (size_t)c.used * sizeof(rexp_node));
          if (smaller) re->program = (rexp_program *)smaller;
        }
      } else {
        // A failure that recorded no code is reported as a missing operand.
        code = c.error ? c.error : REXP_ERR_MISSING_OPERAND;
      }
    }
  }
  if (code != 0) {
    // After any error the handle holds no program, so rexp_group_count returns 0.
    free(re->program);
    re->program = nullptr;
  }
  re->result = code;
  return code;
}

void rexp_free(rexp *re) {
  free(re->program);
  re->program = nullptr;
}

int rexp_group_count(const rexp *re) { return re->program ? re->program->group_count + 1 : 0; }
