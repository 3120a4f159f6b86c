// Records of one channel group read straight from the data blocks of its data group, one at a
// time, without observers and without holding more than the blocks in use.
#pragma once
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace mdf {

class IChannelGroup;
class IDataGroup;

namespace detail {
class BlockStream;
class Cg4Block;
class DataBlock;
class Dg4Block;
class InflateCache;
}  // namespace detail

// Read buffers shared by every reader of one file: plain data is read through windows of
// `window` bytes; compressed blocks are inflated once however many readers use them, and the
// inflated blocks held at once never exceed `inflate_budget` bytes (a reader that would need
// more fails).
class ReadBuffers {
 public:
  ReadBuffers(size_t window, uint64_t inflate_budget);
  ~ReadBuffers();
  size_t Window() const { return window_; }
  const std::shared_ptr<detail::InflateCache>& Inflate() const { return inflate_; }

 private:
  size_t window_;
  std::shared_ptr<detail::InflateCache> inflate_;
};

// What the cursors of one MDF 4 data group share: the file, its data blocks in stream order
// and its channel groups by record id.
class RecordSource {
 public:
  // Null unless the data group is an MDF 4 data group.
  static std::shared_ptr<RecordSource> Open(std::streambuf& file, const IDataGroup& data_group,
                                            std::shared_ptr<ReadBuffers> buffers);

  std::streambuf& File() const { return *file_; }
  const detail::Dg4Block& DataGroup() const { return *data_group_; }
  const std::vector<detail::DataBlock*>& Blocks() const { return blocks_; }
  const ReadBuffers& Buffers() const { return *buffers_; }
  // The group that owns records of this id; throws when there is none.
  detail::Cg4Block* GroupOf(uint64_t record_id) const;
  // Charges the walk of one record of that many bytes to the data group; throws once its
  // cursors together have walked its records far more often than a few times over.
  void ChargeWalk(uint64_t bytes);

 private:
  RecordSource() = default;

  std::streambuf* file_ = nullptr;
  const detail::Dg4Block* data_group_ = nullptr;
  std::vector<detail::DataBlock*> blocks_;
  std::shared_ptr<ReadBuffers> buffers_;
  // Sorted by record id; the first group listed for an id wins.
  std::vector<std::pair<uint64_t, detail::Cg4Block*>> groups_;
  // Every cursor walks all records of the data group: what many channel groups, or VLSD
  // values referenced out of order, may cost in all stays a bounded multiple of the data.
  uint64_t walked_ = 0;
  uint64_t walk_limit_ = 0;
};

// Walks the records of a data group and stops at those of one channel group: data bytes and
// invalidation bytes of a fixed-length record, or the value of a VLSD group's record. Records
// beyond the group's cycle count are not delivered.
class RecordCursor {
 public:
  RecordCursor(std::shared_ptr<RecordSource> source, const IChannelGroup& group);
  ~RecordCursor();
  RecordCursor(const RecordCursor&) = delete;
  RecordCursor& operator=(const RecordCursor&) = delete;

  // Moves to the next record of the group; false when there is none (see Complete) or the
  // data could not be read (see Error).
  bool Next();
  // The current record, valid until the next call.
  const uint8_t* Data() const { return data_; }
  uint64_t Size() const { return size_; }
  // Bytes of each record of a group that is not a VLSD group.
  uint64_t FixedSize() const;
  // Records delivered so far.
  uint64_t Count() const { return count_; }
  // VLSD groups: the offset of the current value among the group's values (each value
  // takes its length and 4 bytes).
  uint64_t ValueOffset() const { return value_offset_; }
  // True once every record the cycle count promises was delivered.
  bool Complete() const;
  // Why the records ended early; empty while nothing failed.
  const std::string& Error() const { return error_; }
  // Bytes of the data group's stream walked so far.
  uint64_t Position() const;

 private:
  uint64_t ReadRecordId();

  std::shared_ptr<RecordSource> source_;
  const detail::Cg4Block* group_;
  bool vlsd_;
  std::unique_ptr<detail::BlockStream> stream_;
  std::vector<uint8_t> spill_;
  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  uint64_t count_ = 0;
  uint64_t value_offset_ = 0;
  uint64_t next_value_offset_ = 0;
  bool ended_ = false;
  std::string error_;
};

}  // namespace mdf
