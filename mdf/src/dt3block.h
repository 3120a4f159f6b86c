#pragma once
// The record area of an MDF 3 data group. It has no header on disk: the block only remembers
// where the records begin and computes their size from the channel groups.
#include <cstdint>

#include "datablock.h"

namespace mdf::detail {

class Dt3Block : public DataBlock {
 public:
  void ListProperties(PropertyList& dest) const override;
  void InitFromParent(MdfBlock* parent) override;
  // Marks the current position as the first record; reads nothing.
  uint64_t Read(std::streambuf& buffer) override;
  // Marks the end of the file as the place of the records of a new data group.
  uint64_t Write(std::streambuf& buffer) override;
  // Sum over the data group's channel groups of (record size + id bytes) x records.
  uint64_t DataSize() const override;
};

}  // namespace mdf::detail
