#pragma once
// Base of the sample reduction blocks of MDF 3 and 4: the reduction data in one buffer, from
// which a channel's mean, minimum and maximum of a reduced sample are decoded.
#include <cstdint>
#include <string>
#include <vector>

#include "datalistblock.h"
#include "interfaceblock.h"
#include "mdf/isamplereduction.h"

namespace mdf::detail {

class ReductionBlock : public InterfaceBlock<ISampleReduction, DataListBlock> {
 public:
  void Interval(double interval) override { interval_ = interval; }
  double Interval() const override { return interval_; }
  IChannelGroup* ChannelGroup() const override;
  void ClearData() override;
  // Mean, minimum and maximum of the channel, decoded from the three records of the sample.
  void GetReducedValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                       ReducedValue<uint64_t>& value) const override;
  void GetReducedValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                       ReducedValue<int64_t>& value) const override;
  void GetReducedValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                       ReducedValue<double>& value) const override;
  using ISampleReduction::GetReducedValue;
  const std::vector<uint8_t>& ReductionData() const { return data_; }

 protected:
  // Where the records lie in the data: the data bytes of the three records of a sample back to
  // back, sample after sample; the invalidation bytes (none when the records hold them) in the
  // same order behind the data bytes of all `nof_samples` samples.
  struct RecordLayout {
    uint64_t data_bytes = 0;
    uint64_t invalid_bytes = 0;
    uint64_t nof_samples = 0;
  };
  virtual RecordLayout Layout() const = 0;

  double interval_ = 0.0;
  std::vector<uint8_t> data_;

 private:
  template <typename T>
  void DecodeReducedValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                          ReducedValue<T>& value) const;
};

}  // namespace mdf::detail
