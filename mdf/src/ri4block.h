#pragma once
// Invalidation bytes of the reduction values of RV blocks.
#include "datablock.h"

namespace mdf::detail {

class Ri4Block : public DataBlock {
 public:
  uint64_t Read(std::streambuf& file) override { return ReadDataHeader(file, {"##RI"}); }
  uint64_t DataSize() const override { return BodySize(); }
};

}  // namespace mdf::detail
