/*
 * Inflates one Dz4Block with zlib, reading its compressed bytes in 32 KiB pieces from its data
 * position plus what was consumed. Start or CopyFrom must come before Produce. Produce feeds
 * pieces as zlib's input runs dry and counts its output in produced_. Once the declared size is
 * reached, CheckEnd requires the stream to end there. Start reuses a live zlib state through
 * inflateReset, and End frees it.
 */
#include "blockinflater.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "dz4block.h"
#include "mdfblock.h"

namespace mdf::detail {

namespace {

// Compressed bytes read from the file at a time.
constexpr size_t kInputPiece = size_t{32} << 10;

}  // namespace

void BlockInflater::Fail() const {
  throw InflateError("Failed to inflate the compressed data block at " +
                     std::to_string(block_->FilePosition()));
}

void BlockInflater::End() {
  if (live_) inflateEnd(&stream_);
  live_ = false;
  block_ = nullptr;
  // Swapping with an empty vector frees the buffer's memory, which clear would keep.
  std::vector<uint8_t>().swap(input_);
}

void BlockInflater::Start(const Dz4Block& block) {
  if (live_) {
    inflateReset(&stream_);
  } else {
    stream_ = z_stream{};
    if (inflateInit(&stream_) != Z_OK) throw std::runtime_error("No memory to inflate data.");
    live_ = true;
  }
  block_ = &block;
  ended_ = false;
  consumed_ = 0;
  produced_ = 0;
  stream_.next_in = nullptr;
  stream_.avail_in = 0;
}

void BlockInflater::CopyFrom(const BlockInflater& other) {
  End();
  stream_ = z_stream{};
  // inflateCopy only reads its source.
  if (inflateCopy(&stream_, const_cast<z_stream*>(&other.stream_)) != Z_OK) {
    throw std::runtime_error("No memory to inflate data.");
  }
  live_ = true;
  block_ = other.block_;
  ended_ = other.ended_;
  consumed_ = other.consumed_;
  produced_ = other.produced_;
  input_ = other.input_;
  // The copy holds the same bytes, so next_in is moved to the same offset in the copy's own
  // buffer.
  if (other.stream_.avail_in > 0) {
    stream_.next_in = input_.data() + (other.stream_.next_in - other.input_.data());
  }
}

bool BlockInflater::Feed(std::streambuf& file) {
  const uint64_t left = block_->CompressedLength() - consumed_;
  if (left == 0) return false;
  if (input_.empty()) input_.resize(kInputPiece);
  const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, input_.size()));
  // Seeks before every piece, so the stream position left by other reads does not matter.
  SetStreamPosition(file, block_->DataPosition() + static_cast<int64_t>(consumed_));
  const auto got =
      file.sgetn(reinterpret_cast<char*>(input_.data()), static_cast<std::streamsize>(piece));
  if (got != static_cast<std::streamsize>(piece)) Fail();
  consumed_ += piece;
  stream_.next_in = input_.data();
  stream_.avail_in = static_cast<uInt>(piece);
  return true;
}

void BlockInflater::Produce(std::streambuf& file, uint8_t* out, size_t size) {
  // A request past the declared size is cut: with 100 bytes left, a request of 4096 inflates 100.
  size = static_cast<size_t>(std::min<uint64_t>(size, block_->DataSize() - produced_));
  stream_.next_out = out;
  stream_.avail_out = static_cast<uInt>(size);
  while (stream_.avail_out > 0) {
    if (ended_) Fail();  // shorter than declared
    if (stream_.avail_in == 0 && !Feed(file)) Fail();
    const int result = inflate(&stream_, Z_NO_FLUSH);
    // Z_BUF_ERROR only means no progress was possible; the loop feeds more input and tries again.
    if (result == Z_STREAM_END) {
      ended_ = true;
    } else if (result != Z_OK && result != Z_BUF_ERROR) {
      Fail();
    }
  }
  produced_ += size;
  if (produced_ == block_->DataSize()) CheckEnd(file);
}

void BlockInflater::CheckEnd(std::streambuf& file) {
  uint8_t probe = 0;
  while (!ended_) {
    stream_.next_out = &probe;
    stream_.avail_out = 1;
    if (stream_.avail_in == 0 && !Feed(file)) Fail();
    const int result = inflate(&stream_, Z_NO_FLUSH);
    // Room for one more output byte being used means the data is longer than declared.
    if (stream_.avail_out == 0) Fail();  // longer than declared
    if (result == Z_STREAM_END) {
      ended_ = true;
    } else if (result != Z_OK && result != Z_BUF_ERROR) {
      Fail();
    }
  }
}

}  // namespace mdf::detail
