#pragma once
// The inflated bytes of one compressed block kept in the file's temporary file, so a reader that
// goes back in the block reads them again instead of inflating them again. The bytes lie in
// pieces wherever the temporary file puts each one. A transposed block, stored column after
// column, is kept in tiles of as many whole columns as a piece holds, each tile row after row:
// the bytes of a range in record order lie together within each tile, so reading them back
// costs a read per tile touched, however wide the records are against the rows.
#include <cstdint>
#include <stdexcept>
#include <streambuf>
#include <vector>

namespace mdf::detail {

class BlockInflater;
class Dz4Block;
class InflateCache;
class SpillFile;

// The temporary file could not take the bytes of a copy.
class SpillError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SpilledBlock {
 public:
  // Bytes of one piece in the temporary file.
  static constexpr size_t kPiece = size_t{256} << 10;

  explicit SpilledBlock(const Dz4Block& block) : block_(block) {}
  SpilledBlock(const SpilledBlock&) = delete;
  SpilledBlock& operator=(const SpilledBlock&) = delete;

  // Keeps what the inflater, just started on the block, makes of it, inflated through `scratch`
  // and charged to the cache's budget. Throws SpillError when the temporary file
  // cannot take the bytes, and as the inflater throws on bad data or the cache at its budget.
  void Inflate(std::streambuf& file, BlockInflater& inflater, InflateCache& cache, SpillFile& spill,
               std::vector<uint8_t>& scratch);
  // Keeps the whole block, inflated and in record order already; throws SpillError as Inflate.
  void Keep(const uint8_t* data, SpillFile& spill);
  // Copies the block's bytes [offset, offset + size) in record order into `out`. `gather` is a
  // buffer for the column slices of a transposed block.
  void Read(const SpillFile& spill, uint64_t offset, uint8_t* out, size_t size,
            std::vector<uint8_t>& gather) const;

 private:
  // Copies kept bytes [offset, offset + size) as they lie.
  void ReadKept(const SpillFile& spill, uint64_t offset, uint8_t* out, size_t size) const;
  void Append(SpillFile& spill, const uint8_t* data, size_t size);

  const Dz4Block& block_;
  uint64_t tile_columns_ = 0;  // columns of each tile of a transposed block; 0: record order
  // Where each piece lies in the temporary file; piece i holds bytes from i * kPiece on.
  std::vector<uint64_t> pieces_;
};

}  // namespace mdf::detail
