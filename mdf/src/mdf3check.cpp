/*
 * Raises a readable error when a block's id does not match, naming the id found, the block's file
 * position in hex and the id expected.
 */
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

}  // namespace mdf::detail
