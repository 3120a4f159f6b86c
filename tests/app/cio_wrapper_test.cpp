#include "app/cio_wrapper.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// A runtime stream over a string that records every write as (offset, count)
// and can be told to refuse seeks or to write short.
struct TestStream {
  strm base;
  std::string data;
  int64_t pos = 0;
  bool refuse_seek = false;
  int64_t seeks = 0;
  int64_t write_limit = -1;
  std::vector<std::pair<int64_t, int64_t>> writes;
  std::vector<std::pair<int64_t, int64_t>> reads;  // (offset, count asked)
};

int64_t ts_read(strm* s, void* dst, uint64_t n) {
  TestStream* t = (TestStream*)s;
  t->reads.push_back({t->pos, (int64_t)n});
  int64_t left = (int64_t)t->data.size() - t->pos;
  int64_t count = left < (int64_t)n ? (left < 0 ? 0 : left) : (int64_t)n;
  memcpy(dst, t->data.data() + t->pos, (size_t)count);
  t->pos += count;
  return count;
}

int64_t ts_write(strm* s, const void* src, uint64_t n) {
  TestStream* t = (TestStream*)s;
  int64_t count = t->write_limit >= 0 && (int64_t)n > t->write_limit ? t->write_limit : (int64_t)n;
  if ((size_t)(t->pos + count) > t->data.size()) t->data.resize((size_t)(t->pos + count));
  memcpy(&t->data[(size_t)t->pos], src, (size_t)count);
  t->writes.push_back({t->pos, count});
  t->pos += count;
  return count;
}

int64_t ts_tell(strm* s) { return ((TestStream*)s)->pos; }

int64_t ts_seek(strm* s, int64_t offset, int whence) {
  TestStream* t = (TestStream*)s;
  t->seeks++;
  if (t->refuse_seek) return -1;
  int64_t base = whence == STRM_SEEK_SET   ? 0
                 : whence == STRM_SEEK_CUR ? t->pos
                                           : (int64_t)t->data.size();
  if (base + offset < 0) return -1;
  t->pos = base + offset;
  return t->pos;
}

int ts_close(strm*) { return 0; }

const strm_ops kTestOps = {ts_read, ts_write, ts_tell, ts_seek, ts_close};

struct Fixture {
  TestStream stream;
  std::unique_ptr<cIO_wrapper> buf;
  explicit Fixture(std::string content) {
    stream.base.ops = &kTestOps;
    stream.data = std::move(content);
    buf = std::make_unique<cIO_wrapper>(&stream.base);
  }
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = (char)(i * 7 + i / 251);
  return s;
}

TEST(CioWrapper, ReadsWholeStreamsOfAnySize) {
  for (size_t size : {0u, 1u, 100u, 1023u, 1024u, 1025u, 5000u}) {
    Fixture f(pattern(size));
    std::string got(size + 10, '\0');
    EXPECT_EQ(f.buf->sgetn(&got[0], (std::streamsize)got.size()), (std::streamsize)size);
    got.resize(size);
    EXPECT_EQ(got, f.stream.data) << size;
    EXPECT_EQ(f.buf->sgetc(), std::char_traits<char>::eof());
  }
}

TEST(CioWrapper, PositionsFollowTheReader) {
  Fixture f(pattern(3000));
  char tmp[1100];
  ASSERT_EQ(f.buf->sgetn(tmp, 1100), 1100);  // one block consumed, 76 bytes into the next
  EXPECT_EQ(f.buf->pubseekoff(0, std::ios_base::cur), 1100);
  EXPECT_EQ(f.buf->sgetc(), (unsigned char)f.stream.data[1100]);
  EXPECT_EQ(f.buf->pubseekoff(-100, std::ios_base::cur), 1000);
  EXPECT_EQ(f.buf->sbumpc(), (unsigned char)f.stream.data[1000]);
  EXPECT_EQ(f.buf->pubseekoff(0, std::ios_base::end), 3000);
  EXPECT_EQ(f.buf->pubseekoff(-2, std::ios_base::end), 2998);
  EXPECT_EQ(f.buf->sbumpc(), (unsigned char)f.stream.data[2998]);
  EXPECT_EQ(f.buf->pubseekpos(5), 5);
  EXPECT_EQ(f.buf->sbumpc(), (unsigned char)f.stream.data[5]);
}

TEST(CioWrapper, FailedPositioningReportsMinusOne) {
  Fixture f(pattern(100));
  const std::streampos failed = std::streampos(std::streamoff(-1));
  EXPECT_EQ(f.buf->pubseekpos(std::streampos(std::streamoff(-1))), failed);
  EXPECT_EQ(f.buf->pubseekoff(-5, std::ios_base::beg), failed);
  EXPECT_EQ(f.buf->pubseekoff(-200, std::ios_base::end), failed);
  EXPECT_EQ(f.buf->pubseekoff(0, (std::ios_base::seekdir)7), failed);
  // The reader still reads from where it was.
  EXPECT_EQ(f.buf->sbumpc(), (unsigned char)f.stream.data[0]);
  EXPECT_EQ(f.buf->pubseekoff(-200, std::ios_base::end), failed);
  EXPECT_EQ(f.buf->sbumpc(), (unsigned char)f.stream.data[1]);

  f.stream.refuse_seek = true;
  EXPECT_EQ(f.buf->pubseekoff(10, std::ios_base::beg), failed);
  EXPECT_EQ(f.buf->sgetc(), std::char_traits<char>::eof());
  f.stream.refuse_seek = false;
  EXPECT_EQ(f.buf->sbumpc(), (unsigned char)f.stream.data[2]);
}

using Reads = std::vector<std::pair<int64_t, int64_t>>;

// A read of a buffer or more takes what the buffer holds and asks the stream
// for the rest in one read into the caller's memory; smaller ones refill.
TEST(CioWrapper, LargeReadsGoStraightToTheStream) {
  struct Case {
    size_t first;   // bytes read through the buffer before
    size_t second;  // the read under test
    Reads reads;    // every read the stream sees
  };
  const Case cases[] = {
      {0, 5000, {{0, 5000}}},
      {0, 1024, {{0, 1024}}},
      {10, 5000, {{0, 1024}, {1024, 3986}}},
      {10, 1500, {{0, 1024}, {1024, 1024}}},  // 486 left after the buffer: refilled
      {1000, 2048, {{0, 1024}, {1024, 2024}}},
      {10,
       9000,
       {{0, 1024}, {1024, 7986}, {7000, 2010}}},  // past the end: one more try, at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    Fixture f(pattern(7000));
    std::string got(c.first + c.second, '\0');
    std::streamsize expected = (std::streamsize)std::min(c.first + c.second, (size_t)7000);
    if (c.first) {
      ASSERT_EQ(f.buf->sgetn(&got[0], (std::streamsize)c.first), (std::streamsize)c.first);
    }
    EXPECT_EQ(c.first + f.buf->sgetn(&got[c.first], (std::streamsize)c.second), (size_t)expected);
    got.resize((size_t)expected);
    EXPECT_EQ(got, f.stream.data.substr(0, (size_t)expected));
    EXPECT_EQ(f.stream.reads, c.reads);
    EXPECT_EQ(f.buf->pubseekoff(0, std::ios_base::cur), expected);
  }
}

// Positioning always asks the stream, but a position among the buffered bytes
// keeps them: the reader goes on without a refill.
TEST(CioWrapper, SeeksInsideTheBufferKeepIt) {
  Fixture f(pattern(3000));
  ASSERT_EQ(f.buf->sgetc(), (unsigned char)f.stream.data[0]);
  struct Step {
    std::streamoff offset;
    std::ios_base::seekdir dir;
    std::streamoff position;
    bool refill;
  };
  const Step steps[] = {
      {500, std::ios_base::beg, 500, false},  {0, std::ios_base::cur, 500, false},
      {-500, std::ios_base::cur, 0, false},   {1023, std::ios_base::beg, 1023, false},
      {1024, std::ios_base::beg, 1024, true},  // just past the buffer's bytes
      {-10, std::ios_base::end, 2990, true},  {-5, std::ios_base::end, 2995, false},
      {100, std::ios_base::beg, 100, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.position);
    size_t reads = f.stream.reads.size();
    int64_t seeks_before = f.stream.seeks;
    EXPECT_EQ(f.buf->pubseekoff(s.offset, s.dir), s.position);
    EXPECT_GT(f.stream.seeks, seeks_before);
    EXPECT_EQ(f.buf->sbumpc(), (unsigned char)f.stream.data[(size_t)s.position]);
    EXPECT_EQ(f.stream.reads.size(), reads + (s.refill ? 1 : 0));
    EXPECT_EQ(f.buf->pubseekoff(-1, std::ios_base::cur), s.position);
  }
}

// Blocks read from the end of a chain towards its start: a seek backwards
// refills from before the position, so the blocks before it need no reads of
// their own. Forward seeks still refill from the position.
TEST(CioWrapper, SeeksBackwardsRefillFromBeforeThePosition) {
  struct Case {
    const char* name;
    int64_t first, step;  // positions read: first, first + step, ... within [0, 6000)
    Reads reads;
  };
  const Case cases[] = {
      // 768 bytes before the position: four steps back from each refill.
      {"backwards by 200",
       5000,
       -200,
       {{5000, 1024},
        {4032, 1024},
        {3232, 1024},
        {2432, 1024},
        {1632, 1024},
        {832, 1024},
        {32, 1024},
        {0, 1024}}},
      {"forwards by 200",
       0,
       200,
       {{0, 1024}, {1200, 1024}, {2400, 1024}, {3600, 1024}, {4800, 1024}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(pattern(6000));
    for (int64_t at = c.first; at >= 0 && at < 6000; at += c.step) {
      ASSERT_EQ(f.buf->pubseekpos(at), at);
      char block[24];
      ASSERT_EQ(f.buf->sgetn(block, sizeof block), (std::streamsize)sizeof block);
      EXPECT_EQ(std::string(block, sizeof block), f.stream.data.substr((size_t)at, sizeof block));
      EXPECT_EQ(f.buf->pubseekoff(0, std::ios_base::cur), at + 24);
    }
    EXPECT_EQ(f.stream.reads, c.reads);
  }
}

TEST(CioWrapper, WritesReachTheStreamInBlocks) {
  Fixture f("");
  std::string text = pattern(1500);
  ASSERT_EQ(f.buf->pubseekpos(0), 0);
  EXPECT_EQ(f.buf->sputn(text.data(), (std::streamsize)text.size()), 1500);
  EXPECT_EQ(f.buf->pubsync(), 0);
  EXPECT_EQ(f.stream.writes, (std::vector<std::pair<int64_t, int64_t>>{{0, 1024}, {1024, 476}}));
  EXPECT_EQ(f.stream.data, text);
}

TEST(CioWrapper, UnsyncedOutputIsDropped) {
  Fixture f("abc");
  f.buf->sputn("xyz", 3);
  f.buf.reset();
  EXPECT_TRUE(f.stream.writes.empty());
  EXPECT_EQ(f.stream.data, "abc");
}

TEST(CioWrapper, ShortWritesFail) {
  Fixture f("");
  f.stream.write_limit = 10;
  f.buf->sputn("0123456789abcdef", 16);
  EXPECT_EQ(f.buf->pubsync(), -1);

  Fixture g("");
  g.stream.write_limit = 10;
  std::string text = pattern(1500);
  EXPECT_LT(g.buf->sputn(text.data(), (std::streamsize)text.size()), 1500);
}

TEST(CioWrapper, NullStreamThrows) {
  try {
    cIO_wrapper w(nullptr);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "No input argument");
  }
}

}  // namespace
