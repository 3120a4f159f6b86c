#pragma once
// An unlinked temporary file in the system's temporary folder ($TMPDIR, else /tmp): bytes
// appended once and read back at their offsets. It is made at the first write and vanishes
// when closed, also when the program ends early.
#include <cstdint>
#include <string>

namespace mdf::detail {

class SpillFile {
 public:
  SpillFile() = default;
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Writes the bytes behind those written so far and returns their offset. Throws when the
  // file cannot be made or written (a full disk), naming the folder and the reason.
  uint64_t Append(const uint8_t* data, size_t size);
  // Overwrites bytes written before.
  void Overwrite(uint64_t offset, const uint8_t* data, size_t size);
  // Reads bytes written before; throws when they cannot be read.
  void Read(uint64_t offset, uint8_t* data, size_t size) const;
  // Bytes written so far.
  uint64_t Size() const { return size_; }

 private:
  void Open();
  [[noreturn]] void Fail(const char* action, int error) const;

  int fd_ = -1;
  std::string folder_;
  uint64_t size_ = 0;
};

}  // namespace mdf::detail
