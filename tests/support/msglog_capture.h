// Collects the program logger's message texts and their levels while it lives, at the given output
// level, and restores the standard error output and the previous level afterwards. The texts are
// cut where the logger cuts lines of the given parts: with MSGLOG_PART_CONTEXT, where it cuts them
// on standard error.
#pragma once

#include <string>
#include <vector>

#include "runtime/msglog.h"

namespace fixture {

class MsglogCapture {
 public:
  explicit MsglogCapture(int level = 1, unsigned parts = MSGLOG_PART_MESSAGE) {
    saved_level_ = msglog_output_level;
    msglog_set_output_level(level);
    msglog_set_output(parts | MSGLOG_PART_MESSAGE, this, collect);
  }
  ~MsglogCapture() {
    msglog_set_output(0xFFFF, nullptr, msglog_output_stderr);
    msglog_set_output_level(saved_level_);
  }
  MsglogCapture(const MsglogCapture&) = delete;
  MsglogCapture& operator=(const MsglogCapture&) = delete;

  std::vector<std::string> lines;
  std::vector<int> levels;  // of each line

 private:
  static void collect(msglog_message* m, void* arg) {
    ((MsglogCapture*)arg)->lines.emplace_back(m->text, (size_t)(m->pos - m->text));
    ((MsglogCapture*)arg)->levels.push_back(m->level);
  }
  int saved_level_;
};

}  // namespace fixture
