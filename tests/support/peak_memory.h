// The process's peak resident memory, for tests that bound what a hostile input may cost.
#pragma once

#include <sys/resource.h>

#include <cstdint>

namespace fixture {

inline uint64_t PeakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

}  // namespace fixture
