#pragma once
// The inflated bytes of one compressed block kept in the file's temporary file, so a reader that
// goes back in the block reads them again instead of inflating them again. The bytes lie in
// pieces wherever the temporary file puts each one. A transposed block, stored column after
// column, is kept in tiles of as many whole columns as a piece holds, each tile row after row:
// the bytes of a range in record order lie together within each tile, so reading them back
// costs a read per tile touched, however wide the records are against the rows. A block that does
// not inflate leaves a copy that holds none of its bytes: every read of it fails, as the block
// does.
#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

namespace mdf::detail {

class BlockInflater;
class Dz4Block;
class InflateCache;
class SpillFile;

class SpilledBlock {
 public:
  // Bytes of one piece in the temporary file.
  static constexpr size_t kPiece = size_t{256} << 10;

  explicit SpilledBlock(const Dz4Block& block) : block_(block) {}
  SpilledBlock(const SpilledBlock&) = delete;
  SpilledBlock& operator=(const SpilledBlock&) = delete;

  // Keeps what the inflater, just started on the block, makes of it, inflated through `scratch`
  // and charged to the cache's budget: nothing where the block does not inflate. Throws
  // InflateBudgetError at the budget.
  void Inflate(std::streambuf& file, BlockInflater& inflater, InflateCache& cache, SpillFile& spill,
               std::vector<uint8_t>& scratch);
  // Keeps the whole block, inflated and in record order already; throws as SpillFile::Append.
  void Keep(const uint8_t* data, SpillFile& spill);
  // Bytes of the block from its start on, in record order, that the copy holds: all of them;
  // none when the block failed to inflate; those kept before the temporary file failed, none of a
  // transposed block.
  uint64_t Readable() const { return readable_; }
  // Whether the block's data failed to inflate, which the copy found out.
  bool Damaged() const { return damaged_; }
  // Why the bytes from Readable() on are not held.
  const std::string& Fault() const { return fault_; }
  // Copies the block's bytes [offset, offset + size) in record order into `out`. `gather` is a
  // buffer for the column slices of a transposed block. Throws the block's inflate error for
  // bytes from Readable() on.
  void Read(const SpillFile& spill, uint64_t offset, uint8_t* out, size_t size,
            std::vector<uint8_t>& gather) const;

 private:
  // Copies kept bytes [offset, offset + size) as they lie.
  void ReadKept(const SpillFile& spill, uint64_t offset, uint8_t* out, size_t size) const;
  void Append(SpillFile& spill, const uint8_t* data, size_t size);
  // Inflate for a block kept as it inflates (in record order, or a transposed one whose columns
  // each fill a piece), and for a transposed one kept in tiles.
  void InflateAsItComes(std::streambuf& file, BlockInflater& inflater, InflateCache& cache,
                        SpillFile& spill, std::vector<uint8_t>& scratch);
  void InflateTiles(std::streambuf& file, BlockInflater& inflater, InflateCache& cache,
                    SpillFile& spill, std::vector<uint8_t>& scratch);

  const Dz4Block& block_;
  uint64_t tile_columns_ = 0;  // columns of each tile of a transposed block; 0: record order
  // Where each piece lies in the temporary file; piece i holds bytes from i * kPiece on.
  std::vector<uint64_t> pieces_;
  uint64_t readable_ = 0;
  bool damaged_ = false;
  std::string fault_;  // why the block's bytes could not be kept
};

}  // namespace mdf::detail
