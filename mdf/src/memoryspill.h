#pragma once
// The temporary file's bytes held in memory, for when no folder takes them: the bytes of each
// Append in chunks of kChunk bytes, each compressed on its own (zstd). A chunk is large, so that
// a repeat as far back as deflate's window reaches is found within it, and data that packed well
// in the file packs as well here: each chunk is compressed once, whole. A chunk read in small
// pieces out of order, so that it fell out of memory kept for speed and was decompressed whole
// again, or appended as bytes read so, is cut once in frames compressed each on its own, small
// ones, with their literals left as they are where that costs little, as they then decompress
// fastest, else large ones, where they cost little more, so that a read decompresses about its
// own bytes, or a large frame; that choice is made once and kept. Frames and chunks decompressed
// lately stay at hand in a fixed amount of memory, whatever the file's size, for reads close by
// and for a small chunk read whole again and again, as a table of where things lie is. An
// overwrite is kept beside its chunk and laid over what reads give, so it costs its own bytes. A
// chunk's memory is given back once all its bytes are released, so the home holds about what
// still waits. What the chunks take stays within a cap; at the cap the file stops at its budget,
// as it would where a read could not be done.
#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "chunkpages.h"

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

namespace mdf::detail {

class WorkBudget;

class MemorySpill {
 public:
  // Bytes of a chunk before it is compressed.
  static constexpr size_t kChunk = size_t{256} << 10;
  // Bytes of a small frame before it is compressed: what a read out of order decompresses. Values
  // in frames this large take little more than in their chunk whole. A chunk no larger, as a
  // table of where things lie is, is read whole.
  static constexpr size_t kFrame = size_t{4} << 10;
  // Bytes of a large frame, for a chunk whose small frames take far more than it does whole.
  static constexpr size_t kLargeFrame = size_t{32} << 10;
  // Frames kept decompressed for speed, beside the chunks and outside their cap: so many chunks
  // kept whole, or in their place kChunk / kLargeFrame times as many large frames, as many as
  // the columns of a transposed block read in turn need; and so many frames of at most kFrame
  // bytes.
  static constexpr size_t kLargeSlots = 4;
  static constexpr size_t kSmallSlots = 64;
  // Most bytes kept decompressed for speed.
  static constexpr size_t kAtHand = kLargeSlots * kChunk + kSmallSlots * kFrame;

  // The chunks take at most `cap` bytes; beyond it `budget`, if any, is stopped (else
  // InflateBudgetError is thrown).
  MemorySpill(uint64_t cap, WorkBudget* budget);
  ~MemorySpill();
  MemorySpill(const MemorySpill&) = delete;
  MemorySpill& operator=(const MemorySpill&) = delete;

  void SetCap(uint64_t cap) { cap_ = cap; }
  // Keeps the bytes and returns their offset; throws InflateBudgetError beyond the cap. Bytes
  // read `apart`, a little at a time in turn with many other places, are cut in frames at once.
  uint64_t Append(const uint8_t* data, size_t size, bool apart = false);
  // Overwrites bytes kept before; throws InflateBudgetError beyond the cap.
  void Overwrite(uint64_t offset, const uint8_t* data, size_t size);
  // Reads bytes kept before; throws for bytes never kept or released.
  void Read(uint64_t offset, uint8_t* data, size_t size);
  // The bytes an Append kept there are not read any more.
  void Release(uint64_t offset, uint64_t size);
  // Bytes the chunks take now, and the most they took at once.
  uint64_t Held() const { return held_; }
  uint64_t Peak() const { return peak_; }
  // Bytes of the memory at hand that held frames so far (at most kAtHand).
  uint64_t AtHand() const;
  // Bytes compressed and decompressed so far.
  uint64_t Compressed() const { return compressed_bytes_; }
  uint64_t Decompressed() const { return decompressed_; }

 private:
  // Bytes laid over a chunk's own.
  struct Patch {
    uint32_t at;
    std::vector<uint8_t> bytes;
  };
  // Frees a chunk's `size` bytes: in `pages`, else the heap's.
  struct FreeBytes {
    ChunkPages* pages;
    size_t size;
    void operator()(uint8_t* bytes) const;
  };
  using Bytes = std::unique_ptr<uint8_t[], FreeBytes>;
  struct Chunk {
    Bytes bytes;                 // the frames one after another
    std::vector<uint32_t> ends;  // where each frame ends in `bytes`
    uint32_t frame = 0;          // bytes each frame holds but the last
    uint32_t size = 0;           // bytes the chunk holds
    uint32_t live = 0;           // bytes not released yet
    bool read_apart = false;     // kept at hand whole, it left having given little of it
    bool settled = false;        // its frames are what they stay
    std::vector<Patch> patches;  // in the order they were written
  };
  struct FreeCompressor {
    void operator()(ZSTD_CCtx_s* context) const;
  };
  struct FreeDecompressor {
    void operator()(ZSTD_DCtx_s* context) const;
  };
  // A frame decompressed lately, in its place in the memory at hand (see Place). `key` is the
  // number of the frame's chunk times kChunk / kFrame, plus the frame's; UINT64_MAX when free.
  struct Slot {
    uint64_t key = UINT64_MAX;
    // The clock at its last use; 0 for a free one, or one of more than kFrame bytes that a reader
    // went through, piece after piece, and 1 for one never used: the least is taken first.
    uint64_t last_use = 1;
    uint64_t given = 0;    // bytes reads took from it
    uint32_t size = 0;     // bytes of the frame
    uint32_t read_to = 0;  // where in a frame of more than kFrame bytes the last read ended
  };
  // Cells of kLargeFrame bytes for large frames, kCellsPerChunk of them together for a whole
  // chunk.
  static constexpr size_t kCellsPerChunk = kChunk / kLargeFrame;
  static constexpr size_t kCells = kLargeSlots * kCellsPerChunk;

  // The small slots in the order of their last use, those never used first, so that the one to
  // take is found at once among many: each slot's neighbours, by its number among them.
  class SmallOrder {
   public:
    SmallOrder();
    size_t Oldest() const { return oldest_; }
    void MakeNewest(size_t slot);

   private:
    std::array<uint8_t, kSmallSlots> older_;
    std::array<uint8_t, kSmallSlots> newer_;
    uint8_t oldest_ = 0;
    uint8_t newest_ = kSmallSlots - 1;
  };

  // What the chunk takes, with its entry in the table.
  static uint64_t Cost(const Chunk& chunk);
  // What frames with these ends take, with their ends.
  static uint64_t FramesCost(const std::vector<uint32_t>& ends);
  Chunk& At(uint64_t number);
  // Calls visit(number, chunk, within, done, step) for each piece of [offset, offset + size)
  // that lies in one chunk: `step` bytes from `within` in the chunk, `done` bytes after `offset`.
  template <typename Visit>
  void EachPiece(uint64_t offset, size_t size, Visit visit);
  // Compresses `size` bytes in frames of `frame` bytes at `level` into `out`, each left as it is
  // where it does not pack, and gives the ends of the frames; stops, false, once they take more
  // than `most` bytes with their ends, or, `early`, a sixteenth of `most` more than their share of
  // it so far.
  bool Compress(const uint8_t* data, uint32_t size, uint32_t frame, int level, uint64_t most,
                bool early, std::vector<uint8_t>& out, std::vector<uint32_t>& ends);
  // Memory for `size` bytes of a chunk. A large chunk's lies in pages kept for chunks where the
  // system gives them, so that when it is released, or its frames take its place, its pages go
  // back at once: in the heap, chunks of about one size coming and going among those of another
  // leave holes none of them fills.
  Bytes Allocate(size_t size);
  // Keeps the frames in `out` and `ends` as the chunk's bytes.
  void Keep(Chunk& chunk, const std::vector<uint8_t>& out, const std::vector<uint32_t>& ends,
            uint32_t frame);
  // Bytes the chunk's frame holds.
  static uint32_t FrameSize(const Chunk& chunk, size_t frame);
  // The frame's bytes, decompressed into `out`.
  void Decompress(const Chunk& chunk, size_t frame, uint8_t* out);
  // The slot of the frame's bytes, at hand or decompressed into the place used longest ago;
  // `loaded` tells which.
  size_t Load(uint64_t number, const Chunk& chunk, size_t frame, bool& loaded);
  // Frees slots for a frame of `size` bytes and gives the slot it takes.
  size_t Room(uint32_t size);
  // The slot's frame leaves memory at hand; `leaving` as others take its place, where a chunk
  // kept whole that gave little of its bytes is found read apart.
  void Free(Slot& slot, bool leaving);
  // The last use of what lies in the cell, as a slot's.
  uint64_t Age(size_t cell) const;
  // Where the slot's bytes lie: slots below kCells in the cells, then one of kFrame bytes each.
  uint8_t* Place(size_t index) const;
  // The slot is used now.
  void Use(size_t slot);
  // Cuts the chunk, kept whole, in frames from its `bytes`, small or else large ones, where they
  // take at most an eighth more; either way its form is settled.
  void Reframe(uint64_t number, Chunk& chunk, const uint8_t* bytes);
  // Copies the chunk's bytes [within, within + size) as written, patches laid over them.
  void CopyOut(uint64_t number, Chunk& chunk, uint32_t within, uint8_t* data, size_t size);
  // Stops the file: its bytes exceed the cap.
  [[noreturn]] void Full() const;

  uint64_t cap_;
  WorkBudget* budget_;
  uint64_t held_ = 0;
  uint64_t peak_ = 0;
  uint64_t compressed_bytes_ = 0;
  uint64_t decompressed_ = 0;
  uint64_t next_ = 0;  // number of the next chunk; chunk n holds offsets from n * kChunk on
  ChunkPages pages_;   // outlives the chunks, whose bytes it may hold
  std::unordered_map<uint64_t, Chunk> chunks_;
  std::unique_ptr<ZSTD_CCtx_s, FreeCompressor> compressor_;
  std::unique_ptr<ZSTD_DCtx_s, FreeDecompressor> decompressor_;
  // A chunk on its way into the table.
  std::vector<uint8_t> compressed_;
  std::vector<uint32_t> ends_;
  // Memory at hand, made at the first frame kept there: its pages are taken as slots are first
  // used. kCells slots for frames larger than kFrame, then kSmallSlots; the bytes of each slot's
  // place that frames reached so far, and the slot of each key.
  Bytes at_hand_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> reach_;
  std::unordered_map<uint64_t, size_t> slot_of_;
  SmallOrder small_order_;
  uint64_t clock_ = 1;
};

}  // namespace mdf::detail
