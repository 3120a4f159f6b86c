/*
 * Forwards each generic operation to the stream kind's table, giving STRM_MISSING_OP when that
 * entry is null, and builds the position, size and copy helpers on top of these wrappers. The
 * read, write, tell and seek wrappers expect a non-null stream; the helpers accept null.
 */
#include "runtime/strm.h"

int64_t strm_read(strm* s, void* dst, uint64_t n) {
  return s->ops->read ? s->ops->read(s, dst, n) : STRM_MISSING_OP;
}

int64_t strm_write(strm* s, const void* src, uint64_t n) {
  return s->ops->write ? s->ops->write(s, src, n) : STRM_MISSING_OP;
}

int64_t strm_tell(strm* s) { return s->ops->tell ? s->ops->tell(s) : STRM_MISSING_OP; }

int64_t strm_seek(strm* s, int64_t offset, int whence) {
  return s->ops->seek ? s->ops->seek(s, offset, whence) : STRM_MISSING_OP;
}

int strm_close(strm* s) {
  if (!s || !s->ops->close) return 0;
  return s->ops->close(s);
}

bool strm_get_pos(strm* s, int64_t* pos) {
  if (!s || !pos) return false;
  *pos = strm_tell(s);
  return true;
}

bool strm_set_pos(strm* s, int64_t pos) {
  // A kind without seek yields -2, which never equals a non-negative pos, so the call gives false.
  return s && pos >= 0 && strm_seek(s, pos, STRM_SEEK_SET) == pos;
}

// Saves the position with tell, seeks to the end and tells there, then seeks back. For example, at
// position 10 in a 100-byte stream it gives 100 and leaves the position at 10.
int64_t strm_size(strm* s) {
  if (!s) return -1;
  int64_t pos = strm_tell(s);
  if (pos < 0) return -1;
  if (strm_seek(s, 0, STRM_SEEK_END) < 0) return -1;
  int64_t size = strm_tell(s);
  // A size is only trustworthy when the caller's position is back where it was.
  if (strm_seek(s, pos, STRM_SEEK_SET) != pos) return -1;
  return size < 0 ? -1 : size;
}

// Copies in 4096-byte chunks until a read returns 0. A write that takes fewer bytes than were read
// stops the copy; dst keeps whatever was already written.
bool strm_copy_all(strm* src, strm* dst) {
  if (!src || !dst) return false;
  char buf[4096];
  for (;;) {
    int64_t n = strm_read(src, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0 || strm_write(dst, buf, (uint64_t)n) != n) return false;
  }
}
