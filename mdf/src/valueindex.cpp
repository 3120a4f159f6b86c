#include "valueindex.h"

#include <algorithm>
#include <stdexcept>

#include "mdf/recordcursor.h"
#include "spillfile.h"
#include "workbudget.h"

namespace mdf::detail {

namespace {

// Values per chunk of the index, the notes kept or read back from the temporary file at once.
constexpr size_t kChunk = 256;
// Values per group, whose first is noted whole: a value is found by the groups' first offsets,
// then a walk through at most a group's notes.
constexpr size_t kGroup = 16;
constexpr size_t kGroupsPerChunk = kChunk / kGroup;
// Bytes of a step at most, and of a chunk's notes.
constexpr size_t kMostStep = 10;
constexpr size_t kMostChunk = (kChunk - 1) * 2 * kMostStep;
// Bytes of a page of notes in memory; a chunk's notes lie in one page.
constexpr size_t kPage = size_t{64} << 10;
// The place of a chunk the temporary file did not take.
constexpr uint64_t kNotKept = UINT64_MAX;

// A difference to the value before, in 7 bits a byte, low bits first, the high bit set on each
// byte but the last: a value's offset and position lie a value's and a few records' bytes past
// the last one's, so a note takes two or three bytes where the two numbers whole take sixteen.
// Gives the end of the step written at `at`.
uint8_t* PutStep(uint8_t* at, uint64_t step) {
  for (; step >= 0x80; step >>= 7) *at++ = static_cast<uint8_t>(step | 0x80);
  *at++ = static_cast<uint8_t>(step);
  return at;
}

// The step at `at`, which moves past it; 0 where the notes end first. Most steps take one byte.
inline uint64_t TakeStep(const uint8_t*& at, const uint8_t* end) {
  if (at != end && *at < 0x80) return *at++;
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
    Note(walk.ValueOffset(), walk.RecordPosition());
    if (in_memory_ ? notes_bytes_ > in_memory : indexed_ % kChunk == 0) {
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

void ValueIndex::Note(uint64_t offset, uint64_t position) {
  if (indexed_ % kChunk == 0) {
    if (pages_.empty() || kPage - page_used_ < kMostChunk) {
      pages_.push_back(std::make_unique<uint8_t[]>(kPage));
      page_used_ = 0;
    }
    spans_.push_back({(pages_.size() - 1) * kPage + page_used_, 0});
  }
  if (indexed_ % kGroup == 0) {
    firsts_.push_back(offset);
    first_positions_.push_back(position);
    within_.push_back(static_cast<uint16_t>(spans_.back().bytes));
  } else {
    // Both only grow as the walk goes on; were either to fall, its step wraps around and adding
    // it still gives the number.
    uint8_t* const at = pages_.back().get() + page_used_;
    uint8_t* end = PutStep(at, offset - last_offset_);
    end = PutStep(end, position - last_position_);
    const auto bytes = static_cast<size_t>(end - at);
    page_used_ += bytes;
    spans_.back().bytes += bytes;
    notes_bytes_ += bytes;
  }
  last_offset_ = offset;
  last_position_ = position;
  ++indexed_;
}

const uint8_t* ValueIndex::NotesAt(size_t at) const {
  return pages_[at / kPage].get() + at % kPage;
}

void ValueIndex::Spill() {
  SpillFile& file = buffers_.Spill();
  const uint64_t whole = indexed_ / kChunk;
  size_t written = 0;
  // The chunks handed to the file leave memory, also when the budget stops it, and with them the
  // pages that hold no other chunk's notes.
  const auto forget = [&] {
    spans_.erase(spans_.begin(), spans_.begin() + static_cast<std::ptrdiff_t>(written));
    const size_t kept = spans_.empty() ? pages_.size() - 1 : spans_.front().at / kPage;
    for (size_t page = 0; page < kept; ++page) pages_[page].reset();
  };
  try {
    for (; chunks_.size() < whole; ++written) {
      const Span& span = spans_[written];
      Kept chunk{kNotKept, span.bytes};
      notes_bytes_ -= span.bytes;
      try {
        chunk.place = file.Append(NotesAt(span.at), span.bytes);
      } catch (const InflateBudgetError&) {
        throw;
      } catch (const std::exception&) {
        // Its values are stepped through from the first of their group instead.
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
  const auto group = static_cast<size_t>(after - firsts_.begin()) - 1;
  const size_t number = group / kGroupsPerChunk;
  const uint64_t first = group * uint64_t{kGroup};
  const uint8_t* notes = nullptr;
  size_t bytes = 0;
  if (number < chunks_.size()) {
    if (chunks_[number].place == kNotKept) {
      index = first;
      position = first_positions_[group];
      value_offset = firsts_[group];
      return true;
    }
    const std::vector<uint8_t>& held = ChunkAtHand(number);
    notes = held.data();
    bytes = held.size();
  } else {
    // The chunks after the last one in the temporary file are at hand.
    const Span& span = spans_[number - chunks_.size()];
    notes = NotesAt(span.at);
    bytes = span.bytes;
  }
  // Offsets only grow: the first at or past `offset` is the value's, if any is.
  const uint8_t* at = notes + std::min<size_t>(within_[group], bytes);
  const uint8_t* const end = notes + bytes;
  uint64_t at_offset = firsts_[group];
  uint64_t at_position = first_positions_[group];
  uint64_t passed = 0;
  while (at_offset < offset) {
    if (at == end || passed == kGroup - 1) return false;
    at_offset += TakeStep(at, end);
    at_position += TakeStep(at, end);
    ++passed;
  }
  if (at_offset != offset) return false;
  index = first + passed;
  position = at_position;
  value_offset = offset;
  return true;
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
