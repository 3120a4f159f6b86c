// Byte streams: a record whose first member points to its kind's table of five operations.
// Counts and positions are signed 64-bit; read returns 0 at the end of the data and a negative
// value on error. The wrappers return -2 for an operation the kind does not have.
#pragma once

#include <stdint.h>

struct strm;

struct strm_ops {
  int64_t (*read)(strm* s, void* dst, uint64_t n);
  int64_t (*write)(strm* s, const void* src, uint64_t n);
  int64_t (*tell)(strm* s);
  int64_t (*seek)(strm* s, int64_t offset, int whence);  // whence 0 start, 1 current, 2 end
  int (*close)(strm* s);  // 0 on success; frees the stream whatever it reports
};

struct strm {
  const strm_ops* ops;
  // The kind's own fields follow in the same allocation.
};

enum { STRM_SEEK_SET = 0, STRM_SEEK_CUR = 1, STRM_SEEK_END = 2 };
// Result of the wrappers for an operation the stream's kind does not have.
constexpr int64_t STRM_MISSING_OP = -2;

int64_t strm_read(strm* s, void* dst, uint64_t n);
int64_t strm_write(strm* s, const void* src, uint64_t n);
int64_t strm_tell(strm* s);
int64_t strm_seek(strm* s, int64_t offset, int whence);
// 0 for a null stream or a kind without close; otherwise the close result. The stream is freed
// whatever the result: a close that fails (a network disk) leaves nothing to close again.
int strm_close(strm* s);

bool strm_get_pos(strm* s, int64_t* pos);
// True when the stream lands exactly on pos.
bool strm_set_pos(strm* s, int64_t pos);
// Total size; the position is kept. Negative on failure.
int64_t strm_size(strm* s);
// Reads src to its end and writes everything to dst. False on a null stream, a read error or a
// short write.
bool strm_copy_all(strm* src, strm* dst);

// File stream over stdio. mode 0: read ("rb"), 1: write ("wb", truncates or creates),
// 2: read and write an existing file ("r+b").
strm* strm_open_file(const char* path, int mode);

// Write-only, append-only file stream over a descriptor it takes over (no seek). Each write of a
// mebibyte or more asks the system to start writing its bytes back; nothing waits for the disk,
// not even the close,
// which always releases the stream and gives 0 when every write succeeded. Null when memory is
// short (the descriptor is then closed).
strm* strm_new_output_file(int fd);
// The descriptor of a stream from strm_new_output_file, still owned by it; -1 for any other.
int strm_output_file_fd(const strm* s);

// Read-only stream over the regular file at path, read with pread. It holds the file to the size
// it had when opened: reads end there, and a read that finds the file shorter now fails (-1)
// instead of ending early. Null when the file cannot be opened or is not a regular file.
strm* strm_open_input_file(const char* path);

// Growable in-memory stream, initially empty.
strm* strm_new_memory();

// View of inner's bytes [start, end); end <= 0 means up to the inner stream's end. Positions are
// relative to start. The inner stream is left open on close.
strm* strm_new_window(strm* inner, int64_t start, int64_t end);

// Read-only buffered reader over inner. The buffer size is rounded up to a multiple of 8; a size of
// 0 is refused. With owns_inner set, closing the reader closes inner first.
strm* strm_new_buffered(strm* inner, int owns_inner, uint64_t size);
// Reader whose one buffer holds the whole of inner, at its size now, read in one piece by the
// first read that does not ask for all of it at once; nothing past that size is read. Null for
// an empty or unsized inner stream, or when memory is short.
strm* strm_new_buffered_whole(strm* inner, int owns_inner);
// Like strm_new_buffered but uses the caller's buffer (size as given) when buffer is non-null.
strm* strm_new_buffered_ext(strm* inner, int owns_inner, void* buffer, uint64_t size);

// Passes reads and writes to inner and runs every transferred byte through the CRC-32 register
// (started at 0xFFFFFFFF, never inverted). No tell or seek. The inner stream is left open.
strm* strm_new_crc_tap(strm* inner);
// The tap's raw register; 0 for a stream that is not a CRC-32 tap.
uint32_t strm_crc_value(strm* tap);

// Read-only LZSS decoding stream over inner (write, tell and seek fail with -1). Null when the
// decoder rejects the parameters. The inner stream is left open.
strm* strm_new_lzss(strm* inner, int window_bits, int lookahead_bits);
