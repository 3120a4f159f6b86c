#pragma once
// An unlinked temporary file in the system's temporary folder ($TMPDIR, else /tmp), or where that
// cannot be made or fills, in a spare folder, and where neither takes bytes, memory: bytes
// appended and read back at their offsets. It is made at the first write and vanishes when
// closed, also when the program ends early. Space its users release is reused, so the file holds
// about what still waits.
//
// Where a file system cannot make a file without a name, the file gets one and loses it at once
// (the program may make such files its own way, see SetNamedFileMaker), except on FUSE, where a
// removed open file may live on under another name: no file is made in such a folder.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace mdf::detail {

class MemorySpill;
class WorkBudget;

class SpillFile {
 public:
  // Bytes written, and bytes read back beyond them, are charged to `budget`, if any.
  explicit SpillFile(WorkBudget* budget = nullptr);
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Makes a file in `folder` under a new name that starts with `prefix`, open for reading and
  // writing, whose name is gone when it returns; -1 with errno set when it cannot.
  using NamedFileMaker = int (*)(const char* folder, const char* prefix);

  // The folder tried once the temporary folder takes no more (none when empty). Its disk is
  // the output's: bytes that land there, from whichever folder, are counted apart (SpareSize).
  void SetSpareFolder(std::string folder) { spare_folder_ = std::move(folder); }
  // No file is made on the spare folder's disk from now on, in that folder or another.
  void KeepOffSpareDisk() { keep_off_spare_disk_ = true; }
  // How a file that needs a name is made; by default it is unlinked right after it is made.
  void SetNamedFileMaker(NamedFileMaker make) { make_named_ = make; }
  // Bytes that memory may hold where no folder takes them, compressed (see MemorySpill).
  void SetMemoryCap(uint64_t cap);
  // How an Append's bytes are read back: in order, or a little at a time in turn with many other
  // places, as the columns of a transposed block are read a record at a time. Memory keeps the
  // latter in frames from the start.
  enum class ReadOrder { kInOrder, kApart };
  // Writes the bytes into released space that holds them, else behind the file's end, and
  // returns their offset. Bytes that the temporary folder does not take go to a file in the
  // spare folder, and those that neither takes (a full disk) to memory. Throws
  // InflateBudgetError when the budget, or the memory they may take, does not hold them. A
  // folder that failed is not tried again: only released space takes bytes there then.
  uint64_t Append(const uint8_t* data, size_t size, ReadOrder order = ReadOrder::kInOrder);
  // Overwrites bytes written before. Bytes the disk does not take where they lie are written as
  // an Append writes them, and read from there from then on; throws as Append.
  void Overwrite(uint64_t offset, const uint8_t* data, size_t size);
  // Reads bytes written before; throws when they cannot be read or the budget does not hold them.
  void Read(uint64_t offset, uint8_t* data, size_t size) const;
  // The bytes that an Append wrote there are not read any more: their space takes later ones.
  void Release(uint64_t offset, uint64_t size);
  // Bytes of the files: the most they held at once.
  uint64_t Size() const { return size_; }
  // Bytes memory held for the file: the most at once, compressed; 0 when it held none.
  uint64_t MemorySize() const;
  // Bytes decompressed from memory so far.
  uint64_t Decompressed() const;
  // Bytes of the files on the spare folder's disk: the most they held at once; 0 when none was
  // made there.
  uint64_t SpareSize() const;
  // Bytes written so far.
  uint64_t Written() const { return written_; }
  // Reads so far, each a call of Read.
  uint64_t Reads() const { return reads_; }
  // Reads so far that the disk failed.
  uint64_t FailedReads() const { return failed_reads_; }
  // Why the temporary folder could not be made or grow; empty while it served.
  const std::string& Trouble() const { return trouble_; }
  // Called with `arg` once, as Trouble is set: when the folder fails.
  void SetTroubleHook(void (*hook)(void* arg), void* arg) {
    trouble_hook_ = hook;
    trouble_arg_ = arg;
  }

 private:
  // One file: it holds the bytes from `start` on, up to the next file's start.
  struct Part {
    int fd;
    uint64_t start;
    std::string folder;
    bool on_spare_disk;  // made on the spare folder's disk
  };
  // Makes a file in the next folder that takes one; false when none is left.
  bool OpenNext();
  const Part& PartOf(uint64_t offset) const;
  // Where the bytes at `offset` lie now, and how many of the `size` from there lie there one
  // after another.
  size_t Locate(uint64_t offset, size_t size, uint64_t& at) const;
  // Takes the bytes from `offset` on out of those moved, releasing where they lay since.
  void Unmove(uint64_t offset, uint64_t size);
  // Reads and releases bytes where they lie, in one file or in memory.
  void ReadAt(uint64_t offset, uint8_t* data, size_t size) const;
  void ReleaseAt(uint64_t offset, uint64_t size);
  // Writes over bytes where they lie; false, with the reason kept, when the disk refuses them.
  bool Rewrite(uint64_t offset, const uint8_t* data, size_t size);
  bool InMemory(uint64_t offset) const { return memory_ != nullptr && offset >= memory_start_; }
  bool PartStarts(uint64_t offset) const;
  // Writes at the offset; false, with the reason kept, when the disk refuses them.
  bool TryWrite(uint64_t offset, const uint8_t* data, size_t size);
  void NoteTrouble(const char* action, const std::string& folder, int error);
  // Takes released space of at least `size` bytes; false when none is that large.
  bool TakeReleased(size_t size, uint64_t& offset);
  void AddReleased(uint64_t offset, uint64_t size);
  void RemoveReleased(uint64_t offset, uint64_t size);
  [[noreturn]] void Fail(const char* action, const Part& part, int error) const;

  WorkBudget* budget_;
  std::vector<Part> parts_;
  std::string spare_folder_;
  NamedFileMaker make_named_ = nullptr;
  bool keep_off_spare_disk_ = false;
  int folders_tried_ = 0;
  bool growing_ = false;  // the last file takes bytes at its end
  uint64_t size_ = 0;
  uint64_t written_ = 0;
  mutable uint64_t reads_ = 0;
  mutable uint64_t failed_reads_ = 0;
  std::string trouble_;
  void (*trouble_hook_)(void* arg) = nullptr;
  void* trouble_arg_ = nullptr;
  int write_error_ = 0;
  // Released space, coalesced within a file: by offset, and by size for the best fit.
  std::map<uint64_t, uint64_t> released_;
  std::set<std::pair<uint64_t, uint64_t>> released_by_size_;
  // Bytes that an Overwrite could not write where they lay, by their offset: how many, and where
  // they lie now.
  struct Moved {
    uint64_t size;
    uint64_t at;
  };
  std::map<uint64_t, Moved> moved_;
  // Bytes from memory_start_ on lie in memory, once no folder takes more.
  std::unique_ptr<MemorySpill> memory_;
  uint64_t memory_start_ = 0;
  uint64_t memory_cap_ = 0;
};

}  // namespace mdf::detail
