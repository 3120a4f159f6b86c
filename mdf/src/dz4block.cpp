/*
 * Handles DZ blocks, which hold a 24-byte field area (original type, zip type, parameter and both
 * lengths) followed by compressed bytes. Read checks the sizes but loads no data; LoadData reads
 * the compressed bytes into data_. Data compresses caller bytes into data_, and Write appends
 * them. Each call to CopyDataToStream or CopyDataToBuffer inflates the data again from the file at
 * data_position_, undoing the transposition for zip type 1. CountingStreambuf lets the streaming
 * path check that exactly the declared number of bytes came out.
 */
#include "dz4block.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

#include "mdf/mdflogstream.h"
#include "propertyrow.h"
#include "zlibutil.h"

namespace mdf::detail {

namespace {

// Deflate expands at most about 1032:1, and the inflate helpers count in 32 bits.
constexpr uint64_t kMaxInflateRatio = 1032;
// Uncompressed sizes above this are rejected by Read.
constexpr uint64_t kMaxInflatedSize = std::numeric_limits<uint32_t>::max();

// Forwards to another stream buffer and counts what it accepted.
class CountingStreambuf : public std::streambuf {
 public:
  explicit CountingStreambuf(std::streambuf& out) : out_(out) {}
  uint64_t Count() const { return count_; }

 protected:
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    const std::streamsize put = out_.sputn(data, size);
    // A failed or empty put adds nothing to the count.
    if (put > 0) count_ += static_cast<uint64_t>(put);
    return put;
  }
  int_type overflow(int_type byte) override {
    // An eof passed to overflow writes nothing and reports success.
    if (traits_type::eq_int_type(byte, traits_type::eof())) return traits_type::not_eof(byte);
    const char c = traits_type::to_char_type(byte);
    // The byte goes through xsputn, so it is counted too.
    return xsputn(&c, 1) == 1 ? byte : traits_type::eof();
  }

 private:
  std::streambuf& out_;
  uint64_t count_ = 0;
};

const char* ZipTypeText(uint8_t type) {
  switch (type) {
    case 0: return "ZLIB Deflate";
    case 1: return "Transposition + ZLIB Deflate";
    default: return "Unknown";
  }
}

}  // namespace

void Dz4Block::ListProperties(PropertyList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.AppendRow("Information", "", "", PropertyRowKind::Header);
  dest.AppendRow("Original Block Type", original_type_);
  dest.AppendRow("Zip Type", ZipTypeText(zip_type_));
  dest.AppendRow("Zip Parameter", std::to_string(zip_parameter_));
  dest.AppendRow("Original Size  [byte]", std::to_string(uncompressed_length_));
  dest.AppendRow("Data Size  [byte]", std::to_string(compressed_length_));
}

uint64_t Dz4Block::Read(std::streambuf& file) {
  const uint64_t header = ReadHeader4(file, {"##DZ"});
  // The 2-byte type, 1 zip-type byte, 1 reserved byte, 4-byte parameter and two 8-byte lengths
  // make up the 24 bytes returned with the header.
  ReadFixedText(file, original_type_, 2);
  ReadNumber(file, zip_type_);
  std::vector<uint8_t> reserved;
  ReadBytes(file, reserved, 1);
  ReadNumber(file, zip_parameter_);
  ReadNumber(file, uncompressed_length_);
  ReadNumber(file, compressed_length_);
  data_position_ = GetStreamPosition(file);

  const uint64_t body = block_length_ - header;  // ReadHeader4 checked length >= header
  // For example, a block length of 100 with a 24-byte header leaves a body of 76, so at most 52
  // compressed bytes are allowed. The `body < 24` test keeps `body - 24` from wrapping around.
  if (body < 24 || compressed_length_ > body - 24) {
    throw std::runtime_error("Compressed data exceeds its block at " + FormatHex(file_position_));
  }
  CheckDataInFile(file, compressed_length_);
  // For example, 10 compressed bytes allow at most 10320 uncompressed bytes. 0 compressed bytes
  // reject any nonzero uncompressed size.
  if (uncompressed_length_ > kMaxInflatedSize ||
      uncompressed_length_ > compressed_length_ * kMaxInflateRatio) {
    throw std::runtime_error("Compressed data block declares an impossible size at " +
                             FormatHex(file_position_));
  }
  return header + 24;
}

uint64_t Dz4Block::Write(std::streambuf& file) {
  if (FilePosition() > 0) return block_length_;
  block_id_ = "##DZ";
  link_list_.clear();
  // 48 is the 24-byte header with no links plus the 24-byte field area.
  block_length_ = 48 + compressed_length_;
  uint64_t bytes = MdfBlock::Write(file);
  bytes += WriteFixedText(file, original_type_, 2);
  bytes += WriteNumber(file, zip_type_);
  bytes += WriteZeroBytes(file, 1);
  bytes += WriteNumber(file, zip_parameter_);
  bytes += WriteNumber(file, uncompressed_length_);
  bytes += WriteNumber(file, compressed_length_);
  // This lets CopyDataTo* inflate from the written file.
  data_position_ = GetStreamPosition(file);
  bytes += WriteBytes(file, data_);
  UpdateBlockSize(file, static_cast<int64_t>(bytes));
  return bytes;
}

std::string Dz4Block::InflateFailure() const {
  if (zip_type_ > 1) {
    return "Unknown zip type " + std::to_string(zip_type_) + " in the compressed data block at " +
           FormatHex(file_position_);
  }
  return "Failed to inflate the compressed data block at " + FormatHex(file_position_);
}

bool Dz4Block::Inflate(std::streambuf& file, std::vector<uint8_t>& pieces,
                       std::vector<uint8_t>& out, size_t start, uint64_t& produced) const {
  produced = 0;
  // Unknown zip types fail before anything is read.
  if (zip_type_ > 1) return false;
  SetStreamPosition(file, data_position_);
  if (!InflateStreamInto(file, compressed_length_, pieces, out, start, uncompressed_length_,
                         produced) ||
      produced != uncompressed_length_) {
    return false;
  }
  // Only the produced range is reordered, so any bytes before start are untouched.
  if (zip_type_ == 1) InverseTransposeBytes(out, zip_parameter_, start, produced);
  return true;
}

bool Dz4Block::InflateAppend(std::streambuf& file, std::vector<uint8_t>& dest) const {
  const size_t start = dest.size();
  uint64_t produced = 0;
  bool inflated = false;
  try {
    std::vector<uint8_t> pieces;
    inflated = Inflate(file, pieces, dest, start, produced);
  } catch (const std::bad_alloc&) {
  }
  // Only the bytes actually inflated are kept. After a failure, dest may hold a partial result.
  dest.resize(start + produced);
  return inflated;
}

uint64_t Dz4Block::CopyDataToStream(std::streambuf& file, std::streambuf& out) const {
  // A block never located in a file, or one with empty sizes, yields 0 and no error.
  if (data_position_ < 1 || uncompressed_length_ == 0 || compressed_length_ == 0) return 0;
  bool inflated_all = false;
  // Zip type 0 streams straight into out without holding the whole result. Type 1 needs all bytes
  // in memory before it can reorder them.
  if (zip_type_ == 0) {
    SetStreamPosition(file, data_position_);
    CountingStreambuf counter(out);
    inflated_all = InflateStreamBytes(file, counter, compressed_length_, uncompressed_length_) &&
                   counter.Count() == uncompressed_length_;
  } else {
    std::vector<uint8_t> inflated;
    if (InflateAppend(file, inflated)) {
      const auto size = static_cast<std::streamsize>(inflated.size());
      // A short write returns 0 without logging.
      if (out.sputn(reinterpret_cast<const char*>(inflated.data()), size) != size) return 0;
      inflated_all = true;
    }
  }
  if (!inflated_all) {
    MDF_ERROR() << InflateFailure();
    return 0;
  }
  return uncompressed_length_;
}

uint64_t Dz4Block::CopyDataToBuffer(std::streambuf& file, std::vector<uint8_t>& buffer,
                                    size_t& offset) const {
  if (data_position_ < 1 || uncompressed_length_ == 0 || compressed_length_ == 0) return 0;
  // An offset past the end would leave a gap of undefined bytes. Any bytes after offset are cut
  // away before appending.
  if (offset > buffer.size()) throw std::runtime_error("Buffer overflow detected.");
  buffer.resize(offset);
  if (!InflateAppend(file, buffer)) {
    // The partial result is removed, so the buffer ends at offset again.
    buffer.resize(offset);
    throw std::runtime_error(InflateFailure());
  }
  // The offset moves past the inflated bytes for the next block.
  offset = buffer.size();
  return uncompressed_length_;
}

uint64_t Dz4Block::LoadData(std::streambuf& file) {
  if (data_position_ < 1) return 0;
  SetStreamPosition(file, data_position_);
  return ReadBytes(file, data_, compressed_length_);
}

bool Dz4Block::Data(const std::vector<uint8_t>& data) {
  // Data is a copy, because data_ is cleared below and would empty the input.
  if (&data == &data_) return Data(std::vector<uint8_t>(data));
  // Transposition is kept only for zip type 1 with a nonzero column count. Anything else falls
  // back to plain deflate with parameter 0.
  const bool transpose = zip_type_ == 1 && zip_parameter_ != 0;
  if (!transpose) {
    zip_type_ = 0;
    zip_parameter_ = 0;
  }
  data_.clear();
  uncompressed_length_ = 0;
  compressed_length_ = 0;
  // Empty input leaves both lengths at 0 and counts as success.
  if (data.empty()) return true;
  // Room for the worst case, so the stream is always completed.
  data_.resize(compressBound(static_cast<uLong>(data.size())));
  bool deflated;
  if (transpose) {
    std::vector<uint8_t> transposed(data);
    TransposeBytes(transposed, zip_parameter_);
    deflated = DeflateBytes(transposed, data_);
  } else {
    deflated = DeflateBytes(data, data_);
  }
  uncompressed_length_ = data.size();
  // The compressed length is taken from data_ as DeflateBytes left it.
  compressed_length_ = data_.size();
  return deflated;
}

}  // namespace mdf::detail
