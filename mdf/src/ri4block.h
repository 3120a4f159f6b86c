#pragma once
// Invalidation bytes of the reduction values of RV blocks.
#include "bodydatablock.h"

namespace mdf::detail {

inline constexpr char kRi4BlockId[] = "##RI";
using Ri4Block = BodyDataBlock<kRi4BlockId, false>;

}  // namespace mdf::detail
