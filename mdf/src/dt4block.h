#pragma once
// Data block holding the records of a data group.
#include "datablock.h"

namespace mdf::detail {

class Dt4Block : public DataBlock {
 public:
  Dt4Block();

  void ListProperties(PropertyList& dest) const override;
  // Also records the parent as the owning data group when it is one.
  void InitFromParent(MdfBlock* parent) override;
  uint64_t Read(std::streambuf& file) override;
  // A block already on disk is not rewritten; a new one is appended with its data buffer.
  uint64_t Write(std::streambuf& file) override;
  uint64_t DataSize() const override { return BodySize(); }

  // The last block of a file whose writer stopped early: its data runs to the end of the file.
  void UpdateDataSize(std::streambuf& file);
};

}  // namespace mdf::detail
