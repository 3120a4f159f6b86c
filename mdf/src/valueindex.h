#pragma once
// Where each value of one VLSD channel group lies: its offset among the group's values and the
// stream position of its record, noted in one step through the data group, each as its steps
// from the value before, in groups whose first value is noted whole: a value is found by the
// chunks' and then the groups' first offsets, then a walk through a few dozen bytes. The notes
// stay in memory while they fit a reader's share, else wait in the temporary file in chunks of a
// few groups, each behind the firsts of its groups, written and read back at the file's budget
// like anything else there: what stays in memory for a chunk there is its first value, so that
// memory grows by some tens of bytes per chunk of values, not per group. A step that a failed read
// of the temporary file ended goes on from the last value noted when it is taken again.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mdf {

class IChannelGroup;
class ReadBuffers;
class RecordSource;

namespace detail {

class ValueIndex {
 public:
  explicit ValueIndex(ReadBuffers& buffers) : buffers_(buffers) {}
  ~ValueIndex();
  ValueIndex(const ValueIndex&) = delete;
  ValueIndex& operator=(const ValueIndex&) = delete;

  // Notes the values of the source's VLSD channel group, or those after the last one noted where
  // a read of the temporary file ended the step before; throws at the budget. Values behind a
  // fault in the data are not noted.
  void Build(const std::shared_ptr<RecordSource>& source, const IChannelGroup& vlsd_group);
  // Whether a failed read of the temporary file ended the step, so that building on may note
  // more values.
  bool Unfinished() const { return unfinished_; }
  // Whether `offset` lies behind every value noted.
  bool Behind(uint64_t offset) const { return indexed_ == 0 || offset > last_offset_; }
  // Why no value behind the last one noted is known; empty when the group has none.
  const std::string& End() const { return end_; }
  // The number and position of the value at `offset`, or of the first of its chunk when the
  // temporary file could not keep the chunk; false when no value starts there.
  bool Find(uint64_t offset, uint64_t& index, uint64_t& position, uint64_t& value_offset);

 private:
  // Notes the next value.
  void Note(uint64_t offset, uint64_t position);
  // The notes from `at`, a page's number times its bytes plus the place in it.
  const uint8_t* NotesAt(size_t at) const;
  // Writes the whole chunks of the notes in memory to the temporary file; a chunk it does not
  // take is not kept.
  void Spill();
  // The notes of chunk `number` of the index in the temporary file.
  const std::vector<uint8_t>& ChunkAtHand(size_t number);

  ReadBuffers& buffers_;
  // The offset and position of each value: of each group its first offset and position, and
  // where in its chunk's notes the steps of the others begin; of the chunks in the temporary
  // file their place (none where it could not be written: the values are then stepped through
  // from the first of their group) and bytes.
  struct Kept {
    uint64_t place;
    size_t bytes;
  };
  // The first value of a group: its number, offset and position, and where the steps of the
  // others begin in its chunk's notes.
  struct GroupFirst {
    uint64_t index;
    uint64_t offset;
    uint64_t position;
    size_t within;
  };
  // Walks from the group's first value to the one at `offset` through the chunk's notes.
  static bool FindInGroup(const GroupFirst& group, const uint8_t* notes, size_t bytes,
                          uint64_t offset, uint64_t& index, uint64_t& position);
  // The first offset and position of every chunk, and the firsts of the groups of the chunks in
  // memory, from the first chunk after those in the temporary file on.
  std::vector<uint64_t> chunk_firsts_;
  std::vector<uint64_t> chunk_first_positions_;
  std::vector<uint64_t> group_offsets_;
  std::vector<uint64_t> group_positions_;
  std::vector<uint16_t> group_within_;
  std::vector<Kept> chunks_;
  uint64_t indexed_ = 0;  // values in the index
  uint64_t last_offset_ = 0;
  uint64_t last_position_ = 0;
  bool in_memory_ = true;
  // The notes of the chunks in memory, all while they fit, else those after the last chunk in the
  // temporary file, in pages, which go once their chunks went to the file: where each chunk's
  // notes lie (see NotesAt) and their bytes.
  struct Span {
    size_t at;
    size_t bytes;
  };
  std::vector<std::unique_ptr<uint8_t[]>> pages_;
  size_t page_used_ = 0;
  std::vector<Span> spans_;
  uint64_t notes_bytes_ = 0;
  bool unfinished_ = false;
  std::string end_;
  // Chunks read back from the temporary file. Values read from a few places in turn (those of
  // even records stored before those of odd ones) find their chunks at hand.
  struct HeldChunk {
    size_t number = SIZE_MAX;
    uint64_t last_use = 0;
    std::vector<uint8_t> notes;
  };
  std::array<HeldChunk, 4> held_;
  uint64_t clock_ = 0;
};

}  // namespace detail
}  // namespace mdf
