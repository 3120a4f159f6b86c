/*
 * Tests a streaming LZSS decoder and a CRC-32 helper. A bit writer builds streams by hand, and a
 * greedy encoder packs data so that decoded output can be compared with the input. decode runs the
 * create, sink, poll and finish sequence: it feeds input in pieces, drains after every sink, then
 * calls finish and drains again for as long as finish returns 1. Tests cover parameter limits,
 * hand-built vectors, return codes for full buffers and bad arguments, and round trips across
 * widths and piece sizes.
 */
#include "runtime/lzss.h"
#include "runtime/crc32.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// MSB-first bit writer for hand-made streams and for the reference encoder.
struct BitWriter {
  Bytes bytes;
  // Starting at 8 marks the last byte as full, so the first bit pushes a fresh byte.
  int used = 8;
  void put(unsigned value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (used == 8) {
        bytes.push_back(0);
        used = 0;
      }
      // Bits fill each byte from its top bit down; on a fresh writer, put(1, 1) gives 0x80.
      if ((value >> i) & 1) bytes.back() |= (uint8_t)(0x80 >> used);
      ++used;
    }
  }
  void literal(uint8_t b) {
    put(1, 1);
    put(b, 8);
  }
  // Distance and length are stored minus one, so both must be at least 1; distance then spans 1 to
  // 2^window_bits.
  void reference(unsigned distance, unsigned length, int window_bits, int lookahead_bits) {
    put(0, 1);
    put(distance - 1, window_bits);
    put(length - 1, lookahead_bits);
  }
};

// Greedy encoder written independently of the decoder: longest match in the last 2^window_bits
// bytes (overlapping matches allowed), references for matches of 2 bytes or more.
Bytes encode(const Bytes& data, int window_bits, int lookahead_bits) {
  BitWriter w;
  const size_t max_distance = (size_t)1 << window_bits;
  const size_t max_length = (size_t)1 << lookahead_bits;
  size_t i = 0;
  while (i < data.size()) {
    size_t best_length = 0, best_distance = 0;
    // Capping distance at i keeps matches inside data, so this encoder never relies on the
    // decoder's zero-filled window.
    for (size_t distance = 1; distance <= max_distance && distance <= i; ++distance) {
      size_t length = 0;
      // When length reaches distance, the compared byte lies inside the match itself; distance 1
      // therefore repeats the last byte.
      while (length < max_length && i + length < data.size() &&
             data[i + length - distance] == data[i + length])
        ++length;
      if (length > best_length) {
        best_length = length;
        best_distance = distance;
      }
    }
    // A 1-byte match costs more bits than a literal. Because the match search uses a strict >, the
    // shortest distance wins ties.
    if (best_length >= 2) {
      w.reference((unsigned)best_distance, (unsigned)best_length, window_bits, lookahead_bits);
      i += best_length;
    } else {
      w.literal(data[i++]);
    }
  }
  return w.bytes;
}

struct DecoderFree {
  void operator()(lzss_decoder* d) const { lzss_free(d); }
};
using Decoder = std::unique_ptr<lzss_decoder, DecoderFree>;

// Feeds `in` in pieces of in_piece bytes and drains with an output buffer of out_piece bytes,
// following the documented calling order. Fails the test on any protocol violation.
Bytes decode(const Bytes& in, int window_bits, int lookahead_bits, size_t in_piece,
             size_t out_piece, size_t input_buffer = 1024) {
  // A null decoder means the parameters were rejected, as ParameterLimits checks.
  Decoder d(lzss_new(input_buffer, window_bits, lookahead_bits));
  EXPECT_TRUE(d);
  if (!d) return {};
  Bytes out;
  std::vector<uint8_t> buf(out_piece);
  size_t offset = 0;
  auto drain = [&]() {
    for (;;) {
      size_t n = 0;
      int r = lzss_poll(d.get(), buf.data(), buf.size(), &n);
      EXPECT_GE(r, 0);
      EXPECT_LE(n, buf.size());
      out.insert(out.end(), buf.begin(), buf.begin() + n);
      // Polling repeats only while it returns 1, which signals a full buffer with more output
      // pending.
      if (r != 1) return;
    }
  };
  while (offset < in.size()) {
    size_t piece = std::min(in_piece, in.size() - offset), taken = 0;
    int r = lzss_sink(d.get(), in.data() + offset, piece, &taken);
    EXPECT_GE(r, 0);
    // Sink may take fewer bytes than offered when its buffer is full; the rest is offered again
    // after draining.
    offset += taken;
    drain();
  }
  // The guard bounds the loop at 2^20 rounds in case finish keeps returning 1.
  for (int guard = 0; lzss_finish(d.get()) == 1; ++guard) {
    EXPECT_LT(guard, 1 << 20);
    drain();
    if (guard >= 1 << 20) break;
  }
  return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(Lzss, ParameterLimits) {
  struct Case {
    size_t input;
    int window, lookahead;
    bool ok;
  };
  // Windows of 4 to 15 bits pass; 3 and 16 fail. Lookahead 2, or lookahead equal to the window,
  // fails, as do input sizes 0 and 65536.
  const Case cases[] = {
      {1024, 4, 3, true},  {1024, 15, 14, true}, {1024, 16, 4, false}, {1024, 3, 2, false},
      {1024, 8, 2, false}, {1024, 8, 8, false},  {0, 8, 4, false},     {65536, 8, 4, false},
  };
  for (const Case& c : cases) {
    Decoder d(lzss_new(c.input, c.window, c.lookahead));
    EXPECT_EQ(d != nullptr, c.ok) << c.input << " " << c.window << " " << c.lookahead;
  }
}

TEST(Lzss, SmallVectors) {
  // Literal 'A', then a one-byte reference at distance 1; two leftover zero bits end the stream.
  EXPECT_EQ(decode({0xA0, 0x80, 0x00}, 8, 4, 1024, 64), text("AA"));

  // A reference reaching before the first output yields the window's initial zero bytes.
  BitWriter w;
  w.literal('x');
  // After one output byte, distance 4 reaches three bytes before the start, which come out as
  // zeros.
  w.reference(4, 3, 8, 4);
  w.literal('y');
  EXPECT_EQ(decode(w.bytes, 8, 4, 1024, 64), (Bytes{'x', 0, 0, 0, 'y'}));

  // Overlapping copy: distance 1 repeats the last byte; widths above 8 bits are read in two parts.
  BitWriter wide;
  wide.literal('a');
  wide.literal('b');
  // A 12-bit distance and a 10-bit length let 300 be stored as 299.
  wide.reference(2, 300, 12, 10);
  Bytes expected;
  for (int i = 0; i < 302; ++i) expected.push_back(i % 2 ? 'b' : 'a');
  EXPECT_EQ(decode(wide.bytes, 12, 10, 1024, 4096), expected);

  EXPECT_TRUE(decode({}, 8, 4, 1024, 64).empty());
}

TEST(Lzss, OneByteOutputBufferReportsFullUntilInputIsUsedUp) {
  Decoder d(lzss_new(1024, 8, 4));
  const uint8_t in[] = {0xA0, 0x80, 0x00};
  size_t taken = 0;
  ASSERT_EQ(lzss_sink(d.get(), in, sizeof in, &taken), 0);
  ASSERT_EQ(taken, 3u);
  uint8_t out = 0;
  size_t n = 0;
  EXPECT_EQ(lzss_poll(d.get(), &out, 1, &n), 1);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(out, 'A');
  // The second byte uses up the input: the decoder now waits for more.
  EXPECT_EQ(lzss_poll(d.get(), &out, 1, &n), 0);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(out, 'A');
  EXPECT_EQ(lzss_poll(d.get(), &out, 1, &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(lzss_finish(d.get()), 0);
}

TEST(Lzss, FinishCompletesACopyCutByTheEndOfInput) {
  BitWriter w;
  w.literal('z');
  w.reference(1, 16, 8, 4);
  Decoder d(lzss_new(1024, 8, 4));
  size_t taken = 0;
  ASSERT_EQ(lzss_sink(d.get(), w.bytes.data(), w.bytes.size(), &taken), 0);
  uint8_t out[8];
  size_t n = 0;
  // The stream holds 17 bytes. One poll returns 8, finish reports more, a second poll returns 8,
  // and the last returns 1 with code 0.
  ASSERT_EQ(lzss_poll(d.get(), out, sizeof out, &n), 1);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(lzss_finish(d.get()), 1);
  ASSERT_EQ(lzss_poll(d.get(), out, sizeof out, &n), 1);
  EXPECT_EQ(n, 8u);
  ASSERT_EQ(lzss_poll(d.get(), out, sizeof out, &n), 0);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(out[0], 'z');
  EXPECT_EQ(lzss_finish(d.get()), 0);
}

TEST(Lzss, InputBufferFullAndNullArguments) {
  Decoder d(lzss_new(4, 8, 4));
  const uint8_t in[6] = {};
  size_t taken = 99;
  // A 4-byte input buffer takes 4 of the 6 bytes; the next sink returns 1 and takes nothing.
  EXPECT_EQ(lzss_sink(d.get(), in, 6, &taken), 0);
  EXPECT_EQ(taken, 4u);
  EXPECT_EQ(lzss_sink(d.get(), in, 6, &taken), 1);
  EXPECT_EQ(taken, 0u);
  EXPECT_EQ(lzss_finish(d.get()), 1);
  EXPECT_EQ(lzss_sink(nullptr, in, 1, &taken), -1);
  EXPECT_EQ(lzss_poll(d.get(), nullptr, 1, &taken), -1);
  EXPECT_EQ(lzss_finish(nullptr), -1);
  // An out-of-range state makes poll return -2.
  d->state = 7;
  uint8_t out;
  EXPECT_EQ(lzss_poll(d.get(), &out, 1, &taken), -2);
}

TEST(Lzss, RoundTripWithIndependentEncoderInAnyPieceSizes) {
  Bytes data;
  uint32_t seed = 12345;
  for (int i = 0; i < 6000; ++i) {
    // This LCG supplies random bytes; every 500-byte cycle mixes repeated text, a zero run and
    // noise.
    seed = seed * 1103515245u + 12345u;
    if (i % 500 < 200)
      data.push_back((uint8_t)("the quick brown fox "[i % 20]));
    else if (i % 500 < 260)
      data.push_back(0);
    else
      data.push_back((uint8_t)(seed >> 24));
  }
  const int params[][2] = {{4, 3}, {8, 4}, {10, 4}, {12, 10}, {15, 14}};
  for (auto& p : params) {
    SCOPED_TRACE(std::to_string(p[0]) + "/" + std::to_string(p[1]));
    Bytes packed = encode(data, p[0], p[1]);
    ASSERT_EQ(decode(packed, p[0], p[1], 1 << 20, 1 << 20), data);
    // One-byte pieces split every field across sink calls.
    ASSERT_EQ(decode(packed, p[0], p[1], 1, 1), data);
    // A 5-byte input buffer with 7-byte pieces forces partial takes.
    ASSERT_EQ(decode(packed, p[0], p[1], 7, 3, 5), data);
  }
}

TEST(Crc32, CheckValue) {
  EXPECT_EQ(crc32_of("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32_of(nullptr, 9), 0u);
  uint32_t reg = 0xFFFFFFFFu;
  for (const char* p = "123456789"; *p; ++p) reg = crc32_step(reg, (uint8_t)*p);
  // Without the final inversion, the register holds the complement of the check value.
  EXPECT_EQ(reg, 0x340BC6D9u);
}

}  // namespace
