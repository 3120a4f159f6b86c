/*
 * Checks the zlib helpers: the stream, vector and presized-buffer inflate and deflate variants. It
 * covers their input counts and output limits, failure on corrupt, truncated or non-zlib data and
 * on sinks that refuse bytes, and byte transposition with its inverse. Noise and Sample give
 * reproducible input from a seeded mt19937. Deflated and Inflated wrap DeflateStream and
 * InflateBytesToStream, so each test starts from a known compressed stream and checks its result
 * by inflating.
 */
#include "zlibutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace mdf;

namespace {

std::vector<uint8_t> Noise(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  // The same seed always gives the same bytes. The cast keeps the low byte of each 32-bit draw.
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Half noise, half repetition: compresses, but not to nothing.
std::vector<uint8_t> Sample(size_t size) {
  std::vector<uint8_t> bytes = Noise(size, 3);
  // Every even byte holds i / 64, so bytes 0 to 62 give 0 and 64 to 126 give 1. The odd bytes stay
  // random.
  for (size_t i = 0; i < size; i += 2) bytes[i] = static_cast<uint8_t>(i / 64);
  return bytes;
}

std::string AsString(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::vector<uint8_t> Deflated(const std::vector<uint8_t>& bytes) {
  std::stringbuf in(AsString(bytes));
  std::stringbuf out;
  // EXPECT_TRUE records a failure but still returns whatever was written, so the caller's checks
  // go on.
  EXPECT_TRUE(DeflateStream(in, out));
  const std::string text = out.str();
  return {text.begin(), text.end()};
}

std::vector<uint8_t> Inflated(const std::vector<uint8_t>& bytes) {
  std::stringbuf out;
  EXPECT_TRUE(InflateBytesToStream(bytes, out));
  const std::string text = out.str();
  return {text.begin(), text.end()};
}

// Accepts a limited number of bytes, then refuses to write.
class LimitedBuffer : public std::streambuf {
 public:
  explicit LimitedBuffer(std::streamsize room) : room_(room) {}

 protected:
  // Takes at most room_ bytes and reports the shorter count once full, which a writer sees as a
  // failed write. For example, with room 10 and 30 bytes offered, 10 are taken and later calls
  // take 0.
  std::streamsize xsputn(const char*, std::streamsize count) override {
    const std::streamsize taken = std::min(count, room_);
    room_ -= taken;
    return taken;
  }

 private:
  std::streamsize room_;
};

TEST(ZlibUtilTest, StreamsRoundTrip) {
  // Covers empty input, one byte, exact multiples of 16384 and a size between multiples.
  for (size_t size : {size_t{0}, size_t{1}, size_t{16384}, size_t{3 * 16384}, size_t{40000}}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> original = Sample(size);
    const std::vector<uint8_t> compressed = Deflated(original);
    // Even empty input gives a non-empty zlib stream, because the header and checksum are always
    // present.
    ASSERT_FALSE(compressed.empty());

    std::stringbuf in(AsString(compressed));
    std::stringbuf out;
    ASSERT_TRUE(InflateStream(in, out));
    EXPECT_EQ(out.str(), AsString(original));

    std::stringbuf vector_out;
    ASSERT_TRUE(InflateBytesToStream(compressed, vector_out));
    EXPECT_EQ(vector_out.str(), AsString(original));

    // Appended behind what the vector holds.
    std::stringbuf vector_in(AsString(compressed));
    std::vector<uint8_t> whole = {7, 7};
    // Takes the number of compressed bytes to read and an output limit. Output is appended after
    // the existing two bytes, which must stay unchanged.
    ASSERT_TRUE(InflateStreamToVector(vector_in, whole, compressed.size(), original.size()));
    ASSERT_EQ(whole.size(), original.size() + 2);
    EXPECT_TRUE(std::equal(original.begin(), original.end(), whole.begin() + 2));
    EXPECT_EQ(whole[1], 7);
  }
}

// A stream that claims a huge size but delivers a little costs what it delivers.
TEST(ZlibUtilTest, InflateStreamToVectorGrowsWithTheOutputOnly) {
  const std::vector<uint8_t> original = Sample(1000);
  const std::vector<uint8_t> compressed = Deflated(original);
  std::stringbuf in(AsString(compressed));
  std::vector<uint8_t> out;
  // The limit is 2^40, yet capacity stays below 64 KiB, so the vector grows with the real output
  // rather than reserving the claimed size.
  EXPECT_TRUE(InflateStreamToVector(in, out, compressed.size(), uint64_t{1} << 40));
  EXPECT_EQ(out, original);
  EXPECT_LT(out.capacity(), 64u * 1024);

  // The room never goes beyond the limit, even when doubling would.
  const std::vector<uint8_t> large = Sample(100000);
  const std::vector<uint8_t> large_compressed = Deflated(large);
  std::stringbuf large_in(AsString(large_compressed));
  out.clear();
  out.shrink_to_fit();
  EXPECT_TRUE(InflateStreamToVector(large_in, out, large_compressed.size(), large.size()));
  // With the limit equal to the output size, capacity lands exactly on it and never overshoots
  // through doubling.
  EXPECT_EQ(out.capacity(), large.size());
}

TEST(ZlibUtilTest, InflateStreamBytesKeepsToItsCountAndOutputLimit) {
  const std::vector<uint8_t> original = Sample(50000);
  const std::vector<uint8_t> compressed = Deflated(original);
  const std::string followed = AsString(compressed) + "trailing bytes of the next block";
  struct Case {
    uint64_t count;
    uint64_t max_output;
    bool expected;
  };
  // Bytes after the stream's end are left unread, so a count that covers them still succeeds. One
  // byte too few of input, one byte too little of room, or a zero count fails.
  const Case cases[] = {
      {compressed.size(), original.size(), true},
      {followed.size(), original.size(), true},  // stops at the stream's end
      {compressed.size() - 1, original.size(), false},
      {compressed.size(), original.size() - 1, false},
      {0, original.size(), false},
  };
  for (const auto& c : cases) {
    std::stringbuf in(followed);
    std::stringbuf out;
    EXPECT_EQ(InflateStreamBytes(in, out, c.count, c.max_output), c.expected)
        << "count " << c.count << " max " << c.max_output;
    if (c.expected) {
      EXPECT_EQ(out.str(), AsString(original));
    }
    // Even a failed call never writes or reserves more than max_output.
    EXPECT_LE(out.str().size(), c.max_output);

    std::stringbuf vector_in(followed);
    std::vector<uint8_t> vector_out;
    EXPECT_EQ(InflateStreamToVector(vector_in, vector_out, c.count, c.max_output), c.expected)
        << "count " << c.count << " max " << c.max_output;
    if (c.expected) {
      EXPECT_EQ(vector_out, original);
    }
    EXPECT_LE(vector_out.capacity(), c.max_output);
  }
}

// The stream with two bytes in its middle flipped.
std::vector<uint8_t> Corrupted(std::vector<uint8_t> stream) {
  // Flips two adjacent bytes at the middle, inside the compressed data, for a 30000-byte sample.
  stream[stream.size() / 2] ^= 0xFF;
  stream[stream.size() / 2 + 1] ^= 0x55;
  return stream;
}

// The stream without its last 10 bytes.
std::vector<uint8_t> Truncated(const std::vector<uint8_t>& stream) {
  // Dropping 10 bytes removes the 4-byte Adler-32 trailer and part of the data.
  return {stream.begin(), stream.end() - 10};
}

TEST(ZlibUtilTest, CorruptOrShortInputFails) {
  const std::vector<uint8_t> original = Sample(30000);
  const std::vector<uint8_t> compressed = Deflated(original);
  const std::vector<uint8_t> corrupt = Corrupted(compressed);
  const std::vector<uint8_t> truncated = Truncated(compressed);
  const std::vector<uint8_t> not_zlib = Noise(500, 9);

  const std::vector<uint8_t>* bad_inputs[] = {&corrupt, &truncated, &not_zlib};
  // Every inflate variant must refuse each bad input, not return partial output as success.
  for (const auto* bad : bad_inputs) {
    std::stringbuf in(AsString(*bad));
    std::stringbuf out;
    EXPECT_FALSE(InflateStream(in, out));
    std::stringbuf in_bytes(AsString(*bad));
    std::stringbuf out_bytes;
    EXPECT_FALSE(InflateStreamBytes(in_bytes, out_bytes, bad->size(), original.size()));
    std::stringbuf vector_out;
    EXPECT_FALSE(InflateBytesToStream(*bad, vector_out));
    std::stringbuf vector_in(AsString(*bad));
    std::vector<uint8_t> whole;
    EXPECT_FALSE(InflateStreamToVector(vector_in, whole, bad->size(), original.size()));
  }

  std::vector<uint8_t> empty;
  std::stringbuf sink;
  // Empty input is a failure, not an empty result.
  EXPECT_FALSE(InflateBytesToStream(empty, sink));

  LimitedBuffer short_out(100);
  std::stringbuf in(AsString(compressed));
  // The 100-byte sink cannot take the 30000 inflated bytes, and the 10-byte sink cannot take the
  // deflated stream, so both calls fail.
  EXPECT_FALSE(InflateStream(in, short_out));
  LimitedBuffer short_deflate(10);
  std::stringbuf plain(AsString(original));
  EXPECT_FALSE(DeflateStream(plain, short_deflate));
}

TEST(ZlibUtilTest, InflateBytesFillsThePresizedOutput) {
  const std::vector<uint8_t> original = Sample(30000);
  const std::vector<uint8_t> compressed = Deflated(original);
  std::vector<uint8_t> trailing = compressed;
  trailing.push_back(0);
  struct Case {
    const char* name;
    std::vector<uint8_t> in;
    size_t room;
    bool expected;
    bool keeps_room;  // a failure that leaves `out` at the size the caller gave it
  };
  // InflateBytes needs the exact room and exact input. Spare room is shrunk to the output size,
  // while a short room, a trailing byte, a corrupt stream, empty input or zero room fails. Most
  // failures leave out at the caller's size, which keeps_room checks.
  const Case cases[] = {
      {"exact room", compressed, original.size(), true, false},
      {"more room is shrunk", compressed, original.size() + 500, true, false},
      {"too little room", compressed, original.size() - 1, false, true},
      {"input left over", trailing, original.size(), false, true},
      {"stream cut short", Truncated(compressed), original.size(), false, false},
      {"corrupt stream", Corrupted(compressed), original.size(), false, true},
      {"empty input", {}, original.size(), false, true},
      {"empty output", compressed, 0, false, true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(c.room);
    EXPECT_EQ(InflateBytes(c.in, out), c.expected) << c.name;
    if (c.expected) {
      EXPECT_EQ(out, original) << c.name;
    }
    if (c.keeps_room) {
      EXPECT_EQ(out.size(), c.room) << c.name;
    }
  }
}

TEST(ZlibUtilTest, DeflateBytesFitsOrFails) {
  const std::vector<uint8_t> noise = Noise(1000, 5);
  std::vector<uint8_t> out;
  ASSERT_TRUE(DeflateBytes(noise, out));  // 1100 bytes of room
  EXPECT_EQ(Inflated(out), noise);

  std::vector<uint8_t> tight(noise.size());
  // Noise does not compress, so its deflated form is larger than 1000 bytes and cannot fit a
  // 1000-byte vector.
  EXPECT_FALSE(DeflateBytes(noise, tight));  // incompressible data does not fit its own size
  std::vector<uint8_t> none;
  EXPECT_FALSE(DeflateBytes({}, none));

  std::filesystem::create_directories(VANDREL_TEST_TMPDIR);
  const std::string empty_file = std::string(VANDREL_TEST_TMPDIR) + "/zlibutil_empty";
  const std::string sample_file = std::string(VANDREL_TEST_TMPDIR) + "/zlibutil_sample";
  // Flushing a temporary ofstream creates a zero-byte file. DeflateFile fails on it and on a
  // missing file.
  std::ofstream(empty_file, std::ios::binary).flush();
  const std::vector<uint8_t> sample = Sample(20000);
  std::ofstream(sample_file, std::ios::binary) << AsString(sample);
  std::vector<uint8_t> file_out;
  EXPECT_FALSE(DeflateFile(empty_file, file_out));
  EXPECT_FALSE(DeflateFile(empty_file + "_missing", file_out));
  file_out.clear();
  ASSERT_TRUE(DeflateFile(sample_file, file_out));
  EXPECT_EQ(Inflated(file_out), sample);
}

TEST(ZlibUtilTest, Transposition) {
  std::vector<uint8_t> data = {'a', 'b', 'c', 'd', 'e', 'f', 'g'};
  // Three columns over seven bytes give the rows "abc" and "def", read by column as "adbecf". The
  // leftover "g" stays at the end.
  TransposeBytes(data, 3);
  EXPECT_EQ(AsString(data), "adbecfg");
  InverseTransposeBytes(data, 3);
  EXPECT_EQ(AsString(data), "abcdefg");
  // Only the bytes from the start given are rows.
  data = {'x', 'a', 'd', 'b', 'e', 'c', 'f', 'g'};
  // The third argument is the start offset, so "x" is left as it is and only the bytes after it
  // are restored.
  InverseTransposeBytes(data, 3, 1);
  EXPECT_EQ(AsString(data), "xabcdefg");

  for (uint64_t columns = 0; columns < 10; ++columns) {
    for (size_t size = 0; size < 24; ++size) {
      const std::vector<uint8_t> original = Noise(size, static_cast<uint32_t>(size));
      std::vector<uint8_t> bytes = original;
      TransposeBytes(bytes, columns);
      // With zero or one column, or no more bytes than columns, transposition changes nothing. The
      // inverse always restores the original for every column count and size tried.
      if (columns <= 1 || size <= columns) {
        EXPECT_EQ(bytes, original);
      }
      InverseTransposeBytes(bytes, columns);
      EXPECT_EQ(bytes, original) << "columns " << columns << " size " << size;
    }
  }
}

}  // namespace
