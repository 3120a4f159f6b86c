// LZSS decoding stream: pulls compressed bytes from the inner stream on demand.
#include "runtime/lzss.h"
#include "runtime/strm.h"

#include <stdlib.h>

namespace {

struct lzss_strm {
  strm base;
  strm* inner;
  lzss_decoder* decoder;
};

// Polls the decoder into the space still free in the caller's buffer and returns once that space
// is full. Otherwise it feeds up to 1024 bytes from the inner stream and polls again.
int64_t lzss_read(strm* s, void* dst, uint64_t n) {
  lzss_strm* z = (lzss_strm*)s;
  uint8_t* out = (uint8_t*)dst;
  uint64_t done = 0;
  if (n == 0) return 0;
  for (;;) {
    size_t produced = 0;
    int r = lzss_poll(z->decoder, out + done, (size_t)(n - done), &produced);
    done += produced;
    // Any poll result other than 0 or 1 fails the whole read with -1, even when this call produced
    // bytes.
    if (r != 0 && r != 1) return -1;
    if (done == n) return (int64_t)n;
    // The decoder needs input.
    uint8_t in[1024] = {};
    int64_t got = strm_read(z->inner, in, sizeof in);
    if (got < 0) return -1;
    size_t taken = 0;
    if (got > 0) {
      lzss_sink(z->decoder, in, (size_t)got, &taken);
      // Hand back what the decoder could not take; losing it would corrupt the output.
      if ((int64_t)taken < got && strm_seek(z->inner, (int64_t)taken - got, STRM_SEEK_CUR) < 0)
        return -1;
    } else {
      // The inner stream is exhausted. When lzss_finish gives 0, the read ends with the bytes
      // decoded so far, possibly none. Otherwise an empty sink is made and polling resumes.
      if (lzss_finish(z->decoder) == 0) return (int64_t)done;
      lzss_sink(z->decoder, in, 0, &taken);
    }
  }
}

// These return -1 rather than leaving the entries null, so callers get -1 instead of
// STRM_MISSING_OP.
int64_t lzss_unsupported_write(strm*, const void*, uint64_t) { return -1; }
int64_t lzss_unsupported_tell(strm*) { return -1; }
int64_t lzss_unsupported_seek(strm*, int64_t, int) { return -1; }

int lzss_close(strm* s) {
  lzss_strm* z = (lzss_strm*)s;
  lzss_free(z->decoder);
  free(z);
  return 0;
}

const strm_ops lzss_ops = {lzss_read, lzss_unsupported_write, lzss_unsupported_tell,
                           lzss_unsupported_seek, lzss_close};

}  // namespace

strm* strm_new_lzss(strm* inner, int window_bits, int lookahead_bits) {
  if (!inner) return nullptr;
  lzss_strm* z = (lzss_strm*)malloc(sizeof(lzss_strm));
  if (!z) return nullptr;
  // A null decoder means lzss_new rejected the window or lookahead bits.
  z->decoder = lzss_new(1024, window_bits, lookahead_bits);
  if (!z->decoder) {
    free(z);
    return nullptr;
  }
  z->base.ops = &lzss_ops;
  z->inner = inner;
  return &z->base;
}
