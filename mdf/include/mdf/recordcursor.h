// Records of the channel groups of one data group, read in one pass over its data blocks and
// handed to each group's cursor, without observers and within a fixed amount of memory.
#pragma once
#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <streambuf>
#include <string>
#include <unordered_map>
#include <vector>

namespace mdf {

class IChannel;
class IChannelGroup;
class IDataGroup;
class RecordCursor;
class RecordSource;
class VlsdReader;

namespace detail {
class BlockInflater;
class BlockStream;
class Cg4Block;
class Dg4Block;
class InflateCache;
class SpillFile;
struct StreamBlocks;
class GroupValues;
class WorkBudget;
}  // namespace detail

// Read buffers shared by every reader of one file. Read windows, records waiting for their
// cursor, record positions, inflaters and inflated blocks share one cap of `memory` bytes, shared
// out among the `passes` passes over data groups and `readers` other readers; each still gets a
// small window and buffer, and a single record or block larger than its share is still read.
// Compressed blocks are inflated once however many readers use them while the cache keeps them.
// Records the passes inflated for cursors that cannot take them yet wait in one temporary file.
// All the work the file makes its readers do is charged to `inflate_budget`: bytes inflated,
// bytes written to the temporary file and bytes read back from it beyond those.
class ReadBuffers {
 public:
  ReadBuffers(uint64_t memory, uint64_t passes, uint64_t readers, uint64_t inflate_budget);
  ~ReadBuffers();
  ReadBuffers(const ReadBuffers&) = delete;
  ReadBuffers& operator=(const ReadBuffers&) = delete;

  // Bytes of the read window of a pass over a data group, and of any other reader.
  size_t PassWindow() const { return pass_window_; }
  size_t Window() const { return window_; }
  // Bytes of records one cursor may hold ahead, and collect for the temporary file.
  size_t RecordBuffer() const { return record_buffer_; }
  detail::InflateCache& Inflate() { return *inflate_; }
  detail::SpillFile& Spill() { return *spill_; }
  // Where the temporary file goes once the temporary folder takes no more of it, e.g. the folder
  // of the output, whose disk has to hold the output anyway.
  void SetSpareFolder(std::string folder);
  // Puts no temporary file on the spare folder's disk, in that folder or the temporary folder:
  // for a second read of a file whose output did not fit beside it.
  void KeepOffSpareDisk();
  // Makes the temporary file where its file system needs a name for it: in `folder`, under a new
  // name starting with `prefix`, gone when it returns; -1 with errno set when it cannot.
  void SetNamedFileMaker(int (*make)(const char* folder, const char* prefix));
  // Takes one run of record positions from the file's pool; false when it is empty.
  bool TakeRun();
  // Takes one run whether or not the pool has one left.
  void ForceRun() { --runs_left_; }
  void ReturnRuns(uint64_t count) { runs_left_ += static_cast<int64_t>(count); }
  // Marks the data block at `position` as the data group's; false when it is another's.
  bool ClaimDataBlock(int64_t position, const IDataGroup& data_group) {
    return claimed_.try_emplace(position, &data_group).first->second == &data_group;
  }

  // The work done so far: bytes read from the file through windows, bytes inflated, and bytes
  // written to the temporary file.
  void CountLoaded(uint64_t bytes) { loaded_ += bytes; }
  uint64_t Loaded() const { return loaded_; }
  uint64_t Inflated() const;
  uint64_t Spilled() const;
  // The most bytes the temporary file held at once.
  uint64_t SpillPeak() const;
  // The most bytes the temporary file held on the spare folder's disk; 0 when it never went there.
  uint64_t SpareSpillPeak() const;
  // Why the temporary folder could not be made or grow, so the temporary file went to the
  // spare folder or to memory; empty while it served.
  const std::string& SpillTrouble() const;
  // Calls `hook` with `arg` once, as SpillTrouble is set: when the folder fails.
  void SetSpillTroubleHook(void (*hook)(void* arg), void* arg);
  // True once reading stopped at the budget.
  bool InflateBudgetExhausted() const;
  // Some reader took bytes of a compressed block that then failed zlib's check: bytes of a block
  // too large to inflate whole go out before its check at the block's end.
  bool HandedOutDamaged() const;
  // Some reader took bytes of a compressed block too large to inflate whole that its check has
  // not reached yet: the block may still fail it.
  bool HasUncheckedBytesOut() const;
  // File positions of the compressed blocks found damaged so far, in file order.
  std::vector<int64_t> DamagedBlocks() const;
  // Takes the compressed blocks at these file positions for damaged: every reader stops where
  // one of them begins, before any byte of it is inflated.
  void KnowDamagedBlocks(const std::vector<int64_t>& positions);
  // File positions of the blocks too large to inflate whole that passed their check so far, in
  // file order.
  std::vector<int64_t> VouchedBlocks() const;
  // Takes the blocks at these file positions for sound, as an earlier read of the same file
  // found them: they are neither checked before use nor checked again.
  void KnowVouchedBlocks(const std::vector<int64_t>& positions);
  // Checks every compressed block too large to inflate whole that is not known sound to its end
  // before it hands out a byte, which costs it a second inflation: for a file known to hold
  // damage, whose readers must take nothing that a later check would withdraw.
  void CheckStreamedBlocksFirst();
  // Why reading stopped at the budget: that inflating exceeds it, or that memory cannot hold the
  // temporary file's bytes where no folder took them; empty while it did not stop.
  const std::string& InflateBudgetReason() const;
  // The values of a VLSD channel group of the source's data group, read for all readers of the
  // group while any holds them.
  std::shared_ptr<detail::GroupValues> GroupValuesOf(const std::shared_ptr<RecordSource>& source,
                                                     const IChannelGroup& vlsd_group);

 private:
  size_t pass_window_;
  size_t window_;
  size_t record_buffer_;
  int64_t runs_left_;
  uint64_t loaded_ = 0;
  std::unique_ptr<detail::WorkBudget> budget_;
  std::unique_ptr<detail::InflateCache> inflate_;
  std::unique_ptr<detail::SpillFile> spill_;
  std::unordered_map<int64_t, const IDataGroup*> claimed_;
  std::unordered_map<const IChannelGroup*, std::weak_ptr<detail::GroupValues>> group_values_;
};

// One MDF 4 data group: its data blocks in stream order, its channel groups by record id, and
// the one forward pass over its records that hands each record to the cursor of its group.
class RecordSource {
 public:
  // Null unless the data group is an MDF 4 data group. The buffers must outlive the source.
  // Throws when a data block of the group is another data group's as well: the file's data
  // would count as often as it is named. The same data group may be opened more than once.
  static std::shared_ptr<RecordSource> Open(std::streambuf& file, const IDataGroup& data_group,
                                            ReadBuffers& buffers);
  ~RecordSource();

  std::streambuf& File() const { return *file_; }
  const detail::Dg4Block& DataGroup() const { return *data_group_; }
  ReadBuffers& Buffers() const { return *buffers_; }

 private:
  friend class RecordCursor;
  friend class VlsdReader;
  // Values that VLSD readers of one channel handed out for the records of its channel group:
  // they lie in `blocks` before stream offset `end`.
  struct TakenValues {
    const IChannel* channel;
    const IChannelGroup* group;
    std::shared_ptr<const detail::StreamBlocks> blocks;
    uint64_t end;
  };
  // The index of the channel's values taken, noted with its blocks when it has none yet.
  size_t ValuesOf(const IChannel& channel, std::shared_ptr<const detail::StreamBlocks> blocks);
  void TookValue(size_t values, uint64_t end) {
    taken_values_[values].end = std::max(taken_values_[values].end, end);
  }
  struct Member {
    uint64_t record_id;
    const detail::Cg4Block* group;
    RecordCursor* cursor;  // the cursor the pass feeds, if any
    bool vlsd;             // records of variable length, each stating it
    uint64_t length;       // bytes of each record behind its id, when not VLSD
    bool passed;           // the pass went past a record of the group that no cursor took
  };
  RecordSource() = default;
  Member* Find(uint64_t record_id);
  // Reads the header of the record at the stream's position: the member that owns it and the
  // bytes of the record behind the header. Null at the end of the data. Throws on a record id
  // that names no group and on a record that cannot be read or runs past the end of the data.
  Member* ReadRecordHeader(detail::BlockStream& stream, std::vector<uint8_t>& spill,
                           uint64_t& length);
  // Makes `cursor` the one the pass feeds with its group's records and returns the index of
  // its member; none (SIZE_MAX) when the group has one already or the pass went past a record
  // of the group.
  size_t Attach(RecordCursor& cursor, const detail::Cg4Block& group);
  // The group's records the pass goes past from now on are not kept: a later cursor of the
  // group steps on its own.
  void Detach(size_t member) {
    members_[member].cursor = nullptr;
    members_[member].passed = true;
  }
  // Reads on until a record of `target` is noted, then ahead while the records fit the buffers
  // of their cursors, as far as a cursor's buffer holds. False when the pass ended before one.
  bool Scan(const RecordCursor& target);
  // The pass's live inflater while the pass still has records to note for a cursor other than
  // `asking`, so that it inflates on in its block; else null.
  const detail::BlockInflater* GoingOn(const RecordCursor& asking) const;

  std::streambuf* file_ = nullptr;
  const detail::Dg4Block* data_group_ = nullptr;
  std::shared_ptr<const detail::StreamBlocks> blocks_;
  ReadBuffers* buffers_ = nullptr;
  std::vector<Member> members_;  // sorted by record id; the first group listed for an id wins
  std::vector<uint32_t> by_id_;  // 1 + index of each id's member, 0 for none; empty when sparse
  std::unique_ptr<detail::BlockStream> pass_;
  std::vector<uint8_t> spill_;
  // The record whose header the pass read last, when reading ahead stopped at it.
  Member* pending_ = nullptr;
  uint64_t pending_start_ = 0;
  uint64_t pending_length_ = 0;
  bool ended_ = false;
  std::string error_;  // why the pass ended before the end of the data
  // One per VLSD channel read, so that the cursor of its group vouches for its values as well.
  std::vector<TakenValues> taken_values_;
};

// The records of one channel group, in stream order: data bytes and invalidation bytes of a
// fixed-length record, or the value of a VLSD group's record. Records beyond the group's cycle
// count are not delivered.
//
// The data group's pass notes each record of the group as it passes it: the bytes while they
// fit the cursor's small buffer, else, in plain blocks, the record's position, in runs of records
// that follow one another. Records interleaved the way a logger writes them so need no second
// read, and a group stored after the others holds one run. Runs come from one pool per file; when
// it is empty a run stretches over the records of other groups, which its reading then steps
// over. Records that reading again would cost inflating (those in compressed blocks, and any
// after them while the cursor waits) go to the file's temporary file instead, collected into
// chunks of a record buffer each, each chunk naming the next, so each compressed block is
// inflated once; a chunk's space is given back once it is read.
//
// A cursor made after the pass went past records of its group steps on its own.
//
// A compressed block too large to inflate whole hands out its bytes before zlib's check at the
// block's end, so a record may go out before anything vouched for it. Only Complete gives the
// verdict: it is true only once every record the cycle count promises was delivered and zlib
// vouched for every compressed block they came from, and for every block from which the source's
// VLSD readers of the group's channels took values. Where such a block was not checked to its
// end yet, asking makes the check there and then, on from where the pass or another reader stands
// in the block, so asking before the pass is done costs the rest of the block once more; a
// caller that reads every group to its end before it asks pays nothing for asking, as the pass
// checked each block by then, where it reached the block's end or where the last of its cursors
// ended. Delivered makes no check: it is for a caller that takes the verdict of the whole file
// instead (ReadBuffers::HandedOutDamaged), once every reader of the file ended.
class alignas(64) RecordCursor {
 public:
  // A cursor fed by the source's pass. Unless `fed`, or when the pass feeds another cursor of
  // the group already, the cursor steps through the data group on its own from the start.
  RecordCursor(std::shared_ptr<RecordSource> source, const IChannelGroup& group, bool fed = true);
  ~RecordCursor();
  RecordCursor(const RecordCursor&) = delete;
  RecordCursor& operator=(const RecordCursor&) = delete;

  // Moves to the next record of the group; false when there is none (see Complete) or the
  // data could not be read (see Error).
  bool Next();
  // The current record, valid until the next call.
  const uint8_t* Data() const { return data_; }
  uint64_t Size() const { return size_; }
  // VLSD groups: the stream offset of the current record (of its record id).
  uint64_t RecordPosition() const { return position_; }
  // Bytes of each record of a group that is not a VLSD group.
  uint64_t FixedSize() const { return fixed_size_; }
  // Records delivered so far.
  uint64_t Count() const { return count_; }
  // VLSD groups: the offset of the current value among the group's values (each value
  // takes its length and 4 bytes).
  uint64_t ValueOffset() const { return value_offset_; }
  // True once every record the cycle count promises was delivered and no block they came from
  // was found bad so far; zlib may not have vouched for all of them yet (see Complete).
  bool Delivered() const { return group_ != nullptr && count_ >= samples_ && !damaged_; }
  // True once every record was delivered and zlib vouched for every compressed block the records
  // and their VLSD values came from; a block not checked yet is checked now. When one fails, the
  // cursor ends with the block's error instead, and stays incomplete.
  bool Complete();
  // Whether the source's pass feeds the cursor; else it steps on its own.
  bool Fed() const { return fed_; }
  // Why the records ended early or are not good; empty while nothing failed. Records read before
  // a failure are still handed out before Next returns false. Once every record was delivered,
  // makes the checks Complete makes.
  const std::string& Error();
  // A cursor of a VLSD group that steps on its own goes on at value number `index`, at
  // `position` (a RecordPosition), whose value offset is `value_offset`.
  void MoveTo(uint64_t position, uint64_t index, uint64_t value_offset);

 private:
  friend class RecordSource;
  // Records of the group from `start` on, `count` of them. In the temporary file: `start` and
  // `bytes` locate the next chunk to read, none while it is not written yet (bytes 0).
  struct Run {
    uint64_t start;
    uint64_t count;
    bool spilled = false;
    uint64_t bytes = 0;
  };
  // Whether the pass still wants this group's records.
  bool Wants() const { return noted_ < wanted_; }
  // Whether a record of that many bytes fits behind those in the buffer.
  bool Fits(uint64_t length) const;
  // Whether the pass may copy a record of that many bytes into the buffer now.
  bool CanBuffer(uint64_t length) const;
  // Adds the record to `to` in the buffer's layout.
  void AddRecord(std::vector<uint8_t>& to, uint64_t start, const uint8_t* bytes,
                 uint64_t length) const;
  void Append(uint64_t start, const uint8_t* bytes, uint64_t length);
  // Notes the position of the record [start, end) when reading it again costs no inflating;
  // false when it must be kept in the temporary file instead.
  bool AddRun(const detail::BlockStream& pass, uint64_t start, uint64_t end);
  // Keeps the record in the temporary file; throws as WriteChunk.
  void Park(uint64_t start, const uint8_t* bytes, uint64_t length);
  // Writes the collected records as the next chunk of the last run; throws when the temporary
  // file cannot take them (InflateBudgetError at the budget) or cannot link them.
  void WriteChunk();
  bool Buffered() const { return buffered_ > 0; }
  // Moves records of the first run into the buffer: at least one, and one only for a cursor
  // that steps on its own.
  void ReadRun();
  void ReadSpilledRun();
  // Ends the cursor with the error of a block of `blocks` before stream offset `end` that handed
  // out bytes and fails its check. With `leave`, the check of the block the pass stands in is
  // left to the pass while it reads on for other cursors.
  void CheckTaken(const detail::StreamBlocks& blocks, uint64_t end, bool leave);
  // Once every record was delivered: checks every block the records and the group's values came
  // from that is not checked yet, the block the pass stands in too.
  void Settle();

  // With thousands of groups each cursor is cold by the time the pass hands it a record, and
  // again when Next hands that record out: what the pass reads lies in the first cache line
  // (the runs' emptiness in the second), what Next reads in the first three.
  uint64_t wanted_;  // records the pass notes: those the cycle count promises
  uint64_t noted_ = 0;
  uint64_t taken_end_ = 0;  // stream offset behind the last record noted
  // Noted records: first those in the buffer (for a VLSD group each behind its length and
  // position, 8 bytes each) from head_ on, then those of the runs. Its capacity is 0 or at least
  // a record buffer.
  std::vector<uint8_t> buffer_;
  uint64_t buffered_ = 0;  // records in the buffer from head_ on
  size_t head_ = 0;
  bool vlsd_;
  bool fed_ = false;  // fed by the source's pass
  bool ended_ = false;
  bool damaged_ = false;   // records or values came from a block that failed its check
  uint32_t prefix_bytes_;  // before each buffered record
  uint64_t count_ = 0;
  std::deque<Run> runs_;
  uint64_t samples_;  // records the cycle count promises
  const detail::Cg4Block* group_;
  uint64_t fixed_size_ = 0;
  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  std::shared_ptr<RecordSource> source_;
  size_t member_ = SIZE_MAX;                     // the source's member that feeds the cursor
  uint64_t runs_end_ = 0;                        // stream offset behind the last run's last record
  std::unique_ptr<detail::BlockStream> reader_;  // reads the runs
  // Records for the temporary file behind room for a chunk's header, and the chunk written
  // last (its header names the next).
  std::vector<uint8_t> parked_;
  uint64_t parked_count_ = 0;
  uint64_t parked_start_ = 0;  // stream offset of the first collected record
  uint64_t last_chunk_ = 0;
  std::vector<uint8_t> spill_;
  uint64_t position_ = 0;
  uint64_t value_offset_ = 0;
  uint64_t next_value_offset_ = 0;
  std::string error_;
};

}  // namespace mdf
