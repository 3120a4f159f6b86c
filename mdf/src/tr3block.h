#pragma once
// MDF 3 trigger block "TR": the trigger events of a data group and a comment.
#include <cstdint>
#include <string>
#include <vector>

#include "mdfblock.h"

namespace mdf::detail {

struct Tr3Event {
  double trigger_time = 0.0;
  double pre_trigger_time = 0.0;
  double post_trigger_time = 0.0;
};

class Tr3Block : public MdfBlock {
 public:
  uint64_t Read(std::streambuf& buffer) override;
  // Writes a block that is not on disk yet, after its comment's TX block.
  uint64_t Write(std::streambuf& buffer) override;
  std::string CommentSummary() const override { return comment_; }

  uint16_t NofEvents() const { return nof_events_; }
  const std::vector<Tr3Event>& Events() const { return event_list_; }
  void AddEvent(const Tr3Event& event) { event_list_.push_back(event); }
  const std::string& Comment() const { return comment_; }
  void Comment(const std::string& comment) { comment_ = comment; }

 private:
  uint16_t nof_events_ = 0;
  std::vector<Tr3Event> event_list_;
  SharedText comment_;
};

}  // namespace mdf::detail
