#pragma once
// Checks shared by the MDF 3 blocks while they read a file.
#include <string_view>

#include "mdfblock.h"

namespace mdf::detail {

// Throws std::runtime_error unless the block just read carries the expected two-letter id.
void ExpectBlockId3(const MdfBlock& block, std::string_view id);

// Bounds the memory that reading builds from one file. A block linked from many others (one
// big conversion or text behind every channel) is read once per link, so a small file could
// otherwise expand into gigabytes.
class ReadBudget {
 public:
  explicit ReadBudget(int64_t file_size);
  // Throws std::runtime_error once the bytes spent exceed the budget.
  void Spend(uint64_t bytes);

 private:
  uint64_t left_;
};

}  // namespace mdf::detail
