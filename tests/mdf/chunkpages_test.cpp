// Pages for the memory home's large chunks: chunks take the pages their bytes lie on and no page
// of their own beyond them; a page no chunk has bytes on any more goes back at once, in any
// order of release, while the bytes of chunks beside it stay as written.
#include "chunkpages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using mdf::detail::ChunkPages;

constexpr size_t kPage = 4096;

struct Chunk {
  uint8_t* bytes;
  size_t size;
  uint8_t fill;
};

// The pages the chunks' bytes lie on.
std::vector<uintptr_t> PageList(const std::vector<Chunk>& chunks) {
  std::vector<uintptr_t> pages;
  for (const Chunk& chunk : chunks) {
    const auto first = reinterpret_cast<uintptr_t>(chunk.bytes) / kPage;
    const auto last = (reinterpret_cast<uintptr_t>(chunk.bytes) + chunk.size - 1) / kPage;
    for (uintptr_t page = first; page <= last; ++page) pages.push_back(page);
  }
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  return pages;
}

size_t PagesOf(const std::vector<Chunk>& chunks) { return PageList(chunks).size(); }

// Pages of the gone chunks that no kept chunk has bytes on and that still take memory.
size_t ResidentPagesOfGone(const std::vector<Chunk>& gone, const std::vector<Chunk>& kept) {
  const std::vector<uintptr_t> kept_pages = PageList(kept);
  size_t resident = 0;
  for (const uintptr_t page : PageList(gone)) {
    if (std::binary_search(kept_pages.begin(), kept_pages.end(), page)) continue;
    unsigned char in_memory = 0;
    // An unmapped page (ENOMEM) takes no memory either.
    if (mincore(reinterpret_cast<void*>(page * kPage), kPage, &in_memory) == 0) {
      resident += in_memory & 1;
    }
  }
  return resident;
}

bool Intact(const Chunk& chunk) {
  return std::all_of(chunk.bytes, chunk.bytes + chunk.size,
                     [&](uint8_t byte) { return byte == chunk.fill; });
}

TEST(ChunkPages, ChunksTakeThePagesTheirBytesLieOnInAnyOrderOfRelease) {
  const struct {
    const char* name;
    size_t size;  // bytes of a chunk, plus up to `spread` more
    size_t spread;
    size_t most_pages_beside;  // pages beside the bytes of 40 chunks
  } cases[] = {
      {"chunks of a compressed chunk's size", 184000, 8000, 10},
      {"chunks near a page's size", kPage - 7, 20, 1},
      {"chunks larger than a run", ChunkPages::kRun + 3, kPage, 40},
  };
  for (const auto& c : cases) {
    ChunkPages pages;
    std::mt19937 random(3);
    std::vector<Chunk> chunks;
    size_t bytes = 0;
    for (int k = 0; k < 40; ++k) {
      const size_t size = c.size + random() % c.spread;
      Chunk chunk{pages.Allocate(size), size, static_cast<uint8_t>(k + 1)};
      ASSERT_NE(chunk.bytes, nullptr) << c.name;
      std::fill(chunk.bytes, chunk.bytes + size, chunk.fill);
      chunks.push_back(chunk);
      bytes += size;
    }
    // Pages are shared: the chunks take about their bytes, a page a run beside them at most.
    EXPECT_EQ(pages.PagesHeld(), PagesOf(chunks) * kPage) << c.name;
    EXPECT_LE(pages.PagesHeld(), bytes + c.most_pages_beside * kPage) << c.name;
    // Half of them go, shuffled; then as many come again, and all go.
    std::shuffle(chunks.begin(), chunks.end(), random);
    const std::vector<Chunk> gone(chunks.begin() + chunks.size() / 2, chunks.end());
    for (const Chunk& chunk : gone) pages.Free(chunk.bytes, chunk.size);
    chunks.resize(chunks.size() / 2);
    EXPECT_EQ(pages.PagesHeld(), PagesOf(chunks) * kPage) << c.name;
    EXPECT_EQ(ResidentPagesOfGone(gone, chunks), 0u) << c.name;
    for (int k = 0; k < 20; ++k) {
      const size_t size = c.size + random() % c.spread;
      Chunk chunk{pages.Allocate(size), size, static_cast<uint8_t>(100 + k)};
      ASSERT_NE(chunk.bytes, nullptr) << c.name;
      std::fill(chunk.bytes, chunk.bytes + size, chunk.fill);
      chunks.push_back(chunk);
    }
    EXPECT_EQ(pages.PagesHeld(), PagesOf(chunks) * kPage) << c.name;
    for (const Chunk& chunk : chunks) {
      EXPECT_TRUE(Intact(chunk)) << c.name << ", chunk " << int(chunk.fill);
      pages.Free(chunk.bytes, chunk.size);
    }
    EXPECT_EQ(pages.PagesHeld(), 0u) << c.name;
    EXPECT_EQ(ResidentPagesOfGone(chunks, {}), 0u) << c.name;
  }
}

}  // namespace
