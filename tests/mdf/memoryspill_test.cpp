// The temporary file's bytes held in memory: what is appended reads back right at any offset and
// length, across chunks and frames, after overwrites; what deflate packs takes no more here than
// the converter's cap allows; released chunks give their memory back; reading close to the last
// read, or a small value out of order, decompresses little; an overwrite costs its own bytes;
// and at the cap the file stops at its budget, saying why.
#include "memoryspill.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "workbudget.h"

namespace {

using mdf::detail::InflateBudgetError;
using mdf::detail::MemorySpill;
using mdf::detail::WorkBudget;

constexpr size_t kChunk = MemorySpill::kChunk;
constexpr size_t kFrame = MemorySpill::kFrame;

enum class Kind {
  Sparse,  // mostly zeros
  Noise,   // does not compress
  Values,  // a logger's values: a length, then 64 bytes from a frame's number; pack in frames
  Alike,   // values of 64 bytes, alike but for their number: pack far better whole than in frames
  Letters  // letters drawn at random from a few: pack by their frequency alone, never as repeats
};

std::vector<uint8_t> Bytes(size_t size, Kind kind, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size, 0);
  for (size_t i = 0; i < size; ++i) {
    switch (kind) {
      case Kind::Sparse:
        if (random() % 50 == 0) bytes[i] = static_cast<uint8_t>(random());
        break;
      case Kind::Noise: bytes[i] = static_cast<uint8_t>(random()); break;
      case Kind::Values: {
        const size_t k = i % 68;
        const size_t frame = (i / 68 + seed) * 2654435761u % 1000003;  // values lie shuffled
        bytes[i] = static_cast<uint8_t>(k < 4 ? (k == 0 ? 64 : 0) : (frame >> (k % 4 * 8)) + k);
        break;
      }
      case Kind::Alike:
        bytes[i] = static_cast<uint8_t>(i % 64 < 8 ? (i / 64 + seed) >> (i % 64 * 8) : i % 64);
        break;
      case Kind::Letters: bytes[i] = static_cast<uint8_t>('a' + random() % 16); break;
    }
  }
  return bytes;
}

std::vector<uint8_t> Bytes(size_t size, bool noise, uint32_t seed) {
  return Bytes(size, noise ? Kind::Noise : Kind::Sparse, seed);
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
    Kind kind;
  };
  const Case cases[] = {
      {"small appends that compress", {1, 100, 4000, 24}, Kind::Sparse},
      {"appends around a chunk's size", {kChunk - 1, kChunk, kChunk + 1}, Kind::Sparse},
      {"appends of many chunks that compress", {5 * kChunk + 17, 3 * kChunk}, Kind::Sparse},
      {"appends of many chunks of noise", {5 * kChunk + 17, 3 * kChunk}, Kind::Noise},
      {"appends around a frame's size that pack in frames",
       {kFrame - 1, kFrame + 1, 3 * kChunk + kFrame / 2},
       Kind::Values},
  };
  for (const Case& c : cases) {
    WorkBudget budget(UINT64_MAX);
    MemorySpill memory(uint64_t{64} << 20, &budget);
    std::vector<std::vector<uint8_t>> written;
    std::vector<uint64_t> offsets;
    for (size_t size : c.appends) {
      written.push_back(Bytes(size, c.kind, static_cast<uint32_t>(written.size() + 1)));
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
    // 24 bytes over the end of the first chunk of the last append, where there is one; then bytes
    // over part of those and the frame after, and the first 24 again: the last written win.
    std::vector<uint8_t>& last = written.back();
    const size_t at = last.size() > kChunk ? kChunk - 8 : 0;
    const struct {
      size_t at, size;
      uint8_t byte;
    } patches[] = {{at, 24, 0xA5}, {at + 20, kFrame, 0x3C}, {at, 24, 0x5A}};
    for (const auto& patch : patches) {
      const size_t size = std::min(patch.size, last.size() - std::min(patch.at, last.size()));
      if (size == 0) continue;
      const std::vector<uint8_t> bytes(size, patch.byte);
      memory.Overwrite(offsets.back() + patch.at, bytes.data(), size);
      std::copy(bytes.begin(), bytes.end(), last.begin() + patch.at);
      EXPECT_EQ(ReadBack(memory, offsets.back(), last.size()), last) << c.name;
      EXPECT_EQ(ReadBack(memory, offsets.back() + patch.at, size), bytes) << c.name;
    }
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
// from two places in turn, as a reader of values stored apart, the even frames' first, does; then
// all of it again, as a second pass over the file does: each chunk is compressed once and
// decompressed about once a pass, not once per read, whether its bytes pack in small frames or
// not.
TEST(MemorySpill, ReadsCloseByCompressAndDecompressEachChunkAboutOnce) {
  constexpr int kPasses = 2;
  for (const Kind kind : {Kind::Sparse, Kind::Values, Kind::Alike}) {
    MemorySpill memory(uint64_t{64} << 20, nullptr);
    const std::vector<uint8_t> bytes = Bytes(40 * kChunk, kind, 3);
    const uint64_t at = memory.Append(bytes.data(), bytes.size());
    std::vector<uint8_t> value(300);
    const size_t half = bytes.size() / 2;
    for (int pass = 0; pass < kPasses; ++pass) {
      for (size_t from = 0; from + value.size() <= half; from += value.size()) {
        memory.Read(at + from, value.data(), value.size());
        memory.Read(at + half + from, value.data(), value.size());
        ASSERT_TRUE(std::equal(value.begin(), value.end(), bytes.begin() + half + from));
      }
    }
    EXPECT_EQ(memory.Compressed(), bytes.size()) << int(kind);
    EXPECT_LE(memory.Decompressed(), kPasses * (bytes.size() + 2 * kChunk)) << int(kind);
  }
}

// Readers going through their chunks one after another in pieces, as cursors go through their
// waiting records: a chunk read through to its end gives its memory at hand to the next, so
// what is kept for speed is about a chunk a reader, not all the slots, and each chunk is still
// decompressed once.
TEST(MemorySpill, ReadersGoingThroughChunksKeepAChunkEachAtHand) {
  constexpr size_t kChunks = 12;
  constexpr size_t kPiece = 37449;  // a cursor's read: not a divisor of a chunk
  for (const size_t readers : {size_t{1}, size_t{2}}) {
    MemorySpill memory(UINT64_MAX, nullptr);
    const std::vector<uint8_t> bytes = Bytes(kChunks * kChunk, Kind::Values, 8);
    const uint64_t at = memory.Append(bytes.data(), bytes.size());
    const size_t share = bytes.size() / readers;
    std::vector<uint8_t> piece(kPiece);
    for (size_t from = 0; from < share; from += kPiece) {
      const size_t size = std::min(kPiece, share - from);
      for (size_t reader = 0; reader < readers; ++reader) {
        const size_t start = reader * share + from;
        memory.Read(at + start, piece.data(), size);
        ASSERT_TRUE(std::equal(piece.begin(), piece.begin() + size, bytes.begin() + start))
            << readers << " readers, at " << start;
      }
    }
    EXPECT_EQ(memory.Decompressed(), bytes.size()) << readers;
    EXPECT_LE(memory.AtHand(), readers * kChunk) << readers;
  }
}

// Beyond its cap the memory stops the file at its budget: the append throws the budget's error,
// keeps none of its bytes, and every charge from then on fails too.
TEST(MemorySpill, BytesBeyondTheCapStopTheFileAtItsBudget) {
  WorkBudget budget(UINT64_MAX);
  MemorySpill memory(4 * kChunk, &budget);
  const std::vector<uint8_t> noise = Bytes(3 * kChunk, true, 4);
  const uint64_t at = memory.Append(noise.data(), noise.size());
  const uint64_t held = memory.Held();
  // The reason names what a user can change: no folder took the file.
  const auto names_the_folder = [](const std::string& why) {
    return why.find("no folder took them") != std::string::npos &&
           why.find("TMPDIR") != std::string::npos && why.find("budget") == std::string::npos;
  };
  try {
    memory.Append(noise.data(), noise.size());
    ADD_FAILURE() << "the append beyond the cap was kept";
  } catch (const InflateBudgetError& error) {
    EXPECT_TRUE(names_the_folder(error.what())) << error.what();
  }
  EXPECT_EQ(memory.Held(), held);
  EXPECT_TRUE(budget.Exhausted());
  EXPECT_TRUE(names_the_folder(budget.Reason())) << budget.Reason();
  try {
    budget.Charge(1);
    ADD_FAILURE() << "a charge after the stop was taken";
  } catch (const InflateBudgetError& error) {
    EXPECT_EQ(error.what(), budget.Reason());
  }
  EXPECT_EQ(ReadBack(memory, at, noise.size()), noise);
  // Bytes that compress well fit where as many of noise did not.
  MemorySpill compressing(4 * kChunk, nullptr);
  const std::vector<uint8_t> zeros(64 * kChunk, 0);
  EXPECT_NO_THROW(compressing.Append(zeros.data(), zeros.size()));
}

// Where no folder takes the temporary file, what waits there is what the input's deflate held,
// here as bytes appended the way waiting records are. Memory must hold it within the converter's
// cap for such an input, 2 x its deflated size + 32 MiB: a repeat as far back as deflate's window
// reaches is found, and a long run of zeros takes no more than deflate made of it.
TEST(MemorySpill, WhatDeflatePacksFitsTheCapOfItsInput) {
  struct Case {
    const char* name;
    size_t period;  // bytes of noise that repeat; 0: zeros
    size_t size;
  };
  const Case cases[] = {
      {"zeros", 0, size_t{64} << 20},
      {"noise repeating every 27,000 bytes", 27000, size_t{40} << 20},
      {"noise repeating nearly as far back as zlib's deflate reaches", 32000, size_t{40} << 20},
  };
  constexpr size_t kAppend = 262104;  // the records of a cursor's buffer
  for (const Case& c : cases) {
    std::vector<uint8_t> pattern = Bytes(std::max<size_t>(c.period, 1), Kind::Noise, 7);
    if (c.period == 0) pattern.assign(1, 0);
    z_stream deflated{};
    ASSERT_EQ(deflateInit(&deflated, Z_DEFAULT_COMPRESSION), Z_OK);
    std::vector<uint8_t> out(deflateBound(&deflated, kAppend));
    uint64_t deflated_size = 0;
    MemorySpill memory(UINT64_MAX, nullptr);
    std::vector<uint8_t> piece(kAppend);
    std::vector<uint64_t> offsets;
    for (size_t at = 0; at < c.size; at += kAppend) {
      piece.resize(std::min(kAppend, c.size - at));
      for (size_t i = 0; i < piece.size(); ++i) piece[i] = pattern[(at + i) % pattern.size()];
      offsets.push_back(memory.Append(piece.data(), piece.size()));
      deflated.next_in = piece.data();
      deflated.avail_in = static_cast<uInt>(piece.size());
      const int flush = at + kAppend >= c.size ? Z_FINISH : Z_NO_FLUSH;
      do {
        deflated.next_out = out.data();
        deflated.avail_out = static_cast<uInt>(out.size());
        ASSERT_NE(deflate(&deflated, flush), Z_STREAM_ERROR);
        deflated_size += out.size() - deflated.avail_out;
      } while (deflated.avail_out == 0 || (flush == Z_FINISH && deflated.avail_in > 0));
    }
    deflateEnd(&deflated);
    const uint64_t cap = 2 * deflated_size + (uint64_t{32} << 20);
    EXPECT_LE(memory.Peak(), cap) << c.name << ": deflate took " << deflated_size;
    EXPECT_LT(deflated_size, c.size / 64) << c.name << ": deflate found the repeats";
    if (c.period == 0) {
      EXPECT_LE(memory.Peak(), deflated_size) << c.name;
    }
    // The bytes read back as written, from the middle of an append.
    const size_t middle = offsets.size() / 2;
    std::vector<uint8_t> expected(1000);
    for (size_t i = 0; i < expected.size(); ++i) {
      expected[i] = pattern[(middle * kAppend + 5000 + i) % pattern.size()];
    }
    EXPECT_EQ(ReadBack(memory, offsets[middle] + 5000, expected.size()), expected) << c.name;
  }
}

// Small values read in a shuffled order, as a reader of values stored apart from their records
// reads them: each read decompresses about its own bytes, not a whole chunk, where the bytes pack
// about as well in small frames; where they pack far better whole, a read decompresses a large
// frame. Either way the frames take little more than the chunks whole.
TEST(MemorySpill, ValuesReadOutOfOrderDecompressAboutTheirOwnBytes) {
  constexpr size_t kChunks = 8;
  const struct {
    Kind kind;
    size_t frame;  // bytes a read decompresses, once a few reads found each chunk
  } cases[] = {{Kind::Values, kFrame}, {Kind::Alike, MemorySpill::kLargeFrame}};
  for (const auto& c : cases) {
    MemorySpill memory(UINT64_MAX, nullptr);
    const std::vector<uint8_t> bytes = Bytes(kChunks * kChunk, c.kind, 3);
    std::vector<uint64_t> offsets;
    for (size_t at = 0; at < bytes.size(); at += kChunk) {
      offsets.push_back(memory.Append(bytes.data() + at, kChunk));
    }
    const uint64_t held = memory.Held();
    EXPECT_LT(held, bytes.size());  // packed: a read decompresses
    constexpr size_t kValue = 68;
    std::vector<size_t> values(bytes.size() / kValue);
    std::iota(values.begin(), values.end(), 0);
    std::shuffle(values.begin(), values.end(), std::mt19937(4));
    values.resize(3000);
    std::vector<uint8_t> value(kValue);
    for (size_t v : values) {
      const size_t at = v * kValue;
      const size_t size = std::min(kValue, kChunk - at % kChunk);
      memory.Read(offsets[at / kChunk] + at % kChunk, value.data(), size);
      ASSERT_TRUE(std::equal(value.begin(), value.begin() + size, bytes.begin() + at))
          << int(c.kind) << ", value " << v;
    }
    // A value lies in one frame or runs into the next; a chunk is decompressed whole a few times.
    EXPECT_GT(memory.Decompressed(), 0u);
    EXPECT_LE(memory.Decompressed(), values.size() * 2 * c.frame + kChunks * 8 * kChunk)
        << int(c.kind);
    EXPECT_LE(memory.Held(), held + held / 8 + kChunks * kChunk / 64) << int(c.kind);
    EXPECT_LE(memory.AtHand(), MemorySpill::kAtHand) << int(c.kind);
  }
}

// Chunks read apart from the start are cut in frames as they are appended, in the first form that
// takes about their bytes: small frames whose literals are left as they are, else small frames
// whose literals pack by their frequency, else large ones. Where the first form falls behind
// early, as where literals pack by their frequency alone or the chunk packs far better whole, it
// is given up after a few frames, not at the chunk's end: it costs a small part of a compression
// of the chunk. A read out of order then decompresses one frame of the form taken.
TEST(MemorySpill, ChunksCutInFramesGiveUpAFormThatFallsBehindEarly) {
  constexpr size_t kChunks = 4;
  const struct {
    Kind kind;
    size_t frame;                              // bytes a read out of order decompresses
    double compressions;                       // of the chunks' bytes, at most
  } cases[] = {{Kind::Values, kFrame, 2.05},   // whole, then small frames, literals as they are
               {Kind::Letters, kFrame, 2.15},  // whole, a few of those, then small frames
               {Kind::Alike, MemorySpill::kLargeFrame, 2.85}};  // and most of the small ones
  for (const auto& c : cases) {
    MemorySpill memory(UINT64_MAX, nullptr);
    const std::vector<uint8_t> bytes = Bytes(kChunks * kChunk, c.kind, 3);
    const uint64_t offset = memory.Append(bytes.data(), bytes.size(), true);
    EXPECT_LE(memory.Compressed(), c.compressions * bytes.size()) << int(c.kind);
    std::vector<uint8_t> value(68);
    const size_t at = kChunk + kChunk / 2;
    memory.Read(offset + at, value.data(), value.size());
    EXPECT_TRUE(std::equal(value.begin(), value.end(), bytes.begin() + at)) << int(c.kind);
    EXPECT_LE(memory.Decompressed(), c.frame) << int(c.kind);
  }
}

// Values read in a shuffled order from more chunks than memory at hand holds, with a cap below
// twice what the chunks take, as a logger's values shuffled over their blocks are read where no
// folder takes the temporary file: each chunk is compressed at most twice (whole, then once in
// frames) and each read decompresses about its own bytes, at either size, so the work grows as
// the file does; the frames take little more than the chunks whole, and what is kept for speed
// stays within its fixed amount.
TEST(MemorySpill, ShuffledValuesCostWorkInProportionToTheirBytes) {
  constexpr size_t kValue = 68;
  for (const size_t chunks : {size_t{16}, size_t{64}}) {
    MemorySpill memory(UINT64_MAX, nullptr);
    const std::vector<uint8_t> bytes = Bytes(chunks * kChunk, Kind::Values, 3);
    std::vector<uint64_t> offsets;
    for (size_t at = 0; at < bytes.size(); at += kChunk) {
      offsets.push_back(memory.Append(bytes.data() + at, kChunk));
    }
    const uint64_t held = memory.Held();
    memory.SetCap(held + held / 2);
    std::mt19937 random(5);
    const size_t reads = chunks * 256;
    std::vector<uint8_t> value(kValue);
    for (size_t r = 0; r < reads; ++r) {
      const size_t at = random() % (bytes.size() / kValue) * kValue;
      const size_t size = std::min(kValue, kChunk - at % kChunk);
      memory.Read(offsets[at / kChunk] + at % kChunk, value.data(), size);
      ASSERT_TRUE(std::equal(value.begin(), value.begin() + size, bytes.begin() + at))
          << chunks << " chunks, read " << r;
    }
    EXPECT_LE(memory.Compressed(), 2 * bytes.size()) << chunks;
    EXPECT_LE(memory.Decompressed(), reads * 2 * kFrame + chunks * 2 * kChunk) << chunks;
    EXPECT_LE(memory.Held(), held + held / 8) << chunks;
    EXPECT_LE(memory.AtHand(), MemorySpill::kAtHand) << chunks;
  }
}

// A table of where values lie, kept in small chunks and read whole for each value looked up in
// it: each chunk is decompressed a few times, not once per lookup, also where the chunks fill
// their cap: what is kept for speed lies beside them, outside the cap, and takes no more than
// its fixed amount.
TEST(MemorySpill, ATableReadWholeAgainAndAgainIsDecompressedAFewTimes) {
  constexpr size_t kTable = 4096;
  constexpr size_t kTables = 16;
  std::vector<uint64_t> words(kTables * kTable / sizeof(uint64_t));
  for (size_t i = 0; i < words.size(); ++i) words[i] = i * 68 + (i % 7);
  const auto* bytes = reinterpret_cast<const uint8_t*>(words.data());
  for (const bool room : {true, false}) {
    MemorySpill memory(uint64_t{1} << 20, nullptr);
    std::vector<uint64_t> offsets;
    for (size_t t = 0; t < kTables; ++t)
      offsets.push_back(memory.Append(bytes + t * kTable, kTable));
    const uint64_t held = memory.Held();
    if (!room) memory.SetCap(held);
    std::vector<uint8_t> table(kTable);
    for (int lookup = 0; lookup < 2000; ++lookup) {
      const size_t t = lookup * 7 % kTables;
      memory.Read(offsets[t], table.data(), kTable);
      ASSERT_TRUE(std::equal(table.begin(), table.end(), bytes + t * kTable)) << lookup;
    }
    EXPECT_LE(memory.Decompressed(), kTables * 8 * kTable) << room;
    EXPECT_EQ(memory.Held(), held) << room;
    EXPECT_LE(memory.AtHand(), MemorySpill::kAtHand) << room;
  }
}

// A table looked up between reads of many other small chunks, each read once, stays at hand:
// what is kept for speed goes in the order of its last use, so only each chunk's first read
// decompresses it.
TEST(MemorySpill, ATableLookedUpBetweenReadsOfManyOthersStaysAtHand) {
  constexpr size_t kTable = 4096;
  constexpr size_t kOthers = 3 * MemorySpill::kSmallSlots;
  MemorySpill memory(UINT64_MAX, nullptr);
  std::vector<std::vector<uint8_t>> tables;
  std::vector<uint64_t> offsets;
  for (size_t t = 0; t <= kOthers; ++t) {
    tables.push_back(Bytes(kTable, Kind::Values, static_cast<uint32_t>(t)));
    offsets.push_back(memory.Append(tables.back().data(), kTable));
  }
  for (size_t t = 1; t <= kOthers; ++t) {
    ASSERT_EQ(ReadBack(memory, offsets[0], kTable), tables[0]) << t;
    ASSERT_EQ(ReadBack(memory, offsets[t], kTable), tables[t]) << t;
  }
  EXPECT_EQ(memory.Decompressed(), (kOthers + 1) * kTable);
}

// Bytes written again, as links between chunks of waiting records are: each patch costs about its
// own bytes, whatever the size of the chunk it lies in; nothing is compressed or decompressed
// again.
TEST(MemorySpill, OverwritesCostTheirOwnBytes) {
  MemorySpill memory(UINT64_MAX, nullptr);
  std::vector<uint8_t> bytes = Bytes(16 * kChunk, Kind::Values, 5);
  const uint64_t at = memory.Append(bytes.data(), bytes.size());
  const uint64_t compressed = memory.Compressed();
  const uint64_t held = memory.Held();
  // A link at every 16 KiB, written in a shuffled order, then each written again.
  constexpr size_t kLink = 16;
  std::vector<size_t> places(bytes.size() / (16 << 10));
  for (size_t i = 0; i < places.size(); ++i) places[i] = i * (16 << 10) + 3;
  std::shuffle(places.begin(), places.end(), std::mt19937(6));
  for (uint8_t round = 1; round <= 2; ++round) {
    for (size_t place : places) {
      std::vector<uint8_t> link(kLink, static_cast<uint8_t>(round * 16 + place % 13));
      memory.Overwrite(at + place, link.data(), link.size());
      std::copy(link.begin(), link.end(), bytes.begin() + place);
    }
  }
  EXPECT_EQ(memory.Compressed(), compressed);
  EXPECT_EQ(memory.Decompressed(), 0u);
  EXPECT_LE(memory.Held(), held + places.size() * (kLink + 64));
  EXPECT_EQ(ReadBack(memory, at, bytes.size()), bytes);
}

}  // namespace
