// The step every file-system operation on a byte range of a path takes: build a temporary
// text from it (root joined, normalised or NUL-terminated), run the operation on that text and
// drop it.
#pragma once

#include "runtime/sstr.h"

// Builds the text with make(&text), returns use(text, length) and drops the text; `failed` when
// make gives false (memory short).
template <typename R, typename Make, typename Use>
R fsys_with_temp_path(R failed, Make make, Use use) {
  sstr text{};
  R result = make(&text) ? use(sstr_cstr(&text), sstr_len(&text)) : failed;
  sstr_drop(&text);
  return result;
}
