#pragma once
// Data list: links a run of data blocks and the next DL block, so that a chain of DL blocks
// lists all data blocks of a stream in order.
#include "datalistblock.h"
#include "listvalues.h"

namespace mdf::detail {

class Dl4Block : public DataListBlock {
 public:
  void ListProperties(PropertyList& dest) const override;
  uint64_t Read(std::streambuf& file) override;
  // A block already on disk only writes its new children; a new block is appended, then its
  // children, whose positions are patched into its links.
  uint64_t Write(std::streambuf& file) override;

  uint8_t Flags() const { return flags_; }
  // A length other than 0 also sets the equal-length flag.
  uint64_t EqualLength() const { return values_.equal_length; }
  void EqualLength(uint64_t length);
  // Getters give 0 beyond the stored values; setters grow the list with zeros. The offset
  // setter clears the equal-length flag, the others set their value kind's flag.
  uint64_t Offset(size_t index) const;
  void Offset(size_t index, uint64_t offset);
  int64_t TimeValue(size_t index) const;
  void TimeValue(size_t index, int64_t value);
  int64_t AngleValue(size_t index) const;
  void AngleValue(size_t index, int64_t value);
  int64_t DistanceValue(size_t index) const;
  void DistanceValue(size_t index, int64_t value);

 private:
  uint8_t flags_ = 0;
  uint32_t count_ = 0;
  ListValues values_;
};

}  // namespace mdf::detail
