#pragma once
// Data values stored apart from their invalidation bytes.
#include "bodydatablock.h"

namespace mdf::detail {

inline constexpr char kDv4BlockId[] = "##DV";
using Dv4Block = BodyDataBlock<kDv4BlockId, true>;

}  // namespace mdf::detail
