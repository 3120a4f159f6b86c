#include "zlibutil.h"

#include <zlib.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>

namespace mdf {
namespace {

constexpr size_t kChunkSize = 16384;
// zlib counts its input and output room in 32-bit numbers.
constexpr uint64_t kMaxZlibSize = std::numeric_limits<uInt>::max();

// A z_stream from its init call to the matching end call; ok() is false when the init failed.
template <bool kDeflate>
class ZStream {
 public:
  ZStream() {
    if constexpr (kDeflate) {
      ok_ = deflateInit(&stream_, Z_DEFAULT_COMPRESSION) == Z_OK;
    } else {
      ok_ = inflateInit(&stream_) == Z_OK;
    }
  }
  ~ZStream() {
    if (!ok_) return;
    if constexpr (kDeflate) {
      deflateEnd(&stream_);
    } else {
      inflateEnd(&stream_);
    }
  }
  ZStream(const ZStream&) = delete;
  ZStream& operator=(const ZStream&) = delete;
  bool ok() const { return ok_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

using Deflater = ZStream<true>;
using Inflater = ZStream<false>;

bool IsInflateFailure(int result) {
  return result == Z_NEED_DICT || result == Z_DATA_ERROR || result == Z_MEM_ERROR ||
         result == Z_STREAM_ERROR;
}

bool WriteAll(std::streambuf& out, const unsigned char* data, size_t size) {
  if (size == 0) return true;
  return out.sputn(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size)) ==
         static_cast<std::streamsize>(size);
}

// Inflates the input that is already in `stream` into `out` piece by piece. Returns the zlib
// result of the last call, or Z_STREAM_ERROR / Z_BUF_ERROR for a failed write / exceeded limit.
int InflatePending(z_stream& stream, std::streambuf& out, uint64_t& written, uint64_t max_output,
                   bool& write_failed) {
  unsigned char output[kChunkSize];
  int result;
  do {
    stream.next_out = output;
    stream.avail_out = kChunkSize;
    result = inflate(&stream, Z_NO_FLUSH);
    if (IsInflateFailure(result)) return result;
    const size_t produced = kChunkSize - stream.avail_out;
    if (produced > max_output - written || !WriteAll(out, output, produced)) {
      write_failed = true;
      return result;
    }
    written += produced;
  } while (stream.avail_out == 0 && result != Z_STREAM_END);
  return result;
}

// Reads pieces of at most 16 KiB (and at most `count` bytes in all) and inflates them.
bool InflateFromStream(std::streambuf& in, std::streambuf& out, uint64_t count,
                       uint64_t max_output) {
  Inflater inflater;
  if (!inflater.ok()) return false;
  z_stream& stream = inflater.stream();
  unsigned char input[kChunkSize];
  uint64_t remaining = count;
  uint64_t written = 0;
  while (remaining > 0) {
    const auto wanted = static_cast<std::streamsize>(std::min<uint64_t>(kChunkSize, remaining));
    const std::streamsize got = in.sgetn(reinterpret_cast<char*>(input), wanted);
    if (got <= 0) return false;  // input ended before the stream did
    remaining -= static_cast<uint64_t>(got);
    stream.next_in = input;
    stream.avail_in = static_cast<uInt>(got);
    bool write_failed = false;
    const int result = InflatePending(stream, out, written, max_output, write_failed);
    if (IsInflateFailure(result) || write_failed) return false;
    if (result == Z_STREAM_END) return true;
  }
  return false;  // count used up before the stream's end
}

// Appends to a vector whose room grows by doubling, but never beyond `limit` bytes in all.
class VectorSink : public std::streambuf {
 public:
  VectorSink(std::vector<uint8_t>& out, uint64_t limit) : out_(out), limit_(limit) {}

 protected:
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    const auto count = static_cast<uint64_t>(size);
    const uint64_t needed = out_.size() + count;
    if (needed > limit_) return 0;
    if (needed > out_.capacity()) {
      out_.reserve(static_cast<size_t>(
          std::min(limit_, std::max<uint64_t>(needed, 2 * uint64_t{out_.capacity()}))));
    }
    out_.insert(out_.end(), data, data + size);
    return size;
  }
  int_type overflow(int_type byte) override {
    if (traits_type::eq_int_type(byte, traits_type::eof())) return traits_type::not_eof(byte);
    const char c = traits_type::to_char_type(byte);
    return xsputn(&c, 1) == 1 ? byte : traits_type::eof();
  }

 private:
  std::vector<uint8_t>& out_;
  uint64_t limit_;
};

void Permute(uint8_t* data, uint64_t size, uint64_t columns, bool transpose) {
  if (columns == 0 || size == 0 || size < columns) return;
  const uint64_t rows = size / columns;
  const std::vector<uint8_t> old(data, data + rows * columns);
  for (uint64_t row = 0; row < rows; ++row) {
    for (uint64_t column = 0; column < columns; ++column) {
      const uint64_t by_row = row * columns + column;
      const uint64_t by_column = column * rows + row;
      if (transpose) {
        data[by_column] = old[by_row];
      } else {
        data[by_row] = old[by_column];
      }
    }
  }
}

}  // namespace

bool DeflateStream(std::streambuf& in, std::streambuf& out) {
  Deflater deflater;
  if (!deflater.ok()) return false;
  z_stream& stream = deflater.stream();
  unsigned char input[kChunkSize];
  unsigned char output[kChunkSize];
  int result = Z_OK;
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    const std::streamsize got = in.sgetn(reinterpret_cast<char*>(input), kChunkSize);
    const size_t size = got > 0 ? static_cast<size_t>(got) : 0;
    flush = size < kChunkSize ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = input;
    stream.avail_in = static_cast<uInt>(size);
    do {
      stream.next_out = output;
      stream.avail_out = kChunkSize;
      result = deflate(&stream, flush);
      if (result == Z_STREAM_ERROR) return false;
      if (!WriteAll(out, output, kChunkSize - stream.avail_out)) return false;
    } while (stream.avail_out == 0);
  }
  return result == Z_STREAM_END;
}

bool InflateStream(std::streambuf& in, std::streambuf& out) {
  return InflateFromStream(in, out, std::numeric_limits<uint64_t>::max(),
                           std::numeric_limits<uint64_t>::max());
}

bool InflateStreamBytes(std::streambuf& in, std::streambuf& out, uint64_t count,
                        uint64_t max_output) {
  return InflateFromStream(in, out, count, max_output);
}

bool InflateStreamToVector(std::streambuf& in, std::vector<uint8_t>& out, uint64_t count,
                           uint64_t max_output) {
  const uint64_t limit = std::min<uint64_t>(out.max_size(), out.size() + max_output);
  VectorSink sink(out, limit);
  try {
    return InflateFromStream(in, sink, count, limit - out.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool InflateBytesToStream(const std::vector<uint8_t>& in, std::streambuf& out) {
  if (in.empty() || in.size() > kMaxZlibSize) return false;
  Inflater inflater;
  if (!inflater.ok()) return false;
  z_stream& stream = inflater.stream();
  stream.next_in = const_cast<Bytef*>(in.data());
  stream.avail_in = static_cast<uInt>(in.size());
  uint64_t written = 0;
  bool write_failed = false;
  const int result =
      InflatePending(stream, out, written, std::numeric_limits<uint64_t>::max(), write_failed);
  return !write_failed && result == Z_STREAM_END;
}

bool DeflateBytes(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  if (out.empty()) out.resize(in.size() + 100);
  if (out.size() < 100) out.resize(100, 0);
  if (in.empty()) return false;
  if (in.size() > kMaxZlibSize || out.size() > kMaxZlibSize) return false;
  Deflater deflater;
  if (!deflater.ok()) return false;
  z_stream& stream = deflater.stream();
  stream.next_in = const_cast<Bytef*>(in.data());
  stream.avail_in = static_cast<uInt>(in.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  if (result == Z_STREAM_ERROR) return false;
  out.resize(stream.total_out);
  return result == Z_STREAM_END;
}

bool DeflateFile(const std::string& file_name, std::vector<uint8_t>& out) {
  try {
    const auto size = static_cast<size_t>(std::filesystem::file_size(file_name));
    std::ifstream file(file_name, std::ios::binary);
    if (!file.is_open()) return false;
    std::vector<uint8_t> bytes(size);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<size_t>(file.gcount()));
    if (out.size() < size) out.resize(size, 0);
    return DeflateBytes(bytes, out);
  } catch (const std::exception&) {
    return false;
  }
}

void TransposeBytes(std::vector<uint8_t>& data, uint64_t columns) {
  Permute(data.data(), data.size(), columns, true);
}

void InverseTransposeBytes(std::vector<uint8_t>& data, uint64_t columns, size_t first) {
  if (first >= data.size()) return;
  Permute(data.data() + first, data.size() - first, columns, false);
}

}  // namespace mdf
