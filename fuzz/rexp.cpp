// The regular expressions: one flag byte, then pattern, text and replacement template separated
// by NUL bytes. The pattern is compiled with the flag byte's compile flags and searched for in
// the text: once with its search flags, then match after match; the template replaces every
// match.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "runtime/rexp.h"

namespace {

// Collects one replacement per group reference.
bool copy_group(unsigned, const char* start, int64_t length, sstr* out, const char*) {
  return start && sstr_append(out, start, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned flags = data[0];
  std::string parts[3];
  for (size_t i = 1, part = 0; i < size && part < 3; ++i) {
    if (data[i] == 0)
      ++part;
    else
      parts[part].push_back((char)data[i]);
  }
  const char* pattern = parts[0].c_str();
  const char* text = parts[1].c_str();
  const char* template_text = parts[2].c_str();

  rexp re{};
  if (rexp_compile(&re, pattern, (int)(flags & (REXP_DOT_ALL | REXP_IGNORE_CASE))) == 0) {
    // With the span flag the search stays inside the middle half of the text.
    rexp_group groups[REXP_MAX_GROUPS + 1] = {};
    groups[0] = rexp_group{text + parts[1].size() / 4, (int64_t)parts[1].size() / 2};
    rexp_search(&re, text, groups, (int)(flags & (REXP_LINE | REXP_SPAN)));

    // Every match in turn; a match of length 0 ends the walk, as it cannot move on.
    groups[0] = rexp_group{};
    for (int n = 0; n < 1000 && rexp_search(&re, text, groups, REXP_CONTINUE) == REXP_MATCH; ++n)
      if (groups[0].length == 0) break;

    sstr out{};
    rexp_replace(&out, &re, text, (int64_t)parts[1].size(), template_text, 0,
                 (flags & 0x40) ? copy_group : nullptr, flags & REXP_REPLACEMENTS_ONLY);
    sstr_drop(&out);
  }
  rexp_free(&re);
  return 0;
}
