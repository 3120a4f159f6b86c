// The variable-length values of a VLSD channel by the offsets its records hold: entries of its
// signal data (SD blocks, also compressed or listed) or records of a VLSD channel group of the
// same data group. Values are read as they are asked for; only the blocks in use are held.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mdf {

class IChannel;
class RecordCursor;
class RecordSource;

namespace detail {
class BlockStream;
class Cg4Block;
}  // namespace detail

class VlsdReader {
 public:
  // For a VLSD channel of a channel group of the source's data group. Error() tells why the
  // channel has no values that can be read; then every Read fails.
  VlsdReader(std::shared_ptr<RecordSource> source, const IChannel& channel);
  ~VlsdReader();
  VlsdReader(const VlsdReader&) = delete;
  VlsdReader& operator=(const VlsdReader&) = delete;

  // The value whose entry starts at `offset`, valid until the file is read again; false (see
  // Error) when it cannot be read.
  bool Read(uint64_t offset, const uint8_t*& data, uint64_t& size);
  // Why the channel has no readable values or the last Read failed; empty while nothing failed.
  const std::string& Error() const { return error_; }

 private:
  bool ReadSignalData(uint64_t offset, const uint8_t*& data, uint64_t& size);
  bool ReadGroupValue(uint64_t offset, const uint8_t*& data, uint64_t& size);
  bool NoValueAt(uint64_t offset);
  void IndexValues();
  // The number and position of the value at `offset` by the index, or of a value before it in
  // its chunk when that chunk is not at hand; false when no value starts there.
  bool FindValue(uint64_t offset, uint64_t& index, uint64_t& position, uint64_t& value_offset);
  // Writes the whole chunks of the index in `chunk_` to the temporary file, with `all` the last
  // one too; a chunk it does not take is not kept.
  void SpillIndex(bool all);
  void ReleaseIndex();
  // The offset and position of each value of chunk `number` of the index in the temporary file.
  const uint64_t* ChunkAtHand(size_t number, size_t values);
  bool Fail(std::string reason);
  // Fails this and every later read.
  bool Broken(std::string reason);

  std::shared_ptr<RecordSource> source_;
  // Signal data, or else the VLSD channel group.
  std::unique_ptr<detail::BlockStream> signal_data_;
  const detail::Cg4Block* vlsd_group_ = nullptr;
  std::unique_ptr<RecordCursor> values_;
  // Once offsets ran backwards: the offset and position of each value of the VLSD group, in
  // chunks: all in `chunk_` while they fit the reader's share of memory, else in the file's
  // temporary file. Of each chunk its first offset and position, and its place in the temporary
  // file (none where it could not be written: the values are then stepped through from the
  // chunk's first).
  std::vector<uint64_t> index_firsts_;
  std::vector<uint64_t> index_first_positions_;
  std::vector<uint64_t> index_chunks_;
  uint64_t indexed_ = 0;  // values in the index
  bool index_in_memory_ = false;
  // The index while it is in memory, or the chunk being written: offset and position of each
  // of its values.
  std::vector<uint64_t> chunk_;
  // Chunks read back from the temporary file. Values read from a few places in turn (those of
  // even records stored before those of odd ones) find their chunks at hand.
  struct HeldChunk {
    size_t number = SIZE_MAX;
    uint64_t last_use = 0;
    std::vector<uint64_t> words;
  };
  std::array<HeldChunk, 4> held_;
  uint64_t clock_ = 0;
  bool broken_ = false;
  std::vector<uint8_t> spill_;
  std::string error_;
};

}  // namespace mdf
