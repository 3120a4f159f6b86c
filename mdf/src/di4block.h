#pragma once
// Invalidation bytes that belong to the data values of DV blocks.
#include "bodydatablock.h"

namespace mdf::detail {

inline constexpr char kDi4BlockId[] = "##DI";
using Di4Block = BodyDataBlock<kDi4BlockId, true>;

}  // namespace mdf::detail
