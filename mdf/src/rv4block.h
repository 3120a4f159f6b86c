#pragma once
// Reduction values stored apart from their invalidation bytes.
#include "datablock.h"

namespace mdf::detail {

class Rv4Block : public DataBlock {
 public:
  uint64_t Read(std::streambuf& file) override { return ReadDataHeader(file, {"##RV"}); }
  uint64_t DataSize() const override { return BodySize(); }
};

}  // namespace mdf::detail
