/*
 * Serves reads and writes from one byte vector through one shared position. No get or put area is
 * ever set, so every character access reaches these overrides and the counters see each request.
 */
#include "memory_streambuf.h"

#include <algorithm>
#include <cstring>

namespace fixture {

MemoryStreambuf::int_type MemoryStreambuf::underflow() {
  // Peeks without moving; uflow calls this too, so each single-byte read counts once.
  ++reads_;
  return position_ < bytes_.size() ? traits_type::to_int_type(static_cast<char>(bytes_[position_]))
                                   : traits_type::eof();
}

MemoryStreambuf::int_type MemoryStreambuf::uflow() {
  const int_type byte = underflow();
  if (byte != traits_type::eof()) {
    ++position_;
    ++bytes_read_;
  }
  return byte;
}

std::streamsize MemoryStreambuf::xsgetn(char* dest, std::streamsize count) {
  ++reads_;
  if (position_ >= bytes_.size() || count <= 0) return 0;
  // A short read at the end: with 4 bytes left and 10 asked, 4 are returned.
  const size_t taken = std::min(static_cast<size_t>(count), bytes_.size() - position_);
  std::memcpy(dest, bytes_.data() + position_, taken);
  position_ += taken;
  bytes_read_ += taken;
  return static_cast<std::streamsize>(taken);
}

MemoryStreambuf::int_type MemoryStreambuf::overflow(int_type byte) {
  // An eof argument writes nothing but must not report failure, hence not_eof.
  if (traits_type::eq_int_type(byte, traits_type::eof())) return traits_type::not_eof(byte);
  const char value = traits_type::to_char_type(byte);
  xsputn(&value, 1);
  return byte;
}

std::streamsize MemoryStreambuf::xsputn(const char* source, std::streamsize count) {
  if (count <= 0) return 0;
  const size_t end = position_ + static_cast<size_t>(count);
  // A position left past the end by a seek zero-fills the gap before the write.
  if (end > bytes_.size()) bytes_.resize(end, 0);
  std::memcpy(bytes_.data() + position_, source, static_cast<size_t>(count));
  position_ = end;
  return count;
}

MemoryStreambuf::pos_type MemoryStreambuf::seekoff(off_type offset, std::ios_base::seekdir way,
                                                   std::ios_base::openmode) {
  off_type base = 0;
  if (way == std::ios_base::cur) base = static_cast<off_type>(position_);
  if (way == std::ios_base::end) base = static_cast<off_type>(bytes_.size());
  const off_type target = base + offset;
  // Negative targets fail without moving, while targets past the end are kept; the openmode is
  // ignored since one position serves both.
  if (target < 0) return pos_type(off_type(-1));
  position_ = static_cast<size_t>(target);
  return pos_type(target);
}

MemoryStreambuf::pos_type MemoryStreambuf::seekpos(pos_type position,
                                                   std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

}  // namespace fixture
