// The variable-length values of a VLSD channel by the offsets its records hold: entries of its
// signal data (SD blocks, also compressed or listed) or records of a VLSD channel group of the
// same data group. Values are read as they are asked for; only the blocks in use are held. The
// readers of one VLSD channel group share what reads its values, so many groups whose values lie
// in one VLSD group cost what one does.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mdf {

class IChannel;
class RecordSource;

namespace detail {
class BlockStream;
class GroupValues;
struct StreamBlocks;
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
  // Error) when it cannot be read. Values of a compressed block too large to inflate whole go out
  // before zlib's check at the block's end: once a block values came from fails it, every read
  // fails with the block's error. The cursor of the channel's group over the same source is
  // complete only once zlib vouched for the values read (RecordCursor::Complete).
  bool Read(uint64_t offset, const uint8_t*& data, uint64_t& size);
  // Why the channel has no readable values or the last Read failed; empty while nothing failed.
  const std::string& Error() const { return error_; }

 private:
  bool ReadSignalData(uint64_t offset, const uint8_t*& data, uint64_t& size);
  // Checks the signal data blocks before stream offset `end` that handed out bytes; false, the
  // reader broken, when one of them is damaged.
  bool CheckTaken(uint64_t end);
  bool Fail(std::string reason);
  // Fails this and every later read.
  bool Broken(std::string reason);

  std::shared_ptr<RecordSource> source_;
  // Signal data, or else the values of the VLSD channel group, shared with its other readers.
  std::shared_ptr<const detail::StreamBlocks> signal_blocks_;
  std::unique_ptr<detail::BlockStream> signal_data_;
  uint64_t taken_end_ = 0;  // stream offset behind the last value read
  std::shared_ptr<detail::GroupValues> group_values_;
  size_t taken_ = 0;  // where the source notes how far values were read
  bool broken_ = false;
  std::vector<uint8_t> spill_;
  std::string error_;
};

}  // namespace mdf
