// Loading of a channel's signal data into its VLSD data before the records are read.
#include "cn4block.h"

namespace mdf::detail {

void Cn4Block::ReadSignalData(std::streambuf& buffer) {
  vlsd_data_.clear();
  // Checked against the file first, so the size may size the buffer.
  const uint64_t size = CheckedDataSize(buffer);
  vlsd_data_.resize(size);
  size_t offset = 0;
  CopyDataToBuffer(buffer, vlsd_data_, offset);
}

}  // namespace mdf::detail
