#include "failing_spill_read.h"

#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Reads left before the failing one; 0 while no read is to fail.
uint64_t reads_left = 0;
bool failed = false;

}  // namespace

// Found before the C library's by the linker, for the library under test too.
extern "C" ssize_t pread(int fd, void* data, size_t size, off_t offset) {
  if (reads_left > 0 && --reads_left == 0) {
    failed = true;
    errno = EIO;
    return -1;
  }
  return syscall(SYS_pread64, fd, data, size, offset);
}

namespace fixture {

FailingSpillRead::FailingSpillRead(uint64_t nth) {
  reads_left = nth;
  failed = false;
}

FailingSpillRead::~FailingSpillRead() { reads_left = 0; }

bool FailingSpillRead::Failed() const { return failed; }

}  // namespace fixture
