// Loading of a channel's signal data into its VLSD data before the records are read.
#include "cn4block.h"

namespace mdf::detail {

void Cn4Block::ReadSignalData(std::streambuf& buffer) {
  vlsd_data_.clear();
  size_t offset = 0;
  CopyDataToBuffer(buffer, vlsd_data_, offset);
}

}  // namespace mdf::detail
