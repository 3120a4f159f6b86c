#pragma once
// The MDF 4 file object: identification block and header, under which hangs the block tree.
// Reading everything but the data also resolves the channel arrays and repairs an unfinalized
// file.
#include <memory>

#include "blocktreefile.h"
#include "hd4block.h"
#include "idblock.h"

namespace mdf::detail {

class Mdf4File : public BlockTreeFile<Hd4Block> {
 public:
  // A new file for writing: default identification block and an empty header.
  Mdf4File();
  // A file being read: takes over the identification block just read; no header yet.
  explicit Mdf4File(std::unique_ptr<IdBlock>&& id_block);

  bool IsMdf4() const override { return true; }
  void ReadEverythingButData(std::streambuf& buffer) override;
  bool FinalizeSucceeded() const override { return finalize_succeeded_; }

  // Repairs an unfinalized file in memory from its standard flags; false when a flagged
  // repair is not supported or failed.
  bool FinalizeFile(std::streambuf& buffer);

  Hd4Block& Hd4BlockRef() { return HeaderBlockRef(); }

 private:
  // After the structure is read: every channel learns how many values one sample holds.
  void SizeArrayChannels();

  bool finalize_succeeded_ = false;
  // The repair runs at most once per file, whatever its outcome.
  bool finalize_attempted_ = false;
};

}  // namespace mdf::detail
