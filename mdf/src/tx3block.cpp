#include "tx3block.h"

#include "mdfhelper.h"

namespace mdf::detail {

namespace {

// The 16-bit block size holds the 4 header bytes, the text and its zero byte.
constexpr size_t kMaxText = 0xFFFF - 5;

}  // namespace

Tx3Block::Tx3Block(std::string&& text) : text_(std::move(text)) {}

uint64_t Tx3Block::Read(std::streambuf& buffer) {
  ReadHeader3(buffer);
  const uint64_t text_size = block_size_ >= 4 ? block_size_ - 4u : 0;
  ReadFixedText(buffer, text_, text_size);
  return 4 + text_size;
}

uint64_t Tx3Block::Write(std::streambuf& buffer) {
  if (text_.size() > kMaxText) throw std::runtime_error("Text too long for an MDF 3 TX block");
  block_id_ = "TX";
  block_size_ = static_cast<uint16_t>(text_.size() + 5);
  link_list_.clear();
  MdfBlock::Write(buffer);
  WriteFixedText(buffer, text_, text_.size() + 1);
  return 4 + text_.size() + 1;
}

std::string Tx3Block::Text() const {
  std::string text = text_;
  Trim(text);
  return text;
}

}  // namespace mdf::detail
