#include "memoryspill.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "workbudget.h"

namespace mdf::detail {

namespace {

// About what a chunk's entry in the table and its allocation take beside its bytes.
constexpr uint64_t kChunkEntry = 64;
// The fastest level that still codes literals by their frequency, so data packs about as tightly
// as the file's deflate packed it: what waits fits in about the file's size.
constexpr int kLevel = 1;

}  // namespace

void MemorySpill::FreeCompressor::operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }

void MemorySpill::FreeDecompressor::operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }

MemorySpill::MemorySpill(uint64_t cap, WorkBudget* budget)
    : cap_(cap), budget_(budget), compressor_(ZSTD_createCCtx()), decompressor_(ZSTD_createDCtx()) {
  if (!compressor_ || !decompressor_) throw std::bad_alloc();
}

MemorySpill::~MemorySpill() = default;

uint64_t MemorySpill::Cost(uint32_t stored) { return stored + kChunkEntry; }

MemorySpill::Chunk& MemorySpill::At(uint64_t number) {
  const auto chunk = chunks_.find(number);
  if (chunk == chunks_.end()) {
    throw std::runtime_error("Bytes of the temporary file in memory were released before a read.");
  }
  return chunk->second;
}

void MemorySpill::Store(Chunk& chunk, const uint8_t* data, uint32_t size) {
  const size_t bound = ZSTD_compressBound(size);
  if (compressed_.size() < bound) compressed_.resize(bound);
  const size_t packed =
      ZSTD_compressCCtx(compressor_.get(), compressed_.data(), bound, data, size, kLevel);
  // Bytes that do not compress are kept as they are, and read back without decompressing.
  const bool raw = ZSTD_isError(packed) || packed >= size;
  const uint32_t stored = raw ? size : static_cast<uint32_t>(packed);
  if (chunk.bytes) held_ -= Cost(chunk.stored);
  chunk.bytes = std::make_unique<uint8_t[]>(stored);
  std::memcpy(chunk.bytes.get(), raw ? data : compressed_.data(), stored);
  chunk.stored = stored;
  chunk.size = size;
  chunk.raw = raw;
  held_ += Cost(stored);
  peak_ = std::max(peak_, held_);
}

uint64_t MemorySpill::Append(const uint8_t* data, size_t size) {
  const uint64_t first = next_;
  for (size_t at = 0; at < size; at += kChunk) {
    const auto piece = static_cast<uint32_t>(std::min(kChunk, size - at));
    Chunk& chunk = chunks_[next_++];
    Store(chunk, data + at, piece);
    chunk.live = piece;
    if (held_ > cap_) {
      // What this Append kept is given back: the file stops here.
      for (uint64_t number = first; number < next_; ++number) {
        held_ -= Cost(chunks_[number].stored);
        chunks_.erase(number);
      }
      if (budget_ != nullptr) budget_->Stop();
      throw InflateBudgetError("the temporary file's bytes exceed the memory they may take");
    }
  }
  return first * kChunk;
}

void MemorySpill::Decompress(const Chunk& chunk, uint8_t* out) {
  if (chunk.raw) {
    std::memcpy(out, chunk.bytes.get(), chunk.size);
    return;
  }
  decompressed_ += chunk.size;
  const size_t got =
      ZSTD_decompressDCtx(decompressor_.get(), out, chunk.size, chunk.bytes.get(), chunk.stored);
  if (got != chunk.size) {
    throw std::runtime_error("Bytes of the temporary file in memory could not be decompressed.");
  }
}

MemorySpill::Recent& MemorySpill::Load(uint64_t number, const Chunk& chunk) {
  Recent* oldest = &recent_[0];
  for (Recent& recent : recent_) {
    if (recent.number == number) {
      recent.last_use = ++clock_;
      return recent;
    }
    if (recent.last_use < oldest->last_use) oldest = &recent;
  }
  oldest->number = UINT64_MAX;  // until it is decompressed whole
  oldest->bytes.resize(chunk.size);
  Decompress(chunk, oldest->bytes.data());
  oldest->number = number;
  oldest->last_use = ++clock_;
  return *oldest;
}

void MemorySpill::Read(uint64_t offset, uint8_t* data, size_t size) {
  while (size > 0) {
    const uint64_t number = offset / kChunk;
    const auto within = static_cast<uint32_t>(offset % kChunk);
    const Chunk& chunk = At(number);
    if (within >= chunk.size) {
      throw std::runtime_error("Bytes of the temporary file in memory were never written.");
    }
    const size_t step = std::min<size_t>(size, chunk.size - within);
    if (chunk.raw) {
      std::memcpy(data, chunk.bytes.get() + within, step);
    } else if (step == chunk.size) {
      Decompress(chunk, data);
    } else {
      std::memcpy(data, Load(number, chunk).bytes.data() + within, step);
    }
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
    Recent& recent = Load(number, chunk);
    std::memcpy(recent.bytes.data() + within, data, step);
    Store(chunk, recent.bytes.data(), chunk.size);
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
        held_ -= Cost(held.stored);
        // Its number is not used again, so a recent copy of it is never looked up.
        chunks_.erase(chunk);
      }
    }
    offset += step;
    size -= step;
  }
}

}  // namespace mdf::detail
