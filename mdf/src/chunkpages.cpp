#include "chunkpages.h"

#include <sys/mman.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace mdf::detail {

ChunkPages::~ChunkPages() {
  for (const auto& [first, run] : runs_) munmap(first, run.size);
}

ChunkPages::Run* ChunkPages::RunFor(size_t size) {
  if (current_ != nullptr) {
    Run& run = runs_.at(current_);
    if (run.size - run.top >= size) return &run;
    // The rest of the run was never touched, so it takes no memory: it goes with the run.
    if (run.chunks == 0) {
      munmap(current_, run.size);
      runs_.erase(current_);
    }
    current_ = nullptr;
  }
  const size_t bytes = std::max(kRun, (size + kPage - 1) / kPage * kPage);
  Run run{bytes, 0, 0, std::vector<uint32_t>(bytes / kPage, 0)};
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return nullptr;
  current_ = static_cast<uint8_t*>(pages);
  return &(runs_[current_] = std::move(run));
}

uint8_t* ChunkPages::Allocate(size_t size) {
  Run* run = RunFor(size);
  if (run == nullptr) return nullptr;
  uint8_t* bytes = current_ + run->top;
  for (size_t page = run->top / kPage; page <= (run->top + size - 1) / kPage; ++page) {
    if (run->users[page]++ == 0) ++pages_held_;
  }
  run->top += size;
  ++run->chunks;
  return bytes;
}

void ChunkPages::Free(uint8_t* bytes, size_t size) {
  const auto found = std::prev(runs_.upper_bound(bytes));
  uint8_t* const first = found->first;
  Run& run = found->second;
  const size_t from = static_cast<size_t>(bytes - first);
  // Pages no chunk has bytes on any more go back, in one call for those one after another.
  size_t unused_from = SIZE_MAX;
  const size_t last = (from + size - 1) / kPage;
  for (size_t page = from / kPage; page <= last + 1; ++page) {
    const bool unused = page <= last && --run.users[page] == 0;
    if (unused) --pages_held_;
    if (unused && unused_from == SIZE_MAX) unused_from = page;
    if (!unused && unused_from != SIZE_MAX) {
      madvise(first + unused_from * kPage, (page - unused_from) * kPage, MADV_DONTNEED);
      unused_from = SIZE_MAX;
    }
  }
  if (--run.chunks > 0) return;
  if (first == current_) {
    // Its pages went back: new chunks fill it from its start again.
    run.top = 0;
    return;
  }
  munmap(first, run.size);
  runs_.erase(found);
}

}  // namespace mdf::detail
