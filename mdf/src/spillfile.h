#pragma once
// An unlinked temporary file in the system's temporary folder ($TMPDIR, else /tmp), or where that
// cannot be made or fills, in a spare folder: bytes appended and read back at their offsets. It
// is made at the first write and vanishes when closed, also when the program ends early. Space
// its users release is reused, so the file holds about what still waits.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace mdf::detail {

class WorkBudget;

class SpillFile {
 public:
  // Bytes written, and bytes read back beyond them, are charged to `budget`, if any.
  explicit SpillFile(WorkBudget* budget = nullptr) : budget_(budget) {}
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // The folder tried once the temporary folder takes no more (none when empty).
  void SetSpareFolder(std::string folder) { spare_folder_ = std::move(folder); }
  // Writes the bytes into released space that holds them, else behind the file's end, and
  // returns their offset. Bytes that the temporary folder does not take go to a file in the
  // spare folder; throws when neither takes them (a full disk), naming the folder and the
  // reason, and InflateBudgetError when the budget does not hold them. A folder that failed is
  // not tried again: only released space takes bytes then.
  uint64_t Append(const uint8_t* data, size_t size);
  // Overwrites bytes written before.
  void Overwrite(uint64_t offset, const uint8_t* data, size_t size);
  // Reads bytes written before; throws when they cannot be read or the budget does not hold them.
  void Read(uint64_t offset, uint8_t* data, size_t size) const;
  // The bytes that an Append wrote there are not read any more: their space takes later ones.
  void Release(uint64_t offset, uint64_t size);
  // Bytes of the files: the most they held at once.
  uint64_t Size() const { return size_; }
  // Bytes written so far.
  uint64_t Written() const { return written_; }
  // Why the temporary folder could not be made or grow; empty while it served.
  const std::string& Trouble() const { return trouble_; }

 private:
  // One file: it holds the bytes from `start` on, up to the next file's start.
  struct Part {
    int fd;
    uint64_t start;
    std::string folder;
  };
  // Makes a file in the next folder that takes one; false when none is left.
  bool OpenNext();
  const Part& PartOf(uint64_t offset) const;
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
  int folders_tried_ = 0;
  bool growing_ = false;  // the last file takes bytes at its end
  uint64_t size_ = 0;
  uint64_t written_ = 0;
  std::string trouble_;
  int write_error_ = 0;
  // Released space, coalesced within a file: by offset, and by size for the best fit.
  std::map<uint64_t, uint64_t> released_;
  std::set<std::pair<uint64_t, uint64_t>> released_by_size_;
};

}  // namespace mdf::detail
