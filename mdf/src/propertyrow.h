#pragma once
// Text form of block links in property listings.
#include <cstdint>
#include <string>

#include "mdf/propertylist.h"

namespace mdf::detail {

// "0x" and the upper-case hexadecimal digits without leading zeros (0 gives "0x0").
std::string FormatHex(const int64_t& position);

}  // namespace mdf::detail
