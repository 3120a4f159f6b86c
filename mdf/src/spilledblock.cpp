#include "spilledblock.h"

#include <algorithm>

#include "blockinflater.h"
#include "blockstream.h"
#include "columnslices.h"
#include "dz4block.h"
#include "spillfile.h"

namespace mdf::detail {

void SpilledBlock::Append(SpillFile& spill, const uint8_t* data, size_t size) {
  uint64_t offset = 0;
  try {
    offset = spill.Append(data, size);
  } catch (const std::runtime_error& error) {
    throw SpillError(error.what());
  }
  pieces_.push_back(offset);
}

void SpilledBlock::Inflate(std::streambuf& file, BlockInflater& inflater, InflateCache& cache,
                           SpillFile& spill, std::vector<uint8_t>& scratch) {
  by_column_ = block_.ZipType() == 1;
  if (scratch.size() < kPiece) scratch.resize(kPiece);
  const uint64_t size = block_.DataSize();
  while (inflater.Produced() < size) {
    const size_t piece =
        static_cast<size_t>(std::min<uint64_t>(kPiece, size - inflater.Produced()));
    cache.Charge(piece);
    inflater.Produce(file, scratch.data(), piece);
    Append(spill, scratch.data(), piece);
  }
}

void SpilledBlock::Keep(const uint8_t* data, SpillFile& spill) {
  const uint64_t size = block_.DataSize();
  for (uint64_t at = 0; at < size; at += kPiece) {
    Append(spill, data + at, static_cast<size_t>(std::min<uint64_t>(kPiece, size - at)));
  }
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
  const uint64_t columns = block_.ZipParameter();
  const uint64_t total = block_.DataSize();
  const uint64_t by_column = !by_column_ || columns == 0 ? 0 : total / columns * columns;
  const uint64_t end = offset + size;
  if (end > by_column) {
    const uint64_t from = std::max(offset, by_column);
    ReadKept(spill, from, out + (from - offset), static_cast<size_t>(end - from));
  }
  if (offset >= by_column) return;
  const uint64_t rows = total / columns;
  const uint64_t count = std::min(end, by_column) - offset;
  ForColumnSlices(columns, offset, count, [&](uint64_t column, uint64_t from, uint64_t to) {
    const size_t slice = static_cast<size_t>(to - from);
    if (gather.size() < slice) gather.resize(slice);
    ReadKept(spill, column * rows + from, gather.data(), slice);
    uint8_t* to_byte = out + (from * columns + column - offset);
    for (size_t k = 0; k < slice; ++k, to_byte += columns) *to_byte = gather[k];
  });
}

}  // namespace mdf::detail
