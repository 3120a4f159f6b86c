#include "mdf3check.h"

#include <stdexcept>
#include <string>

#include "propertyrow.h"

namespace mdf::detail {

void ExpectBlockId3(const MdfBlock& block, std::string_view id) {
  if (block.BlockId() == id) return;
  throw std::runtime_error("Unexpected block id '" + block.BlockId() + "' at " +
                           FormatHex(block.FilePosition()) + ", expected '" + std::string(id) +
                           "'");
}

ReadBudget::ReadBudget(int64_t file_size)
    : left_(16 * static_cast<uint64_t>(file_size > 0 ? file_size : 0) + (4ULL << 20)) {}

void ReadBudget::Spend(uint64_t bytes) {
  if (bytes > left_) {
    throw std::runtime_error("The blocks linked from this file need far more memory than the "
                             "file's size; shared blocks are linked too often");
  }
  left_ -= bytes;
}

}  // namespace mdf::detail
