#pragma once
// Compressed data block: the zlib stream of another data block's bytes, optionally
// transposed first so that equal columns of fixed-size records lie together.
#include <string>

#include "datablock.h"

namespace mdf::detail {

class Dz4Block : public DataBlock {
 public:
  void ListProperties(PropertyList& dest) const override;
  // Also checks the declared sizes: the compressed bytes must lie in the block and the file,
  // and the uncompressed size must be one they can inflate to.
  uint64_t Read(std::streambuf& file) override;
  // A block already on disk is left alone; a new one is appended with its compressed bytes.
  uint64_t Write(std::streambuf& file) override;
  // The uncompressed size.
  uint64_t DataSize() const override { return uncompressed_length_; }
  // Inflate on every call; memory grows with the bytes really inflated, never by the declared
  // size alone. Data that does not inflate to exactly the declared size is an error:
  // CopyDataToBuffer throws, CopyDataToStream logs it and returns 0.
  uint64_t CopyDataToStream(std::streambuf& file, std::streambuf& out) const override;
  uint64_t CopyDataToBuffer(std::streambuf& file, std::vector<uint8_t>& buffer,
                            size_t& offset) const override;
  // Loads the compressed bytes.
  uint64_t LoadData(std::streambuf& file) override;
  // Compresses the bytes into the data buffer (transposed first for zip type 1).
  bool Data(const std::vector<uint8_t>& data) override;
  using DataBlock::Data;

  // Type of the block whose data this is ("DT", "SD", "RD" ...).
  const std::string& OriginalBlockType() const { return original_type_; }
  void OriginalBlockType(const std::string& type) { original_type_ = type; }
  // 0 deflate, 1 transposition and deflate.
  uint8_t ZipType() const { return zip_type_; }
  void ZipType(uint8_t type) { zip_type_ = type; }
  // Columns of the transposition.
  uint32_t ZipParameter() const { return zip_parameter_; }
  void ZipParameter(uint32_t parameter) { zip_parameter_ = parameter; }
  uint64_t CompressedLength() const { return compressed_length_; }

  // Inflates the data into `out` from `start` on, in record order again for zip type 1; false
  // unless it inflates to exactly the declared size. `out` grows as InflateStreamInto says:
  // only as data arrives, never shrinking; `pieces` is its buffer for the compressed bytes and
  // `produced` counts the bytes inflated.
  bool Inflate(std::streambuf& file, std::vector<uint8_t>& pieces, std::vector<uint8_t>& out,
               size_t start, uint64_t& produced) const;

 private:
  // Appends the inflated data to `dest`; false when it is not exactly the declared size or
  // there is no memory for it.
  bool InflateAppend(std::streambuf& file, std::vector<uint8_t>& dest) const;
  std::string InflateFailure() const;

  std::string original_type_ = "DT";
  uint8_t zip_type_ = 0;
  uint32_t zip_parameter_ = 0;
  uint64_t uncompressed_length_ = 0;
  uint64_t compressed_length_ = 0;
};

}  // namespace mdf::detail
