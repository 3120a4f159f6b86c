#pragma once
// The blocks of a read file by their file position, built once after the structure is read so
// that every link resolves in constant time instead of searching the whole tree per link.
#include <cstdint>
#include <unordered_map>

#include "mdfblock.h"

namespace mdf::detail {

class BlockIndex {
 public:
  // A block not on disk is left out; of two blocks at one position the first one stays.
  void Add(MdfBlock* block);
  // The block at the position, null for none.
  MdfBlock* Find(int64_t position) const;

 private:
  std::unordered_map<int64_t, MdfBlock*> blocks_;
};

}  // namespace mdf::detail
