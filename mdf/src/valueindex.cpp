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
  for (size_t number = 0; number < chunks_.size(); ++number) {
    if (chunks_[number] == kNotKept) continue;
    const uint64_t values = std::min<uint64_t>(kChunk, indexed_ - number * kChunk);
    buffers_.Spill().Release(chunks_[number], 2 * values * sizeof(uint64_t));
  }
}

void ValueIndex::Build(const std::shared_ptr<RecordSource>& source,
                       const IChannelGroup& vlsd_group) {
  RecordCursor values(source, vlsd_group, false);
  const uint64_t in_memory = (buffers_.Window() + buffers_.RecordBuffer()) / (2 * sizeof(uint64_t));
  in_memory_ = true;
  while (values.Next()) {
    if (indexed_ % kChunk == 0) {
      firsts_.push_back(values.ValueOffset());
      first_positions_.push_back(values.RecordPosition());
    }
    chunk_.push_back(values.ValueOffset());
    chunk_.push_back(values.RecordPosition());
    ++indexed_;
    if (in_memory_ ? indexed_ > in_memory : chunk_.size() == 2 * kChunk) {
      in_memory_ = false;
      Spill(false);
    }
  }
  // A reader asking for a value behind a fault in the data finds none. At the budget, though, no
  // value is read on.
  if (!values.Complete() && buffers_.InflateBudgetExhausted()) {
    throw std::runtime_error(values.Error());
  }
  if (!in_memory_) Spill(true);
}

void ValueIndex::Spill(bool all) {
  SpillFile& file = buffers_.Spill();
  const size_t whole = 2 * kChunk;
  size_t at = 0;
  for (; at + (all ? 1 : whole) <= chunk_.size(); at += whole) {
    const size_t words = std::min(whole, chunk_.size() - at);
    uint64_t place = kNotKept;
    try {
      place = file.Append(reinterpret_cast<const uint8_t*>(chunk_.data() + at),
                          words * sizeof(uint64_t));
    } catch (const InflateBudgetError&) {
      throw;
    } catch (const std::exception&) {
      // Its values are stepped through from the chunk's first instead.
    }
    chunks_.push_back(place);
  }
  chunk_.erase(chunk_.begin(),
               chunk_.begin() + static_cast<std::ptrdiff_t>(std::min(at, chunk_.size())));
}

bool ValueIndex::Find(uint64_t offset, uint64_t& index, uint64_t& position,
                      uint64_t& value_offset) {
  const auto after = std::upper_bound(firsts_.begin(), firsts_.end(), offset);
  if (after == firsts_.begin()) return false;
  const auto number = static_cast<size_t>(after - firsts_.begin()) - 1;
  uint64_t first = 0;  // number of the first value in `words`
  const uint64_t* words = chunk_.data();
  size_t values = chunk_.size() / 2;
  if (!in_memory_) {
    first = number * kChunk;
    if (chunks_[number] == kNotKept) {
      index = first;
      position = first_positions_[number];
      value_offset = firsts_[number];
      return true;
    }
    values = static_cast<size_t>(std::min<uint64_t>(kChunk, indexed_ - first));
    words = ChunkAtHand(number, values);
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

const uint64_t* ValueIndex::ChunkAtHand(size_t number, size_t values) {
  HeldChunk* oldest = &held_[0];
  for (HeldChunk& held : held_) {
    if (held.number == number) {
      held.last_use = ++clock_;
      return held.words.data();
    }
    if (held.last_use < oldest->last_use) oldest = &held;
  }
  oldest->number = SIZE_MAX;  // until it is read whole
  oldest->words.resize(2 * values);
  buffers_.Spill().Read(chunks_[number], reinterpret_cast<uint8_t*>(oldest->words.data()),
                        oldest->words.size() * sizeof(uint64_t));
  oldest->number = number;
  oldest->last_use = ++clock_;
  return oldest->words.data();
}

}  // namespace mdf::detail
