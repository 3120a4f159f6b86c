#include "valueindex.h"

#include <algorithm>
#include <deque>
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

// A difference to the value before, in 7 bits a byte, low bits first, the high bit set on each
// byte but the last: a value's offset and position lie a value's and a few records' bytes past
// the last one's, so a note takes two or three bytes where the two numbers whole take sixteen.
void PutStep(std::deque<uint8_t>& notes, uint64_t step) {
  for (; step >= 0x80; step >>= 7) notes.push_back(static_cast<uint8_t>(step | 0x80));
  notes.push_back(static_cast<uint8_t>(step));
}

// The step at `at`, which moves past it; 0 where the notes end first.
template <typename Byte>
uint64_t TakeStep(Byte& at, const Byte end) {
  uint64_t step = 0;
  for (unsigned shift = 0; at != end && shift < 64; shift += 7) {
    const uint8_t byte = *at++;
    step |= uint64_t{byte & 0x7fu} << shift;
    if (byte < 0x80) break;
  }
  return step;
}

}  // namespace

ValueIndex::~ValueIndex() {
  for (const Kept& chunk : chunks_) {
    if (chunk.place != kNotKept) buffers_.Spill().Release(chunk.place, chunk.bytes);
  }
}

void ValueIndex::Build(const std::shared_ptr<RecordSource>& source,
                       const IChannelGroup& vlsd_group) {
  RecordCursor walk(source, vlsd_group, false);
  // The last value noted comes again, and is passed over.
  if (indexed_ > 0) walk.MoveTo(last_position_, indexed_ - 1, last_offset_);
  const uint64_t in_memory = buffers_.Window() + buffers_.RecordBuffer();
  const uint64_t noted = indexed_;
  const uint64_t failed_reads = buffers_.Spill().FailedReads();
  while (walk.Next()) {
    if (walk.Count() <= indexed_) continue;
    const uint64_t offset = walk.ValueOffset();
    const uint64_t position = walk.RecordPosition();
    if (indexed_ % kChunk == 0) {
      firsts_.push_back(offset);
      first_positions_.push_back(position);
      starts_.push_back(notes_.size());
    } else {
      // Both only grow as the walk goes on; were either to fall, its step wraps around and adding
      // it still gives the number.
      PutStep(notes_, offset - last_offset_);
      PutStep(notes_, position - last_position_);
    }
    last_offset_ = offset;
    last_position_ = position;
    ++indexed_;
    if (in_memory_ ? notes_.size() > in_memory : indexed_ % kChunk == 0) {
      in_memory_ = false;
      Spill();
    }
  }
  // A reader asking for a value behind a fault in the data is told of the fault. At the budget,
  // though, no value is read on.
  if (!walk.Complete() && buffers_.InflateBudgetExhausted()) {
    throw std::runtime_error(walk.Error());
  }
  end_ = walk.Complete() ? std::string() : walk.Error();
  // The values behind a read of the temporary file that failed are there: a later step may read
  // them, unless a step taken again got no further.
  const bool read_failed = buffers_.Spill().FailedReads() > failed_reads;
  unfinished_ = read_failed && !(unfinished_ && indexed_ == noted);
}

void ValueIndex::Spill() {
  SpillFile& file = buffers_.Spill();
  const uint64_t whole = indexed_ / kChunk;
  size_t written = 0;
  std::vector<uint8_t> bytes;
  // The chunks handed to the file leave memory, also when the budget stops it.
  const auto forget = [&] {
    const size_t end = written < starts_.size() ? starts_[written] : notes_.size();
    notes_.erase(notes_.begin(), notes_.begin() + static_cast<std::ptrdiff_t>(end));
    starts_.erase(starts_.begin(), starts_.begin() + static_cast<std::ptrdiff_t>(written));
    for (size_t& start : starts_) start -= end;
  };
  try {
    for (; chunks_.size() < whole; ++written) {
      const size_t from = starts_[written];
      const size_t to = written + 1 < starts_.size() ? starts_[written + 1] : notes_.size();
      Kept chunk{kNotKept, to - from};
      bytes.assign(notes_.begin() + static_cast<std::ptrdiff_t>(from),
                   notes_.begin() + static_cast<std::ptrdiff_t>(to));
      try {
        chunk.place = file.Append(bytes.data(), bytes.size());
      } catch (const InflateBudgetError&) {
        throw;
      } catch (const std::exception&) {
        // Its values are stepped through from the chunk's first instead.
      }
      chunks_.push_back(chunk);
    }
  } catch (...) {
    forget();
    throw;
  }
  forget();
}

bool ValueIndex::Find(uint64_t offset, uint64_t& index, uint64_t& position,
                      uint64_t& value_offset) {
  const auto after = std::upper_bound(firsts_.begin(), firsts_.end(), offset);
  if (after == firsts_.begin()) return false;
  const auto number = static_cast<size_t>(after - firsts_.begin()) - 1;
  const uint64_t first = number * uint64_t{kChunk};
  // Offsets only grow: the first at or past `offset` is the value's, if any is.
  const auto walk = [&](auto at, const auto end) {
    uint64_t at_offset = firsts_[number];
    uint64_t at_position = first_positions_[number];
    uint64_t passed = 0;
    while (at_offset < offset) {
      if (at == end) return false;
      at_offset += TakeStep(at, end);
      at_position += TakeStep(at, end);
      ++passed;
    }
    if (at_offset != offset) return false;
    index = first + passed;
    position = at_position;
    value_offset = offset;
    return true;
  };
  if (number < chunks_.size()) {
    if (chunks_[number].place == kNotKept) {
      index = first;
      position = first_positions_[number];
      value_offset = firsts_[number];
      return true;
    }
    const std::vector<uint8_t>& notes = ChunkAtHand(number);
    return walk(notes.begin(), notes.end());
  }
  // The chunks after the last one in the temporary file are at hand.
  const size_t held = number - chunks_.size();
  const auto begin = notes_.begin() + static_cast<std::ptrdiff_t>(starts_[held]);
  return walk(begin, held + 1 < starts_.size()
                         ? notes_.begin() + static_cast<std::ptrdiff_t>(starts_[held + 1])
                         : notes_.end());
}

const std::vector<uint8_t>& ValueIndex::ChunkAtHand(size_t number) {
  HeldChunk* oldest = &held_[0];
  for (HeldChunk& held : held_) {
    if (held.number == number) {
      held.last_use = ++clock_;
      return held.notes;
    }
    if (held.last_use < oldest->last_use) oldest = &held;
  }
  oldest->number = SIZE_MAX;  // until it is read whole
  oldest->notes.resize(chunks_[number].bytes);
  buffers_.Spill().Read(chunks_[number].place, oldest->notes.data(), oldest->notes.size());
  oldest->number = number;
  oldest->last_use = ++clock_;
  return oldest->notes;
}

}  // namespace mdf::detail
