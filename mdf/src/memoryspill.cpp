#include "memoryspill.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "workbudget.h"

namespace mdf::detail {

namespace {

// About what a chunk's entry in the table and its allocations take beside its bytes.
constexpr uint64_t kChunkEntry = 96;
// About what a patch's entry and allocation take beside its bytes.
constexpr uint64_t kPatchEntry = 48;
// The fastest level that still codes literals by their frequency, so data packs about as tightly
// as the file's deflate packed it: what waits fits in about the file's size. Small frames packed
// so cost little more than their chunk whole, where values lie in an order of their own.
constexpr int kLevel = 1;
// A level that leaves literals as they are: a small frame then decompresses in about a third of
// the work, as a read out of order pays it for each value, where it takes a little more.
constexpr int kFastLevel = -1;
constexpr uint64_t kFramesPerChunk = MemorySpill::kChunk / MemorySpill::kFrame;
// Bytes from which a chunk's bytes lie in pages kept for chunks: a large chunk's, not a table's.
constexpr size_t kOwnPages = size_t{64} << 10;
// A chunk kept whole that leaves memory at hand having given less than this share of its bytes
// is read apart, in small pieces out of order: when it is decompressed whole again, it is cut in
// frames. One that a reader went through, once or again later, stays whole.
constexpr uint64_t kReadApart = 8;
// Bytes frames may take beside an eighth more than their chunk whole: a chunk that packs to
// almost nothing whole, as a column of a record's bytes does, is cut in frames that take little
// more in all.
constexpr uint64_t kFramesSlack = MemorySpill::kChunk / 64;
// The most a chunk's frames of `frame` bytes take while they are compressed.
constexpr size_t CompressedBound(size_t frame) {
  return MemorySpill::kChunk / frame * ZSTD_COMPRESSBOUND(frame);
}
// The most a chunk takes while it is compressed, whole or in frames of either size. Memory for it
// is taken once, so that frames needing a little more than the chunk whole do not make it grow
// by as much again, as a vector grows.
constexpr size_t kMostCompressed =
    std::max({CompressedBound(MemorySpill::kChunk), CompressedBound(MemorySpill::kFrame),
              CompressedBound(MemorySpill::kLargeFrame)});

}  // namespace

void MemorySpill::FreeCompressor::operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }

void MemorySpill::FreeDecompressor::operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }

void MemorySpill::FreeBytes::operator()(uint8_t* bytes) const {
  if (pages != nullptr) {
    pages->Free(bytes, size);
  } else {
    delete[] bytes;
  }
}

MemorySpill::Bytes MemorySpill::Allocate(size_t size) {
  if (size >= kOwnPages) {
    // Past the system's count of mappings, the heap serves.
    uint8_t* bytes = pages_.Allocate(size);
    if (bytes != nullptr) return Bytes(bytes, FreeBytes{&pages_, size});
  }
  return Bytes(new uint8_t[size], FreeBytes{nullptr, size});
}

MemorySpill::MemorySpill(uint64_t cap, WorkBudget* budget)
    : cap_(cap),
      budget_(budget),
      compressor_(ZSTD_createCCtx()),
      decompressor_(ZSTD_createDCtx()),
      slots_(kCells + kSmallSlots),
      reach_(kCells + kSmallSlots) {
  if (!compressor_ || !decompressor_) throw std::bad_alloc();
  compressed_.reserve(kMostCompressed);
}

MemorySpill::~MemorySpill() = default;

uint64_t MemorySpill::FramesCost(const std::vector<uint32_t>& ends) {
  return ends.back() + ends.size() * sizeof(uint32_t);
}

uint64_t MemorySpill::Cost(const Chunk& chunk) {
  uint64_t cost = FramesCost(chunk.ends) + kChunkEntry;
  for (const Patch& patch : chunk.patches) cost += patch.bytes.size() + kPatchEntry;
  return cost;
}

MemorySpill::Chunk& MemorySpill::At(uint64_t number) {
  const auto chunk = chunks_.find(number);
  if (chunk == chunks_.end()) {
    throw std::runtime_error("Bytes of the temporary file in memory were released before a read.");
  }
  return chunk->second;
}

template <typename Visit>
void MemorySpill::EachPiece(uint64_t offset, size_t size, Visit visit) {
  for (size_t done = 0; done < size;) {
    const uint64_t number = (offset + done) / kChunk;
    const auto within = static_cast<uint32_t>((offset + done) % kChunk);
    Chunk& chunk = At(number);
    if (within >= chunk.size) {
      throw std::runtime_error("Bytes of the temporary file in memory were never written.");
    }
    const size_t step = std::min<size_t>(size - done, chunk.size - within);
    visit(number, chunk, within, done, step);
    done += step;
  }
}

void MemorySpill::Full() const {
  const std::string why = "the temporary file's bytes exceed the " + std::to_string(cap_) +
                          " bytes of memory they may take, because no folder took them (set "
                          "TMPDIR to a folder with room)";
  if (budget_ != nullptr) budget_->Stop(why);
  throw InflateBudgetError(why);
}

bool MemorySpill::Compress(const uint8_t* data, uint32_t size, uint32_t frame, int level,
                           uint64_t most, bool early, std::vector<uint8_t>& out,
                           std::vector<uint32_t>& ends) {
  const size_t frames = (size + frame - 1) / frame;
  out.resize(frames * ZSTD_compressBound(frame));
  ends.clear();
  uint32_t end = 0;
  for (uint32_t at = 0; at < size; at += frame) {
    if (end + frames * sizeof(uint32_t) > most) return false;
    const uint32_t piece = std::min(frame, size - at);
    const size_t packed = ZSTD_compressCCtx(compressor_.get(), out.data() + end, out.size() - end,
                                            data + at, piece, level);
    compressed_bytes_ += piece;
    // A frame that does not pack is kept as it is, and read back without decompressing: its
    // stored bytes are as many as it holds.
    if (ZSTD_isError(packed) || packed >= piece) {
      std::memcpy(out.data() + end, data + at, piece);
      end += piece;
    } else {
      end += static_cast<uint32_t>(packed);
    }
    ends.push_back(end);
    if (early && end > most * (at + piece) / size + most / 16) return false;
  }
  return FramesCost(ends) <= most;
}

void MemorySpill::Keep(Chunk& chunk, const std::vector<uint8_t>& out,
                       const std::vector<uint32_t>& ends, uint32_t frame) {
  // Both are made before either replaces the chunk's, which stays whole where memory fails.
  Bytes bytes = Allocate(ends.back());
  std::vector<uint32_t> kept_ends = ends;
  std::memcpy(bytes.get(), out.data(), ends.back());
  chunk.bytes = std::move(bytes);
  chunk.ends = std::move(kept_ends);
  chunk.frame = frame;
}

uint64_t MemorySpill::Append(const uint8_t* data, size_t size, bool apart) {
  const uint64_t first = next_;
  for (size_t at = 0; at < size; at += kChunk) {
    const auto piece = static_cast<uint32_t>(std::min(kChunk, size - at));
    Chunk chunk;
    Compress(data + at, piece, piece, kLevel, UINT64_MAX, false, compressed_, ends_);
    Keep(chunk, compressed_, ends_, piece);
    chunk.size = piece;
    chunk.live = piece;
    // A chunk of one small frame is read whole, and one that does not pack is read without
    // decompressing.
    chunk.settled = piece <= kFrame || ends_.back() == piece;
    held_ += Cost(chunk);
    const uint64_t number = next_++;
    Chunk& kept = chunks_.emplace(number, std::move(chunk)).first->second;
    if (held_ > cap_) {
      // What this Append kept is given back: the file stops here.
      for (uint64_t given = first; given < next_; ++given) {
        held_ -= Cost(chunks_[given]);
        chunks_.erase(given);
      }
      Full();
    }
    peak_ = std::max(peak_, held_);
    if (apart && !kept.settled) Reframe(number, kept, data + at);
  }
  return first * kChunk;
}

uint32_t MemorySpill::FrameSize(const Chunk& chunk, size_t frame) {
  return std::min<uint32_t>(chunk.frame, chunk.size - static_cast<uint32_t>(frame) * chunk.frame);
}

void MemorySpill::Decompress(const Chunk& chunk, size_t frame, uint8_t* out) {
  const uint32_t from = frame == 0 ? 0 : chunk.ends[frame - 1];
  const uint32_t stored = chunk.ends[frame] - from;
  const uint32_t size = FrameSize(chunk, frame);
  if (stored == size) {
    std::memcpy(out, chunk.bytes.get() + from, size);
    return;
  }
  decompressed_ += size;
  const size_t got =
      ZSTD_decompressDCtx(decompressor_.get(), out, size, chunk.bytes.get() + from, stored);
  if (got != size) {
    throw std::runtime_error("Bytes of the temporary file in memory could not be decompressed.");
  }
}

uint64_t MemorySpill::Age(size_t cell) const {
  const Slot& group = slots_[cell - cell % kCellsPerChunk];
  return group.key != UINT64_MAX && group.size > kLargeFrame ? group.last_use
                                                             : slots_[cell].last_use;
}

void MemorySpill::Free(Slot& slot, bool leaving) {
  if (slot.key == UINT64_MAX) return;
  const auto left = chunks_.find(slot.key / kFramesPerChunk);
  if (leaving && left != chunks_.end() && !left->second.settled &&
      slot.given < slot.size / kReadApart) {
    left->second.read_apart = true;
  }
  slot_of_.erase(slot.key);
  slot.key = UINT64_MAX;
  slot.last_use = 0;
  slot.given = 0;
  slot.size = 0;
  slot.read_to = 0;
}

size_t MemorySpill::Room(uint32_t size) {
  if (!at_hand_) at_hand_ = Allocate(kAtHand);
  if (size <= kFrame) {
    const size_t oldest = kCells + small_order_.Oldest();
    Free(slots_[oldest], true);
    return oldest;
  }
  // A large frame takes the cell used longest ago, a whole chunk the group of cells whose latest
  // use is longest ago; whatever lay there leaves.
  const size_t span = size > kLargeFrame ? kCellsPerChunk : 1;
  size_t best = 0;
  uint64_t best_age = UINT64_MAX;
  for (size_t first = 0; first < kCells; first += span) {
    uint64_t age = 0;
    for (size_t cell = first; cell < first + span; ++cell) age = std::max(age, Age(cell));
    if (age < best_age) {
      best = first;
      best_age = age;
    }
  }
  const size_t group = best - best % kCellsPerChunk;
  if (span == 1 && slots_[group].size > kLargeFrame) {
    Free(slots_[group], true);
  } else {
    for (size_t cell = best; cell < best + span; ++cell) Free(slots_[cell], true);
  }
  return best;
}

size_t MemorySpill::Load(uint64_t number, const Chunk& chunk, size_t frame, bool& loaded) {
  const uint64_t key = number * kFramesPerChunk + frame;
  const auto found = slot_of_.find(key);
  loaded = found == slot_of_.end();
  if (!loaded) {
    Use(found->second);
    return found->second;
  }
  const uint32_t size = FrameSize(chunk, frame);
  const size_t index = Room(size);
  Slot& slot = slots_[index];
  slot.size = size;
  Decompress(chunk, frame, Place(index));
  slot.key = key;
  Use(index);
  slot_of_[key] = index;
  // A whole chunk reaches over the cells of its group: once it leaves, they are free ones used
  // before.
  const uint32_t cell = index < kCells ? kLargeFrame : kFrame;
  for (uint32_t covered = 0, at = 0; covered < size; covered += cell, ++at) {
    reach_[index + at] = std::max(reach_[index + at], std::min(cell, size - covered));
    if (at > 0) slots_[index + at].last_use = 0;
  }
  return index;
}

uint8_t* MemorySpill::Place(size_t index) const {
  return index < kCells ? at_hand_.get() + index * kLargeFrame
                        : at_hand_.get() + kCells * kLargeFrame + (index - kCells) * kFrame;
}

void MemorySpill::Use(size_t slot) {
  slots_[slot].last_use = ++clock_;
  if (slot >= kCells) small_order_.MakeNewest(slot - kCells);
}

MemorySpill::SmallOrder::SmallOrder() {
  for (size_t slot = 0; slot < kSmallSlots; ++slot) {
    older_[slot] = static_cast<uint8_t>(slot - 1);
    newer_[slot] = static_cast<uint8_t>(slot + 1);
  }
}

void MemorySpill::SmallOrder::MakeNewest(size_t slot) {
  if (slot == newest_) return;
  if (slot == oldest_) {
    oldest_ = newer_[slot];
  } else {
    newer_[older_[slot]] = newer_[slot];
    older_[newer_[slot]] = older_[slot];
  }
  older_[slot] = newest_;
  newer_[newest_] = static_cast<uint8_t>(slot);
  newest_ = static_cast<uint8_t>(slot);
}

uint64_t MemorySpill::AtHand() const {
  uint64_t bytes = 0;
  for (const uint32_t most : reach_) bytes += most;
  return bytes;
}

void MemorySpill::Reframe(uint64_t number, Chunk& chunk, const uint8_t* bytes) {
  chunk.settled = true;
  const uint64_t whole = FramesCost(chunk.ends);
  // Frames are taken where they take at most an eighth more than the chunk whole, within the
  // cap, so that memory does not grow with the reads. Where small ones take more, as when the
  // chunk's repeats lie further apart, as a column's bytes do, larger ones still decompress far
  // less than the chunk for a read; where those take more too, the chunk stays whole.
  const uint64_t others = held_ - whole;
  if (others >= cap_) return;
  const uint64_t most = std::min(whole + whole / 8 + kFramesSlack, cap_ - others);
  // Small frames whose literals are left as they are are tried first; where they take more than
  // their share of the bound early on, as where literals pack by their frequency, they are given
  // up then, not at the chunk's end.
  struct Form {
    size_t frame;
    int level;
    bool early;
  };
  const Form forms[] = {
      {kFrame, kFastLevel, true}, {kFrame, kLevel, false}, {kLargeFrame, kLevel, false}};
  for (const auto& [frame, level, early] : forms) {
    if (!Compress(bytes, chunk.size, static_cast<uint32_t>(frame), level, most, early, compressed_,
                  ends_)) {
      continue;
    }
    Keep(chunk, compressed_, ends_, static_cast<uint32_t>(frame));
    held_ = others + FramesCost(ends_);
    peak_ = std::max(peak_, held_);
    // The whole chunk at hand has the key of its first frame.
    const auto whole_at_hand = slot_of_.find(number * kFramesPerChunk);
    if (whole_at_hand != slot_of_.end()) Free(slots_[whole_at_hand->second], false);
    return;
  }
}

void MemorySpill::CopyOut(uint64_t number, Chunk& chunk, uint32_t within, uint8_t* data,
                          size_t size) {
  uint8_t* out = data;
  for (uint32_t at = within; at < within + size;) {
    const size_t frame = at / chunk.frame;
    const uint32_t start = static_cast<uint32_t>(frame * chunk.frame);
    const uint32_t length = FrameSize(chunk, frame);
    const uint32_t step = std::min<uint32_t>(start + length, within + size) - at;
    const uint32_t from = frame == 0 ? 0 : chunk.ends[frame - 1];
    if (chunk.ends[frame] - from == length) {
      // Kept as it is.
      std::memcpy(out, chunk.bytes.get() + from + (at - start), step);
    } else if (step == length && length > kFrame) {
      // A large chunk read whole is read on from: it is not kept at hand. A small one read whole
      // is, as a table is read again for each thing looked up in it.
      Decompress(chunk, frame, out);
    } else {
      bool loaded = false;
      const size_t index = Load(number, chunk, frame, loaded);
      const uint8_t* bytes = Place(index);
      std::memcpy(out, bytes + (at - start), step);
      Slot& slot = slots_[index];
      slot.given += step;
      if (length > kFrame) {
        // A chunk kept whole, or a large frame, read piece after piece to its end is done with.
        if (!loaded && at - start == slot.read_to && at + step == start + length) {
          slot.last_use = 0;
        }
        slot.read_to = at + step - start;
      }
      if (loaded && !chunk.settled && chunk.read_apart) Reframe(number, chunk, bytes);
    }
    out += step;
    at += step;
  }
  for (const Patch& patch : chunk.patches) {
    const uint32_t from = std::max(within, patch.at);
    const auto to = static_cast<uint32_t>(
        std::min<uint64_t>(uint64_t{within} + size, uint64_t{patch.at} + patch.bytes.size()));
    if (from < to)
      std::memcpy(data + (from - within), patch.bytes.data() + (from - patch.at), to - from);
  }
}

void MemorySpill::Read(uint64_t offset, uint8_t* data, size_t size) {
  EachPiece(offset, size,
            [&](uint64_t number, Chunk& chunk, uint32_t within, size_t done, size_t step) {
              CopyOut(number, chunk, within, data + done, step);
            });
}

void MemorySpill::Overwrite(uint64_t offset, const uint8_t* data, size_t size) {
  EachPiece(offset, size, [&](uint64_t, Chunk& chunk, uint32_t within, size_t done, size_t step) {
    const uint8_t* bytes = data + done;
    // The chunk's frames stay as they are; the bytes lie over them. Bytes written again at the
    // place of the last patch over them take its place.
    const auto last =
        std::find_if(chunk.patches.rbegin(), chunk.patches.rend(), [&](const Patch& patch) {
          return patch.at < within + step && within < patch.at + patch.bytes.size();
        });
    if (last != chunk.patches.rend() && last->at == within && last->bytes.size() == step) {
      std::copy(bytes, bytes + step, last->bytes.begin());
      return;
    }
    chunk.patches.push_back({within, std::vector<uint8_t>(bytes, bytes + step)});
    const uint64_t cost = step + kPatchEntry;
    held_ += cost;
    if (held_ > cap_) {
      chunk.patches.pop_back();
      held_ -= cost;
      Full();
    }
    peak_ = std::max(peak_, held_);
  });
}

void MemorySpill::Release(uint64_t offset, uint64_t size) {
  while (size > 0) {
    const uint64_t number = offset / kChunk;
    const uint64_t step = std::min<uint64_t>(size, kChunk - offset % kChunk);
    const auto chunk = chunks_.find(number);
    if (chunk != chunks_.end()) {
      Chunk& held = chunk->second;
      held.live -= static_cast<uint32_t>(std::min<uint64_t>(step, held.live));
      if (held.live == 0) {
        held_ -= Cost(held);
        chunks_.erase(chunk);
      }
    }
    offset += step;
    size -= step;
  }
}

}  // namespace mdf::detail
