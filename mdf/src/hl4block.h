#pragma once
// Head of a DL chain that states how the listed data blocks are compressed.
#include "datalistblock.h"

namespace mdf::detail {

class Hl4Block : public DataListBlock {
 public:
  void ListProperties(PropertyList& dest) const override;
  // Reads the block and the DL chain it heads.
  uint64_t Read(std::streambuf& file) override;
  // Writes the block when it is new, then the DL blocks that are new, chained from link 0.
  uint64_t Write(std::streambuf& file) override;

  uint16_t Flags() const { return flags_; }
  void Flags(uint16_t flags) { flags_ = flags; }
  // Zip type of the listed compressed blocks: 0 deflate, 1 transposition and deflate.
  uint8_t ZipType() const { return zip_type_; }
  void ZipType(uint8_t type) { zip_type_ = type; }

 private:
  uint16_t flags_ = 0;
  uint8_t zip_type_ = 0;
};

}  // namespace mdf::detail
