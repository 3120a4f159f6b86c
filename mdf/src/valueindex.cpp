#include "valueindex.h"

#include <algorithm>
#include <cstring>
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
// Bytes of the firsts of a chunk's groups but its first before its notes in the temporary file:
// their lengths, then of each its offset and position as steps from the chunk's first and where
// its steps begin, as a step too.
constexpr size_t kHeadLength = 2;
constexpr size_t kMostHead = kHeadLength + (kGroupsPerChunk - 1) * 3 * kMostStep;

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
  if (indexed_ % kChunk == 0) {
    chunk_firsts_.push_back(offset);
    chunk_first_positions_.push_back(position);
  }
  if (indexed_ % kGroup == 0) {
    group_offsets_.push_back(offset);
    group_positions_.push_back(position);
    group_within_.push_back(static_cast<uint16_t>(spans_.back().bytes));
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
  // firsts of their groups and the pages that hold no other chunk's notes.
  const auto forget = [&] {
    spans_.erase(spans_.begin(), spans_.begin() + static_cast<std::ptrdiff_t>(written));
    const size_t spilled_groups = written * kGroupsPerChunk;
    const auto forget_groups = [spilled_groups](auto& firsts) {
      firsts.erase(firsts.begin(), firsts.begin() + static_cast<std::ptrdiff_t>(spilled_groups));
      // Once the notes go to the file chunk by chunk, a chunk or two of groups stay in memory.
      if (firsts.capacity() > 4 * kGroupsPerChunk) firsts.shrink_to_fit();
    };
    forget_groups(group_offsets_);
    forget_groups(group_positions_);
    forget_groups(group_within_);
    const size_t kept = spans_.empty() ? pages_.size() - 1 : spans_.front().at / kPage;
    for (size_t page = 0; page < kept; ++page) pages_[page].reset();
  };
  std::vector<uint8_t> chunk_bytes;
  try {
    for (; chunks_.size() < whole; ++written) {
      const Span& span = spans_[written];
      notes_bytes_ -= span.bytes;
      const size_t number = chunks_.size();
      const size_t groups = written * kGroupsPerChunk;
      chunk_bytes.resize(kMostHead + span.bytes);
      uint8_t* at = chunk_bytes.data() + kHeadLength;
      for (size_t group = groups + 1; group < groups + kGroupsPerChunk; ++group) {
        at = PutStep(at, group_offsets_[group] - chunk_firsts_[number]);
        at = PutStep(at, group_positions_[group] - chunk_first_positions_[number]);
        at = PutStep(at, group_within_[group]);
      }
      const auto head = static_cast<uint16_t>(at - chunk_bytes.data() - kHeadLength);
      std::memcpy(chunk_bytes.data(), &head, kHeadLength);
      std::memcpy(at, NotesAt(span.at), span.bytes);
      Kept chunk{kNotKept, kHeadLength + head + span.bytes};
      try {
        chunk.place = file.Append(chunk_bytes.data(), chunk.bytes);
      } catch (const InflateBudgetError&) {
        throw;
      } catch (const std::exception&) {
        // Its values are stepped through from the first of the chunk instead.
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
  const auto after = std::upper_bound(chunk_firsts_.begin(), chunk_firsts_.end(), offset);
  if (after == chunk_firsts_.begin()) return false;
  const auto number = static_cast<size_t>(after - chunk_firsts_.begin()) - 1;
  const uint64_t first = number * uint64_t{kChunk};
  value_offset = offset;
  if (number < chunks_.size()) {
    if (chunks_[number].place == kNotKept) {
      index = first;
      position = chunk_first_positions_[number];
      value_offset = chunk_firsts_[number];
      return true;
    }
    const std::vector<uint8_t>& held = ChunkAtHand(number);
    uint16_t head = 0;
    std::memcpy(&head, held.data(), kHeadLength);
    const uint8_t* at = held.data() + kHeadLength;
    const uint8_t* const notes = at + head;
    // The last group whose first lies at or before `offset` holds the value, if any does.
    GroupFirst group{first, chunk_firsts_[number], chunk_first_positions_[number], 0};
    for (uint64_t next = first + kGroup; at != notes; next += kGroup) {
      const uint64_t next_offset = chunk_firsts_[number] + TakeStep(at, notes);
      const uint64_t next_position = chunk_first_positions_[number] + TakeStep(at, notes);
      const uint64_t within = TakeStep(at, notes);
      if (next_offset > offset) break;
      group = {next, next_offset, next_position, static_cast<size_t>(within)};
    }
    return FindInGroup(group, notes, static_cast<size_t>(held.data() + held.size() - notes), offset,
                       index, position);
  }
  // The chunks after the last one in the temporary file are at hand, the firsts of their groups
  // too.
  const Span& span = spans_[number - chunks_.size()];
  const size_t groups = (number - chunks_.size()) * kGroupsPerChunk;
  const auto begin = group_offsets_.begin() + static_cast<std::ptrdiff_t>(groups);
  const auto end = std::upper_bound(begin,
                                    begin + static_cast<std::ptrdiff_t>(std::min(
                                                kGroupsPerChunk, group_offsets_.size() - groups)),
                                    offset);
  if (end == begin) return false;
  const auto group = static_cast<size_t>(end - group_offsets_.begin()) - 1;
  return FindInGroup({first + (group - groups) * uint64_t{kGroup}, group_offsets_[group],
                      group_positions_[group], group_within_[group]},
                     NotesAt(span.at), span.bytes, offset, index, position);
}

bool ValueIndex::FindInGroup(const GroupFirst& group, const uint8_t* notes, size_t bytes,
                             uint64_t offset, uint64_t& index, uint64_t& position) {
  // Offsets only grow: the first at or past `offset` is the value's, if any is.
  const uint8_t* at = notes + std::min(group.within, bytes);
  const uint8_t* const notes_end = notes + bytes;
  uint64_t at_offset = group.offset;
  uint64_t at_position = group.position;
  uint64_t passed = 0;
  while (at_offset < offset) {
    if (at == notes_end || passed == kGroup - 1) return false;
    at_offset += TakeStep(at, notes_end);
    at_position += TakeStep(at, notes_end);
    ++passed;
  }
  if (at_offset != offset) return false;
  index = group.index + passed;
  position = at_position;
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
