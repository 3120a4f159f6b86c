// Reads and writes of the temporary file that fail as a failing disk makes them fail, without a
// change to the library: the test program's pread and pwrite stand in for the C library's. Only
// calls on a file without a name fail, and of the files the programs under test hold, only the
// temporary file has none.
#pragma once

#include <errno.h>

#include <cstdint>

namespace fixture {

// While it lives, the `nth` call of its kind on the temporary file from its making on fails with
// `error`, and with `every` each `nth` one after it too; every other call is made.
class FailingSpillIo {
 public:
  enum class Call { Read, Write };
  FailingSpillIo(Call call, uint64_t nth, bool every = false, int error = EIO);
  ~FailingSpillIo();
  FailingSpillIo(const FailingSpillIo&) = delete;
  FailingSpillIo& operator=(const FailingSpillIo&) = delete;

  // The calls that failed.
  uint64_t Failures() const;

 private:
  Call call_;
};

}  // namespace fixture
