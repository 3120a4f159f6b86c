// Loading of a channel's signal data into its VLSD data before the records are read.
#include "cn4block.h"

namespace mdf::detail {

void Cn4Block::ReadSignalData(std::streambuf& buffer) {
  if (DataBlockList().empty()) {
    if (rare_) rare_->vlsd_data.clear();
    return;
  }
  size_t offset = 0;
  std::vector<uint8_t>& vlsd_data = MakeRare().vlsd_data;
  vlsd_data.clear();
  CopyDataToBuffer(buffer, vlsd_data, offset);
}

}  // namespace mdf::detail
