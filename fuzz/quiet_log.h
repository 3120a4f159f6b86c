// Fuzz targets build every log line the code under test asks for (the formatting is code under
// test too) and throw the lines away instead of printing them.
#pragma once

#include "runtime/msglog.h"

inline void fuzz_discard_line(msglog_message*, void*) {}

// Lines at `level` and above are built; none reaches an output.
inline void fuzz_quiet_log(int level) {
  msglog_set_output_level(level);
  msglog_set_output(0xFFFF, nullptr, fuzz_discard_line);
}
