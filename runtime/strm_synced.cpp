// Synced file stream: writes go straight to the descriptor (the callers write large pieces), each
// followed by a request to start writing that range back to the disk, so that the sync at close
// finds little left to wait for.
#include "runtime/strm.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

struct synced_strm {
  strm base;
  int fd;
  int64_t pos;
  bool failed;  // a write failed: close reports it even when the sync succeeds
};

int64_t synced_write(strm* s, const void* src, uint64_t n) {
  synced_strm* f = (synced_strm*)s;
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
  // Only a hint: a failure here shows again in the sync at close.
  sync_file_range(f->fd, (off_t)f->pos, (off_t)done, SYNC_FILE_RANGE_WRITE);
  f->pos += (int64_t)done;
  return (int64_t)done;
}

int64_t synced_tell(strm* s) { return ((synced_strm*)s)->pos; }

int synced_close(strm* s) {
  synced_strm* f = (synced_strm*)s;
  bool ok = !f->failed && fsync(f->fd) == 0;
  ok &= close(f->fd) == 0;
  free(f);
  return ok ? 0 : -1;
}

const strm_ops synced_ops = {nullptr, synced_write, synced_tell, nullptr, synced_close};

}  // namespace

strm* strm_new_synced_file(int fd) {
  synced_strm* f = (synced_strm*)malloc(sizeof(synced_strm));
  if (!f) {
    close(fd);
    return nullptr;
  }
  f->base.ops = &synced_ops;
  f->fd = fd;
  f->pos = 0;
  f->failed = false;
  return &f->base;
}
