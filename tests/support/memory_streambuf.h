// A growable in-memory stream buffer with one position for reading and writing, the way a
// file behaves (std::stringbuf keeps two and refuses relative seeks on both). It counts the
// reads made of it, so a test can bound the work a reader does on a hostile file exactly,
// whatever the load of the machine.
#pragma once

#include <cstdint>
#include <streambuf>
#include <vector>

namespace fixture {

class MemoryStreambuf : public std::streambuf {
 public:
  MemoryStreambuf() = default;
  explicit MemoryStreambuf(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  size_t Position() const { return position_; }

  // Bytes handed out by reads; a byte read twice counts twice.
  uint64_t BytesRead() const { return bytes_read_; }
  // Read requests, those at the end that hand out nothing included.
  uint64_t Reads() const { return reads_; }

 protected:
  int_type underflow() override;
  int_type uflow() override;
  std::streamsize xsgetn(char* dest, std::streamsize count) override;
  int_type overflow(int_type byte) override;
  std::streamsize xsputn(const char* source, std::streamsize count) override;
  pos_type seekoff(off_type offset, std::ios_base::seekdir way,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

 private:
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
  uint64_t bytes_read_ = 0;
  uint64_t reads_ = 0;
};

}  // namespace fixture
