// The container openers: the header, then the compressed or the encrypted opener (with the
// password of the seeds) and a read of the whole decoded payload.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "quiet_log.h"
#include "runtime/container.h"
#include "seed_password.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_log(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  strm* in = strm_new_memory();
  if (!in || strm_write(in, data, size) != (int64_t)size) __builtin_trap();
  container_header header;
  if (container_read_header(in, &header)) {
    strm* decoded = nullptr;
    uint64_t budget = container_decoded_budget(size);
    if (header.kind == CONTAINER_KIND_COMPRESSED)
      decoded = container_open_compressed(in, &header, &budget);
    else if (header.kind == CONTAINER_KIND_ENCRYPTED)
      decoded = container_open_encrypted(in, &header, kSeedPassword, strlen(kSeedPassword));
    if (decoded) {
      char chunk[4096];
      strm_set_pos(decoded, 0);
      while (strm_read(decoded, chunk, sizeof chunk) > 0) {
      }
      strm_close(decoded);
    }
  }
  strm_close(in);
  return 0;
}
