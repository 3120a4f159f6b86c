#pragma once
// Base of every block interface: where the block lies and what kind it is.
#include <cstdint>
#include <string>

namespace mdf {

class IBlock {
 public:
  virtual ~IBlock() = default;
  // Byte offset of the block in the file; 0 or below while it is not on disk.
  virtual int64_t FilePosition() const = 0;
  // Two-letter block type ("HD", "DG", "CN" ...).
  virtual std::string BlockType() const = 0;
};

}  // namespace mdf
