/*
 * Adapts a strm to std::basic_streambuf with one buffer shared by reads and writes. position_
 * holds the stream offset of the buffer's first byte, and each read or write seeks the stream
 * there first, so the stream's own position need not be tracked between calls. sync writes pending
 * output and empties the put area. underflow and the direct read in xsgetn first sync, then fold
 * the consumed get bytes into position_ before reading. seekoff syncs, then either moves the get
 * pointer within the buffered bytes or discards them and sets position_.
 */
#include "app/cio_wrapper.h"

#include <algorithm>
#include <stdexcept>

cIO_wrapper::cIO_wrapper(strm* stream) : stream_(stream) {
  if (!stream) throw std::invalid_argument("No input argument");
  // The stream is read from its start whatever its current position, and the empty areas send the
  // first read to underflow and the first write to overflow.
  strm_seek(stream_, 0, STRM_SEEK_SET);
  setg(nullptr, nullptr, nullptr);
  setp(nullptr, nullptr);
}

// Pending output that was never synced is dropped on purpose: the wrapper
// only writes what its user flushed.
cIO_wrapper::~cIO_wrapper() = default;

bool cIO_wrapper::seek_to_position() {
  return strm_seek(stream_, position_, STRM_SEEK_SET) == position_;
}

int cIO_wrapper::sync() {
  if (!pptr()) return 0;
  int64_t pending = pptr() - pbase();
  bool ok = seek_to_position();
  if (ok && pending > 0) {
    int64_t written = strm_write(stream_, pbase(), (uint64_t)pending);
    if (written > 0) position_ += written;
    // A short write still advances position_ by what went out but reports failure; the put area is
    // emptied either way.
    ok = written == pending;
  }
  setp(nullptr, nullptr);
  return ok ? 0 : -1;
}

cIO_wrapper::int_type cIO_wrapper::overflow(int_type c) {
  if (!seek_to_position()) return traits_type::eof();
  int64_t pending = pptr() - pbase();
  if (pending > 0) {
    if (strm_write(stream_, buffer_, (uint64_t)pending) != pending) return traits_type::eof();
    position_ += pending;
  }
  // The whole buffer becomes the put area; called with eof, overflow only flushes.
  setp(buffer_, buffer_ + kBufferSize);
  if (traits_type::eq_int_type(c, traits_type::eof())) return c;
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

void cIO_wrapper::drop_get_area() {
  position_ += gptr() - eback();
  setg(nullptr, nullptr, nullptr);
}

cIO_wrapper::int_type cIO_wrapper::underflow() {
  sync();
  drop_get_area();
  // After a backward seek to 500, behind is min(500, 768) = 500, so the refill starts at 0 and the
  // get pointer begins at buffer_ + 500; for 2000 it starts at 1232.
  int64_t behind = read_behind_ ? std::min(position_, (int64_t)kReadBehind) : 0;
  read_behind_ = false;
  int64_t start = position_ - behind;
  if (strm_seek(stream_, start, STRM_SEEK_SET) != start) return traits_type::eof();
  int64_t n = strm_read(stream_, buffer_, kBufferSize);
  // At least one byte at or after the requested position must arrive.
  if (n <= behind) return traits_type::eof();
  position_ = start;
  setg(buffer_, buffer_ + behind, buffer_ + n);
  return traits_type::to_int_type(buffer_[behind]);
}

std::streamsize cIO_wrapper::xsgetn(char_type* s, std::streamsize n) {
  std::streamsize done = 0;
  while (done < n) {
    std::streamsize buffered = egptr() - gptr();
    if (buffered > 0) {
      std::streamsize c = n - done < buffered ? n - done : buffered;
      traits_type::copy(s + done, gptr(), (size_t)c);
      gbump((int)c);
      done += c;
    } else if (n - done >= kBufferSize) {
      // Large enough to skip the buffer: one read into the caller's memory.
      sync();
      drop_get_area();
      if (!seek_to_position()) break;
      int64_t got = strm_read(stream_, s + done, (uint64_t)(n - done));
      if (got <= 0) break;
      position_ += got;
      done += got;
    } else if (traits_type::eq_int_type(underflow(), traits_type::eof())) {
      break;
    }
  }
  return done;
}

cIO_wrapper::pos_type cIO_wrapper::seekoff(off_type off, std::ios_base::seekdir dir,
                                           std::ios_base::openmode) {
  const pos_type failed = pos_type(off_type(-1));
  sync();
  int64_t result;
  if (dir == std::ios_base::beg || dir == std::ios_base::cur) {
    int64_t target =
        dir == std::ios_base::beg ? (int64_t)off : position_ + (gptr() - eback()) + (int64_t)off;
    if (target < 0) return failed;
    result = strm_seek(stream_, target, STRM_SEEK_SET);
  } else if (dir == std::ios_base::end) {
    result = strm_seek(stream_, (int64_t)off, STRM_SEEK_END);
  } else {
    return failed;
  }
  if (result < 0) {
    // The reader stays where it was; the next read seeks there first.
    drop_get_area();
    return failed;
  }
  // The get area always mirrors the stream from position_, so a position
  // among its bytes only moves the get pointer.
  if (eback() && result >= position_ && result <= position_ + (egptr() - eback())) {
    setg(eback(), eback() + (result - position_), egptr());
  } else {
    // Only a backward jump makes the next refill start behind the target.
    read_behind_ = result < position_;
    setg(nullptr, nullptr, nullptr);
    position_ = result;
  }
  return pos_type(off_type(result));
}

cIO_wrapper::pos_type cIO_wrapper::seekpos(pos_type pos, std::ios_base::openmode mode) {
  return seekoff(off_type(pos), std::ios_base::beg, mode);
}
