#pragma once
// Data list: links a run of data blocks and the next DL block, so that a chain of DL blocks
// lists all data blocks of a stream in order.
#include <vector>

#include "datalistblock.h"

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
  uint64_t EqualLength() const { return equal_length_; }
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
  uint64_t equal_length_ = 0;
  std::vector<uint64_t> offset_list_;
  std::vector<int64_t> time_values_;
  std::vector<int64_t> angle_values_;
  std::vector<int64_t> distance_values_;
};

}  // namespace mdf::detail
