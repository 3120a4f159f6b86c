#pragma once
// Data values stored apart from their invalidation bytes.
#include "datablock.h"

namespace mdf::detail {

class Dv4Block : public DataBlock {
 public:
  uint64_t Read(std::streambuf& file) override { return ReadDataHeader(file, {"##DV"}); }
  uint64_t DataSize() const override { return BodySize(); }
  void ListProperties(PropertyList& dest) const override {
    MdfBlock::ListProperties(dest);
    ListDataSize(dest);
  }
};

}  // namespace mdf::detail
