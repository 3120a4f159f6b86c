#include "tx4block.h"

#include <algorithm>

#include "mdfhelper.h"

namespace mdf::detail {

std::string CutText(const std::string& text, size_t max) {
  return text.size() <= max ? text : text.substr(0, max) + " ...";
}

Tx4Block::Tx4Block(std::string&& text) : text_(std::move(text)) {}

void Tx4Block::ListProperties(PropertyList& dest) const { dest.AppendRow("Comment", Text()); }

uint64_t Tx4Block::Read(std::streambuf& buffer) {
  const uint64_t header = ReadHeader4(buffer, {"##TX", "##MD"});
  const uint64_t text_size = block_length_ - header;
  CheckInFile(buffer, file_position_ + static_cast<int64_t>(header), text_size);
  // The text ends at the first zero byte: read in pieces up to there, so that a short text
  // takes no more room than itself.
  text_.clear();
  char piece[256];
  for (uint64_t left = text_size; left > 0;) {
    const auto size = static_cast<std::streamsize>(std::min<uint64_t>(left, sizeof piece));
    if (buffer.sgetn(piece, size) != size) {
      throw std::ios_base::failure("End of stream reached (EOF).");
    }
    const char* end = std::find(piece, piece + size, '\0');
    text_.append(piece, static_cast<size_t>(end - piece));
    if (end != piece + size) break;
    left -= static_cast<uint64_t>(size);
  }
  Trim(text_);
  return block_length_;
}

uint64_t Tx4Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) return block_length_;
  block_id_ = !text_.empty() && text_[0] == '<' ? "##MD" : "##TX";
  link_list_.clear();
  MdfBlock::Write(buffer);
  WriteFixedText(buffer, text_, text_.size());
  WriteZeroBytes(buffer, 1);
  const uint64_t length = 24 + text_.size() + 1;
  UpdateBlockSize(buffer, static_cast<int64_t>(length));
  return length;
}

std::string Tx4Block::Summary() const { return CutText(Text(), 40); }

std::string Tx4Block::Text() const& {
  std::string text = text_;
  Trim(text);
  return text;
}

std::string Tx4Block::Text() && {
  Trim(text_);
  return std::move(text_);
}

bool Tx4Block::IsTxBlock() const {
  return block_id_.size() >= 4 && CompareNoCaseN(block_id_.c_str(), "##TX", 4) == 0;
}

}  // namespace mdf::detail
