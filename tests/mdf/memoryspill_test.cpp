// The temporary file's bytes held in memory: what is appended reads back right at any offset and
// length, across chunks, after overwrites; released chunks give their memory back; reading close
// to the last read decompresses little; and at the cap the file stops at its budget.
#include "memoryspill.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "workbudget.h"

namespace {

using mdf::detail::InflateBudgetError;
using mdf::detail::MemorySpill;
using mdf::detail::WorkBudget;

constexpr size_t kChunk = MemorySpill::kChunk;

// Bytes that compress (mostly zeros) or do not (noise).
std::vector<uint8_t> Bytes(size_t size, bool noise, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size, 0);
  for (size_t i = 0; i < size; ++i) {
    if (noise || random() % 50 == 0) bytes[i] = static_cast<uint8_t>(random());
  }
  return bytes;
}

std::vector<uint8_t> ReadBack(MemorySpill& memory, uint64_t offset, size_t size) {
  std::vector<uint8_t> got(size);
  memory.Read(offset, got.data(), size);
  return got;
}

TEST(MemorySpill, BytesReadBackAsWrittenAtAnyOffsetAndAfterOverwrites) {
  struct Case {
    const char* name;
    std::vector<size_t> appends;  // bytes of each
    bool noise;
  };
  const Case cases[] = {
      {"small appends that compress", {1, 100, 4000, 24}, false},
      {"appends around a chunk's size", {kChunk - 1, kChunk, kChunk + 1}, false},
      {"appends of many chunks that compress", {5 * kChunk + 17, 3 * kChunk}, false},
      {"appends of many chunks of noise", {5 * kChunk + 17, 3 * kChunk}, true},
  };
  for (const Case& c : cases) {
    WorkBudget budget(UINT64_MAX);
    MemorySpill memory(uint64_t{64} << 20, &budget);
    std::vector<std::vector<uint8_t>> written;
    std::vector<uint64_t> offsets;
    for (size_t size : c.appends) {
      written.push_back(Bytes(size, c.noise, static_cast<uint32_t>(written.size() + 1)));
      offsets.push_back(memory.Append(written.back().data(), size));
    }
    std::mt19937 random(9);
    for (size_t a = 0; a < written.size(); ++a) {
      const std::vector<uint8_t>& bytes = written[a];
      EXPECT_EQ(ReadBack(memory, offsets[a], bytes.size()), bytes) << c.name << ", append " << a;
      for (int k = 0; k < 50; ++k) {
        const size_t from = random() % bytes.size();
        const size_t size = 1 + random() % (bytes.size() - from);
        ASSERT_EQ(ReadBack(memory, offsets[a] + from, size),
                  std::vector<uint8_t>(bytes.begin() + from, bytes.begin() + from + size))
            << c.name << ", append " << a << " at " << from << ", " << size << " bytes";
      }
    }
    // 24 bytes over the end of the first chunk of the last append, where there is one.
    std::vector<uint8_t>& last = written.back();
    const size_t at = last.size() > kChunk ? kChunk - 8 : 0;
    const size_t size = std::min<size_t>(24, last.size() - at);
    const std::vector<uint8_t> patch(size, 0xA5);
    memory.Overwrite(offsets.back() + at, patch.data(), size);
    std::copy(patch.begin(), patch.end(), last.begin() + at);
    EXPECT_EQ(ReadBack(memory, offsets.back(), last.size()), last) << c.name;
    EXPECT_EQ(ReadBack(memory, offsets.back() + at, size), patch) << c.name;
  }
}

// Released bytes give their chunks' memory back once no byte of a chunk waits; bytes still
// waiting beside them stay readable, and released ones cannot be read.
TEST(MemorySpill, ReleasedChunksGiveTheirMemoryBack) {
  MemorySpill memory(uint64_t{64} << 20, nullptr);
  const std::vector<uint8_t> a = Bytes(3 * kChunk, true, 1);
  const std::vector<uint8_t> b = Bytes(kChunk / 2, true, 2);
  const uint64_t at_a = memory.Append(a.data(), a.size());
  const uint64_t after_a = memory.Held();
  const uint64_t at_b = memory.Append(b.data(), b.size());
  EXPECT_GE(after_a, a.size());
  memory.Release(at_a, kChunk + 10);  // the first chunk whole, ten bytes of the second
  EXPECT_LT(memory.Held(), after_a + b.size());
  EXPECT_GE(memory.Held(), 2 * kChunk + b.size());
  EXPECT_EQ(ReadBack(memory, at_a + kChunk + 10, 2 * kChunk - 10),
            std::vector<uint8_t>(a.begin() + kChunk + 10, a.end()));
  EXPECT_THROW(ReadBack(memory, at_a, 1), std::runtime_error);
  memory.Release(at_a + kChunk + 10, 2 * kChunk - 10);
  memory.Release(at_b, b.size());
  EXPECT_EQ(memory.Held(), 0u);
  EXPECT_GE(memory.Peak(), a.size() + b.size());
}

// Values read one after another, each a few hundred bytes, as a reader steps through them, and
// from two places in turn: each chunk is decompressed about once, not once per read.
TEST(MemorySpill, ReadsCloseByDecompressEachChunkAboutOnce) {
  MemorySpill memory(uint64_t{64} << 20, nullptr);
  const std::vector<uint8_t> bytes = Bytes(40 * kChunk, false, 3);
  const uint64_t at = memory.Append(bytes.data(), bytes.size());
  std::vector<uint8_t> value(300);
  const size_t half = bytes.size() / 2;
  for (size_t from = 0; from + value.size() <= half; from += value.size()) {
    memory.Read(at + from, value.data(), value.size());
    memory.Read(at + half + from, value.data(), value.size());
    ASSERT_TRUE(std::equal(value.begin(), value.end(), bytes.begin() + half + from));
  }
  EXPECT_LE(memory.Decompressed(), bytes.size() + 2 * kChunk);
}

// Beyond its cap the memory stops the file at its budget: the append throws the budget's error,
// keeps none of its bytes, and every charge from then on fails too.
TEST(MemorySpill, BytesBeyondTheCapStopTheFileAtItsBudget) {
  WorkBudget budget(UINT64_MAX);
  MemorySpill memory(4 * kChunk, &budget);
  const std::vector<uint8_t> noise = Bytes(3 * kChunk, true, 4);
  const uint64_t at = memory.Append(noise.data(), noise.size());
  const uint64_t held = memory.Held();
  EXPECT_THROW(memory.Append(noise.data(), noise.size()), InflateBudgetError);
  EXPECT_EQ(memory.Held(), held);
  EXPECT_TRUE(budget.Exhausted());
  EXPECT_THROW(budget.Charge(1), InflateBudgetError);
  EXPECT_EQ(ReadBack(memory, at, noise.size()), noise);
  // Bytes that compress well fit where as many of noise did not.
  MemorySpill compressing(4 * kChunk, nullptr);
  const std::vector<uint8_t> zeros(64 * kChunk, 0);
  EXPECT_NO_THROW(compressing.Append(zeros.data(), zeros.size()));
}

}  // namespace
