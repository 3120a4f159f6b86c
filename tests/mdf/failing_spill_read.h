// Reads of the temporary file that fail as a failing disk makes them fail, without a change to
// the library: this test program's pread stands in for the C library's. The readers under test
// read their file from memory, so every pread they make is one of the temporary file.
#pragma once

#include <cstdint>

namespace fixture {

// While it lives, the `nth` pread from its making on fails with EIO; every other one reads.
class FailingSpillRead {
 public:
  explicit FailingSpillRead(uint64_t nth);
  ~FailingSpillRead();
  FailingSpillRead(const FailingSpillRead&) = delete;
  FailingSpillRead& operator=(const FailingSpillRead&) = delete;

  // Whether the failing read was made.
  bool Failed() const;
};

}  // namespace fixture
