#pragma once
// List of the value blocks (DV) of a data group whose invalidation bytes are stored apart,
// and of the next LD block.
#include "datalistblock.h"
#include "listvalues.h"

namespace mdf::detail {

class Ld4Block : public DataListBlock {
 public:
  void ListProperties(PropertyList& dest) const override;
  // Reads the block and its value blocks; the invalidation blocks are listed, not read.
  uint64_t Read(std::streambuf& file) override;

 private:
  uint32_t flags_ = 0;
  uint32_t count_ = 0;
  ListValues values_;  // the equal length is a sample count, the offsets count samples
};

}  // namespace mdf::detail
