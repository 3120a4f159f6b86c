#include "valueindex.h"

#include <algorithm>
#include <stdexcept>

#include "mdf/recordcursor.h"
#include "spillfile.h"
#include "workbudget.h"

namespace mdf::detail {

namespace {

// Values per chunk of the index.
constexpr size_t kChunk = 256;
// The place of a chunk the temporary file did not take.
constexpr uint64_t kNotKept = UINT64_MAX;

}  // namespace

ValueIndex::~ValueIndex() {
  for (const uint64_t place : chunks_) {
    if (place != kNotKept) buffers_.Spill().Release(place, 2 * kChunk * sizeof(uint64_t));
  }
}

void ValueIndex::Build(const std::shared_ptr<RecordSource>& source,
                       const IChannelGroup& vlsd_group) {
  RecordCursor walk(source, vlsd_group, false);
  // The last value noted comes again, and is passed over.
  if (indexed_ > 0) walk.MoveTo(last_position_, indexed_ - 1, last_offset_);
  const uint64_t in_memory = (buffers_.Window() + buffers_.RecordBuffer()) / (2 * sizeof(uint64_t));
  const uint64_t noted = indexed_;
  const uint64_t failed_reads = buffers_.Spill().FailedReads();
  while (walk.Next()) {
    if (walk.Count() <= indexed_) continue;
    last_offset_ = walk.ValueOffset();
    last_position_ = walk.RecordPosition();
    if (indexed_ % kChunk == 0) {
      firsts_.push_back(last_offset_);
      first_positions_.push_back(last_position_);
    }
    chunk_.push_back(last_offset_);
    chunk_.push_back(last_position_);
    ++indexed_;
    if (in_memory_ ? indexed_ > in_memory : chunk_.size() == 2 * kChunk) {
      in_memory_ = false;
      Spill();
    }
  }
  // A reader asking for a value behind a fault in the data is told of the fault. At the budget,
  // though, no value is read on.
  if (!walk.Delivered() && buffers_.InflateBudgetExhausted()) {
    throw std::runtime_error(walk.Error());
  }
  // Whether zlib vouched for the values is for their readers to learn: the index only tells
  // where they lie.
  end_ = walk.Delivered() ? std::string() : walk.Error();
  // The values behind a read of the temporary file that failed are there: a later step may read
  // them, unless a step taken again got no further.
  const bool read_failed = buffers_.Spill().FailedReads() > failed_reads;
  unfinished_ = read_failed && !(unfinished_ && indexed_ == noted);
}

void ValueIndex::Spill() {
  SpillFile& file = buffers_.Spill();
  const size_t whole = 2 * kChunk;
  size_t at = 0;
  for (; at + whole <= chunk_.size(); at += whole) {
    uint64_t place = kNotKept;
    try {
      place = file.Append(reinterpret_cast<const uint8_t*>(chunk_.data() + at),
                          whole * sizeof(uint64_t));
    } catch (const InflateBudgetError&) {
      throw;
    } catch (const std::exception&) {
      // Its values are stepped through from the chunk's first instead.
    }
    chunks_.push_back(place);
  }
  chunk_.erase(chunk_.begin(), chunk_.begin() + static_cast<std::ptrdiff_t>(at));
}

bool ValueIndex::Find(uint64_t offset, uint64_t& index, uint64_t& position,
                      uint64_t& value_offset) {
  const auto after = std::upper_bound(firsts_.begin(), firsts_.end(), offset);
  if (after == firsts_.begin()) return false;
  const auto number = static_cast<size_t>(after - firsts_.begin()) - 1;
  // The values after the last whole chunk in the temporary file are at hand.
  const uint64_t first = in_memory_ ? 0 : std::min(number, chunks_.size()) * kChunk;
  const uint64_t* words = chunk_.data();
  size_t values = chunk_.size() / 2;
  if (number < chunks_.size()) {
    if (chunks_[number] == kNotKept) {
      index = first;
      position = first_positions_[number];
      value_offset = firsts_[number];
      return true;
    }
    values = kChunk;
    words = ChunkAtHand(number);
  }
  // Offsets at even places, each value's position behind it.
  size_t low = 0;
  size_t high = values;
  while (low < high) {
    const size_t middle = (low + high) / 2;
    if (words[2 * middle] < offset) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == values || words[2 * low] != offset) return false;
  index = first + low;
  position = words[2 * low + 1];
  value_offset = offset;
  return true;
}

const uint64_t* ValueIndex::ChunkAtHand(size_t number) {
  HeldChunk* oldest = &held_[0];
  for (HeldChunk& held : held_) {
    if (held.number == number) {
      held.last_use = ++clock_;
      return held.words.data();
    }
    if (held.last_use < oldest->last_use) oldest = &held;
  }
  oldest->number = SIZE_MAX;  // until it is read whole
  oldest->words.resize(2 * kChunk);
  buffers_.Spill().Read(chunks_[number], reinterpret_cast<uint8_t*>(oldest->words.data()),
                        oldest->words.size() * sizeof(uint64_t));
  oldest->number = number;
  oldest->last_use = ++clock_;
  return oldest->words.data();
}

}  // namespace mdf::detail
