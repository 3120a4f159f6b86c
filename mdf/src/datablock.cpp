/*
 * Reads and copies the raw sample bytes of a block. ReadDataHeader records where the bytes start;
 * CopyDataToStream, CopyDataToBuffer and LoadData later seek there and copy DataSize() bytes.
 * CopyDataToBuffer and LoadData first compare the claimed size with the stream's size, so a size
 * read from the file cannot size a buffer beyond what the file holds.
 */
#include "datablock.h"

#include <algorithm>
#include <string>

#include "propertyrow.h"

namespace mdf::detail {

namespace {
constexpr size_t kCopyPiece = 10000;
}  // namespace

void DataBlock::CheckDataInFile(std::streambuf& file, uint64_t size) const {
  const int64_t file_size = StreamSize(file);
  // Comparing size with the room left after the data position, instead of adding it to the
  // position, cannot overflow: a 1000-byte file with data at 900 holds 100 bytes, so a size of 200
  // throws.
  if (data_position_ < 1 || data_position_ > file_size ||
      size > static_cast<uint64_t>(file_size - data_position_)) {
    throw std::runtime_error("Data block exceeds the end of the file at " +
                             FormatHex(file_position_));
  }
}

uint64_t DataBlock::ReadDataHeader(std::streambuf& file,
                                   std::initializer_list<std::string_view> ids) {
  const uint64_t header = ReadHeader4(file, ids);
  data_position_ = GetStreamPosition(file);
  return header;
}

uint64_t DataBlock::BodySize() const {
  // The header is 24 bytes plus 8 per link: a 64-byte block with two links has a 24-byte body, and
  // a length below the header gives 0.
  const uint64_t header = 24 + 8 * static_cast<uint64_t>(link_list_.size());
  return block_length_ > header ? block_length_ - header : 0;
}

void DataBlock::ListDataSize(PropertyList& dest) const {
  dest.AppendRow("Information", "", "", PropertyRowKind::Header);
  dest.AppendRow("Data Size [byte]", std::to_string(DataSize()));
}

uint64_t DataBlock::CopyDataToStream(std::streambuf& file, std::streambuf& out) const {
  SetStreamPosition(file, data_position_);
  uint64_t remaining = DataSize();
  uint64_t written = 0;
  // The piece holds at most kCopyPiece bytes, whatever the data size. Copying stops at the first
  // short read or short write, so the return value can fall short of DataSize().
  std::vector<char> piece(std::min<uint64_t>(remaining, kCopyPiece), 0);
  while (remaining > 0) {
    const auto wanted = static_cast<std::streamsize>(std::min<uint64_t>(remaining, kCopyPiece));
    const std::streamsize got = file.sgetn(piece.data(), wanted);
    if (got <= 0) break;
    const std::streamsize put = out.sputn(piece.data(), got);
    if (put > 0) written += static_cast<uint64_t>(put);
    if (put != got) break;
    remaining -= static_cast<uint64_t>(got);
  }
  return written;
}

uint64_t DataBlock::CopyDataToBuffer(std::streambuf& file, std::vector<uint8_t>& buffer,
                                     size_t& offset) const {
  SetStreamPosition(file, data_position_);
  const uint64_t size = DataSize();
  if (size == 0) return 0;
  // An offset past the end would leave a gap of bytes that were never read.
  if (offset > buffer.size()) throw std::runtime_error("Buffer overflow detected.");
  // Checked before the size from the file sizes the buffer.
  CheckDataInFile(file, size);
  buffer.resize(offset + size);
  // A short read would shift every later block's bytes: the copy is all or nothing.
  const std::streamsize got = file.sgetn(reinterpret_cast<char*>(buffer.data() + offset),
                                         static_cast<std::streamsize>(size));
  if (got != static_cast<std::streamsize>(size)) {
    buffer.resize(offset);
    throw std::ios_base::failure("End of stream reached (EOF).");
  }
  offset += size;
  return size;
}

uint64_t DataBlock::LoadData(std::streambuf& file) {
  // Data that is not on disk leaves the buffer unchanged.
  if (data_position_ < 1) return 0;
  const uint64_t size = DataSize();
  SetStreamPosition(file, data_position_);
  // Checked before the buffer is sized by a number taken from the file.
  const int64_t file_size = StreamSize(file);
  if (data_position_ > file_size || size > static_cast<uint64_t>(file_size - data_position_)) {
    throw std::ios_base::failure("End of stream reached (EOF).");
  }
  ReadBytes(file, data_, size);
  return size;
}

bool DataBlock::Data(const std::vector<uint8_t>& data) {
  // Copying the buffer onto itself is skipped, and the call always returns true.
  if (&data != &data_) data_ = data;
  return true;
}

}  // namespace mdf::detail
