#include "spilledblock.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "blockinflater.h"
#include "blockstream.h"
#include "dz4block.h"
#include "spillfile.h"
#include "workbudget.h"

namespace mdf::detail {

void SpilledBlock::Append(SpillFile& spill, const uint8_t* data, size_t size) {
  // A transposed block of more than one tile is read in every tile at once, a few records at a
  // time.
  const bool apart = tile_columns_ != 0 && tile_columns_ < block_.ZipParameter();
  pieces_.push_back(spill.Append(
      data, size, apart ? SpillFile::ReadOrder::kApart : SpillFile::ReadOrder::kInOrder));
}

void SpilledBlock::Inflate(std::streambuf& file, BlockInflater& inflater, InflateCache& cache,
                           SpillFile& spill, std::vector<uint8_t>& scratch) {
  const uint64_t size = block_.DataSize();
  const uint64_t columns = block_.ZipParameter();
  const uint64_t rows = columns == 0 ? 0 : size / columns;
  // As many whole columns as a piece holds, at least one.
  tile_columns_ =
      block_.ZipType() == 1 && rows > 0 ? std::clamp<uint64_t>(kPiece / rows, 1, columns) : 0;
  try {
    if (tile_columns_ <= 1) {
      InflateAsItComes(file, inflater, cache, spill, scratch);
    } else {
      InflateTiles(file, inflater, cache, spill, scratch);
    }
    readable_ = size;
  } catch (const InflateBudgetError&) {
    throw;
  } catch (const InflateError& error) {
    damaged_ = true;
    // zlib vouches for none of a block until its check at the end: a copy of a block that fails
    // holds nothing, and its space serves later bytes.
    for (const uint64_t piece : pieces_) spill.Release(piece, kPiece);
    pieces_.clear();
    fault_ = error.what();
  } catch (const std::runtime_error& error) {
    // The temporary file failed: the bytes it took before are sound, in record order.
    if (tile_columns_ == 0) readable_ = pieces_.size() * kPiece;
    fault_ = error.what();
  }
}

void SpilledBlock::InflateAsItComes(std::streambuf& file, BlockInflater& inflater,
                                    InflateCache& cache, SpillFile& spill,
                                    std::vector<uint8_t>& scratch) {
  // The bytes are kept as they inflate.
  const uint64_t size = block_.DataSize();
  if (scratch.size() < kPiece) scratch.resize(kPiece);
  while (inflater.Produced() < size) {
    const uint64_t at = inflater.Produced();
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(kPiece, size - at));
    cache.Charge(piece);
    inflater.Produce(file, scratch.data(), piece);
    Append(spill, scratch.data(), piece);
  }
}

void SpilledBlock::InflateTiles(std::streambuf& file, BlockInflater& inflater, InflateCache& cache,
                                SpillFile& spill, std::vector<uint8_t>& scratch) {
  const uint64_t size = block_.DataSize();
  const uint64_t columns = block_.ZipParameter();
  const uint64_t rows = size / columns;
  const auto produce = [&](uint8_t* to, size_t count) {
    cache.Charge(count);
    inflater.Produce(file, to, count);
  };
  // A piece being filled, a tile as it inflates (column after column), and the tile row after
  // row.
  if (scratch.size() < 3 * kPiece) scratch.resize(3 * kPiece);
  uint8_t* piece = scratch.data();
  uint8_t* inflated = piece + kPiece;
  uint8_t* tile = inflated + kPiece;
  size_t filled = 0;
  const auto keep = [&](const uint8_t* bytes, size_t count) {
    while (count > 0) {
      const size_t step = std::min(count, kPiece - filled);
      std::memcpy(piece + filled, bytes, step);
      filled += step;
      bytes += step;
      count -= step;
      if (filled == kPiece) {
        Append(spill, piece, kPiece);
        filled = 0;
      }
    }
  };
  for (uint64_t first = 0; first < columns; first += tile_columns_) {
    const size_t width = static_cast<size_t>(std::min(tile_columns_, columns - first));
    const size_t height = static_cast<size_t>(rows);
    produce(inflated, width * height);
    for (size_t column = 0; column < width; ++column) {
      const uint8_t* from = inflated + column * height;
      for (size_t row = 0; row < height; ++row) tile[row * width + column] = from[row];
    }
    keep(tile, width * height);
  }
  // The bytes behind the last whole record lie as they are.
  for (uint64_t left = size - rows * columns; left > 0;) {
    const size_t step = static_cast<size_t>(std::min<uint64_t>(kPiece, left));
    produce(inflated, step);
    keep(inflated, step);
    left -= step;
  }
  if (filled > 0) Append(spill, piece, filled);
}

void SpilledBlock::Keep(const uint8_t* data, SpillFile& spill) {
  const uint64_t size = block_.DataSize();
  for (uint64_t at = 0; at < size; at += kPiece) {
    Append(spill, data + at, static_cast<size_t>(std::min<uint64_t>(kPiece, size - at)));
  }
  readable_ = size;
}

void SpilledBlock::ReadKept(const SpillFile& spill, uint64_t offset, uint8_t* out,
                            size_t size) const {
  uint64_t at = offset;
  while (size > 0) {
    const uint64_t within = at % kPiece;
    const size_t step = static_cast<size_t>(std::min<uint64_t>(size, kPiece - within));
    spill.Read(pieces_[static_cast<size_t>(at / kPiece)] + within, out, step);
    out += step;
    at += step;
    size -= step;
  }
}

void SpilledBlock::Read(const SpillFile& spill, uint64_t offset, uint8_t* out, size_t size,
                        std::vector<uint8_t>& gather) const {
  if (offset + size > readable_) throw std::runtime_error(fault_);
  const uint64_t columns = block_.ZipParameter();
  const uint64_t rows = tile_columns_ == 0 ? 0 : block_.DataSize() / columns;
  const uint64_t tiled = rows * columns;
  const uint64_t end = offset + size;
  if (end > tiled) {
    const uint64_t from = std::max(offset, tiled);
    ReadKept(spill, from, out + (from - offset), static_cast<size_t>(end - from));
  }
  if (offset >= tiled) return;
  const uint64_t last = std::min(end, tiled) - 1;
  const uint64_t first_row = offset / columns;
  const uint64_t last_row = last / columns;
  const uint64_t first_column = offset % columns;
  const uint64_t last_column = last % columns;
  // The bytes asked of a tile lie together: one read each, then each row's part moves to its
  // place in record order.
  const auto read_tile = [&](uint64_t tile) {
    const uint64_t left_column = tile * tile_columns_;
    const uint64_t width = std::min(tile_columns_, columns - left_column);
    uint64_t top = first_row;
    uint64_t bottom = last_row;
    if (left_column + width <= first_column) ++top;
    if (left_column > last_column) {
      if (bottom == 0) return;
      --bottom;
    }
    if (top > bottom) return;
    const uint64_t from_column =
        top == first_row ? std::max(left_column, first_column) : left_column;
    const uint64_t to_column =
        bottom == last_row ? std::min(left_column + width, last_column + 1) : left_column + width;
    const uint64_t from = left_column * rows + top * width + (from_column - left_column);
    const uint64_t to = left_column * rows + bottom * width + (to_column - left_column);
    if (from >= to) return;
    if (gather.size() < to - from) gather.resize(static_cast<size_t>(to - from));
    ReadKept(spill, from, gather.data(), static_cast<size_t>(to - from));
    const uint8_t* bytes = gather.data();
    const auto row_part = [&](uint64_t row, uint64_t a, uint64_t b) {
      std::memcpy(out + (row * columns + a - offset), bytes, static_cast<size_t>(b - a));
      bytes += b - a;
    };
    row_part(top, from_column, top == bottom ? to_column : left_column + width);
    if (top == bottom) return;
    // The rows between take the tile's whole width, `columns` apart: of one column (narrow
    // records) a byte each.
    if (top + 1 < bottom) {
      uint8_t* to_byte = out + ((top + 1) * columns + left_column - offset);
      const uint8_t* end = bytes + (bottom - top - 1) * width;
      if (width == 1) {
        for (; bytes != end; to_byte += columns) *to_byte = *bytes++;
      } else {
        for (; bytes != end; to_byte += columns, bytes += width) std::memcpy(to_byte, bytes, width);
      }
    }
    row_part(bottom, left_column, to_column);
  };
  const uint64_t tiles = (columns + tile_columns_ - 1) / tile_columns_;
  const uint64_t first_tile = first_column / tile_columns_;
  const uint64_t last_tile = last_column / tile_columns_;
  if (last - offset >= columns - 1 || (first_row != last_row && last_tile >= first_tile)) {
    for (uint64_t tile = 0; tile < tiles; ++tile) read_tile(tile);
  } else if (first_row == last_row) {
    for (uint64_t tile = first_tile; tile <= last_tile; ++tile) read_tile(tile);
  } else {
    // Less than a record over the end of one: the tiles of the next one first.
    for (uint64_t tile = 0; tile <= last_tile; ++tile) read_tile(tile);
    for (uint64_t tile = first_tile; tile < tiles; ++tile) read_tile(tile);
  }
}

}  // namespace mdf::detail
