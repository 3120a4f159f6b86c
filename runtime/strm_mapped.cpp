// Read-only stream over a private read-only mapping of a whole file: reads
// copy from the mapped pages, so the file's bytes cost no allocated memory.
#include "runtime/strm.h"
#include "runtime/strm_range.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct mapped_strm {
  strm base;
  const uint8_t* data;
  uint64_t size;
  uint64_t pos;  // may lie beyond the size, as a file position may
};

int64_t mapped_read(strm* s, void* dst, uint64_t n) {
  mapped_strm* m = (mapped_strm*)s;
  return strm_range_read(m->data, m->size, &m->pos, dst, n);
}

int64_t mapped_tell(strm* s) { return (int64_t)((mapped_strm*)s)->pos; }

int64_t mapped_seek(strm* s, int64_t offset, int whence) {
  mapped_strm* m = (mapped_strm*)s;
  int64_t target = strm_range_seek_target((int64_t)m->pos, (int64_t)m->size, offset, whence);
  if (target < 0) return -1;
  m->pos = (uint64_t)target;
  return target;
}

int mapped_close(strm* s) {
  mapped_strm* m = (mapped_strm*)s;
  int r = munmap((void*)m->data, (size_t)m->size);
  free(m);
  return r;
}

const strm_ops mapped_ops = {mapped_read, nullptr, mapped_tell, mapped_seek, mapped_close};

}  // namespace

strm* strm_map_file(const char* path) {
  if (!path) return nullptr;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  void* data = MAP_FAILED;
  // An empty file has nothing to map; anything but a regular file may change size under us.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      (uint64_t)st.st_size <= SIZE_MAX)
    data = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);  // the mapping keeps the file
  if (data == MAP_FAILED) return nullptr;
  mapped_strm* m = (mapped_strm*)calloc(1, sizeof(mapped_strm));
  if (!m) {
    munmap(data, (size_t)st.st_size);
    return nullptr;
  }
  m->base.ops = &mapped_ops;
  m->data = (const uint8_t*)data;
  m->size = (uint64_t)st.st_size;
  return &m->base;
}
