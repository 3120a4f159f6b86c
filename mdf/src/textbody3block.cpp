#include "textbody3block.h"

#include <stdexcept>

namespace mdf::detail {

TextBody3Block::TextBody3Block(const char* id, bool zero_ended, const char* too_long,
                               std::string&& text)
    : text_(std::move(text)), id_(id), zero_ended_(zero_ended), too_long_(too_long) {}

uint64_t TextBody3Block::Read(std::streambuf& buffer) {
  ReadHeader3(buffer);
  const uint64_t text_size = block_size_ >= 4 ? block_size_ - 4u : 0;
  ReadFixedText(buffer, text_, text_size);
  return 4 + text_size;
}

uint64_t TextBody3Block::Write(std::streambuf& buffer) {
  // The 16-bit block size holds the 4 header bytes, the text and its zero byte if any.
  const size_t width = text_.size() + (zero_ended_ ? 1 : 0);
  if (width > 0xFFFF - 4) throw std::runtime_error(too_long_);
  block_id_ = id_;
  block_size_ = static_cast<uint16_t>(width + 4);
  link_list_.clear();
  MdfBlock::Write(buffer);
  WriteFixedText(buffer, text_, width);
  return 4 + width;
}

}  // namespace mdf::detail
