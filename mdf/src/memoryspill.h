#pragma once
// The temporary file's bytes held in memory, for when no folder takes them: the bytes of each
// Append in chunks of kChunk bytes, each compressed on its own (zstd), so that a read decompresses
// only the chunks it touches, and the few chunks read last stay at hand for reads close by. A
// chunk's memory is given back once all its bytes are released, so the home holds about what
// still waits. What the chunks take stays within a cap; at the cap the file stops at its budget,
// as it would where a read could not be done.
#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

namespace mdf::detail {

class WorkBudget;

class MemorySpill {
 public:
  // Bytes of a chunk before it is compressed: small, so that reading a small value decompresses
  // little.
  static constexpr size_t kChunk = size_t{16} << 10;

  // The chunks take at most `cap` bytes; beyond it `budget`, if any, is stopped (else
  // InflateBudgetError is thrown).
  MemorySpill(uint64_t cap, WorkBudget* budget);
  ~MemorySpill();
  MemorySpill(const MemorySpill&) = delete;
  MemorySpill& operator=(const MemorySpill&) = delete;

  void SetCap(uint64_t cap) { cap_ = cap; }
  // Keeps the bytes and returns their offset; throws InflateBudgetError beyond the cap.
  uint64_t Append(const uint8_t* data, size_t size);
  // Overwrites bytes kept before.
  void Overwrite(uint64_t offset, const uint8_t* data, size_t size);
  // Reads bytes kept before; throws for bytes never kept or released.
  void Read(uint64_t offset, uint8_t* data, size_t size);
  // The bytes an Append kept there are not read any more.
  void Release(uint64_t offset, uint64_t size);
  // Bytes the chunks take now, and the most they took at once.
  uint64_t Held() const { return held_; }
  uint64_t Peak() const { return peak_; }
  // Bytes decompressed so far.
  uint64_t Decompressed() const { return decompressed_; }

 private:
  struct Chunk {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t stored = 0;  // bytes at `bytes`
    uint32_t size = 0;    // bytes the chunk holds
    uint32_t live = 0;    // bytes not released yet
    bool raw = false;     // kept as they are: compressing did not make them smaller
  };
  struct FreeCompressor {
    void operator()(ZSTD_CCtx_s* context) const;
  };
  struct FreeDecompressor {
    void operator()(ZSTD_DCtx_s* context) const;
  };
  // A chunk decompressed lately.
  struct Recent {
    uint64_t number = UINT64_MAX;
    uint64_t last_use = 0;
    std::vector<uint8_t> bytes;
  };

  // What a chunk of `stored` bytes takes, with its entry in the table.
  static uint64_t Cost(uint32_t stored);
  Chunk& At(uint64_t number);
  // Compresses `size` bytes into the chunk, which takes them in place of what it held.
  void Store(Chunk& chunk, const uint8_t* data, uint32_t size);
  // The chunk's bytes, decompressed into `out`.
  void Decompress(const Chunk& chunk, uint8_t* out);
  // The chunk's bytes in one of the recent ones.
  Recent& Load(uint64_t number, const Chunk& chunk);

  uint64_t cap_;
  WorkBudget* budget_;
  uint64_t held_ = 0;
  uint64_t peak_ = 0;
  uint64_t decompressed_ = 0;
  uint64_t next_ = 0;  // number of the next chunk; chunk n holds offsets from n * kChunk on
  std::unordered_map<uint64_t, Chunk> chunks_;
  std::unique_ptr<ZSTD_CCtx_s, FreeCompressor> compressor_;
  std::unique_ptr<ZSTD_DCtx_s, FreeDecompressor> decompressor_;
  std::vector<uint8_t> compressed_;  // a chunk on its way into the table
  std::array<Recent, 4> recent_;
  uint64_t clock_ = 0;
};

}  // namespace mdf::detail
