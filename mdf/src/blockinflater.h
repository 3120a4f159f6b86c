#pragma once
// The inflated bytes of one deflate data block, made piece by piece from its start on and never
// held whole: a block may declare far more bytes than memory allows.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <streambuf>
#include <vector>

namespace mdf::detail {

class Dz4Block;

class BlockInflater {
 public:
  // About what one live inflater costs: zlib's state and window, and the compressed piece.
  static constexpr uint64_t kMemory = uint64_t{80} << 10;

  BlockInflater() = default;
  ~BlockInflater() { End(); }
  BlockInflater(const BlockInflater&) = delete;
  BlockInflater& operator=(const BlockInflater&) = delete;

  // Starts over at the first byte of the block, a deflate block (zip type 0).
  void Start(const Dz4Block& block);
  // Gives the zlib state and the compressed piece back; Start begins again.
  void End();
  // The block in hand; null when none.
  const Dz4Block* Block() const { return block_; }
  // Bytes inflated so far: the block offset of the next byte.
  uint64_t Produced() const { return produced_; }
  // Inflates the next `size` bytes of the block (at most what it has left) into `out`. Throws
  // unless the block inflates to exactly its declared size; the bytes put into `out` before the
  // fault count as produced.
  void Produce(std::streambuf& file, uint8_t* out, size_t size);
  // Bytes inflated that can be taken for data: all of them until a fault, then all but the last
  // kUntrusted, since deflate data that turned bad may inflate to wrong bytes for a while before
  // zlib notices.
  uint64_t Trusted() const {
    return faulted_ ? produced_ - std::min(produced_, kUntrusted) : produced_;
  }
  static constexpr uint64_t kUntrusted = uint64_t{1} << 10;

 private:
  // Feeds the next compressed piece; false when the block has none left.
  bool Feed(std::streambuf& file);
  // After the declared size: the stream must end there.
  void CheckEnd(std::streambuf& file);
  [[noreturn]] void Fail();

  z_stream stream_{};
  bool live_ = false;
  bool ended_ = false;  // the zlib stream ended
  bool faulted_ = false;
  const Dz4Block* block_ = nullptr;
  uint64_t consumed_ = 0;  // compressed bytes fed
  uint64_t produced_ = 0;
  std::vector<uint8_t> input_;
};

}  // namespace mdf::detail
