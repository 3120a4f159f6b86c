#pragma once
// Records of a sample reduction.
#include "bodydatablock.h"

namespace mdf::detail {

inline constexpr char kRd4BlockId[] = "##RD";
using Rd4Block = BodyDataBlock<kRd4BlockId, false>;

}  // namespace mdf::detail
