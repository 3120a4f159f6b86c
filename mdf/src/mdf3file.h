#pragma once
// The MDF 3 file object: identification block and header, under which hangs the block tree.
#include <memory>

#include "blocktreefile.h"
#include "hd3block.h"
#include "idblock.h"

namespace mdf::detail {

class Mdf3File : public BlockTreeFile<Hd3Block> {
 public:
  // A new file for writing: identification block with the MDF 3 defaults and an empty header.
  Mdf3File();
  // A file being read: takes over the identification block just read; no header yet.
  explicit Mdf3File(std::unique_ptr<IdBlock>&& id_block);

  bool IsMdf4() const override { return false; }

  Hd3Block& Hd3BlockRef() { return HeaderBlockRef(); }
};

}  // namespace mdf::detail
