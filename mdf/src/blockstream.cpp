#include "blockstream.h"

#include <algorithm>
#include <stdexcept>

#include "blockinflater.h"
#include "datablock.h"
#include "dz4block.h"
#include "mdf/recordcursor.h"
#include "mdfblock.h"
#include "spilledblock.h"

namespace mdf::detail {

namespace {

constexpr size_t kJumpWindow = 256;
// The last use of a block its reader went past: before any other.
constexpr uint64_t kPassed = 0;

[[noreturn]] void ThrowEndOfFile() { throw std::runtime_error("End of file detected."); }

std::string InflateFailure(const DataBlock& block) {
  return "Failed to inflate the compressed data block at " + std::to_string(block.FilePosition());
}

}  // namespace

InflateCache::InflateCache(uint64_t cap, WorkBudget& budget, uint64_t inflaters)
    : cap_(cap), budget_(budget), inflaters_left_(static_cast<int64_t>(inflaters)) {}

InflateCache::~InflateCache() = default;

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

bool InflateCache::Streamed(const DataBlock& block) const { return block.DataSize() > cap_; }

void InflateCache::ThrowIfKnownDamaged(const DataBlock& block) const {
  if (damaged_.count(block.FilePosition()) > 0) throw InflateError(InflateFailure(block));
}

void InflateCache::NoteDamaged(const DataBlock& block) {
  damaged_.insert(block.FilePosition());
  left_.erase(&block);
  if (unchecked_.erase(&block) > 0) handed_out_damaged_.insert(&block);
}

void InflateCache::Damaged(const DataBlock& block) {
  NoteDamaged(block);
  throw InflateError(InflateFailure(block));
}

void InflateCache::HandedOut(const DataBlock& block) {
  if (vouched_.count(block.FilePosition()) == 0) unchecked_.insert(&block);
}

void InflateCache::Vouch(const DataBlock& block) {
  unchecked_.erase(&block);
  left_.erase(&block);
  vouched_.insert(block.FilePosition());
}

void InflateCache::KnowDamaged(const std::vector<int64_t>& positions) {
  damaged_.insert(positions.begin(), positions.end());
}

void InflateCache::KnowVouched(const std::vector<int64_t>& positions) {
  vouched_.insert(positions.begin(), positions.end());
}

bool InflateCache::Check(std::streambuf& file, const StreamBlocks& blocks, uint64_t end,
                         const BlockInflater* going_on) {
  if (unchecked_.empty() && handed_out_damaged_.empty()) return false;
  bool left = false;
  for (size_t i = 0; i < blocks.blocks.size() && blocks.starts[i] < end; ++i) {
    const DataBlock* block = blocks.blocks[i];
    if (block == nullptr) break;
    if (handed_out_damaged_.count(block) > 0) throw InflateError(InflateFailure(*block));
    if (unchecked_.count(block) == 0) continue;
    if (going_on != nullptr && going_on->Block() == block) {
      // Its reader inflates it on anyway: checking it now would inflate its tail twice.
      left_.insert(block);
      left = true;
    } else {
      CheckWhole(file, static_cast<const Dz4Block&>(*block));
    }
  }
  return left;
}

void InflateCache::CheckBeforeUse(std::streambuf& file, const Dz4Block& block) {
  if (check_first_ && vouched_.count(block.FilePosition()) == 0) CheckWhole(file, block);
}

void InflateCache::TakeInflater(const BlockInflater& inflater) {
  --inflaters_left_;
  live_.push_back(&inflater);
}

void InflateCache::ReturnInflater(const BlockInflater& inflater) {
  ++inflaters_left_;
  live_.erase(std::find(live_.begin(), live_.end(), &inflater));
}

void InflateCache::Leave(std::streambuf& file, const BlockInflater& inflater) {
  const Dz4Block* block = inflater.Block();
  if (block == nullptr || left_.count(block) == 0) return;
  for (const BlockInflater* live : live_) {
    if (live != &inflater && live->Block() == block) return;
  }
  try {
    CheckWhole(file, *block);
  } catch (const std::exception&) {
    // A damaged block is noted as such, and a file that hit its budget is stopped: the readers
    // learn either from the cache.
  }
}

void InflateCache::CheckWhole(std::streambuf& file, const Dz4Block& block) {
  const BlockInflater* furthest = nullptr;
  for (const BlockInflater* live : live_) {
    if (live->Block() == &block && (!furthest || live->Produced() > furthest->Produced())) {
      furthest = live;
    }
  }
  BlockInflater inflater;
  if (furthest != nullptr) {
    inflater.CopyFrom(*furthest);
  } else {
    inflater.Start(block);
  }
  if (scratch_.size() < SpilledBlock::kPiece) scratch_.resize(SpilledBlock::kPiece);
  try {
    while (inflater.Produced() < block.DataSize()) {
      const size_t piece = static_cast<size_t>(
          std::min<uint64_t>(scratch_.size(), block.DataSize() - inflater.Produced()));
      Charge(piece);
      inflater.Produce(file, scratch_.data(), piece);
    }
  } catch (const InflateError&) {
    Damaged(block);
  }
  Vouch(block);
}

const SpilledBlock* InflateCache::Copy(const DataBlock& block) const {
  const auto copy = copies_.find(&block);
  return copy != copies_.end() ? copy->second.get() : nullptr;
}

template <typename Fill>
const SpilledBlock& InflateCache::MakeCopy(const Dz4Block& block, Fill&& fill) {
  auto copy = std::make_unique<SpilledBlock>(block);
  fill(*copy);
  return *copies_.emplace(&block, std::move(copy)).first->second;
}

const SpilledBlock& InflateCache::Spill(std::streambuf& file, BlockInflater& inflater,
                                        SpillFile& spill) {
  const Dz4Block& block = *inflater.Block();
  const SpilledBlock& copy = MakeCopy(
      block, [&](SpilledBlock& copy) { copy.Inflate(file, inflater, *this, spill, scratch_); });
  if (copy.Damaged()) {
    NoteDamaged(block);
  } else if (copy.Readable() == block.DataSize()) {
    Vouch(block);
  } else if (copy.Readable() > 0) {
    // The temporary file failed before the block's end, and with it zlib's check: the bytes the
    // copy holds go out unchecked, and their readers have the block checked before they end.
    HandedOut(block);
  }
  return copy;
}

void InflateCache::Charge(uint64_t bytes) {
  budget_.Charge(bytes);
  inflated_ += bytes;
}

const uint8_t* InflateCache::Acquire(std::streambuf& file, const DataBlock& block,
                                     SpillFile& spill) {
  if (const uint8_t* kept = Reacquire(block)) return kept;
  const auto* dz = dynamic_cast<const Dz4Block*>(&block);
  if (dz == nullptr) throw std::runtime_error("Not a compressed data block.");
  const bool again = !inflated_whole_.insert(&block).second;
  Charge(dz->DataSize());
  // The buffer of a block its reader went past serves the next one, so reading on costs no
  // fresh memory. Else, within the cap, a block gets a buffer of its own; beyond it the buffer
  // of the least recently used block no reader holds serves it.
  Entry* entry = LeastRecentlyUsed();
  if (entry != nullptr && entry->last_use != kPassed && Kept() + dz->DataSize() <= cap_) {
    entry = nullptr;
  }
  if (entry == nullptr) {
    entry = &entries_.emplace_back();
  } else {
    Leave(*entry, spill);
  }
  entry->block = nullptr;
  uint64_t produced = 0;
  if (!dz->Inflate(file, compressed_, entry->bytes, 0, produced)) Damaged(block);
  const uint8_t* bytes = entry->bytes.data();
  // Wanted again after the cache gave it up: the cache holds too few blocks for its readers,
  // so it is read from the temporary file once it leaves the cache again.
  entry->copy_on_leave = again ? dz : nullptr;
  entry->block = &block;
  entry->users = 1;
  entry->last_use = clock_;
  Trim(spill);
  return bytes;
}

void InflateCache::Leave(Entry& entry, SpillFile& spill) {
  if (entry.copy_on_leave == nullptr) return;
  const uint8_t* bytes = entry.bytes.data();
  MakeCopy(*entry.copy_on_leave, [&](SpilledBlock& copy) { copy.Keep(bytes, spill); });
  entry.copy_on_leave = nullptr;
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

void InflateCache::Trim(SpillFile& spill) {
  while (Kept() > cap_) {
    Entry* oldest = LeastRecentlyUsed();
    if (oldest == nullptr) return;
    Leave(*oldest, spill);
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
  buffers_.Inflate().Leave(file_, *inflater_);
  inflater_->End();
  buffers_.Inflate().ReturnInflater(*inflater_);
  inflating_ = false;
}

void BlockStream::Release() {
  if (held_block_ != nullptr && pinned_) Unpin();
  // A stream that reads on in its block after giving up its inflater reads a copy of the block
  // in the temporary file.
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
  if (blocks.compressed[index] && held_block_ == &block) {
    piece_start_ = start;
    piece_size_ = block.DataSize();
    return true;
  }
  // A block this stream leaves for a later one is behind it.
  ReleaseBlock(held_block_ != nullptr && start > held_start_);
  if (blocks.compressed[index]) {
    InflateCache& cache = buffers_.Inflate();
    cache.ThrowIfDamaged(block);
    if (const uint8_t* bytes = cache.Reacquire(block)) {
      Hold(block, start, bytes);
      return true;
    }
    if (const SpilledBlock* copy = cache.Copy(block)) {
      FillFromCopy(*copy, block, start);
      return true;
    }
    if (!cache.Streamed(block)) {
      Hold(block, start, cache.Acquire(file_, block, buffers_.Spill()));
      return true;
    }
    const auto& dz = static_cast<const Dz4Block&>(block);
    if (dz.ZipType() == 0) {
      FillStreamed(dz, start);
    } else if (dz.ZipType() == 1) {
      FillTransposed(dz, start);
    } else {
      cache.Damaged(dz);
    }
    return true;
  }
  const size_t load = WindowLoad(std::min(start + block.DataSize(), blocks.end) - position_);
  SetStreamPosition(file_, block.DataPosition() + static_cast<int64_t>(position_ - start));
  const auto got =
      file_.sgetn(reinterpret_cast<char*>(window_.data()), static_cast<std::streamsize>(load));
  if (got != static_cast<std::streamsize>(load)) return false;
  buffers_.CountLoaded(load);
  piece_ = window_.data();
  piece_start_ = position_;
  piece_size_ = load;
  return true;
}

void BlockStream::Hold(const DataBlock& block, uint64_t start, const uint8_t* bytes) {
  held_block_ = &block;
  held_start_ = start;
  pinned_ = true;
  piece_ = bytes;
  piece_start_ = start;
  piece_size_ = block.DataSize();
}

size_t BlockStream::WindowLoad(uint64_t available) {
  const size_t load = static_cast<size_t>(std::min<uint64_t>(available, next_load_));
  if (window_.size() < load) {
    window_.resize(std::min(window_size_, std::max(load, window_.size() * 2)));
  }
  next_load_ = std::min(window_size_, next_load_ * 2);
  return load;
}

void BlockStream::FillFromCopy(const SpilledBlock& copy, const DataBlock& block, uint64_t start) {
  CopyWindow* window = nullptr;
  for (CopyWindow& candidate : copy_windows_) {
    if (position_ >= candidate.start && position_ - candidate.start < candidate.size) {
      window = &candidate;
      break;
    }
  }
  if (window == nullptr) {
    const size_t most = std::max(window_size_ / copy_windows_.size(), kJumpWindow);
    // A read at a window's end, or past it by less than the window would load next (bytes
    // nobody reads were skipped), goes on from it and loads more; a jump back or far starts
    // small, so that scattered reads cost what they touch.
    uint64_t nearest = UINT64_MAX;
    for (CopyWindow& candidate : copy_windows_) {
      const uint64_t end = candidate.start + candidate.size;
      if (candidate.size > 0 && end <= position_ && position_ - end <= candidate.next_load &&
          position_ - end < nearest) {
        window = &candidate;
        nearest = position_ - end;
      }
    }
    if (window != nullptr) {
      window->next_load = std::min(most, window->next_load * 2);
    } else {
      window = &*std::min_element(
          copy_windows_.begin(), copy_windows_.end(),
          [](const CopyWindow& a, const CopyWindow& b) { return a.last_use < b.last_use; });
      window->next_load = kJumpWindow;
    }
    // A load stops where the copy does, so the bytes before a fault are read as they are.
    const uint64_t end =
        std::min({start + block.DataSize(), blocks_->end, start + copy.Readable()});
    if (position_ >= end) throw std::runtime_error(copy.Fault());
    const size_t load = static_cast<size_t>(std::min<uint64_t>(end - position_, window->next_load));
    if (window->bytes.size() < load) window->bytes.resize(load);
    window->size = 0;
    copy.Read(buffers_.Spill(), position_ - start, window->bytes.data(), load, gather_);
    window->start = position_;
    window->size = load;
  }
  window->last_use = ++copy_clock_;
  piece_ = window->bytes.data();
  piece_start_ = window->start;
  piece_size_ = window->size;
}

void BlockStream::TakeInflater() {
  if (!inflater_) inflater_ = std::make_unique<BlockInflater>();
  if (!inflating_) buffers_.Inflate().TakeInflater(*inflater_);
  inflating_ = true;
}

void BlockStream::StartInflater(const Dz4Block& block) {
  // Started again in the same block, it goes on to the block's end.
  if (inflating_ && inflater_->Block() != &block) buffers_.Inflate().Leave(file_, *inflater_);
  TakeInflater();
  inflater_->Start(block);
}

const SpilledBlock& BlockStream::SpillBlock(const Dz4Block& block) {
  StartInflater(block);
  try {
    const SpilledBlock& copy = buffers_.Inflate().Spill(file_, *inflater_, buffers_.Spill());
    DropInflater();
    return copy;
  } catch (...) {
    DropInflater();
    throw;
  }
}

void BlockStream::FillStreamed(const Dz4Block& block, uint64_t start) {
  InflateCache& cache = buffers_.Inflate();
  cache.CheckBeforeUse(file_, block);
  const uint64_t offset = position_ - start;
  const bool on = inflating_ && inflater_->Block() == &block;
  if (!on || offset < inflater_->Produced()) {
    // Going back in the block, or coming back to it: it is kept in the temporary file once,
    // rather than inflated again from its start at every step back.
    if (on || cache.StreamedBefore(block)) {
      FillFromCopy(SpillBlock(block), block, start);
      return;
    }
    StartInflater(block);
  }
  if (window_.size() < window_size_) window_.resize(window_size_);
  const size_t piece =
      static_cast<size_t>(std::min<uint64_t>(window_.size(), block.DataSize() - offset));
  try {
    // Bytes before the position are inflated and passed over.
    while (inflater_->Produced() < offset) {
      const size_t step =
          static_cast<size_t>(std::min<uint64_t>(window_.size(), offset - inflater_->Produced()));
      cache.Charge(step);
      inflater_->Produce(file_, window_.data(), step);
    }
    cache.Charge(piece);
    inflater_->Produce(file_, window_.data(), piece);
  } catch (const InflateError&) {
    cache.Damaged(block);
  }
  // The last piece comes with zlib's check; the ones before go out unchecked.
  if (inflater_->Produced() == block.DataSize()) {
    cache.Vouch(block);
  } else {
    cache.HandedOut(block);
  }
  piece_ = window_.data();
  piece_start_ = position_;
  piece_size_ = piece;
}

void BlockStream::FillTransposed(const Dz4Block& block, uint64_t start) {
  FillFromCopy(SpillBlock(block), block, start);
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
