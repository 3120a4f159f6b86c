#pragma once
// Texts of channel values: the bytes of a value decoded by the channel's data type.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mdf/ichannel.h"

namespace mdf::detail {

// The text up to the first zero byte (zero unit for UTF-16) as UTF-8: Latin-1 for ASCII
// channels, UTF-8 as it is, UTF-16 of either byte order converted; an odd last byte is
// ignored. Empty for data types that are not texts. False for UTF-16 that cannot be converted.
bool DecodeTextValue(ChannelDataType type, const uint8_t* bytes, size_t size, std::string& text);

}  // namespace mdf::detail
