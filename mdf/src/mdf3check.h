#pragma once
// Checks shared by the MDF 3 blocks while they read a file.
#include <string_view>

#include "mdfblock.h"

namespace mdf::detail {

// Throws std::runtime_error unless the block just read carries the expected two-letter id.
void ExpectBlockId3(const MdfBlock& block, std::string_view id);

}  // namespace mdf::detail
