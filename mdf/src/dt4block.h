#pragma once
// Data block holding the records of a data group.
#include "bodydatablock.h"

namespace mdf::detail {

inline constexpr char kDt4BlockId[] = "##DT";

class Dt4Block : public BodyDataBlock<kDt4BlockId, true> {
 public:
  Dt4Block();

  // Also records the parent as the owning data group when it is one.
  void InitFromParent(MdfBlock* parent) override;
  // A block already on disk is not rewritten; a new one is appended with its data buffer.
  uint64_t Write(std::streambuf& file) override;

  // The last block of a file whose writer stopped early: its data runs to the end of the file.
  void UpdateDataSize(std::streambuf& file);
};

}  // namespace mdf::detail
