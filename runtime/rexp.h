// Regular expressions over NUL-terminated UTF-8 text: a pattern is compiled into a graph of
// nodes, and a search runs every alternative of the graph in lock-step over the text,
// reporting the leftmost match and, among those starting there, the longest.
//
// Pattern language: literals, '.', '[...]' bracket expressions with POSIX "[:name:]" classes,
// '^' '$' \A \z \Z \b \B, \d \s \w (and negations), \p{Name} \P{Name}, \a \f \n \r \t \v,
// \x{hex}, \Q...\E quoting, '(' ')' capturing groups (at most 31), '|', '*', '+', '?', and
// inline flags (?i) (?s) (?-i). There are no counted repetitions and no lazy quantifiers.
#ifndef VANDREL_RUNTIME_REXP_H
#define VANDREL_RUNTIME_REXP_H

#include <stdint.h>

#include "runtime/sstr.h"

// Compile flags.
enum { REXP_DOT_ALL = 1, REXP_IGNORE_CASE = 2 };
// Search flags.
enum {
  REXP_LINE = 4,      // the match must span whole lines
  REXP_CONTINUE = 8,  // start after the match in groups[0] (when its length is not 0)
  REXP_SPAN = 16      // search only inside the span in groups[0] (when its length is not 0)
};
// Replacement flag: keep only the expanded replacements, drop the unmatched text.
enum { REXP_REPLACEMENTS_ONLY = 0x20 };

// Compile errors (negative results of rexp_compile and rexp_match).
enum {
  REXP_ERR_NO_MEMORY = -3,
  REXP_ERR_OPEN_GROUP = -4,         // '(' still open at the end
  REXP_ERR_CLOSE_GROUP = -5,        // ')' without an open group; "\x{" without '}'
  REXP_ERR_TOO_MANY_GROUPS = -6,    // more than 31 capturing groups
  REXP_ERR_TOO_MANY_BRACKETS = -7,  // more than 16 bracket expressions
  REXP_ERR_BRACKET = -8,            // unterminated bracket expression, range without an upper
                                    // end, or more than 32 items in one expression
  REXP_ERR_MISSING_OPERAND = -9,    // empty group or alternative, repetition of nothing
  REXP_ERR_BAD_FLAG = -10,          // unknown letter in an inline flag group
  REXP_ERR_TOO_DEEP = -11,          // more than 20 pending operands
  REXP_ERR_TOO_MANY_OPERATORS = -12,
  REXP_ERR_UNMATCHED_CLOSE = -13
};
// Search results.
enum { REXP_MATCH = 0, REXP_NO_MATCH = -1, REXP_ERR_SEARCH = -2 };

enum { REXP_MAX_GROUPS = 31, REXP_MAX_BRACKETS = 16, REXP_MAX_BRACKET_ITEMS = 32 };

// Node kinds. Consuming kinds test the character at the position; the others hold or fail
// (assertions) or act without consuming.
enum rexp_node_kind {
  REXP_N_GROUP_END,
  REXP_N_GROUP_START,
  REXP_N_SPLIT,
  REXP_N_CHAR,
  REXP_N_CHAR_FOLDED,
  REXP_N_ANY_BUT_NEWLINE,
  REXP_N_ANY,
  REXP_N_EMPTY,
  REXP_N_LINE_START,
  REXP_N_TEXT_START,
  REXP_N_LINE_END,
  REXP_N_TEXT_END,
  REXP_N_TEXT_END_NEWLINE,
  REXP_N_BRACKET,
  REXP_N_NOT_BRACKET,
  REXP_N_WORD_BOUNDARY,
  REXP_N_NOT_WORD_BOUNDARY,
  REXP_N_CASE_OFF,
  REXP_N_CASE_ON,
  REXP_N_MATCH
};

// Character classes. A class argument is REXP_CLASS_BASE + 2 * class + negated, above every
// code point, so one argument field holds either.
enum rexp_class_id {
  REXP_C_ALNUM,
  REXP_C_ALPHA,
  REXP_C_ASCII,
  REXP_C_BLANK,
  REXP_C_CNTRL,
  REXP_C_DIGIT,
  REXP_C_SPACE,
  REXP_C_WORD,
  REXP_C_GRAPH,
  REXP_C_PRINT,
  REXP_C_PUNCT,
  REXP_C_LOWER,
  REXP_C_UPPER,
  REXP_C_XDIGIT,
  REXP_C_UNI_ALPHA,
  REXP_C_UNI_ALNUM,
  REXP_C_UNI_BLANK,
  REXP_C_CASED,
  REXP_C_UNI_LOWER,
  REXP_C_UNI_UPPER,
  REXP_C_UNI_SPACE,
  REXP_C_UNI_WORD,
  REXP_C_TABLE  // REXP_C_TABLE + k: Unicode range table k (uni_in_class)
};
static const uint32_t REXP_CLASS_BASE = 0x200000;
static const uint32_t REXP_CODE_LIMIT =
    0x110000;  // literals above Unicode become this: matches nothing
static inline uint32_t rexp_class_code(int id, bool negated) {
  return (uint32_t)(REXP_CLASS_BASE + 2 * id + (negated ? 1 : 0));
}
// True when the character belongs to the class (or, for a code point argument, equals it).
bool rexp_class_test(uint32_t code, uint32_t c);

// One bracket expression: sorted, merged items (lo, hi). A character class is stored as the
// item (code, code) with its code above the Unicode range.
struct rexp_class {
  int32_t count;
  uint8_t fold;  // compiled case-insensitively: the character is folded before the test
  uint32_t items[REXP_MAX_BRACKET_ITEMS][2];
};

// One node of the compiled graph. Links are indices into the program's node array.
struct rexp_node {
  int32_t kind;
  int32_t arg;   // code point, class code, group number, bracket slot or alternative node
  int32_t next;  // -1 only in the match node
};

// The compiled program: one heap block holding this header, then node_count nodes.
struct rexp_program {
  int32_t start;
  uint8_t ignore_case;
  uint8_t dot_all;
  int32_t group_count;
  int32_t node_count;
  rexp_class brackets[REXP_MAX_BRACKETS];
};
static inline rexp_node *rexp_nodes(rexp_program *p) { return (rexp_node *)(p + 1); }
static inline const rexp_node *rexp_nodes(const rexp_program *p) {
  return (const rexp_node *)(p + 1);
}

// The handle; start it zeroed.
struct rexp {
  rexp_program *program;  // null before the first compile and after a failed one
  int32_t result;         // code of the last rexp_compile
};

// One match group: start is null when the group took no part in the match.
struct rexp_group {
  const char *start;
  int64_t length;
};

// Compiles into the handle, reusing the program block it holds; 0 or a compile error.
int rexp_compile(rexp *re, const char *pattern, int flags);
// Frees the program; the handle can be compiled into again.
void rexp_free(rexp *re);
// Capturing groups + 1 (the whole match); 0 without a program.
int rexp_group_count(const rexp *re);

// Searches text; groups (null, or rexp_group_count entries) receives the match.
// REXP_MATCH, REXP_NO_MATCH, or REXP_ERR_SEARCH when the thread lists ran out of room.
int rexp_search(const rexp *re, const char *text, rexp_group *groups, int flags);
// Compiles, searches and frees; a compile error is returned as it is.
int rexp_match(const char *pattern, const char *text, rexp_group *groups, int flags);

// Called for each group reference of a replacement template: returning true makes the
// content of out (emptied once per match) the replacement of that reference. template_pos
// points at the reference's last character.
typedef bool (*rexp_replace_fn)(unsigned group, const char *start, int64_t length, sstr *out,
                                const char *template_pos);

// Sets out to text with up to max_count (0: no limit) matches replaced by the expanded
// template: "$d" and "$dd;" are group references, '$' before any other character stands for
// that character. A match of length 0 replaces nothing in the text and the character after
// it is kept. Returns the number of replacements, or REXP_ERR_SEARCH.
int rexp_replace(sstr *out, const rexp *re, const char *text, int64_t text_len,
                 const char *template_text, int max_count, rexp_replace_fn fn, unsigned flags);
// The same with a pattern compiled with flags; a pattern that does not compile leaves out
// empty and returns its compile error.
int rexp_replace_pattern(sstr *out, const char *pattern, const char *text,
                         const char *template_text, int max_count, rexp_replace_fn fn, int flags);

#endif
