#pragma once
// An unlinked temporary file in the system's temporary folder ($TMPDIR, else /tmp): bytes
// appended and read back at their offsets. It is made at the first write and vanishes when
// closed, also when the program ends early. Space its users release is reused, so the file
// holds about what still waits.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace mdf::detail {

class SpillFile {
 public:
  SpillFile() = default;
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Writes the bytes into released space that holds them, else behind the file's end, and
  // returns their offset. Throws when the file cannot be made or written (a full disk), naming
  // the folder and the reason; once the file could not grow, it is not tried again and only
  // released space takes bytes.
  uint64_t Append(const uint8_t* data, size_t size);
  // Overwrites bytes written before.
  void Overwrite(uint64_t offset, const uint8_t* data, size_t size);
  // Reads bytes written before; throws when they cannot be read.
  void Read(uint64_t offset, uint8_t* data, size_t size) const;
  // The bytes that an Append wrote there are not read any more: their space takes later ones.
  void Release(uint64_t offset, uint64_t size);
  // Bytes of the file: the most it held at once.
  uint64_t Size() const { return size_; }
  // Bytes written so far.
  uint64_t Written() const { return written_; }
  // Why the file could not be made or grow; empty while it could.
  const std::string& Trouble() const { return trouble_; }

 private:
  void Open();
  // Writes at the offset; false, with the reason kept, when the disk refuses them.
  bool TryWrite(uint64_t offset, const uint8_t* data, size_t size);
  // Takes released space of at least `size` bytes; false when none is that large.
  bool TakeReleased(size_t size, uint64_t& offset);
  void AddReleased(uint64_t offset, uint64_t size);
  void RemoveReleased(uint64_t offset, uint64_t size);
  [[noreturn]] void Fail(const char* action, int error) const;

  int fd_ = -1;
  std::string folder_;
  uint64_t size_ = 0;
  uint64_t written_ = 0;
  std::string trouble_;
  int write_error_ = 0;
  // Released space, coalesced: by offset, and by size for the best fit.
  std::map<uint64_t, uint64_t> released_;
  std::set<std::pair<uint64_t, uint64_t>> released_by_size_;
};

}  // namespace mdf::detail
