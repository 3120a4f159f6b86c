/*
 * Writes DT blocks from their in-memory data buffer. It also fixes the length of the last DT block
 * from the end of the stream after records have been appended there directly.
 */
#include "dt4block.h"

#include "mdf/idatagroup.h"
#include "mdf/mdflogstream.h"

namespace mdf::detail {

Dt4Block::Dt4Block() { block_id_ = "##DT"; }

void Dt4Block::InitFromParent(MdfBlock* parent) {
  DataGroup(dynamic_cast<IDataGroup*>(parent));
  MdfBlock::InitFromParent(parent);
}

uint64_t Dt4Block::Write(std::streambuf& file) {
  if (FilePosition() > 0) {
    SkipHeader(file);
    return block_length_;
  }
  block_id_ = "##DT";
  // The 24 bytes are the header of a block with no links.
  block_length_ = 24 + data_.size();
  link_list_.clear();
  const uint64_t header = MdfBlock::Write(file);
  // UpdateDataSize measures the data from this position.
  data_position_ = GetLastStreamPosition(file);
  return header + WriteBytes(file, data_);
}

void Dt4Block::UpdateDataSize(std::streambuf& file) {
  const int64_t size = GetLastStreamPosition(file) - data_position_;
  // For example, data starting at 1000 with the stream ending at 1500 gives a length of 500 + 24 =
  // 524. A size of 0 or less keeps the old length.
  if (size > 0) block_length_ = static_cast<uint64_t>(size) + 24;
  MDF_TRACE() << "Updated the last DT block data size. Size: " << size;
}

}  // namespace mdf::detail
