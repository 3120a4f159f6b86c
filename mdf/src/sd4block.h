#pragma once
// Signal data of a variable-length channel: entries of a 4-byte little-endian length followed
// by the value's bytes.
#include <map>
#include <string>

#include "bodydatablock.h"

namespace mdf::detail {

inline constexpr char kSd4BlockId[] = "##SD";

class Sd4Block : public BodyDataBlock<kSd4BlockId, false> {
 public:
  // A block already on disk is left alone; a new one is appended with its data buffer.
  uint64_t Write(std::streambuf& file) override;

  // Stores a value once and returns the offset of its entry; an equal value stored
  // earlier gives that entry's offset.
  int64_t StoreValue(const std::vector<uint8_t>& value);
  // Stores the text with a terminating zero byte.
  int64_t StoreText(const std::string& text);

 private:
  std::map<std::vector<uint8_t>, int64_t> value_offsets_;
};

}  // namespace mdf::detail
