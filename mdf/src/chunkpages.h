#pragma once
// Pages for the large chunks of the temporary file's bytes held in memory. Chunks lie one after
// another in runs of pages taken from the system, so that a chunk takes its own bytes and not
// the rest of a page of its own beside them. A page goes back to the system as soon as no chunk
// has bytes on it, and a run once no chunk lies in it: unlike the heap's, memory of chunks given
// back leaves no hole that still takes memory, whatever the order chunks come and go in.
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace mdf::detail {

class ChunkPages {
 public:
  // Bytes of a run. Chunks of at most this many bytes share runs; a larger one gets a run of
  // its own.
  static constexpr size_t kRun = size_t{1} << 20;

  ChunkPages() = default;
  ~ChunkPages();
  ChunkPages(const ChunkPages&) = delete;
  ChunkPages& operator=(const ChunkPages&) = delete;

  // Memory for `size` bytes, at least one; nullptr where the system gives no pages.
  uint8_t* Allocate(size_t size);
  // Gives back the memory of `size` bytes that Allocate gave.
  void Free(uint8_t* bytes, size_t size);
  // Bytes of the pages that chunks have bytes on now.
  size_t PagesHeld() const { return pages_held_ * kPage; }

 private:
  static constexpr size_t kPage = 4096;
  struct Run {
    size_t size = 0;              // bytes mapped
    size_t top = 0;               // bytes given from its start on
    size_t chunks = 0;            // chunks lying in it
    std::vector<uint32_t> users;  // chunks with bytes on each page
  };
  // The run new chunks go into, after taking a new one where `size` bytes do not fit behind the
  // last; nullptr where the system gives none.
  Run* RunFor(size_t size);

  std::map<uint8_t*, Run> runs_;  // by their first byte
  uint8_t* current_ = nullptr;    // first byte of the run new chunks go into
  size_t pages_held_ = 0;
};

}  // namespace mdf::detail
