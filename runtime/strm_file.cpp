// File stream over a stdio handle, with a cached position so that a seek to where the stream
// already is costs nothing.
#include "runtime/strm.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace {

struct file_strm {
  strm base;
  FILE* file;
  // Cached position, refreshed by every read, write and successful seek; it only serves to skip a
  // seek to where the stream already is.
  int64_t pos;
};

int64_t file_read(strm* s, void* dst, uint64_t n) {
  file_strm* f = (file_strm*)s;
  size_t got = fread(dst, 1, (size_t)n, f->file);
  // A short read counts as success. Only a read that returns nothing with the error flag set
  // fails, and the flag is cleared so later calls are not reported as failing too.
  if (got == 0 && ferror(f->file)) {
    clearerr(f->file);
    return -1;
  }
  f->pos += (int64_t)got;
  return (int64_t)got;
}

int64_t file_write(strm* s, const void* src, uint64_t n) {
  file_strm* f = (file_strm*)s;
  size_t put = fwrite(src, 1, (size_t)n, f->file);
  // A zero-length write is never reported as an error, whatever the flag says.
  if (put == 0 && n != 0 && ferror(f->file)) {
    clearerr(f->file);
    return -1;
  }
  f->pos += (int64_t)put;
  return (int64_t)put;
}

int64_t file_tell(strm* s) { return (int64_t)ftello(((file_strm*)s)->file); }

int64_t file_seek(strm* s, int64_t offset, int whence) {
  file_strm* f = (file_strm*)s;
  if (whence < 0 || whence > 2) return -1;
  // Setting the position to the cached one skips the fseeko call.
  if (whence == STRM_SEEK_SET && offset == f->pos) return offset;
  int r = fseeko(f->file, (off_t)offset,
                 whence == 0   ? SEEK_SET
                 : whence == 1 ? SEEK_CUR
                               : SEEK_END);
  // On failure fseeko returns -1, which is passed back unchanged.
  if (r != 0) return r;
  // After a real seek the position comes from ftello, so relative and end-based targets are cached
  // as absolute positions.
  f->pos = file_tell(s);
  return f->pos;
}

int file_close(strm* s) {
  file_strm* f = (file_strm*)s;
  int r = fclose(f->file);  // releases the stdio stream whatever it reports
  free(f);
  return r;
}

const strm_ops read_ops = {file_read, nullptr, file_tell, file_seek, file_close};
const strm_ops write_ops = {nullptr, file_write, file_tell, file_seek, file_close};
const strm_ops read_write_ops = {file_read, file_write, file_tell, file_seek, file_close};

}  // namespace

strm* strm_open_file(const char* path, int mode) {
  // The mode indexes both tables in parallel; mode 2, for example, opens with "r+b" and gets
  // read_write_ops.
  static const char* const stdio_modes[] = {"rb", "wb", "r+b"};
  static const strm_ops* const tables[] = {&read_ops, &write_ops, &read_write_ops};
  if (!path || mode < 0 || mode > 2) return nullptr;
  file_strm* f = (file_strm*)malloc(sizeof(file_strm));
  if (!f) return nullptr;
  f->file = fopen(path, stdio_modes[mode]);
  // A folder opens for reading, and its size may show as 2^63 - 1: refused.
  struct stat info;
  // A failed fstat also refuses the file.
  if (f->file && (fstat(fileno(f->file), &info) != 0 || S_ISDIR(info.st_mode))) {
    fclose(f->file);
    f->file = nullptr;
  }
  if (!f->file) {
    free(f);
    return nullptr;
  }
  f->base.ops = tables[mode];
  f->pos = 0;
  return &f->base;
}
