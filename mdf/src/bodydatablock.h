#pragma once
// Data blocks whose body is nothing but data: a block kind differs from the next by its id and
// by whether its listing shows the data size.
#include "datablock.h"

namespace mdf::detail {

template <const char* kId, bool kListsDataSize>
class BodyDataBlock : public DataBlock {
 public:
  void ListProperties(PropertyList& dest) const override {
    MdfBlock::ListProperties(dest);
    if (kListsDataSize) ListDataSize(dest);
  }
  uint64_t Read(std::streambuf& file) override { return ReadDataHeader(file, {kId}); }
  uint64_t DataSize() const override { return BodySize(); }
};

}  // namespace mdf::detail
