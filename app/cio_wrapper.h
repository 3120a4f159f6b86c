// Stream buffer through which the MDF library reads and writes one of the
// program's runtime streams. One 1024-byte buffer serves as get area after a
// read and as put area while writing. Reads of a buffer or more go straight
// from the stream into the caller's memory. Every positioning request performs
// a real seek on the runtime stream; the buffered bytes stay when the new
// position lies among them. After a seek backwards the refill starts up to
// three quarters of a buffer before the position: metadata chains that lead
// from the end of a structure towards its start then find it buffered.
#ifndef VANDREL_APP_CIO_WRAPPER_H
#define VANDREL_APP_CIO_WRAPPER_H

#include <stdint.h>

#include <ios>
#include <streambuf>

#include "runtime/strm.h"

class cIO_wrapper : public std::basic_streambuf<char> {
 public:
  // Does not take ownership: the stream outlives the wrapper and is closed
  // by whoever opened it. Throws std::invalid_argument for a null stream.
  explicit cIO_wrapper(strm* stream);
  ~cIO_wrapper() override;

  cIO_wrapper(const cIO_wrapper&) = delete;
  cIO_wrapper& operator=(const cIO_wrapper&) = delete;

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                   std::ios_base::openmode mode = std::ios_base::in | std::ios_base::out) override;
  pos_type seekpos(pos_type pos,
                   std::ios_base::openmode mode = std::ios_base::in | std::ios_base::out) override;
  int sync() override;
  int_type underflow() override;
  int_type overflow(int_type c = traits_type::eof()) override;
  std::streamsize xsgetn(char_type* s, std::streamsize n) override;

 private:
  enum { kBufferSize = 1024, kReadBehind = 768 };
  bool seek_to_position();
  // Moves position_ past the bytes taken from the get area and empties it.
  void drop_get_area();

  char buffer_[kBufferSize] = {};
  int64_t position_ = 0;      // offset in the stream of the buffer's first byte
  bool read_behind_ = false;  // the last seek went backwards
  strm* stream_;
};

#endif
