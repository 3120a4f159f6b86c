#include "failing_spill_io.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct Fault {
  uint64_t nth = 0;   // 0 while no call is to fail
  uint64_t left = 0;  // calls before the next failing one
  bool every = false;
  int error = 0;
  uint64_t failures = 0;
};

Fault faults[2];

Fault& FaultOf(fixture::FailingSpillIo::Call call) { return faults[static_cast<int>(call)]; }

// Whether this call on `fd` is to fail.
bool Fails(fixture::FailingSpillIo::Call call, int fd) {
  Fault& fault = FaultOf(call);
  struct stat st;
  if (fault.left == 0 || fstat(fd, &st) != 0 || st.st_nlink != 0 || --fault.left > 0) return false;
  fault.left = fault.every ? fault.nth : 0;
  ++fault.failures;
  errno = fault.error;
  return true;
}

}  // namespace

// Found before the C library's by the linker, for the library under test too.
extern "C" ssize_t pread(int fd, void* data, size_t size, off_t offset) {
  if (Fails(fixture::FailingSpillIo::Call::Read, fd)) return -1;
  return syscall(SYS_pread64, fd, data, size, offset);
}

extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  if (Fails(fixture::FailingSpillIo::Call::Write, fd)) return -1;
  return syscall(SYS_pwrite64, fd, data, size, offset);
}

namespace fixture {

FailingSpillIo::FailingSpillIo(Call call, uint64_t nth, bool every, int error) : call_(call) {
  FaultOf(call) = {nth, nth, every, error, 0};
}

FailingSpillIo::~FailingSpillIo() { FaultOf(call_) = {}; }

uint64_t FailingSpillIo::Failures() const { return FaultOf(call_).failures; }

}  // namespace fixture
