// Input file stream: every read is one pread at the stream's own position, against the size the
// file had when it was opened. Unlike a mapping, a file that another process cuts short gives a
// failed read rather than a fatal signal.
#include "runtime/strm.h"
#include "runtime/strm_range.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct input_strm {
  strm base;
  int fd;
  int64_t size;  // at open
  int64_t pos;   // may lie beyond the size, as a file position may
};

int64_t input_read(strm* s, void* dst, uint64_t n) {
  input_strm* f = (input_strm*)s;
  if (f->pos >= f->size) return 0;
  uint64_t left = (uint64_t)(f->size - f->pos);
  uint64_t want = n < left ? n : left;
  uint64_t done = 0;
  while (done < want) {
    ssize_t got = pread(f->fd, (char*)dst + done, (size_t)(want - done), (off_t)(f->pos + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return -1;  // a read error, or the file is now shorter than it was
    done += (uint64_t)got;
  }
  f->pos += (int64_t)done;
  return (int64_t)done;
}

int64_t input_tell(strm* s) { return ((input_strm*)s)->pos; }

int64_t input_seek(strm* s, int64_t offset, int whence) {
  input_strm* f = (input_strm*)s;
  int64_t target = strm_range_seek_target(f->pos, f->size, offset, whence);
  if (target < 0) return -1;
  f->pos = target;
  return target;
}

int input_close(strm* s) {
  input_strm* f = (input_strm*)s;
  int r = close(f->fd);
  free(f);
  return r;
}

const strm_ops input_ops = {input_read, nullptr, input_tell, input_seek, input_close};

}  // namespace

strm* strm_open_input_file(const char* path) {
  if (!path) return nullptr;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  input_strm* f = nullptr;
  // Only a regular file has a size to hold reads against.
  if (fstat(fd, &st) == 0) {
    if (S_ISREG(st.st_mode))
      f = (input_strm*)malloc(sizeof(input_strm));
    else
      errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  }
  if (!f) {
    const int error = errno;  // for the caller's line
    close(fd);
    errno = error;
    return nullptr;
  }
  f->base.ops = &input_ops;
  f->fd = fd;
  f->size = (int64_t)st.st_size;
  f->pos = 0;
  return &f->base;
}
