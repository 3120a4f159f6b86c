// Helpers of the block tests: a stand-in for the header as the parent of blocks, a block read
// from where it lies, hostile blocks whose reading must fail within a count of bytes, and the
// rows of a block's listing looked up by their label.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "mdf/propertylist.h"
#include "mdfblock.h"
#include "support/memory_streambuf.h"

namespace block_fixture {

// Stands in for the header as the parent of groups, channels, events and hierarchies.
class HeaderStandIn : public mdf::detail::MdfBlock {
 public:
  HeaderStandIn() { block_id_ = "##HD"; }
  uint64_t Read(std::streambuf&) override { return 0; }
};

template <typename Block>
std::unique_ptr<Block> ReadAt(std::streambuf& file, int64_t position) {
  auto block = std::make_unique<Block>();
  file.pubseekpos(position);
  block->Read(file);
  return block;
}

// A hostile block and the blocks reading it may take: those it reaches, the block a loop
// returns to twice.
struct HostileRead {
  const char* what;
  int64_t position;
  uint64_t blocks;
};

// Reading each case's block throws after no more than its blocks of `block_bytes` at most: a
// loop followed down to the depth limit reads a block once per level.
template <typename Block>
void ExpectReadsFailWithin(fixture::MemoryStreambuf& file, const std::vector<HostileRead>& cases,
                           uint64_t block_bytes) {
  for (const HostileRead& c : cases) {
    const uint64_t read_before = file.BytesRead();
    Block block;
    mdf::detail::SetStreamPosition(file, c.position);
    EXPECT_THROW(block.Read(file), std::exception) << c.what;
    EXPECT_LE(file.BytesRead() - read_before, c.blocks * block_bytes) << c.what;
  }
}

// The `nth` row (from 0) with the label, nullptr when there is none.
inline const mdf::PropertyRow* FindRow(const mdf::PropertyList& rows, const std::string& label,
                                       size_t nth = 0) {
  for (const auto& row : rows) {
    if (row.label == label && nth-- == 0) return &row;
  }
  return nullptr;
}

// The value of the `nth` row with the label, "<missing>" when there is none.
inline std::string RowValue(const mdf::PropertyList& rows, const std::string& label,
                            size_t nth = 0) {
  const mdf::PropertyRow* row = FindRow(rows, label, nth);
  return row != nullptr ? row->value : "<missing>";
}

inline size_t RowCount(const mdf::PropertyList& rows, const std::string& label) {
  size_t count = 0;
  for (const auto& row : rows) count += row.label == label ? 1 : 0;
  return count;
}

}  // namespace block_fixture
