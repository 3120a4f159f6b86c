#pragma once
// List of the value blocks (DV) of a data group whose invalidation bytes are stored apart,
// and of the next LD block.
#include <vector>

#include "datalistblock.h"

namespace mdf::detail {

class Ld4Block : public DataListBlock {
 public:
  void ListProperties(PropertyList& dest) const override;
  // Reads the block and its value blocks; the invalidation blocks are listed, not read.
  uint64_t Read(std::streambuf& file) override;

 private:
  uint32_t flags_ = 0;
  uint32_t count_ = 0;
  uint64_t equal_sample_count_ = 0;
  std::vector<uint64_t> sample_offsets_;
  std::vector<int64_t> time_values_;
  std::vector<int64_t> angle_values_;
  std::vector<int64_t> distance_values_;
};

}  // namespace mdf::detail
