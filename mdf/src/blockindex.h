#pragma once
// The blocks of a read file by their file position, built once after the structure is read so
// that every link resolves in logarithmic time instead of searching the whole tree per link.
#include <cstdint>
#include <utility>
#include <vector>

#include "mdfblock.h"

namespace mdf::detail {

class BlockIndex {
 public:
  // A block not on disk is left out; of two blocks at one position the first one added stays.
  void Add(MdfBlock* block);
  // The block at the position, null for none.
  MdfBlock* Find(int64_t position) const;

 private:
  // One entry per block, no allocation of its own; sorted by position on the first Find
  // after an Add.
  mutable std::vector<std::pair<int64_t, MdfBlock*>> blocks_;
  mutable bool sorted_ = true;
};

}  // namespace mdf::detail
