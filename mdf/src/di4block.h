#pragma once
// Invalidation bytes that belong to the data values of DV blocks.
#include "datablock.h"

namespace mdf::detail {

class Di4Block : public DataBlock {
 public:
  uint64_t Read(std::streambuf& file) override { return ReadDataHeader(file, {"##DI"}); }
  uint64_t DataSize() const override { return BodySize(); }
  void ListProperties(PropertyList& dest) const override {
    MdfBlock::ListProperties(dest);
    ListDataSize(dest);
  }
};

}  // namespace mdf::detail
