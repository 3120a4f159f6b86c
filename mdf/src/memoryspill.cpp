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
// A whole chunk: the fastest level that still codes literals by their frequency, so data packs
// about as tightly as the file's deflate packed it: what waits fits in about the file's size.
constexpr int kWholeLevel = 1;
// Small frames are there to be read fast: literals left as they are decode in about half the
// time, and the frames are taken only where they cost little more than the whole chunk anyway.
constexpr int kFrameLevel = -1;
constexpr uint64_t kFramesPerChunk = MemorySpill::kChunk / MemorySpill::kFrame;
// A chunk this small is not cut in frames: it is read whole, as a table of where things lie is.
constexpr uint32_t kSmallChunk = 2 * MemorySpill::kFrame;
// Reads that decompress more than they take after which a chunk is kept as it reads best: a
// table read whole for each thing looked up in it, or values read out of order from a chunk kept
// whole, would otherwise be decompressed each time.
constexpr uint32_t kCostlyReads = 4;

}  // namespace

void MemorySpill::FreeCompressor::operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }

void MemorySpill::FreeDecompressor::operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }

MemorySpill::MemorySpill(uint64_t cap, WorkBudget* budget)
    : cap_(cap), budget_(budget), compressor_(ZSTD_createCCtx()), decompressor_(ZSTD_createDCtx()) {
  if (!compressor_ || !decompressor_) throw std::bad_alloc();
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

void MemorySpill::Full() const {
  const std::string why = "the temporary file's bytes exceed the " + std::to_string(cap_) +
                          " bytes of memory they may take, because no folder took them (set "
                          "TMPDIR to a folder with room)";
  if (budget_ != nullptr) budget_->Stop(why);
  throw InflateBudgetError(why);
}

bool MemorySpill::Compress(const uint8_t* data, uint32_t size, uint32_t frame, int level,
                           uint64_t most, std::vector<uint8_t>& out, std::vector<uint32_t>& ends) {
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
  }
  return end + frames * sizeof(uint32_t) <= most;
}

void MemorySpill::Store(Chunk& chunk, const uint8_t* data, uint32_t size) {
  Compress(data, size, size, kWholeLevel, UINT64_MAX, whole_, whole_ends_);
  const uint64_t whole = whole_ends_.back() + sizeof(uint32_t);
  // Small frames are taken where they cost at most an eighth more than the whole chunk: a chunk
  // whose repeats lie further apart than a frame, such as long runs of zeros, or noise repeated
  // every few KiB, stays whole and packs its repeats as the file's deflate did. A chunk that does
  // not pack at all is read without decompressing anyway, and a small one is read whole.
  bool framed = false;
  if (size > kSmallChunk && whole_ends_.back() < size) {
    framed = Compress(data, size, kFrame, kFrameLevel, whole + whole / 8, framed_, framed_ends_);
  }
  const std::vector<uint8_t>& bytes = framed ? framed_ : whole_;
  chunk.ends = framed ? framed_ends_ : whole_ends_;
  chunk.bytes = std::make_unique<uint8_t[]>(chunk.ends.back());
  std::memcpy(chunk.bytes.get(), bytes.data(), chunk.ends.back());
  chunk.frame = framed ? static_cast<uint32_t>(kFrame) : size;
  chunk.size = size;
  chunk.live = size;
}

uint64_t MemorySpill::Append(const uint8_t* data, size_t size) {
  const uint64_t first = next_;
  for (size_t at = 0; at < size; at += kChunk) {
    const auto piece = static_cast<uint32_t>(std::min(kChunk, size - at));
    Chunk chunk;
    Store(chunk, data + at, piece);
    held_ += Cost(chunk);
    chunks_.emplace(next_++, std::move(chunk));
    if (held_ > cap_) {
      // What this Append kept is given back: the file stops here.
      for (uint64_t number = first; number < next_; ++number) {
        held_ -= Cost(chunks_[number]);
        chunks_.erase(number);
      }
      Full();
    }
    peak_ = std::max(peak_, held_);
  }
  return first * kChunk;
}

void MemorySpill::Decompress(const Chunk& chunk, size_t frame, uint8_t* out) {
  const uint32_t from = frame == 0 ? 0 : chunk.ends[frame - 1];
  const uint32_t stored = chunk.ends[frame] - from;
  const uint32_t size = std::min<uint32_t>(chunk.frame, chunk.size - frame * chunk.frame);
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

const MemorySpill::Recent& MemorySpill::Load(uint64_t number, const Chunk& chunk, size_t frame) {
  const uint64_t key = number * kFramesPerChunk + frame;
  Recent* oldest = &recent_[0];
  for (Recent& recent : recent_) {
    if (recent.frame == key) {
      recent.last_use = ++clock_;
      return recent;
    }
    if (recent.last_use < oldest->last_use) oldest = &recent;
  }
  oldest->frame = UINT64_MAX;  // until it is decompressed whole
  oldest->bytes.resize(std::min<uint32_t>(chunk.frame, chunk.size - frame * chunk.frame));
  Decompress(chunk, frame, oldest->bytes.data());
  oldest->frame = key;
  oldest->last_use = ++clock_;
  return *oldest;
}

void MemorySpill::NoteRead(uint64_t number, Chunk& chunk, size_t size) {
  if (chunk.ends.back() == chunk.size) return;  // kept as it is
  if (chunk.size <= kSmallChunk) {
    if (size == chunk.size && ++chunk.costly_reads >= kCostlyReads &&
        held_ + chunk.size <= cap_ / 2) {
      Unpack(chunk);
    }
    return;
  }
  if (chunk.ends.size() > 1 || size == chunk.size) return;
  const uint64_t whole = number * kFramesPerChunk;
  if (std::any_of(recent_.begin(), recent_.end(),
                  [whole](const Recent& recent) { return recent.frame == whole; })) {
    return;
  }
  if (++chunk.costly_reads >= kCostlyReads) {
    // Where memory has no room for the frames, they are tried again after as many reads.
    chunk.costly_reads = 0;
    Reframe(number, chunk);
  }
}

void MemorySpill::Reframe(uint64_t number, Chunk& chunk) {
  std::vector<uint8_t> bytes(chunk.size);
  Decompress(chunk, 0, bytes.data());
  Compress(bytes.data(), chunk.size, kFrame, kFrameLevel, UINT64_MAX, framed_, framed_ends_);
  const uint64_t held = held_ - FramesCost(chunk.ends) + FramesCost(framed_ends_);
  if (held > cap_ / 2) return;
  chunk.bytes = std::make_unique<uint8_t[]>(framed_ends_.back());
  std::memcpy(chunk.bytes.get(), framed_.data(), framed_ends_.back());
  chunk.ends = framed_ends_;
  chunk.frame = static_cast<uint32_t>(kFrame);
  held_ = held;
  peak_ = std::max(peak_, held_);
  // The chunk's frames are numbered anew.
  for (Recent& recent : recent_) {
    if (recent.frame != UINT64_MAX && recent.frame / kFramesPerChunk == number) {
      recent.frame = UINT64_MAX;
    }
  }
}

void MemorySpill::Unpack(Chunk& chunk) {
  auto bytes = std::make_unique<uint8_t[]>(chunk.size);
  for (size_t frame = 0; frame < chunk.ends.size(); ++frame) {
    Decompress(chunk, frame, bytes.get() + frame * chunk.frame);
  }
  held_ -= Cost(chunk);
  chunk.bytes = std::move(bytes);
  chunk.ends.assign(1, chunk.size);
  chunk.frame = chunk.size;
  held_ += Cost(chunk);
  peak_ = std::max(peak_, held_);
}

void MemorySpill::CopyOut(uint64_t number, const Chunk& chunk, uint32_t within, uint8_t* data,
                          size_t size) {
  uint8_t* out = data;
  for (uint32_t at = within; at < within + size;) {
    const size_t frame = at / chunk.frame;
    const uint32_t start = static_cast<uint32_t>(frame * chunk.frame);
    const uint32_t length = std::min(chunk.frame, chunk.size - start);
    const uint32_t step = std::min<uint32_t>(start + length, within + size) - at;
    if (step == length) {
      Decompress(chunk, frame, out);
    } else {
      std::memcpy(out, Load(number, chunk, frame).bytes.data() + (at - start), step);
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
  while (size > 0) {
    const uint64_t number = offset / kChunk;
    const auto within = static_cast<uint32_t>(offset % kChunk);
    Chunk& chunk = At(number);
    if (within >= chunk.size) {
      throw std::runtime_error("Bytes of the temporary file in memory were never written.");
    }
    const size_t step = std::min<size_t>(size, chunk.size - within);
    NoteRead(number, chunk, step);
    CopyOut(number, chunk, within, data, step);
    data += step;
    size -= step;
    offset += step;
  }
}

void MemorySpill::Overwrite(uint64_t offset, const uint8_t* data, size_t size) {
  while (size > 0) {
    const uint64_t number = offset / kChunk;
    const auto within = static_cast<uint32_t>(offset % kChunk);
    Chunk& chunk = At(number);
    if (within >= chunk.size) {
      throw std::runtime_error("Bytes of the temporary file in memory were never written.");
    }
    const size_t step = std::min<size_t>(size, chunk.size - within);
    // The chunk's frames stay as they are; the bytes lie over them. Bytes written again at the
    // place of the last patch over them take its place.
    const auto last =
        std::find_if(chunk.patches.rbegin(), chunk.patches.rend(), [&](const Patch& patch) {
          return patch.at < within + step && within < patch.at + patch.bytes.size();
        });
    if (last != chunk.patches.rend() && last->at == within && last->bytes.size() == step) {
      std::copy(data, data + step, last->bytes.begin());
    } else {
      chunk.patches.push_back({within, std::vector<uint8_t>(data, data + step)});
      const uint64_t cost = step + kPatchEntry;
      held_ += cost;
      if (held_ > cap_) {
        chunk.patches.pop_back();
        held_ -= cost;
        Full();
      }
      peak_ = std::max(peak_, held_);
    }
    data += step;
    size -= step;
    offset += step;
  }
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
        // Its number is not used again, so a recent copy of it is never looked up.
        chunks_.erase(chunk);
      }
    }
    offset += step;
    size -= step;
  }
}

}  // namespace mdf::detail
