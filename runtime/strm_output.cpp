// Output file stream: writes go straight to the descriptor (the callers write large pieces). A
// piece of a mebibyte or more is followed by a request to start writing it back to the disk, so
// that a long file does not fill the page cache with dirty pages and a later sync finds little
// left to wait for. Smaller writes, the whole of a small file, are left to the system: the
// request costs more than the write itself, and a caller that needs the file durable soon starts
// its writeback together with that of other files (fsys_sync_held).
#include "runtime/strm.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

const uint64_t kWritebackPiece = 1 << 20;

struct output_strm {
  strm base;
  int fd;
  int64_t pos;
  bool failed;  // a write failed: close reports it
};

int64_t output_write(strm* s, const void* src, uint64_t n) {
  output_strm* f = (output_strm*)s;
  uint64_t done = 0;
  while (done < n) {
    ssize_t put = write(f->fd, (const char*)src + done, (size_t)(n - done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      f->failed = true;
      return -1;
    }
    done += (uint64_t)put;
  }
  // Only a hint: a failure here shows again in the sync of whoever needs the data durable.
  if (done >= kWritebackPiece)
    sync_file_range(f->fd, (off_t)f->pos, (off_t)done, SYNC_FILE_RANGE_WRITE);
  f->pos += (int64_t)done;
  return (int64_t)done;
}

int64_t output_tell(strm* s) { return ((output_strm*)s)->pos; }

int output_close(strm* s) {
  output_strm* f = (output_strm*)s;
  bool ok = !f->failed;
  ok &= close(f->fd) == 0;
  free(f);
  return ok ? 0 : -1;
}

const strm_ops output_ops = {nullptr, output_write, output_tell, nullptr, output_close};

}  // namespace

strm* strm_new_output_file(int fd) {
  output_strm* f = (output_strm*)malloc(sizeof(output_strm));
  if (!f) {
    close(fd);
    return nullptr;
  }
  f->base.ops = &output_ops;
  f->fd = fd;
  f->pos = 0;
  f->failed = false;
  return &f->base;
}

int strm_output_file_fd(const strm* s) {
  return s && s->ops == &output_ops ? ((const output_strm*)s)->fd : -1;
}
