#pragma once
// The temporary file's bytes held in memory, for when no folder takes them: the bytes of each
// Append in chunks of kChunk bytes, each compressed on its own (zstd). A chunk is large, so that
// a repeat as far back as deflate's window reaches is found within it, and data that packed well
// in the file packs as well here. Where the chunk packs about as well in small frames compressed
// each on its own, it is kept in those instead, so that a read out of order decompresses about
// its own bytes; a chunk that needs its whole length to pack is kept as one frame. The few frames
// read last stay at hand for reads close by. While memory has room, a small chunk read whole again
// and again, as a table of where things lie is, is kept decompressed, and a chunk kept whole but
// read in small pieces out of order again and again is cut in frames after all. An overwrite is
// kept beside its chunk and laid over what reads give, so it costs its own bytes. A chunk's memory
// is given back once all its bytes are released, so the home holds about what still waits. What the
// chunks take stays within a cap; at the cap the file stops at its budget, as it would where a read
// could not be done.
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
  // Bytes of a chunk before it is compressed.
  static constexpr size_t kChunk = size_t{256} << 10;
  // Bytes of a small frame before it is compressed.
  static constexpr size_t kFrame = size_t{2} << 10;

  // The chunks take at most `cap` bytes; beyond it `budget`, if any, is stopped (else
  // InflateBudgetError is thrown).
  MemorySpill(uint64_t cap, WorkBudget* budget);
  ~MemorySpill();
  MemorySpill(const MemorySpill&) = delete;
  MemorySpill& operator=(const MemorySpill&) = delete;

  void SetCap(uint64_t cap) { cap_ = cap; }
  // Keeps the bytes and returns their offset; throws InflateBudgetError beyond the cap.
  uint64_t Append(const uint8_t* data, size_t size);
  // Overwrites bytes kept before; throws InflateBudgetError beyond the cap.
  void Overwrite(uint64_t offset, const uint8_t* data, size_t size);
  // Reads bytes kept before; throws for bytes never kept or released.
  void Read(uint64_t offset, uint8_t* data, size_t size);
  // The bytes an Append kept there are not read any more.
  void Release(uint64_t offset, uint64_t size);
  // Bytes the chunks take now, and the most they took at once.
  uint64_t Held() const { return held_; }
  uint64_t Peak() const { return peak_; }
  // Bytes compressed and decompressed so far.
  uint64_t Compressed() const { return compressed_bytes_; }
  uint64_t Decompressed() const { return decompressed_; }

 private:
  // Bytes laid over a chunk's own.
  struct Patch {
    uint32_t at;
    std::vector<uint8_t> bytes;
  };
  struct Chunk {
    std::unique_ptr<uint8_t[]> bytes;  // the frames one after another
    std::vector<uint32_t> ends;        // where each frame ends in `bytes`
    uint32_t frame = 0;                // bytes each frame holds but the last
    uint32_t size = 0;                 // bytes the chunk holds
    uint32_t live = 0;                 // bytes not released yet
    uint32_t costly_reads = 0;         // reads that decompressed more than they took
    std::vector<Patch> patches;        // in the order they were written
  };
  struct FreeCompressor {
    void operator()(ZSTD_CCtx_s* context) const;
  };
  struct FreeDecompressor {
    void operator()(ZSTD_DCtx_s* context) const;
  };
  // A frame decompressed lately.
  struct Recent {
    uint64_t frame = UINT64_MAX;  // number of the chunk times kChunk / kFrame, plus the frame's
    uint64_t last_use = 0;
    std::vector<uint8_t> bytes;
  };

  // What the chunk takes, with its entry in the table.
  static uint64_t Cost(const Chunk& chunk);
  Chunk& At(uint64_t number);
  // Keeps `size` bytes in the new chunk, compressed the way that reads best for what it takes.
  void Store(Chunk& chunk, const uint8_t* data, uint32_t size);
  // Compresses `size` bytes in frames of `frame` bytes at zstd's `level` into `out`, each left as
  // it is where it does not pack, and gives the ends of the frames; stops, false, once they
  // take more than `most` bytes with their ends.
  bool Compress(const uint8_t* data, uint32_t size, uint32_t frame, int level, uint64_t most,
                std::vector<uint8_t>& out, std::vector<uint32_t>& ends);
  // The frame's bytes, decompressed into `out`.
  void Decompress(const Chunk& chunk, size_t frame, uint8_t* out);
  // The frame's bytes in one of the recent ones.
  const Recent& Load(uint64_t number, const Chunk& chunk, size_t frame);
  // What the chunk's frames take, with their ends.
  static uint64_t FramesCost(const std::vector<uint32_t>& ends);
  // Notes a read of `size` bytes of the chunk that decompresses more than it takes, and keeps a
  // chunk read that way again and again as it reads best, while memory has room beside half the
  // cap: a small one as it is, a large one in small frames.
  void NoteRead(uint64_t number, Chunk& chunk, size_t size);
  // Keeps the chunk's bytes as they are from now on.
  void Unpack(Chunk& chunk);
  // Keeps the chunk, held as one frame, in small frames from now on.
  void Reframe(uint64_t number, Chunk& chunk);
  // Copies the chunk's bytes [within, within + size) as written, patches laid over them.
  void CopyOut(uint64_t number, const Chunk& chunk, uint32_t within, uint8_t* data, size_t size);
  // Stops the file: its bytes exceed the cap.
  [[noreturn]] void Full() const;

  uint64_t cap_;
  WorkBudget* budget_;
  uint64_t held_ = 0;
  uint64_t peak_ = 0;
  uint64_t compressed_bytes_ = 0;
  uint64_t decompressed_ = 0;
  uint64_t next_ = 0;  // number of the next chunk; chunk n holds offsets from n * kChunk on
  std::unordered_map<uint64_t, Chunk> chunks_;
  std::unique_ptr<ZSTD_CCtx_s, FreeCompressor> compressor_;
  std::unique_ptr<ZSTD_DCtx_s, FreeDecompressor> decompressor_;
  // A chunk on its way into the table, as one frame and in small ones.
  std::vector<uint8_t> whole_, framed_;
  std::vector<uint32_t> whole_ends_, framed_ends_;
  std::array<Recent, 4> recent_;
  uint64_t clock_ = 0;
};

}  // namespace mdf::detail
