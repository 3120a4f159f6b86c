#pragma once
// Reduction values stored apart from their invalidation bytes.
#include "bodydatablock.h"

namespace mdf::detail {

inline constexpr char kRv4BlockId[] = "##RV";
using Rv4Block = BodyDataBlock<kRv4BlockId, false>;

}  // namespace mdf::detail
