#include "datalistblock.h"

namespace mdf::detail {

MdfBlock* DataListBlock::Find(int64_t position) const {
  for (const auto& block : block_list_) {
    if (!block) continue;
    if (MdfBlock* found = block->Find(position); found != nullptr) return found;
  }
  return MdfBlock::Find(position);
}

void DataListBlock::ClearData() {
  for (const auto& block : block_list_) {
    if (auto* list = dynamic_cast<DataListBlock*>(block.get()); list != nullptr) list->ClearData();
  }
}

}  // namespace mdf::detail
