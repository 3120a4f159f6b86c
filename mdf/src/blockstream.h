#pragma once
// The data of a list of data blocks as one byte stream, read forward in pieces or at any offset.
// Plain blocks are read from the file through a window of bounded size. A compressed block that
// fits the file's inflate cache is inflated whole into a buffer of the cache, so every reader of
// the file shares one inflated copy while it is kept; a larger deflate block is inflated piece by
// piece into the window, and its bytes go out before zlib has checked them: it is checked to its
// end before the readers that took them end. A block that would be inflated again (a reader goes
// back in it, it comes back after the cache gave it up, its reader must give up its inflater
// half-way) is kept in the temporary file once, wherever that file holds its bytes, and read from
// there like a plain block; a transposed block larger than the cache is always read that way.
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <streambuf>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "workbudget.h"

namespace mdf {
class ReadBuffers;
}

namespace mdf::detail {

class BlockInflater;
class DataBlock;
class Dz4Block;
class SpillFile;
class SpilledBlock;
struct StreamBlocks;

// Inflated compressed blocks of one file. Blocks in use are kept; blocks no reader uses are
// kept while the cache stays within its cap, the least recently used given up first, and their
// buffers serve the next block (fresh memory is expensive). Every inflation is charged to the
// file's budget. The cache also counts the inflaters of streams that inflate a block
// piece by piece, `inflaters` of them within the memory they are given, and holds the blocks
// kept in the temporary file.
class InflateCache {
 public:
  // Blocks are inflated whole up to `cap` bytes.
  InflateCache(uint64_t cap, WorkBudget& budget, uint64_t inflaters);
  ~InflateCache();
  InflateCache(const InflateCache&) = delete;
  InflateCache& operator=(const InflateCache&) = delete;

  // Whether the block is too large to be inflated whole: it is read piece by piece, and hands
  // out bytes before zlib has checked its data, which it does only at the block's end.
  bool Streamed(const DataBlock& block) const;
  uint64_t Cap() const { return cap_; }
  // The inflated data of the block, inflated unless it is kept; throws InflateBudgetError when
  // inflating it would exceed the budget (and from then on: a file that hit its budget is
  // stopped, not read on in part). A block inflated whole a second time is kept in the temporary
  // file as well once it leaves the cache. Throws the block's InflateError when its data does not
  // inflate: no byte of it is handed out.
  const uint8_t* Acquire(std::streambuf& file, const DataBlock& block, SpillFile& spill);

  // Verdicts on compressed blocks, each reached once and kept. A damaged block gives no byte
  // from then on. A streamed block that handed out bytes before its check is checked to its end
  // before the readers that took them end: by a reader that inflates it to its end anyway, else
  // by a check of its own.
  // Throws the block's InflateError when it is known to be damaged.
  void ThrowIfDamaged(const DataBlock& block) const {
    if (!damaged_.empty()) ThrowIfKnownDamaged(block);
  }
  // Notes that the block's data does not inflate, and throws its InflateError.
  [[noreturn]] void Damaged(const DataBlock& block);
  // A streamed block handed out bytes its check has not reached yet.
  void HandedOut(const DataBlock& block);
  // A streamed block inflated to its end and passed zlib's check.
  void Vouch(const DataBlock& block);
  // Checks each block of `blocks` that starts before stream offset `end` and handed out bytes
  // unchecked, by inflating it to its end, charged to the budget. Throws the InflateError of the
  // first of them that is damaged (also when another reader found it so), and
  // InflateBudgetError at the budget. Costs nothing while no block handed out unchecked bytes.
  // The check of the block `going_on` stands in, a live inflater whose reader goes on, is left
  // to it: it is reached where that inflater reaches the block's end, or where it leaves the
  // block short of it (Leave). Returns whether a check was left so.
  bool Check(std::streambuf& file, const StreamBlocks& blocks, uint64_t end,
             const BlockInflater* going_on = nullptr);
  // Some block handed out bytes and then failed its check.
  bool HandedOutDamaged() const { return !handed_out_damaged_.empty(); }
  // Some streamed block handed out bytes its check has not reached yet.
  bool HasUncheckedBytesOut() const { return !unchecked_.empty(); }
  // File positions of the blocks known to be damaged, and of the streamed blocks that passed
  // their check, in file order.
  std::vector<int64_t> DamagedBlocks() const { return {damaged_.begin(), damaged_.end()}; }
  std::vector<int64_t> VouchedBlocks() const { return {vouched_.begin(), vouched_.end()}; }
  // Takes the blocks at these file positions for damaged from their first byte on.
  void KnowDamaged(const std::vector<int64_t>& positions);
  // Takes the blocks at these file positions for sound: an earlier read of the same file
  // inflated them to their end and zlib passed them, so they are not checked again.
  void KnowVouched(const std::vector<int64_t>& positions);
  // From now on a streamed block not known sound is checked to its end before it hands out a
  // byte, so that no reader takes bytes that a later check withdraws.
  void CheckFirst() { check_first_ = true; }
  // Checks the streamed block before its first byte goes out, where blocks are checked first;
  // throws its InflateError when it is damaged.
  void CheckBeforeUse(std::streambuf& file, const Dz4Block& block);

  // Charges bytes inflated piece by piece to the budget before they are inflated; throws
  // InflateBudgetError as Acquire does.
  void Charge(uint64_t bytes);
  // A stream's inflater is live from Take to Return: a check of a block it stands in goes on
  // from a copy of it, so only the block's tail is inflated again.
  void TakeInflater(const BlockInflater& inflater);
  void ReturnInflater(const BlockInflater& inflater);
  // The live inflater is about to leave its block short of the block's end: a check left to it
  // is made now, on from where it stands, unless another live inflater stands in the block and
  // takes it over. A damaged block is noted, not thrown, as is the budget.
  void Leave(std::streambuf& file, const BlockInflater& inflater);
  // More inflaters are live than their memory allows: waiting streams give theirs up.
  bool InflatersShort() const { return inflaters_left_ < 0; }
  // The inflated data of the block when it is kept, taken as in use; else null.
  const uint8_t* Reacquire(const DataBlock& block);
  // `passed`: the reader went on to a later block, so this one is given up first.
  void Release(const DataBlock& block, bool passed);
  // Bytes inflated so far.
  uint64_t Inflated() const { return inflated_; }

  // The block's copy in the temporary file; null when it has none.
  const SpilledBlock* Copy(const DataBlock& block) const;
  // Keeps the block the inflater was just started on in the temporary file; a block that fails
  // to inflate leaves a copy that holds nothing. Throws InflateBudgetError at the budget.
  const SpilledBlock& Spill(std::streambuf& file, BlockInflater& inflater, SpillFile& spill);
  // True when a stream started inflating the block piece by piece before; notes that one does.
  bool StreamedBefore(const DataBlock& block) { return !streamed_.insert(&block).second; }

 private:
  struct Entry {
    const DataBlock* block = nullptr;
    int users = 0;
    uint64_t last_use = 0;
    std::vector<uint8_t> bytes;  // may be larger than the block
    // The block, inflated whole again, to keep in the temporary file when it leaves the cache:
    // while it is here, its readers read it here, and memory holds it but once.
    const Dz4Block* copy_on_leave = nullptr;
  };
  // Bytes of all buffers kept.
  uint64_t Kept() const;
  // The block no reader holds that was used longest ago, if any.
  Entry* LeastRecentlyUsed();
  // Gives up unused blocks, least recently used first, until the kept buffers fit the cap.
  void Trim(SpillFile& spill);
  // The entry's block leaves the cache: kept in the temporary file where it is to be.
  void Leave(Entry& entry, SpillFile& spill);
  void ThrowIfKnownDamaged(const DataBlock& block) const;
  // Notes that the block's data does not inflate.
  void NoteDamaged(const DataBlock& block);
  // Inflates the streamed block to its end, the bytes discarded: on from the live inflater
  // furthest in it, else from its start.
  void CheckWhole(std::streambuf& file, const Dz4Block& block);

  // Keeps a copy of the block that `fill` writes to the temporary file.
  template <typename Fill>
  const SpilledBlock& MakeCopy(const Dz4Block& block, Fill&& fill);

  uint64_t cap_;
  WorkBudget& budget_;
  int64_t inflaters_left_;
  uint64_t inflated_ = 0;
  uint64_t clock_ = 0;
  std::vector<Entry> entries_;
  std::vector<uint8_t> compressed_;
  std::vector<const BlockInflater*> live_;  // inflaters of streams
  // Blocks inflated whole, and piece by piece, at least once.
  std::unordered_set<const DataBlock*> inflated_whole_;
  std::unordered_set<const DataBlock*> streamed_;
  std::set<int64_t> damaged_;  // file positions of blocks whose data does not inflate
  bool check_first_ = false;
  // Streamed blocks that handed out bytes before their check, those of them whose check was left
  // to a live inflater, and those that failed it; file positions of those that passed it.
  std::unordered_set<const DataBlock*> unchecked_;
  std::unordered_set<const DataBlock*> left_;
  std::unordered_set<const DataBlock*> handed_out_damaged_;
  std::set<int64_t> vouched_;
  std::unordered_map<const DataBlock*, std::unique_ptr<SpilledBlock>> copies_;
  std::vector<uint8_t> scratch_;  // inflated pieces on their way to the temporary file
};

// Data blocks (flat, in stream order, not owned) laid out as one stream, shared by the streams
// that read them.
struct StreamBlocks {
  StreamBlocks(std::streambuf& file, std::vector<DataBlock*> list);

  std::vector<DataBlock*> blocks;
  std::vector<uint64_t> starts;  // stream offset of each block
  std::vector<bool> compressed;  // whether each block is inflated before it is read
  // Compressed blocks before each block, and in all behind the last.
  std::vector<uint32_t> compressed_before;
  uint64_t total = 0;  // declared bytes of all blocks
  uint64_t end = 0;    // where the readable data ends
};

class BlockStream {
 public:
  // Plain blocks are read through a window of up to `window` bytes.
  BlockStream(std::streambuf& file, std::shared_ptr<const StreamBlocks> blocks,
              ReadBuffers& buffers, size_t window);
  ~BlockStream();
  BlockStream(const BlockStream&) = delete;
  BlockStream& operator=(const BlockStream&) = delete;

  // Declared bytes of all blocks.
  uint64_t Total() const { return blocks_->total; }
  // Where the readable data ends: before Total when a block is missing or cut by the file's end.
  uint64_t End() const { return blocks_->end; }
  // Stream offset of the next byte.
  uint64_t Position() const { return position_; }
  // The next `count` bytes: a pointer into the piece in hand when they lie in one piece, else
  // gathered into `spill`, which grows only with bytes actually read. Throws
  // "End of file detected." when the stream ends first.
  const uint8_t* Take(uint64_t count, std::vector<uint8_t>& spill) {
    if (piece_ != nullptr && position_ >= piece_start_ &&
        position_ - piece_start_ + count <= piece_size_) {
      const uint8_t* bytes = piece_ + (position_ - piece_start_);
      position_ += count;
      return bytes;
    }
    return Gather(count, spill);
  }
  void Skip(uint64_t count);
  // Whether the stream bytes [start, end) lie in plain blocks only, so reading them again costs
  // no inflating.
  bool Plain(uint64_t start, uint64_t end) const {
    return blocks_->compressed_before.back() == 0 || PlainRange(start, end);
  }
  // The live inflater of the stream; null when it has none.
  const BlockInflater* Inflating() const { return inflating_ ? inflater_.get() : nullptr; }
  // Moves to any offset; reads after a jump start with a small window, so scattered reads
  // cost what they touch.
  void Seek(uint64_t offset);
  // Lets go of the compressed block in hand, so the cache may give it up while this stream
  // waits, and of the inflater when inflaters are short. The next read must start with a Seek,
  // which takes the block back when it is kept.
  void Release();

 private:
  // Makes bytes available at the position; false at the end of the stream.
  bool Fill();
  bool PlainRange(uint64_t start, uint64_t end) const;
  // Fill for a deflate block inflated piece by piece from `start` on: on from where the
  // inflater stands, else from the block's copy in the temporary file, made now.
  void FillStreamed(const Dz4Block& block, uint64_t start);
  // Fill for a transposed block larger than the cache: from its copy, made now.
  void FillTransposed(const Dz4Block& block, uint64_t start);
  // Keeps the block in the temporary file, the inflater given back however that ends.
  const SpilledBlock& SpillBlock(const Dz4Block& block);
  // Fill from a block's copy in the temporary file, through the copy windows; throws the
  // block's inflate error from where the copy ends.
  void FillFromCopy(const SpilledBlock& copy, const DataBlock& block, uint64_t start);
  // The bytes the next window load takes of `available` ones, the window grown to hold them.
  size_t WindowLoad(uint64_t available);
  void TakeInflater();
  // Starts the inflater on the block, leaving the block it stood in.
  void StartInflater(const Dz4Block& block);
  void DropInflater();
  // Take across pieces.
  const uint8_t* Gather(uint64_t count, std::vector<uint8_t>& spill);
  void Unpin();
  // Takes the block in hand back after Release, or drops it when the cache gave it up.
  void Resume();
  void ReleaseBlock(bool passed);
  // Reads on in the inflated bytes of a compressed block, taken as in use.
  void Hold(const DataBlock& block, uint64_t start, const uint8_t* bytes);

  std::streambuf& file_;
  std::shared_ptr<const StreamBlocks> blocks_;
  ReadBuffers& buffers_;
  size_t window_size_;
  size_t next_load_;  // size of the next window load: small after a jump, growing when read on
  uint64_t position_ = 0;
  // The piece in hand: stream bytes [piece_start_, piece_start_ + piece_size_) at piece_.
  const uint8_t* piece_ = nullptr;
  uint64_t piece_start_ = 0;
  uint64_t piece_size_ = 0;
  const DataBlock* held_block_ = nullptr;  // compressed block acquired from the cache
  bool pinned_ = false;                    // held_block_ counts as in use
  uint64_t held_start_ = 0;                // stream offset of held_block_
  std::unique_ptr<BlockInflater> inflater_;
  bool inflating_ = false;  // inflater_ is live and counted
  std::vector<uint8_t> window_;
  // Bytes loaded from copies in the temporary file: a few windows, so that values read from a
  // few places in turn (as values stored apart are) cost one read per window, not one per value.
  // A window that is read on where it ends, or a little past it, loads more each time, as the
  // plain window does.
  struct CopyWindow {
    uint64_t start = 0;  // stream offset of bytes[0]
    uint64_t size = 0;
    size_t next_load = 0;
    uint64_t last_use = 0;
    std::vector<uint8_t> bytes;
  };
  std::array<CopyWindow, 4> copy_windows_;
  uint64_t copy_clock_ = 0;
  std::vector<uint8_t> gather_;  // column slices of a transposed block
};

}  // namespace mdf::detail
