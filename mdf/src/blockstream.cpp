#include "blockstream.h"

#include <algorithm>
#include <stdexcept>

#include "blockinflater.h"
#include "datablock.h"
#include "dz4block.h"
#include "mdf/recordcursor.h"
#include "mdfblock.h"

namespace mdf::detail {

namespace {

constexpr size_t kJumpWindow = 256;
// The last use of a block its reader went past: before any other.
constexpr uint64_t kPassed = 0;

[[noreturn]] void ThrowEndOfFile() { throw std::runtime_error("End of file detected."); }

}  // namespace

const uint8_t* InflateCache::Reacquire(const DataBlock& block) {
  ++clock_;
  for (Entry& entry : entries_) {
    if (entry.block == &block) {
      ++entry.users;
      entry.last_use = clock_;
      return entry.bytes.data();
    }
  }
  return nullptr;
}

bool InflateCache::Streamed(const DataBlock& block) const {
  const auto& dz = static_cast<const Dz4Block&>(block);
  return dz.ZipType() == 0 && dz.DataSize() > cap_;
}

void InflateCache::Exhausted() {
  exhausted_ = true;
  throw InflateBudgetError("inflating its compressed data exceeds the budget of " +
                           std::to_string(budget_) + " bytes");
}

void InflateCache::Charge(uint64_t bytes) {
  if (exhausted_ || bytes > budget_ - inflated_) Exhausted();
  inflated_ += bytes;
}

const uint8_t* InflateCache::Acquire(std::streambuf& file, const DataBlock& block) {
  if (const uint8_t* kept = Reacquire(block)) return kept;
  const auto* dz = dynamic_cast<const Dz4Block*>(&block);
  if (dz == nullptr) throw std::runtime_error("Not a compressed data block.");
  // A transposed block is put in record order only once it is whole.
  if (dz->ZipType() == 1 && dz->DataSize() > whole_limit_) {
    throw std::runtime_error("The transposed data block at " + std::to_string(dz->FilePosition()) +
                             " declares " + std::to_string(dz->DataSize()) +
                             " bytes, more than the " + std::to_string(whole_limit_) +
                             " bytes it may take in memory.");
  }
  Charge(dz->DataSize());
  // The buffer of a block its reader went past serves the next one, so reading on costs no
  // fresh memory. Else, within the cap, a block gets a buffer of its own; beyond it the buffer
  // of the least recently used block no reader holds serves it.
  Entry* entry = LeastRecentlyUsed();
  if (entry != nullptr && entry->last_use != kPassed && Kept() + dz->DataSize() <= cap_) {
    entry = nullptr;
  }
  if (entry == nullptr) entry = &entries_.emplace_back();
  entry->block = nullptr;
  uint64_t produced = 0;
  if (!dz->Inflate(file, compressed_, entry->bytes, 0, produced)) {
    throw std::runtime_error("Failed to inflate the compressed data block at " +
                             std::to_string(dz->FilePosition()));
  }
  entry->block = &block;
  entry->users = 1;
  entry->last_use = clock_;
  const uint8_t* bytes = entry->bytes.data();
  Trim();
  return bytes;
}

uint64_t InflateCache::Kept() const {
  uint64_t kept = 0;
  for (const Entry& entry : entries_) kept += entry.bytes.capacity();
  return kept;
}

InflateCache::Entry* InflateCache::LeastRecentlyUsed() {
  Entry* oldest = nullptr;
  for (Entry& entry : entries_) {
    if (entry.users == 0 && (oldest == nullptr || entry.last_use < oldest->last_use)) {
      oldest = &entry;
    }
  }
  return oldest;
}

void InflateCache::Trim() {
  while (Kept() > cap_) {
    Entry* oldest = LeastRecentlyUsed();
    if (oldest == nullptr) return;
    entries_.erase(entries_.begin() + (oldest - entries_.data()));
  }
}

void InflateCache::Release(const DataBlock& block, bool passed) {
  for (Entry& entry : entries_) {
    if (entry.block == &block && entry.users > 0) {
      --entry.users;
      // A block a reader went past is the first to give up.
      if (passed && entry.users == 0) entry.last_use = kPassed;
      return;
    }
  }
}

StreamBlocks::StreamBlocks(std::streambuf& file, std::vector<DataBlock*> list)
    : blocks(std::move(list)) {
  starts.reserve(blocks.size());
  compressed.reserve(blocks.size());
  compressed_before.reserve(blocks.size() + 1);
  uint32_t compressed_blocks = 0;
  for (const DataBlock* block : blocks) {
    starts.push_back(total);
    compressed_before.push_back(compressed_blocks);
    compressed.push_back(dynamic_cast<const Dz4Block*>(block) != nullptr);
    if (compressed.back()) ++compressed_blocks;
    if (block != nullptr) total += block->DataSize();
  }
  compressed_before.push_back(compressed_blocks);
  // Like the sequential reader of the library: a missing block ends the stream, and so does a
  // plain block cut short by the end of the file: nothing after it is taken for data.
  end = total;
  const int64_t file_size = StreamSize(file);
  for (size_t i = 0; i < blocks.size(); ++i) {
    const DataBlock* block = blocks[i];
    if (block == nullptr) {
      end = starts[i];
      break;
    }
    if (block->DataSize() == 0 || compressed[i]) continue;
    const int64_t data = block->DataPosition();
    const uint64_t in_file = data < file_size ? static_cast<uint64_t>(file_size - data) : 0;
    if (in_file < block->DataSize()) {
      end = starts[i] + in_file;
      break;
    }
  }
}

BlockStream::BlockStream(std::streambuf& file, std::shared_ptr<const StreamBlocks> blocks,
                         ReadBuffers& buffers, size_t window)
    : file_(file),
      blocks_(std::move(blocks)),
      buffers_(buffers),
      window_size_(std::max<size_t>(window, kJumpWindow)),
      next_load_(window_size_) {}

BlockStream::~BlockStream() {
  ReleaseBlock(false);
  DropInflater();
}

void BlockStream::DropInflater() {
  if (!inflating_) return;
  inflater_->End();
  buffers_.Inflate().ReturnInflater();
  inflating_ = false;
}

void BlockStream::Release() {
  if (held_block_ != nullptr && pinned_) Unpin();
  if (inflating_ && buffers_.Inflate().InflatersShort()) DropInflater();
}

bool BlockStream::PlainRange(uint64_t start, uint64_t end) const {
  const StreamBlocks& blocks = *blocks_;
  if (start >= end) return true;
  const auto first = std::upper_bound(blocks.starts.begin(), blocks.starts.end(), start) - 1;
  const auto after = std::lower_bound(first, blocks.starts.end(), end);
  return blocks.compressed_before[static_cast<size_t>(after - blocks.starts.begin())] ==
         blocks.compressed_before[static_cast<size_t>(first - blocks.starts.begin())];
}

void BlockStream::Unpin() {
  buffers_.Inflate().Release(*held_block_, false);
  pinned_ = false;
}

void BlockStream::Resume() {
  piece_ = buffers_.Inflate().Reacquire(*held_block_);
  pinned_ = piece_ != nullptr;
  if (!pinned_) held_block_ = nullptr;
}

void BlockStream::ReleaseBlock(bool passed) {
  if (held_block_ != nullptr && pinned_) buffers_.Inflate().Release(*held_block_, passed);
  held_block_ = nullptr;
  pinned_ = false;
  piece_ = nullptr;
}

// Blocks without data are passed over: their start is that of the next block.
bool BlockStream::Fill() {
  const StreamBlocks& blocks = *blocks_;
  if (position_ >= blocks.end) return false;
  const auto after = std::upper_bound(blocks.starts.begin(), blocks.starts.end(), position_);
  const size_t index = static_cast<size_t>(after - blocks.starts.begin()) - 1;
  const DataBlock& block = *blocks.blocks[index];
  const uint64_t start = blocks.starts[index];
  // A block this stream leaves for a later one is behind it.
  const bool passed = held_block_ != nullptr && start > held_start_;
  if (blocks.compressed[index]) {
    if (buffers_.Inflate().Streamed(block)) {
      ReleaseBlock(passed);
      FillStreamed(block, start);
      return true;
    }
    if (held_block_ != &block) {
      ReleaseBlock(passed);
      piece_ = buffers_.Inflate().Acquire(file_, block);
      held_block_ = &block;
      held_start_ = start;
      pinned_ = true;
    }
    piece_start_ = start;
    piece_size_ = block.DataSize();
    return true;
  }
  ReleaseBlock(passed);
  const uint64_t available = std::min(start + block.DataSize(), blocks.end) - position_;
  const size_t load = static_cast<size_t>(std::min<uint64_t>(available, next_load_));
  if (window_.size() < load) {
    window_.resize(std::min(window_size_, std::max(load, window_.size() * 2)));
  }
  SetStreamPosition(file_, block.DataPosition() + static_cast<int64_t>(position_ - start));
  const auto got =
      file_.sgetn(reinterpret_cast<char*>(window_.data()), static_cast<std::streamsize>(load));
  if (got != static_cast<std::streamsize>(load)) return false;
  buffers_.CountLoaded(load);
  piece_ = window_.data();
  piece_start_ = position_;
  piece_size_ = load;
  next_load_ = std::min(window_size_, next_load_ * 2);
  return true;
}

void BlockStream::FillStreamed(const DataBlock& block, uint64_t start) {
  InflateCache& cache = buffers_.Inflate();
  const auto& dz = static_cast<const Dz4Block&>(block);
  const uint64_t offset = position_ - start;
  if (!inflater_) inflater_ = std::make_unique<BlockInflater>();
  if (inflater_->Block() != &dz || offset < inflater_->Produced()) {
    if (!inflating_) cache.TakeInflater();
    inflating_ = true;
    inflater_->Start(dz);
  }
  if (window_.size() < window_size_) window_.resize(window_size_);
  // Bytes before the position are inflated and passed over.
  while (inflater_->Produced() < offset) {
    const size_t step =
        static_cast<size_t>(std::min<uint64_t>(window_.size(), offset - inflater_->Produced()));
    cache.Charge(step);
    inflater_->Produce(file_, window_.data(), step);
  }
  const size_t piece =
      static_cast<size_t>(std::min<uint64_t>(window_.size(), dz.DataSize() - offset));
  cache.Charge(piece);
  inflater_->Produce(file_, window_.data(), piece);
  piece_ = window_.data();
  piece_start_ = position_;
  piece_size_ = piece;
}

const uint8_t* BlockStream::Gather(uint64_t count, std::vector<uint8_t>& spill) {
  spill.clear();
  while (count > 0) {
    if (piece_ == nullptr || position_ < piece_start_ || position_ >= piece_start_ + piece_size_) {
      if (!Fill()) ThrowEndOfFile();
    }
    const uint64_t step = std::min(count, piece_start_ + piece_size_ - position_);
    const uint8_t* from = piece_ + (position_ - piece_start_);
    spill.insert(spill.end(), from, from + step);
    position_ += step;
    count -= step;
  }
  return spill.data();
}

void BlockStream::Skip(uint64_t count) {
  const uint64_t end = blocks_->end;
  if (count > end - std::min(position_, end)) ThrowEndOfFile();
  position_ += count;
}

void BlockStream::Seek(uint64_t offset) {
  if (held_block_ != nullptr && !pinned_) Resume();
  if (offset == position_) return;
  const bool in_piece =
      piece_ != nullptr && offset >= piece_start_ && offset < piece_start_ + piece_size_;
  if (!in_piece) next_load_ = kJumpWindow;
  position_ = offset;
}

}  // namespace mdf::detail
