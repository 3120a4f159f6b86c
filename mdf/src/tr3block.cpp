/*
 * Reads and writes MDF 3 "TR" blocks. Write puts the comment's TX block down first, so that its
 * position can go into link 0 ahead of the TR block itself.
 */
#include "tr3block.h"

#include <stdexcept>

#include "mdf3check.h"
#include "tx3block.h"

namespace mdf::detail {

uint64_t Tr3Block::Read(std::streambuf& buffer) {
  uint64_t offset = ReadHeader3(buffer);
  ExpectBlockId3(*this, "TR");
  offset += ReadLinks3(buffer, 1);
  offset += ReadNumber(buffer, nof_events_);
  event_list_.clear();
  // The block size bounds the events read, whatever their count says.
  while (event_list_.size() < nof_events_ && offset + 8 <= block_size_) {
    Tr3Event event;
    offset += ReadNumber(buffer, event.trigger_time);
    offset += ReadNumber(buffer, event.pre_trigger_time);
    offset += ReadNumber(buffer, event.post_trigger_time);
    event_list_.push_back(event);
  }
  // The comment is loaded through link 0 once the events are read.
  comment_ = ReadTx3(buffer, 0);
  return offset;
}

uint64_t Tr3Block::Write(std::streambuf& buffer) {
  // A block that already has a file position is not written again, and its stored size is
  // returned.
  if (FilePosition() > 0) return block_size_;
  // 4 header bytes, one 4-byte link and the 2-byte count make 10, and each event takes 24. With
  // 2730 events the size is 65530 and fits; with 2731 it is 65554 and does not.
  if (10 + 24 * event_list_.size() > 0xFFFF) {
    throw std::runtime_error("Too many events for an MDF 3 trigger block");
  }
  nof_events_ = static_cast<uint16_t>(event_list_.size());
  block_id_ = "TR";
  block_size_ = static_cast<uint16_t>(10 + 24 * event_list_.size());
  // A single link, which stays 0 when there is no comment.
  link_list_.assign(1, 0);
  if (!comment_.empty()) {
    Tx3Block text{std::string(comment_)};
    text.InitFromParent(this);
    text.Write(buffer);
    link_list_[0] = text.FilePosition();
  }
  // The TR block lies after its comment's TX block in the stream.
  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, nof_events_);
  for (const auto& event : event_list_) {
    bytes += WriteNumber(buffer, event.trigger_time);
    bytes += WriteNumber(buffer, event.pre_trigger_time);
    bytes += WriteNumber(buffer, event.post_trigger_time);
  }
  return bytes;
}

}  // namespace mdf::detail
