/*
 * Reads and writes MDF 4 text blocks. Read checks that the body lies within the file, takes the
 * body piece by piece up to its first zero byte, then trims it. Write appends the text and a zero
 * byte, then sets the block length.
 */
#include "tx4block.h"

#include <algorithm>

#include "mdfhelper.h"

namespace mdf::detail {

std::string CutText(const std::string& text, size_t max) {
  // A 50-byte text with max 40 gives its first 40 bytes plus " ...", 44 bytes in all.
  return text.size() <= max ? text : text.substr(0, max) + " ...";
}

std::string_view ReadTextBody(std::streambuf& buffer, uint64_t size, TextPiece& piece,
                              std::string& spill) {
  spill.clear();
  for (uint64_t left = size; left > 0;) {
    const auto wanted = static_cast<std::streamsize>(std::min<uint64_t>(left, piece.size()));
    if (buffer.sgetn(piece.data(), wanted) != wanted) {
      // A short read throws rather than returning part of a text.
      throw std::ios_base::failure("End of stream reached (EOF).");
    }
    const auto kept =
        static_cast<size_t>(std::find(piece.data(), piece.data() + wanted, '\0') - piece.data());
    // A piece is the last one when it holds a zero byte or reaches the end of the body.
    const bool last = kept < static_cast<size_t>(wanted) || left == static_cast<uint64_t>(wanted);
    // If the text ends within the first piece, it is returned as a view into `piece` and no string
    // is built. With size 1000 and a zero at byte 10, one 256-byte read returns 10 bytes.
    if (last && left == size) return {piece.data(), kept};
    // Longer texts gather their pieces in `spill` up to the zero byte.
    spill.append(piece.data(), kept);
    if (last) break;
    left -= static_cast<uint64_t>(wanted);
  }
  return spill;
}

Tx4Block::Tx4Block(std::string&& text) : text_(std::move(text)) {}

void Tx4Block::ListProperties(PropertyList& dest) const { dest.AppendRow("Comment", Text()); }

uint64_t Tx4Block::Read(std::streambuf& buffer) {
  const uint64_t header = ReadHeader4(buffer, {"##TX", "##MD"});
  const uint64_t text_size = block_length_ - header;
  CheckInFile(buffer, file_position_ + static_cast<int64_t>(header), text_size);
  TextPiece piece;
  // `text_` serves as the spill, so a text of several pieces lands in it directly. A first-piece
  // view still has to be copied in.
  const std::string_view text = ReadTextBody(buffer, text_size, piece, text_);
  if (text.data() != text_.data()) text_.assign(text);
  Trim(text_);
  // The whole block length is reported, wherever the zero byte lay.
  return block_length_;
}

uint64_t Tx4Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) return block_length_;
  block_id_ = !text_.empty() && text_[0] == '<' ? "##MD" : "##TX";
  link_list_.clear();
  MdfBlock::Write(buffer);
  WriteFixedText(buffer, text_, text_.size());
  WriteZeroBytes(buffer, 1);
  // A 24-byte header with no links, the text and its zero byte: "abc" gives 28.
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

// Trims in place and moves the string out, so the text is not copied.
std::string Tx4Block::Text() && {
  Trim(text_);
  return std::move(text_);
}

bool Tx4Block::IsTxBlock() const {
  // The comparison ignores case over the first four characters, so "##tx" counts and "##MD" does
  // not.
  return block_id_.size() >= 4 && CompareNoCaseN(block_id_.c_str(), "##TX", 4) == 0;
}

}  // namespace mdf::detail
