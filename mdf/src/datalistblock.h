#pragma once
// Base of blocks that own an ordered list of data blocks and data-list blocks: data groups,
// channels with signal data, sample reductions, and the DL, HL and LD lists themselves.
// The data of a list, in stream order, is the data of its data blocks depth first.
#include <cstdint>
#include <memory>
#include <streambuf>
#include <vector>

#include "mdfblock.h"
#include "positionset.h"

namespace mdf::detail {

class DataBlock;

class DataListBlock : public MdfBlock {
 public:
  // The blocks of the list (recursively), then this block and its comment.
  MdfBlock* Find(int64_t position) const override;
  // Sum of the data sizes of the data blocks in the tree.
  virtual uint64_t DataSize() const;
  // Drops loaded data of the list's blocks; the blocks stay.
  virtual void ClearData();

  // Copies the data of every data block back to back into `buffer` from `offset` on; the
  // buffer grows as DataBlock::CopyDataToBuffer says.
  uint64_t CopyDataToBuffer(std::streambuf& file, std::vector<uint8_t>& buffer,
                            size_t& offset) const;
  // Appends every data block of the tree in stream order.
  void CollectDataBlocks(std::vector<DataBlock*>& dest) const;
  // True when the tree holds reduction records ("RD", also compressed).
  bool IsRdBlock() const;
  // Writes the children that are not on disk yet; link first_index + i names child i.
  void WriteBlockList(std::streambuf& file, uint64_t first_index);

  // Creates the block (a whole DL, LD or SR chain) behind link `index` by its block type.
  void ReadBlockList(std::streambuf& file, uint64_t index);
  // Creates the data blocks behind `count` links from `first_index` on; lists are not
  // followed here.
  void ReadDataLinks(std::streambuf& file, uint64_t first_index, uint64_t count);

  const std::vector<std::unique_ptr<MdfBlock>>& DataBlockList() const { return block_list_; }
  std::vector<std::unique_ptr<MdfBlock>>& DataBlockList() { return block_list_; }

 protected:
  std::vector<std::unique_ptr<MdfBlock>> block_list_;

 private:
  void ReadLinks(std::streambuf& file, uint64_t first_index, uint64_t count, bool data_only);

  // What the read of a tree has seen so far, shared with the child lists while they read:
  // the positions of its blocks, so a list that links back into the tree cannot loop, and the
  // file bytes they take, so blocks that overlap cannot read the file many times over.
  struct TreeRead {
    PositionSet positions;
    uint64_t bytes = 0;
    int64_t file_size = 0;
  };
  TreeRead* tree_ = nullptr;
};

}  // namespace mdf::detail
