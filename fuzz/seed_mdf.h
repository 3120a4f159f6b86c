// MDF seeds beyond the fixture writers' ready-made files: values that go through conversions of
// every kind, and MDF 3 files with the blocks a channel or a group may link to.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace seeds {

using Bytes = std::vector<uint8_t>;

// An HD comment with every section of a comment's listing: constants, the unit element (a
// namespace prefix on its tag, physical dimensions, unit groups, units) and alternative names.
std::string ListedComment();

// MDF 4: one group of four records, a master and one channel per conversion type (1:1 to
// bit field to text, the text conversions over string channels), with nested, inverse and
// named conversions.
Bytes Mdf4Conversions();

// The minimal logger file with a conversion on every frame field the converter reads.
Bytes LoggerWithConversions();

// MDF 3: one group with a channel per conversion type, channel extensions (module and CAN),
// dependencies (plain and matrix), comments and names, signed, float and string channels,
// a trigger block with two events and two sample reductions.
Bytes Mdf3Conversions(bool big_endian);

}  // namespace seeds
