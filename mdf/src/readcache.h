#pragma once
// Sequential reader of the record stream of one MDF 4 data group (or of one channel's signal
// data): the data of its data blocks in stream order, however the bytes are split over data
// blocks and lists. Plain blocks are read straight from the file; a compressed block is
// inflated once, when the stream enters it, into a buffer the cache reuses.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <streambuf>
#include <vector>

namespace mdf {
class IChannelGroup;
class IDataGroup;
}  // namespace mdf

namespace mdf::detail {

class Cg4Block;
class DataBlock;
class DataListBlock;
class Dg4Block;
class MdfBlock;

// Called once per wanted VLSD value with the offset of its entry and its bytes.
using VlsdDataCallback = std::function<void(uint64_t offset, const std::vector<uint8_t>& data)>;

// Whole records of one channel group found by a recount, and their bytes.
struct RecordCount {
  Cg4Block* group = nullptr;
  uint64_t samples = 0;
  uint64_t bytes = 0;
};

struct SampleRangeEntry {
  IChannelGroup* channel_group = nullptr;
  bool active = false;
};

// State of a partial read: the groups that still deliver samples and the sample numbers
// wanted, counted from 1 (the record with sample index i is in range when
// first <= i + 1 <= last).
class SampleRangeFilter {
 public:
  SampleRangeFilter(IDataGroup& data_group, uint64_t first, uint64_t last);

  bool IsActive(uint64_t record_id) const;
  SampleRangeEntry* Find(uint64_t record_id);
  // True when no group is active any more.
  bool IsFinished() const;
  uint64_t FirstSample() const { return first_; }
  uint64_t LastSample() const { return last_; }

 private:
  IDataGroup* data_group_;
  uint64_t first_;
  uint64_t last_;
  std::map<uint64_t, SampleRangeEntry> entries_;
};

class ReadCache {
 public:
  // The tree is a data group, a list block or a single data block; null gives an empty cache.
  ReadCache(MdfBlock* tree, std::streambuf& file);

  void SetOffsetFilter(const std::vector<uint64_t>& offsets);
  void SetCallback(const VlsdDataCallback& callback);
  // Replaces the record ids whose records are read and delivered.
  void SetRecordIds(const std::set<uint64_t>& record_ids) { record_ids_ = record_ids; }

  // The byte stream. Skip and GetArray throw "End of file detected." at the stream's end.
  bool SkipByte();
  void Skip(uint64_t count);
  bool GetNextByte(uint8_t& byte);
  void GetArray(std::vector<uint8_t>& bytes);
  uint64_t GetRecordId();

  // One record to the observers. False at the end of the data, after a failure (logged, see
  // Failed) or when an observer asked to stop.
  bool ParseRecord();
  bool ParseRangeRecord(SampleRangeFilter& filter);
  // One wanted VLSD value to the callback per call; false at the end.
  bool ParseSignalData();
  bool ParseVlsdCgData();
  // Counts the whole records per record id (every group gets an entry), stopping quietly at
  // the first incomplete record, record without bytes or record of zeros only.
  void CountRecords(std::map<uint64_t, RecordCount>& counts);

  // True when a parse ended because the data could not be read, not because it ended or an
  // observer stopped it.
  bool Failed() const { return failed_; }
  uint64_t Consumed() const { return consumed_; }

 private:
  bool NextBlock();
  uint64_t DataInFile();
  bool HasRecords() const;
  // The group of a record id; throws when there is none.
  Cg4Block* GroupOf(uint64_t record_id) const;
  // Reads a u32 VLSD length and checks it against the data that is left.
  uint32_t GetVlsdLength();
  void ReadRecordBytes(uint64_t length);
  // The VLSD value of `length` bytes at the read position: handed to the callback when the
  // offset filter takes it (true), skipped otherwise (false).
  bool TakeVlsdValue(uint32_t length);
  // Copies up to `count` bytes of the current block (entering the next block first when this
  // one is used up) and returns how many; throws at the stream's end.
  uint64_t CopyFromBlock(uint8_t* dest, uint64_t count);

  std::streambuf* file_;
  DataListBlock* list_block_ = nullptr;
  DataBlock* data_block_ = nullptr;
  Dg4Block* data_group_ = nullptr;
  uint64_t position_ = 0;
  std::vector<uint8_t> inflate_buffer_;
  uint64_t current_size_ = 0;
  uint64_t consumed_ = 0;
  uint64_t total_ = 0;
  // Bytes in the file; a block whose data runs past it ends the stream where the file ends.
  int64_t file_size_ = -1;
  size_t next_block_ = 0;
  std::vector<DataBlock*> block_list_;
  std::set<uint64_t> record_ids_;
  std::map<uint64_t, Cg4Block*> channel_groups_;
  uint64_t vlsd_offset_ = 0;
  std::set<uint64_t> offset_filter_;
  VlsdDataCallback callback_;
  // The record handed to the observers; reused from record to record.
  std::vector<uint8_t> record_;
  bool failed_ = false;
};

}  // namespace mdf::detail
