/*
 * Reads and writes the file-history block: the common MDF 4 header with two links (next history
 * and MD comment), then a 13-byte time stamp and 3 reserved bytes. Read checks that the stated
 * length holds the time stamp, reads it, and then reads the comment through link 1. Write returns
 * at once for a block that already has a file position; otherwise it lays out a fresh 56-byte
 * block and writes the comment after it.
 */
#include "fh4block.h"

#include <stdexcept>

#include "mdfhelper.h"
#include "propertyrow.h"

namespace mdf::detail {
namespace {

constexpr uint64_t kTimestampSize = 13;
constexpr uint64_t kReservedSize = 3;
constexpr uint64_t kLinkCount = 2;
// A 24-byte header plus two 8-byte links makes 40 bytes; adding the 13-byte time stamp and 3
// reserved bytes gives 56.
constexpr uint64_t kBlockLength = 24 + 8 * kLinkCount + kTimestampSize + kReservedSize;  // 56

}  // namespace

Fh4Block::Fh4Block() {
  block_id_ = "##FH";
  timestamp_.SetTime(UtcTimestamp(NowNs()));
}

void Fh4Block::ListProperties(PropertyList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.AppendRow("Links", "", "", PropertyRowKind::Header);
  dest.AppendRow("Next FH", FormatHex(Link(0)), "", PropertyRowKind::Link);
  dest.AppendRow("Comment MD", FormatHex(Link(1)), CommentSummary(), PropertyRowKind::Link);
  dest.AppendRow("", "", "", PropertyRowKind::Blank);
  dest.AppendRow("FH Info", "", "", PropertyRowKind::Header);
  timestamp_.ListProperties(dest);
  if (md_comment_) md_comment_->ListProperties(dest);
}

uint64_t Fh4Block::Read(std::streambuf& buffer) {
  const uint64_t header_bytes = ReadHeader4(buffer, {"##FH"});
  // The time stamp follows the last link and must lie inside the block.
  if (block_length_ < header_bytes + kTimestampSize) {
    throw std::runtime_error("File history block too short for its time stamp");
  }
  timestamp_.InitFromParent(this);
  timestamp_.Read(buffer);
  ReadMdComment(buffer, 1);
  // The reserved bytes are counted neither here nor skipped.
  return header_bytes + kTimestampSize;
}

uint64_t Fh4Block::Write(std::streambuf& buffer) {
  if (FilePosition() > 0) return block_length_;
  block_id_ = "##FH";
  block_length_ = kBlockLength;
  link_list_.resize(kLinkCount, 0);

  uint64_t bytes = MdfBlock::Write(buffer);
  timestamp_.InitFromParent(this);
  bytes += timestamp_.Write(buffer);
  bytes += WriteZeroBytes(buffer, kReservedSize);
  // The size is patched to the bytes actually written, which are counted from the block header on.
  UpdateBlockSize(buffer, static_cast<int64_t>(bytes));
  // The comment goes after the block, so link 1 can take its position.
  WriteMdComment(buffer, 1);
  return bytes;
}

}  // namespace mdf::detail
