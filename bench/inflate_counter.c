// Preloaded into a converter run by the benchmark (LD_PRELOAD): counts the bytes zlib's
// inflate() puts out, whatever part of the program inflates, into the file named by
// INFLATE_COUNTER_FILE. The file holds two 64-bit words, mapped shared so that a run killed
// midway still leaves its count: 1 once this library is loaded, then the bytes inflated.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

static int (*real_inflate)(z_streamp, int);
static volatile uint64_t* counter;

__attribute__((constructor)) static void open_counter(void) {
  real_inflate = (int (*)(z_streamp, int))dlsym(RTLD_NEXT, "inflate");
  const char* path = getenv("INFLATE_COUNTER_FILE");
  if (path == NULL) return;
  const int fd = open(path, O_RDWR);
  if (fd < 0) return;
  void* words = mmap(NULL, 2 * sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (words == MAP_FAILED) return;
  counter = (volatile uint64_t*)words;
  counter[0] = 1;
}

int inflate(z_streamp stream, int flush) {
  const uInt room = stream->avail_out;
  const int result = real_inflate(stream, flush);
  if (counter != NULL) counter[1] += room - stream->avail_out;
  return result;
}
