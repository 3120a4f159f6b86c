#include "blockindex.h"

namespace mdf::detail {

void BlockIndex::Add(MdfBlock* block) {
  if (block != nullptr && block->FilePosition() > 0) blocks_.emplace(block->FilePosition(), block);
}

MdfBlock* BlockIndex::Find(int64_t position) const {
  const auto found = blocks_.find(position);
  return found != blocks_.end() ? found->second : nullptr;
}

}  // namespace mdf::detail
