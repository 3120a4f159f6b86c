#pragma once
// Records of a sample reduction.
#include "datablock.h"

namespace mdf::detail {

class Rd4Block : public DataBlock {
 public:
  uint64_t Read(std::streambuf& file) override { return ReadDataHeader(file, {"##RD"}); }
  uint64_t DataSize() const override { return BodySize(); }
};

}  // namespace mdf::detail
