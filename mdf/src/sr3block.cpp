/*
 * Reads and writes an MDF 3 SR block (header, two links, sample count and interval) and loads the
 * data behind link 1, sized from the parent channel group's record size. Write writes the block
 * once, then its child blocks not yet written.
 */
#include "sr3block.h"

#include "cg3block.h"
#include "mdf3check.h"

namespace mdf::detail {

uint64_t Sr3Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader3(buffer);
  ExpectBlockId3(*this, "SR");
  bytes += ReadLinks3(buffer, 2);
  bytes += ReadNumber(buffer, nof_samples_);
  bytes += ReadNumber(buffer, interval_);
  return bytes;
}

uint64_t Sr3Block::Write(std::streambuf& buffer) {
  // A block that already has a file position is not written again; its stated size is returned.
  if (FilePosition() > 0) return block_size_;
  block_id_ = "SR";
  block_size_ = 24;
  link_list_.resize(2, 0);
  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, nof_samples_);
  bytes += WriteNumber(buffer, interval_);
  bool first = true;
  for (auto& block : block_list_) {
    if (!block || block->FilePosition() > 0) continue;
    block->Write(buffer);
    // Link 1 is patched to the first child written, once that child's position is known.
    if (first) UpdateLink(buffer, 1, block->FilePosition());
    first = false;
  }
  return bytes;
}

void Sr3Block::ReadData(std::streambuf& buffer) {
  // The data at link 1 has no block header: its size follows from the group's record size.
  const uint64_t size = 3ULL * nof_samples_ * RecordSize();
  data_.clear();
  // With zero samples, a zero record size or no link, data stays empty.
  if (size == 0 || Link(1) <= 0) return;
  SeekToBlock(buffer, Link(1));
  CheckBytesLeft(buffer, size);
  ReadBytes(buffer, data_, size);
}

uint16_t Sr3Block::RecordSize() const {
  const auto* group = dynamic_cast<const Cg3Block*>(FindParentCg());
  // Without a Cg3Block parent the size is 0, so ReadData reads nothing.
  return group != nullptr ? group->RecordSize() : 0;
}

}  // namespace mdf::detail
