#pragma once
// The inflated bytes of one deflate data block, made piece by piece from its start on and never
// held whole: a block may declare far more bytes than memory allows.
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <streambuf>
#include <vector>

namespace mdf::detail {

class Dz4Block;

// A block's data that does not inflate to exactly the bytes it declares, checked as zlib checks it.
class InflateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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
  // Goes on where `other`, live, stands in its block, which goes on unchanged.
  void CopyFrom(const BlockInflater& other);
  // Gives the zlib state and the compressed piece back; Start begins again.
  void End();
  // The block in hand; null when none.
  const Dz4Block* Block() const { return block_; }
  // Bytes inflated so far: the block offset of the next byte.
  uint64_t Produced() const { return produced_; }
  // Inflates the next `size` bytes of the block (at most what it has left) into `out`. Throws
  // InflateError unless the block inflates to exactly its declared size. Bytes are only vouched for
  // once the block's last byte was produced: zlib checks a stream as a whole, so deflate data that
  // turned bad may inflate to wrong bytes long before it notices.
  void Produce(std::streambuf& file, uint8_t* out, size_t size);

 private:
  // Feeds the next compressed piece; false when the block has none left.
  bool Feed(std::streambuf& file);
  // After the declared size: the stream must end there.
  void CheckEnd(std::streambuf& file);
  [[noreturn]] void Fail() const;

  z_stream stream_{};
  bool live_ = false;
  bool ended_ = false;  // the zlib stream ended
  const Dz4Block* block_ = nullptr;
  uint64_t consumed_ = 0;  // compressed bytes fed
  uint64_t produced_ = 0;
  std::vector<uint8_t> input_;
};

}  // namespace mdf::detail
