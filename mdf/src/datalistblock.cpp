/*
 * Builds and walks the tree of blocks under a data link. ReadLinks makes a block for each link of
 * the chosen kind and follows DL, LD and SR chains. The other methods recurse through child lists
 * to sum sizes, copy bytes, collect data blocks or find a block by position. While one tree is
 * read, every nested list shares one TreeRead holding the positions and byte total seen so far, so
 * a loop or an overlap anywhere in the tree is caught.
 */
#include "datalistblock.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "datablock.h"
#include "di4block.h"
#include "dl4block.h"
#include "dt4block.h"
#include "dv4block.h"
#include "dz4block.h"
#include "hl4block.h"
#include "ld4block.h"
#include "propertyrow.h"
#include "rd4block.h"
#include "ri4block.h"
#include "rv4block.h"
#include "sd4block.h"
#include "sr4block.h"

namespace mdf::detail {

namespace {

// The block kinds a data link may lead to. Lists are created only where a block may
// hold lists (not inside DL and LD blocks).
std::unique_ptr<MdfBlock> CreateBlock(const std::string& type, bool data_only) {
  if (type == "DT") return std::make_unique<Dt4Block>();
  if (type == "DZ") return std::make_unique<Dz4Block>();
  if (type == "DV") return std::make_unique<Dv4Block>();
  if (type == "DI") return std::make_unique<Di4Block>();
  if (type == "RD") return std::make_unique<Rd4Block>();
  if (type == "RV") return std::make_unique<Rv4Block>();
  if (type == "RI") return std::make_unique<Ri4Block>();
  if (type == "SD") return std::make_unique<Sd4Block>();
  // With data_only, the list types below give null, and their links are skipped.
  if (data_only) return nullptr;
  if (type == "DL") return std::make_unique<Dl4Block>();
  if (type == "LD") return std::make_unique<Ld4Block>();
  if (type == "HL") return std::make_unique<Hl4Block>();
  if (type == "SR") return std::make_unique<Sr4Block>();
  return nullptr;
}

bool IsChain(const std::string& type) { return type == "DL" || type == "LD" || type == "SR"; }

}  // namespace

// Children are searched depth first before the block itself, so the first match in list order
// wins.
MdfBlock* DataListBlock::Find(int64_t position) const {
  for (const auto& block : block_list_) {
    if (!block) continue;
    if (MdfBlock* found = block->Find(position); found != nullptr) return found;
  }
  return MdfBlock::Find(position);
}

uint64_t DataListBlock::DataSize() const {
  uint64_t size = 0;
  for (const auto& block : block_list_) {
    // Lists are tested first and recursed into; null entries and blocks of neither kind add
    // nothing.
    if (const auto* list = dynamic_cast<const DataListBlock*>(block.get()); list != nullptr) {
      size += list->DataSize();
    } else if (const auto* data = dynamic_cast<const DataBlock*>(block.get()); data != nullptr) {
      size += data->DataSize();
    }
  }
  return size;
}

void DataListBlock::ClearData() {
  for (const auto& block : block_list_) {
    if (auto* list = dynamic_cast<DataListBlock*>(block.get()); list != nullptr) {
      list->ClearData();
    } else if (auto* data = dynamic_cast<DataBlock*>(block.get()); data != nullptr) {
      data->ClearData();
    }
  }
}

uint64_t DataListBlock::CopyDataToBuffer(std::streambuf& file, std::vector<uint8_t>& buffer,
                                         size_t& offset) const {
  uint64_t copied = 0;
  for (const auto& block : block_list_) {
    if (const auto* list = dynamic_cast<const DataListBlock*>(block.get()); list != nullptr) {
      // One offset runs through the whole tree, so the blocks' bytes follow one another in list
      // order.
      copied += list->CopyDataToBuffer(file, buffer, offset);
    } else if (const auto* data = dynamic_cast<const DataBlock*>(block.get()); data != nullptr) {
      copied += data->CopyDataToBuffer(file, buffer, offset);
    }
  }
  return copied;
}

void DataListBlock::CollectDataBlocks(std::vector<DataBlock*>& dest) const {
  for (const auto& block : block_list_) {
    if (const auto* list = dynamic_cast<const DataListBlock*>(block.get()); list != nullptr) {
      list->CollectDataBlocks(dest);
    } else if (auto* data = dynamic_cast<DataBlock*>(block.get()); data != nullptr) {
      dest.push_back(data);
    }
  }
}

bool DataListBlock::IsRdBlock() const {
  for (const auto& block : block_list_) {
    if (!block) continue;
    if (const auto* list = dynamic_cast<const DataListBlock*>(block.get()); list != nullptr) {
      // An RD block anywhere in the tree, or a DZ block holding one, makes the answer true.
      if (list->IsRdBlock()) return true;
      continue;
    }
    if (block->BlockType() == "RD") return true;
    if (const auto* dz = dynamic_cast<const Dz4Block*>(block.get());
        dz != nullptr && dz->OriginalBlockType() == "RD") {
      return true;
    }
  }
  return false;
}

void DataListBlock::WriteBlockList(std::streambuf& file, uint64_t first_index) {
  for (size_t i = 0; i < block_list_.size(); ++i) {
    MdfBlock* block = block_list_[i].get();
    // Blocks already in the file (position above 0) are neither written again nor relinked; a new
    // block's position goes into link first_index + i.
    if (block == nullptr || block->FilePosition() > 0) continue;
    block->Write(file);
    UpdateLink(file, first_index + i, block->FilePosition());
  }
}

void DataListBlock::ReadBlockList(std::streambuf& file, uint64_t index) {
  // Reads a single link with list types allowed; ReadDataLinks reads count links of data blocks
  // only.
  ReadLinks(file, index, 1, false);
}

void DataListBlock::ReadDataLinks(std::streambuf& file, uint64_t first_index, uint64_t count) {
  ReadLinks(file, first_index, count, true);
}

void DataListBlock::ReadLinks(std::streambuf& file, uint64_t first_index, uint64_t count,
                              bool data_only) {
  // A list that was already read is left as it is, so a second call adds no duplicates.
  if (!block_list_.empty()) return;
  TreeRead own_tree;
  // Only the outermost list owns a TreeRead; nested lists get their parent's through tree_, which
  // is set only for their Read call below.
  TreeRead& tree = tree_ != nullptr ? *tree_ : own_tree;
  // Comparing index - first_index with count, instead of index with first_index + count, cannot
  // overflow.
  for (uint64_t index = first_index; index - first_index < count; ++index) {
    if (index >= link_list_.size()) break;
    const int64_t link = link_list_[index];
    if (link <= 0) continue;
    if (tree.file_size == 0) tree.file_size = StreamSize(file);  // asked only for a tree to read
    SeekToLink(file, link);
    const std::string type = ReadBlockType(file);
    std::unique_ptr<MdfBlock> block = CreateBlock(type, data_only);
    if (block == nullptr) continue;
    // Header lists head DL chains; one inside another could nest without end.
    if (type == "HL" && BlockType() == "HL") {
      throw std::runtime_error("Header list links to another header list at " + FormatHex(link));
    }
    // Sample reductions head a tree of their own; one inside a tree could nest without end.
    if (type == "SR" && tree_ != nullptr) {
      throw std::runtime_error("Sample reduction inside a data list at " + FormatHex(link));
    }
    // For DL, LD and SR the loop walks the chain through Link(0); any other block takes a single
    // turn.
    for (int64_t position = link; position > 0;) {
      // Every block position in the tree is recorded, so a link back to a block already read
      // throws instead of looping.
      if (!tree.positions.insert(position)) {
        throw std::runtime_error("Data block list links back to " + FormatHex(position));
      }
      // The first block was made from the type already read; it has since been moved into the
      // list, so each later chain element is made anew with that same type.
      if (block == nullptr) block = CreateBlock(type, data_only);
      block->InitFromParent(this);
      if (position == link) {
        SetStreamPosition(file, position);  // checked when its type was read
      } else {
        SeekToLink(file, position);
      }
      auto* list = dynamic_cast<DataListBlock*>(block.get());
      if (list != nullptr) list->tree_ = &tree;
      block->Read(file);
      if (list != nullptr) list->tree_ = nullptr;
      // The blocks of one tree never share bytes, so together they fit in the file (a block
      // cut by the end of the file counts up to there).
      const auto in_file = static_cast<uint64_t>(tree.file_size - position);
      // In a 1000-byte file, blocks of 600 and 500 bytes sum to 1100 and throw, while a block at
      // 900 claiming 500 bytes counts only 100.
      tree.bytes += std::min(block->BlockLength(), in_file);
      if (tree.bytes > static_cast<uint64_t>(tree.file_size)) {
        throw std::runtime_error("Data blocks overlap at " + FormatHex(position));
      }
      position = IsChain(type) ? block->Link(0) : 0;
      block_list_.push_back(std::move(block));
    }
  }
}

}  // namespace mdf::detail
