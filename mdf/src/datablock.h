#pragma once
// Base of the blocks that carry raw sample bytes. Reading such a block reads its header only
// and remembers where the bytes start; the bytes are copied from the file when needed.
#include <cstdint>
#include <streambuf>
#include <vector>

#include "mdfblock.h"

namespace mdf {
class IDataGroup;
}

namespace mdf::detail {

class DataBlock : public MdfBlock {
 public:
  // Number of data bytes (uncompressed for compressed blocks).
  virtual uint64_t DataSize() const = 0;
  // Copies the data to `out`; returns the bytes written (smaller on a short copy).
  virtual uint64_t CopyDataToStream(std::streambuf& file, std::streambuf& out) const;
  // Copies the data into `buffer` at `offset` (at most its size) and moves the offset behind
  // it. The buffer is cut at the offset and grows only by bytes really read, so a size that
  // the file merely claims allocates nothing; data that cannot be had whole throws.
  virtual uint64_t CopyDataToBuffer(std::streambuf& file, std::vector<uint8_t>& buffer,
                                    size_t& offset) const;
  virtual void DataGroup(IDataGroup* data_group) { data_group_ = data_group; }
  IDataGroup* DataGroup() const { return data_group_; }
  // Reads the block's bytes into its data buffer; 0 when the block is not on disk.
  virtual uint64_t LoadData(std::streambuf& file);
  virtual bool Data(const std::vector<uint8_t>& data);
  const std::vector<uint8_t>& Data() const { return data_; }
  // Empties the data buffer; the block stays.
  void ClearData() { data_.clear(); }
  // File position of the first data byte; below 1 while the data is not on disk.
  int64_t DataPosition() const { return data_position_; }

 protected:
  // Throws unless `size` bytes from the data position lie inside the file.
  void CheckDataInFile(std::streambuf& file, uint64_t size) const;
  // Shared by the blocks whose body is nothing but data: reads the header of one of the
  // given ids and places the data position behind it.
  uint64_t ReadDataHeader(std::streambuf& file, std::initializer_list<std::string_view> ids);
  // The bytes of the block behind its header.
  uint64_t BodySize() const;
  // The "Information" section with the data size.
  void ListDataSize(PropertyList& dest) const;

  int64_t data_position_ = 0;
  IDataGroup* data_group_ = nullptr;
  std::vector<uint8_t> data_;
};

}  // namespace mdf::detail
