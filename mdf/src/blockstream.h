#pragma once
// The data of a list of data blocks as one byte stream, read forward in large pieces or at any
// offset. Plain blocks are read from the file through a window of bounded size; a compressed
// block is inflated whole into a buffer that the streams of one data group share, so cursors
// walking the same records inflate each block once.
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

namespace mdf::detail {

class DataBlock;

// Inflated compressed blocks in use, and buffers kept for reuse: fresh memory is expensive, so
// a buffer released by one block serves the next.
class InflateCache {
 public:
  // Bytes of inflated data that may be held at once; beyond it a stream fails.
  explicit InflateCache(uint64_t budget) : budget_(budget) {}
  // The inflated data of the block, inflated unless it is at hand (`inflated` tells); throws
  // on data that does not inflate or a block that would exceed the budget.
  const uint8_t* Acquire(std::streambuf& file, const DataBlock& block, bool& inflated);
  void Release(const DataBlock& block);

 private:
  struct Entry {
    const DataBlock* block = nullptr;
    int users = 0;
    uint64_t size = 0;  // bytes of the block; the buffer may be larger
    std::vector<uint8_t> bytes;
  };
  uint64_t budget_;
  std::vector<Entry> entries_;
  std::vector<uint8_t> compressed_;
};

class BlockStream {
 public:
  // Reads `blocks` (flat, in stream order, not owned); plain blocks through a window of
  // `window` bytes.
  BlockStream(std::streambuf& file, std::vector<DataBlock*> blocks,
              std::shared_ptr<InflateCache> inflate, size_t window);
  ~BlockStream();
  BlockStream(const BlockStream&) = delete;
  BlockStream& operator=(const BlockStream&) = delete;

  // Declared bytes of all blocks.
  uint64_t Total() const { return total_; }
  // Stream offset of the next byte.
  uint64_t Position() const { return position_; }
  // The next `count` bytes: a pointer into the window when they lie in one piece, else
  // gathered into `spill`, which grows only with bytes actually read. Throws
  // "End of file detected." when the stream ends first.
  const uint8_t* Take(uint64_t count, std::vector<uint8_t>& spill) {
    if (piece_ != nullptr && position_ >= piece_start_ &&
        position_ - piece_start_ + count <= piece_size_) {
      const uint8_t* bytes = piece_ + (position_ - piece_start_);
      position_ += count;
      return bytes;
    }
    return Gather(count, spill);
  }
  void Skip(uint64_t count);
  // Moves to any offset; reads after a jump start with a small window, so scattered reads
  // cost what they touch.
  void Seek(uint64_t offset);
  // Bytes loaded from the file or inflated so far: the cost of the reads.
  uint64_t Loaded() const { return loaded_; }

 private:
  // Makes bytes available at the position; false at the end of the stream.
  bool Fill();
  // Take across pieces.
  const uint8_t* Gather(uint64_t count, std::vector<uint8_t>& spill);
  void ReleaseBlock();

  std::streambuf& file_;
  std::vector<DataBlock*> blocks_;
  std::vector<uint64_t> starts_;  // stream offset of each block
  std::shared_ptr<InflateCache> inflate_;
  size_t window_size_;
  size_t next_load_;  // size of the next window load: small after a jump, growing when read on
  uint64_t total_ = 0;
  uint64_t end_ = 0;  // where the readable data ends
  uint64_t position_ = 0;
  // The piece in hand: stream bytes [piece_start_, piece_start_ + piece_size_) at piece_.
  const uint8_t* piece_ = nullptr;
  uint64_t piece_start_ = 0;
  uint64_t piece_size_ = 0;
  const DataBlock* held_block_ = nullptr;  // compressed block acquired from the cache
  uint64_t loaded_ = 0;
  std::vector<uint8_t> window_;
};

}  // namespace mdf::detail
