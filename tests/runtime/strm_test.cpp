#include "runtime/strm.h"
#include "runtime/crc32.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

std::string temp_path(const std::string& name) {
  std::filesystem::path dir = std::filesystem::path(VANDREL_TEST_TMPDIR) / "strm";
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = (uint8_t)(i * 7 + i / 251);
  return b;
}

void write_file(const std::string& path, const Bytes& data) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
  fclose(f);
}

strm* memory_with(const Bytes& data) {
  strm* m = strm_new_memory();
  EXPECT_EQ(strm_write(m, data.data(), data.size()), (int64_t)data.size());
  strm_seek(m, 0, 0);
  return m;
}

Bytes read_all(strm* s, size_t piece = 4096) {
  Bytes out, buf(piece);
  for (;;) {
    int64_t n = strm_read(s, buf.data(), buf.size());
    EXPECT_GE(n, 0);
    if (n <= 0) return out;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
}

// Test stream that forwards to a memory stream, counts the calls it sees and can be told to fail.
struct spy_strm {
  strm base;
  strm* inner;
  int reads = 0, seeks = 0, closes = 0;
  uint64_t last_read_request = 0;
  bool fail_reads = false;
  int close_result = 0;
};

int64_t spy_read(strm* s, void* dst, uint64_t n) {
  spy_strm* p = (spy_strm*)s;
  ++p->reads;
  p->last_read_request = n;
  return p->fail_reads ? -1 : strm_read(p->inner, dst, n);
}
int64_t spy_tell(strm* s) { return strm_tell(((spy_strm*)s)->inner); }
int64_t spy_seek(strm* s, int64_t offset, int whence) {
  spy_strm* p = (spy_strm*)s;
  ++p->seeks;
  return strm_seek(p->inner, offset, whence);
}
int spy_close(strm* s) {
  spy_strm* p = (spy_strm*)s;
  ++p->closes;
  return p->close_result;
}
const strm_ops spy_ops = {spy_read, nullptr, spy_tell, spy_seek, spy_close};

struct Spy {
  spy_strm s;
  explicit Spy(const Bytes& data) {
    s.base.ops = &spy_ops;
    s.inner = memory_with(data);
  }
  ~Spy() { strm_close(s.inner); }
  strm* get() { return &s.base; }
};

TEST(Strm, WrapperResults) {
  EXPECT_EQ(strm_close(nullptr), 0);
  EXPECT_EQ(strm_size(nullptr), -1);
  EXPECT_FALSE(strm_get_pos(nullptr, nullptr));
  EXPECT_FALSE(strm_copy_all(nullptr, nullptr));

  strm* m = memory_with(pattern(10));
  strm* tap = strm_new_crc_tap(m);
  EXPECT_EQ(strm_tell(tap), -2);
  EXPECT_EQ(strm_seek(tap, 0, 0), -2);
  int64_t pos = -7;
  EXPECT_TRUE(strm_get_pos(tap, &pos));
  EXPECT_EQ(pos, -2);
  EXPECT_FALSE(strm_set_pos(tap, 0));
  EXPECT_TRUE(strm_set_pos(m, 4));
  EXPECT_FALSE(strm_set_pos(m, -1));
  EXPECT_EQ(strm_close(tap), 0);
  EXPECT_EQ(strm_close(m), 0);
}

TEST(Strm, CrcTapSeesEveryTransferredByte) {
  const Bytes digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  strm* source = memory_with(digits);
  strm* tap = strm_new_crc_tap(source);
  EXPECT_EQ(read_all(tap, 4), digits);
  EXPECT_EQ(strm_crc_value(tap), 0x340BC6D9u);
  strm_close(tap);

  strm* sink = strm_new_memory();
  tap = strm_new_crc_tap(sink);
  EXPECT_EQ(strm_write(tap, digits.data(), 4), 4);
  EXPECT_EQ(strm_write(tap, digits.data() + 4, 5), 5);
  EXPECT_EQ(strm_crc_value(tap), ~crc32_of(digits.data(), digits.size()));
  EXPECT_EQ(strm_crc_value(sink), 0u);
  strm_close(tap);
  strm_close(sink);
  strm_close(source);
}

TEST(Strm, MemoryStreamGrowthAndEnds) {
  strm* m = strm_new_memory();
  EXPECT_EQ(strm_read(m, nullptr, 0), 0);
  EXPECT_EQ(strm_write(m, "abcde", 5), 5);
  EXPECT_EQ(strm_tell(m), 5);
  // Capacity grew 2, 4, 8: positions up to 8 are reachable, 9 is not.
  EXPECT_EQ(strm_seek(m, 8, 0), 8);
  EXPECT_EQ(strm_seek(m, 9, 0), -1);
  EXPECT_EQ(strm_seek(m, -1, 0), -1);
  EXPECT_EQ(strm_seek(m, 0, 3), -1);

  // Seeking past the end from the end extends the stream with zeros.
  EXPECT_EQ(strm_seek(m, 2, 2), 7);
  char buf[16];
  EXPECT_EQ(strm_read(m, buf, sizeof buf), 0);
  EXPECT_EQ(strm_size(m), 7);
  EXPECT_EQ(strm_seek(m, 3, 0), 3);
  ASSERT_EQ(strm_read(m, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), std::string("de\0\0", 4));

  // A write beyond the size leaves zeros in the gap, never stale memory.
  EXPECT_EQ(strm_seek(m, 8, 0), 8);
  EXPECT_EQ(strm_write(m, "z", 1), 1);
  EXPECT_EQ(strm_size(m), 9);
  EXPECT_EQ(strm_seek(m, 5, 0), 5);
  ASSERT_EQ(strm_read(m, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), std::string(3, '\0') + "z");

  // A request that cannot be satisfied fails and leaves the stream as it was.
  EXPECT_EQ(strm_write(m, buf, UINT64_MAX / 2), -1);
  EXPECT_EQ(strm_tell(m), 9);
  EXPECT_EQ(strm_size(m), 9);
  EXPECT_EQ(strm_close(m), 0);
}

TEST(Strm, WindowEdges) {
  const Bytes data = pattern(200);
  strm* inner = memory_with(data);
  strm* w = strm_new_window(inner, 28, 100);
  EXPECT_EQ(strm_tell(w), 0);
  EXPECT_EQ(strm_seek(w, 0, 2), 72);
  EXPECT_EQ(strm_size(w), 72);
  char buf[256];
  EXPECT_EQ(strm_read(w, buf, sizeof buf), 0);
  EXPECT_EQ(strm_seek(w, 0, 0), 0);
  ASSERT_EQ(strm_read(w, buf, 200), 72);
  EXPECT_EQ(Bytes(buf, buf + 72), Bytes(data.begin() + 28, data.begin() + 100));

  // Targets are clamped into the window.
  EXPECT_EQ(strm_seek(w, 500, 0), 72);
  EXPECT_EQ(strm_seek(w, -500, 1), 0);
  EXPECT_EQ(strm_seek(w, -10, 2), 62);
  EXPECT_EQ(strm_seek(w, 0, 7), -1);

  // The inner stream moved past the end: nothing to read, no negative count, tell fails.
  strm_seek(inner, 150, 0);
  EXPECT_EQ(strm_read(w, buf, 10), 0);
  EXPECT_EQ(strm_write(w, buf, 10), 0);
  EXPECT_EQ(strm_tell(w), -1);
  strm_close(w);

  // An end of 0 reads to the end of the inner stream.
  w = strm_new_window(inner, 28, 0);
  EXPECT_EQ(read_all(w, 7), Bytes(data.begin() + 28, data.end()));
  EXPECT_EQ(strm_seek(w, 0, 2), 172);
  EXPECT_EQ(strm_close(w), 0);
  EXPECT_EQ(strm_tell(inner), 200);
  strm_close(inner);
  EXPECT_EQ(strm_new_window(nullptr, 0, 0), nullptr);
}

// The buffered reader must behave exactly like the plain file stream under every operation.
// Reads, seeks within, before and beyond a 1000-byte file.
struct Op {
  int64_t offset;
  int whence;  // -1 means read `offset` bytes
};
const Op file_ops[] = {
    {10, -1},  {5, 1},  {3, -1},  {0, 0},    {100, -1},  {990, 0}, {20, -1},  {0, -1},
    {-1, 2},   {5, -1}, {0, 2},   {1, -1},   {500, 0},   {1, -1},  {-3, 1},   {17, -1},
    {-600, 1}, {50, 2}, {4, -1},  {-999, 2}, {2000, -1}, {123, 0}, {7, -1},   {-7, 1},
    {7, -1},   {64, 0}, {64, -1}, {-1, 0},   {3, -1},    {0, 1},   {1000, 0}, {1, -1},
};

// Runs file_ops on s and on a plain file stream over path side by side.
void expect_same_as_plain_file(strm* s, const std::string& path) {
  strm* plain = strm_open_file(path.c_str(), 0);
  ASSERT_TRUE(plain);
  EXPECT_EQ(strm_size(s), 1000);
  EXPECT_EQ(strm_tell(s), 0);
  for (size_t i = 0; i < sizeof file_ops / sizeof file_ops[0]; ++i) {
    SCOPED_TRACE(i);
    const Op& op = file_ops[i];
    if (op.whence < 0) {
      Bytes expected(op.offset), got(op.offset);
      int64_t ne = strm_read(plain, expected.data(), (uint64_t)op.offset);
      int64_t ng = strm_read(s, got.data(), (uint64_t)op.offset);
      ASSERT_EQ(ng, ne);
      if (ne > 0) {
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + ng, expected.begin()));
      }
    } else {
      int64_t te = strm_seek(plain, op.offset, op.whence);
      if (te < 0) {
        EXPECT_LT(strm_seek(s, op.offset, op.whence), 0);
        continue;
      }
      EXPECT_EQ(strm_seek(s, op.offset, op.whence), te);
    }
    EXPECT_EQ(strm_tell(s), strm_tell(plain));
    EXPECT_EQ(strm_size(s), 1000);
  }
  EXPECT_EQ(strm_close(plain), 0);
}

TEST(Strm, BufferedReaderMatchesPlainFileForAnyBufferSize) {
  const std::string path = temp_path("buffered.bin");
  write_file(path, pattern(1000));
  for (uint64_t size : {8u, 16u, 24u, 100u, 1000u, 1001u, 4096u}) {
    SCOPED_TRACE(size);
    strm* file = strm_open_file(path.c_str(), 0);
    ASSERT_TRUE(file);
    strm_seek(file, 600, 0);  // the reader starts at 0 whatever the inner position
    strm* b = strm_new_buffered(file, 1, size);
    ASSERT_TRUE(b);
    expect_same_as_plain_file(b, path);
    EXPECT_EQ(strm_close(b), 0);
  }
}

TEST(Strm, InputFileMatchesPlainFile) {
  const std::string path = temp_path("input.bin");
  write_file(path, pattern(1000));
  strm* in = strm_open_input_file(path.c_str());
  ASSERT_TRUE(in);
  expect_same_as_plain_file(in, path);
  EXPECT_EQ(strm_write(in, "x", 1), STRM_MISSING_OP);
  EXPECT_EQ(strm_close(in), 0);

  write_file(temp_path("empty.bin"), {});
  strm* empty = strm_open_input_file(temp_path("empty.bin").c_str());
  ASSERT_TRUE(empty);
  char c;
  EXPECT_EQ(strm_read(empty, &c, 1), 0);
  EXPECT_EQ(strm_close(empty), 0);
  EXPECT_EQ(strm_open_input_file(temp_path("missing.bin").c_str()), nullptr);
  EXPECT_EQ(strm_open_input_file(std::filesystem::path(path).parent_path().c_str()), nullptr);
  EXPECT_EQ(strm_open_input_file(nullptr), nullptr);
}

// Another process changes the file's size while it is read: the stream keeps
// to the size at open, and bytes that are no longer there are an error, not
// an early end.
TEST(Strm, InputFileCutWhileReadFailsTheRead) {
  const std::string path = temp_path("cut.bin");
  const Bytes data = pattern(1000);
  write_file(path, data);
  strm* in = strm_open_input_file(path.c_str());
  ASSERT_TRUE(in);
  ASSERT_EQ(truncate(path.c_str(), 600), 0);
  Bytes got(500);
  EXPECT_EQ(strm_read(in, got.data(), 500), 500);  // still there
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
  EXPECT_EQ(strm_read(in, got.data(), 200), -1);  // 500..700 crosses the new end
  EXPECT_EQ(strm_seek(in, 0, STRM_SEEK_END), 1000);
  EXPECT_EQ(strm_seek(in, 900, STRM_SEEK_SET), 900);
  EXPECT_EQ(strm_read(in, got.data(), 10), -1);

  // Grown: the bytes added after the open are not part of what the stream reads.
  write_file(path, pattern(2000));
  EXPECT_EQ(strm_seek(in, 990, STRM_SEEK_SET), 990);
  EXPECT_EQ(strm_read(in, got.data(), 100), 10);
  EXPECT_EQ(strm_read(in, got.data(), 100), 0);
  EXPECT_EQ(strm_close(in), 0);
}

// The output stream's close reports whether every write succeeded: a write
// that failed earlier fails the close too.
TEST(Strm, OutputFileCloseReportsEveryFailure) {
  const std::string path = temp_path("output.bin");
  strm* out = strm_new_output_file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  ASSERT_TRUE(out);
  EXPECT_EQ(strm_write(out, "abc", 3), 3);
  EXPECT_EQ(strm_write(out, "de", 2), 2);
  EXPECT_EQ(strm_tell(out), 5);
  EXPECT_EQ(strm_seek(out, 0, STRM_SEEK_SET), STRM_MISSING_OP);
  EXPECT_EQ(strm_close(out), 0);
  strm* in = strm_open_file(path.c_str(), 0);
  char got[8];
  EXPECT_EQ(strm_read(in, got, sizeof got), 5);
  EXPECT_EQ(std::string(got, 5), "abcde");
  strm_close(in);

  strm* full = strm_new_output_file(open("/dev/full", O_WRONLY));
  ASSERT_TRUE(full);
  EXPECT_EQ(strm_write(full, "abc", 3), -1);
  EXPECT_EQ(strm_close(full), -1);
}

// The whole-file reader takes the inner stream in one read of its size, the
// first time a read does not ask for all of it; every other read is served
// from the buffer, in any order.
TEST(Strm, WholeReaderReadsItsInnerStreamOnce) {
  const Bytes data = pattern(3001);
  Spy spy(data);
  strm* b = strm_new_buffered_whole(spy.get(), 0);
  ASSERT_TRUE(b);
  char buf[64];
  for (int64_t at : {2990, 0, 1500, 3000, 7}) {
    EXPECT_EQ(strm_seek(b, at, 0), at);
    EXPECT_EQ(strm_read(b, buf, 8), at == 3000 ? 1 : 8) << at;
    EXPECT_EQ(buf[0], (char)data[(size_t)at]) << at;
  }
  EXPECT_EQ(spy.s.reads, 1);
  EXPECT_EQ(spy.s.last_read_request, 3008u);  // the size rounded up to a multiple of 8
  EXPECT_EQ(strm_seek(b, 3001, 0), 3001);
  EXPECT_EQ(strm_read(b, buf, 8), 0);
  EXPECT_EQ(strm_close(b), 0);

  strm* empty = memory_with(Bytes());
  EXPECT_EQ(strm_new_buffered_whole(empty, 0), nullptr);
  strm_close(empty);
}

TEST(Strm, BufferedReaderTouchesInnerOnlyWhenItMustAndOwnsItByFlag) {
  const Bytes data = pattern(3000);
  Spy spy(data);
  // Two windows of half the size, rounded up to a multiple of 8: [0, 504) and [504, 1008).
  strm* b = strm_new_buffered(spy.get(), 0, 1001);
  char buf[2048];
  ASSERT_EQ(strm_read(b, buf, 1), 1);
  EXPECT_EQ(spy.s.last_read_request, 504u);
  EXPECT_EQ(strm_seek(b, 1000, 0), 1000);
  EXPECT_EQ(strm_seek(b, -990, 1), 10);
  EXPECT_EQ(strm_read(b, buf, 997), 997);
  EXPECT_EQ(Bytes(buf, buf + 997), Bytes(data.begin() + 10, data.begin() + 1007));
  EXPECT_EQ(spy.s.reads, 2);
  const int reads = spy.s.reads;
  // Back and forth across the windows' edge, and a size query at the end and back, keep both.
  for (int64_t at : {500, 5, 1000, 300, 600}) {
    EXPECT_EQ(strm_seek(b, at, 0), at);
    EXPECT_EQ(strm_read(b, buf, 8), 8);
    EXPECT_EQ(Bytes(buf, buf + 8), Bytes(data.begin() + at, data.begin() + at + 8));
  }
  EXPECT_EQ(strm_size(b), 3000);
  EXPECT_EQ(strm_seek(b, 5, 0), 5);
  EXPECT_EQ(strm_read(b, buf, 10), 10);
  EXPECT_EQ(Bytes(buf, buf + 10), Bytes(data.begin() + 5, data.begin() + 15));
  EXPECT_EQ(spy.s.reads, reads);
  // Read backwards, window by window, each window is read once.
  for (int64_t at = 2990; at >= 1008; at -= 10) {
    EXPECT_EQ(strm_seek(b, at, 0), at);
    EXPECT_EQ(strm_read(b, buf, 10), 10);
  }
  EXPECT_EQ(spy.s.reads, reads + 4);  // [2520, 3000), [2016, 2520), [1512, 2016), [1008, 1512)
  // A read of a window or more goes straight to the caller.
  EXPECT_EQ(strm_seek(b, 1, 0), 1);
  EXPECT_EQ(strm_read(b, buf, 2000), 2000);
  EXPECT_EQ(Bytes(buf, buf + 2000), Bytes(data.begin() + 1, data.begin() + 2001));
  EXPECT_EQ(spy.s.last_read_request, 2000u);

  // A failing inner read is an error, not the end of the data.
  EXPECT_EQ(strm_seek(b, 2500, 0), 2500);
  spy.s.fail_reads = true;
  EXPECT_EQ(strm_read(b, buf, 10), -1);
  EXPECT_EQ(strm_tell(b), 2500);
  spy.s.fail_reads = false;
  ASSERT_EQ(strm_read(b, buf, sizeof buf), 500);
  EXPECT_EQ(Bytes(buf, buf + 500), Bytes(data.begin() + 2500, data.end()));
  EXPECT_EQ(strm_close(b), 0);
  EXPECT_EQ(spy.s.closes, 0);

  // With the owns flag a failing inner close is passed up, and the reader is freed all the same
  // (the sanitizer build finds a reader left behind).
  b = strm_new_buffered(spy.get(), 1, 64);
  spy.s.close_result = 5;
  EXPECT_EQ(strm_close(b), 5);
  spy.s.close_result = 0;
  EXPECT_EQ(spy.s.closes, 1);

  EXPECT_EQ(strm_new_buffered(spy.get(), 0, 0), nullptr);
  b = strm_new_buffered(spy.get(), 0, 8);
  EXPECT_EQ(strm_write(b, "x", 1), -2);
  strm_close(b);
}

TEST(Strm, BufferedReaderWithCallerBuffer) {
  const Bytes data = pattern(100);
  strm* inner = memory_with(data);
  uint8_t own[10];
  strm* b = strm_new_buffered_ext(inner, 0, own, sizeof own);
  EXPECT_EQ(read_all(b, 3), data);
  EXPECT_EQ(own[9], data[99]);
  strm_close(b);
  strm_close(inner);
}

TEST(Strm, FileStreamModes) {
  const std::string path = temp_path("modes.bin");
  EXPECT_EQ(strm_open_file(path.c_str(), 3), nullptr);
  EXPECT_EQ(strm_open_file(nullptr, 0), nullptr);
  EXPECT_EQ(strm_open_file(temp_path("missing").c_str(), 0), nullptr);
  EXPECT_EQ(strm_open_file(std::filesystem::path(path).parent_path().c_str(), 0),
            nullptr);  // a folder

  strm* w = strm_open_file(path.c_str(), 1);
  ASSERT_TRUE(w);
  EXPECT_EQ(strm_read(w, nullptr, 1), -2);
  EXPECT_EQ(strm_write(w, "hello world", 11), 11);
  EXPECT_EQ(strm_tell(w), 11);
  EXPECT_EQ(strm_close(w), 0);

  strm* rw = strm_open_file(path.c_str(), 2);
  ASSERT_TRUE(rw);
  EXPECT_EQ(strm_seek(rw, 6, 0), 6);
  EXPECT_EQ(strm_write(rw, "WORLD", 5), 5);
  EXPECT_EQ(strm_close(rw), 0);

  strm* r = strm_open_file(path.c_str(), 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(strm_write(r, "x", 1), -2);
  EXPECT_EQ(strm_seek(r, 0, 0), 0);
  EXPECT_EQ(strm_size(r), 11);
  EXPECT_EQ(strm_seek(r, 0, 5), -1);
  Bytes all = read_all(r);
  EXPECT_EQ(std::string(all.begin(), all.end()), "hello WORLD");
  EXPECT_EQ(strm_close(r), 0);
}

// MSB-first bit stream builder for decoder input.
struct Bits {
  Bytes bytes;
  int used = 8;
  void put(unsigned v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used == 8) {
        bytes.push_back(0);
        used = 0;
      }
      if ((v >> i) & 1) bytes.back() |= (uint8_t)(0x80 >> used);
      ++used;
    }
  }
};

TEST(Strm, DecodingChainOverWindowAndTap) {
  // 3000 literals and a long back-reference: more than one 1024-byte input chunk.
  Bits bits;
  Bytes expected;
  for (int i = 0; i < 3000; ++i) {
    uint8_t b = (uint8_t)(i * 13 + 5);
    bits.put(1, 1);
    bits.put(b, 8);
    expected.push_back(b);
  }
  bits.put(0, 1);
  bits.put(99, 10);
  bits.put(511, 9);
  for (int i = 0; i < 512; ++i) expected.push_back(expected[expected.size() - 100]);

  Bytes file(28, 0xEE);
  file.insert(file.end(), bits.bytes.begin(), bits.bytes.end());
  file.insert(file.end(), {1, 2, 3, 4});  // footer outside the window
  strm* input = memory_with(file);
  strm* window = strm_new_window(input, 28, (int64_t)file.size() - 4);
  strm* tap = strm_new_crc_tap(window);
  strm* decoded = strm_new_lzss(tap, 10, 9);
  strm* out = strm_new_memory();
  ASSERT_TRUE(decoded && out);
  EXPECT_TRUE(strm_copy_all(decoded, out));
  EXPECT_EQ(strm_crc_value(tap), ~crc32_of(bits.bytes.data(), bits.bytes.size()));
  EXPECT_EQ(strm_read(decoded, nullptr, 0), 0);
  EXPECT_EQ(strm_write(decoded, "x", 1), -1);
  EXPECT_EQ(strm_tell(decoded), -1);
  EXPECT_EQ(strm_seek(decoded, 0, 0), -1);
  EXPECT_EQ(strm_close(decoded), 0);
  EXPECT_EQ(strm_close(tap), 0);
  EXPECT_EQ(strm_close(window), 0);
  strm_seek(out, 0, 0);
  EXPECT_EQ(read_all(out, 333), expected);
  strm_close(out);

  // Small reads deliver the same bytes.
  strm_seek(input, 28, 0);
  decoded = strm_new_lzss(input, 10, 9);
  Bytes small = read_all(decoded, 5);
  EXPECT_EQ(Bytes(small.begin(), small.begin() + (long)expected.size()), expected);
  strm_close(decoded);

  EXPECT_EQ(strm_new_lzss(input, 16, 4), nullptr);
  strm_close(input);

  strm* empty = strm_new_memory();
  decoded = strm_new_lzss(empty, 8, 4);
  char buf[16];
  EXPECT_EQ(strm_read(decoded, buf, sizeof buf), 0);
  strm_close(decoded);
  strm_close(empty);
}

TEST(Strm, CopyAllReportsReadAndWriteErrors) {
  const Bytes data = pattern(10000);
  Spy spy(data);
  strm* out = strm_new_memory();
  EXPECT_TRUE(strm_copy_all(spy.get(), out));
  EXPECT_EQ(strm_size(out), 10000);

  strm_seek(spy.get(), 0, 0);
  spy.s.fail_reads = true;
  EXPECT_FALSE(strm_copy_all(spy.get(), out));
  spy.s.fail_reads = false;

  const std::string path = temp_path("copy.bin");
  write_file(path, data);
  strm* read_only = strm_open_file(path.c_str(), 0);
  strm_seek(spy.get(), 0, 0);
  EXPECT_FALSE(strm_copy_all(spy.get(), read_only));
  strm_close(read_only);
  strm_close(out);
}

}  // namespace
