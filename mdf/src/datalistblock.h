#pragma once
// Base of blocks that own an ordered list of data blocks (data groups, channels with signal
// data). Reading the data blocks and copying their bytes belong to the sample-reading layer.
#include <memory>
#include <vector>

#include "mdfblock.h"

namespace mdf::detail {

class DataListBlock : public MdfBlock {
 public:
  // The blocks of the list (recursively), then this block and its comment.
  MdfBlock* Find(int64_t position) const override;
  // Drops loaded data of the list's blocks; the blocks stay.
  virtual void ClearData();

  const std::vector<std::unique_ptr<MdfBlock>>& DataBlockList() const { return block_list_; }

 protected:
  std::vector<std::unique_ptr<MdfBlock>> block_list_;
};

}  // namespace mdf::detail
