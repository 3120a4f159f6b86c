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
// The largest piece of compressed bytes inflated at a time; zlib copies the last 32 KiB of
// output after every piece, so small pieces cost.
constexpr uint64_t kInflatePiece = 1 << 20;
// Compression ratio of ordinary record data.
constexpr uint64_t kPlainRatio = 16;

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

// Points the stream at all of `in` and all of `out`; false when either is beyond zlib's counts.
bool SetWholeBuffers(z_stream& stream, const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  if (in.size() > kMaxZlibSize || out.size() > kMaxZlibSize) return false;
  stream.next_in = const_cast<Bytef*>(in.data());
  stream.avail_in = static_cast<uInt>(in.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  return true;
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

bool InflateStreamInto(std::streambuf& in, uint64_t count, std::vector<uint8_t>& pieces,
                       std::vector<uint8_t>& out, size_t start, uint64_t max_output,
                       uint64_t& produced) {
  produced = 0;
  if (start > out.size()) return false;
  max_output = std::min<uint64_t>(max_output, out.max_size() - start);
  Inflater inflater;
  if (!inflater.ok()) return false;
  z_stream& stream = inflater.stream();
  uint64_t remaining = count;
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    if (stream.avail_in == 0) {
      if (remaining == 0) return false;  // count used up before the stream's end
      // Pieces double up to their largest size, so a stream that ends early reads little; the
      // room for the largest is taken at once, so the doubling moves nothing.
      if (pieces.size() < kInflatePiece && pieces.size() < remaining) {
        const auto largest = static_cast<size_t>(std::min<uint64_t>(kInflatePiece, remaining));
        pieces.reserve(largest);
        pieces.resize(std::min(largest, std::max(2 * pieces.size(), kChunkSize)));
      }
      const auto wanted = static_cast<size_t>(std::min<uint64_t>(pieces.size(), remaining));
      const std::streamsize got =
          in.sgetn(reinterpret_cast<char*>(pieces.data()), static_cast<std::streamsize>(wanted));
      if (got <= 0) return false;  // input ended before the stream did
      remaining -= static_cast<uint64_t>(got);
      stream.next_in = pieces.data();
      stream.avail_in = static_cast<uInt>(got);
    }
    if (produced == max_output) {
      // Room for one byte more tells a stream that is longer than allowed.
      unsigned char extra = 0;
      stream.next_out = &extra;
      stream.avail_out = 1;
      result = inflate(&stream, Z_NO_FLUSH);
      if (IsInflateFailure(result) || stream.avail_out == 0) return false;
      continue;
    }
    if (out.size() - start == produced) {
      // The room doubles as data arrives. Once data flows, address space for ordinary data is
      // taken at once: pages never written cost nothing, moving the bytes to a larger buffer
      // does. The capacity is reserved exactly, so it stays within the limit too.
      const uint64_t grown =
          std::min<uint64_t>(max_output, std::max<uint64_t>(2 * produced, kChunkSize));
      if (out.capacity() < start + grown) {
        const uint64_t plain = count < max_output / kPlainRatio ? count * kPlainRatio : max_output;
        out.reserve(start + static_cast<size_t>(produced > 0 ? std::max(grown, plain) : grown));
      }
      out.resize(start + static_cast<size_t>(grown));
    }
    const uint64_t room =
        std::min({out.size() - start - produced, max_output - produced, kMaxZlibSize});
    stream.next_out = out.data() + start + produced;
    stream.avail_out = static_cast<uInt>(room);
    result = inflate(&stream, Z_NO_FLUSH);
    produced += room - stream.avail_out;
    if (IsInflateFailure(result)) return false;
  }
  return true;
}

bool InflateStreamToVector(std::streambuf& in, std::vector<uint8_t>& out, uint64_t count,
                           uint64_t max_output) {
  const size_t start = out.size();
  uint64_t produced = 0;
  bool inflated = false;
  try {
    std::vector<uint8_t> pieces;
    inflated = InflateStreamInto(in, count, pieces, out, start, max_output, produced);
  } catch (const std::bad_alloc&) {
  }
  out.resize(start + produced);
  return inflated;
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

bool InflateBytes(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  if (in.empty() || out.empty()) return false;
  Inflater inflater;
  z_stream& stream = inflater.stream();
  if (!inflater.ok() || !SetWholeBuffers(stream, in, out)) return false;
  const int result = inflate(&stream, Z_NO_FLUSH);
  if (IsInflateFailure(result)) return false;
  out.resize(stream.total_out);
  return stream.avail_in == 0 && result == Z_STREAM_END;
}

bool DeflateBytes(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  if (out.empty()) out.resize(in.size() + 100);
  if (out.size() < 100) out.resize(100, 0);
  if (in.empty()) return false;
  Deflater deflater;
  z_stream& stream = deflater.stream();
  if (!deflater.ok() || !SetWholeBuffers(stream, in, out)) return false;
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

void InverseTransposeBytes(std::vector<uint8_t>& data, uint64_t columns, size_t first,
                           size_t count) {
  if (first >= data.size()) return;
  Permute(data.data() + first, std::min(count, data.size() - first), columns, false);
}

}  // namespace mdf
