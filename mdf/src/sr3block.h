#pragma once
// MDF 3 sample reduction block "SR": a reduced copy of a channel group's samples (mean,
// minimum and maximum record per reduced sample).
#include <cstdint>
#include <vector>

#include "datalistblock.h"
#include "mdf/isamplereduction.h"

namespace mdf::detail {

class Sr3Block : public DataListBlock, public ISampleReduction {
 public:
  int64_t FilePosition() const override { return MdfBlock::FilePosition(); }
  std::string BlockType() const override { return MdfBlock::BlockType(); }

  uint64_t Read(std::streambuf& buffer) override;
  uint64_t Write(std::streambuf& buffer) override;
  void ClearData() override;

  // Loads the three records per reduced sample that start at link 1.
  void ReadData(std::streambuf& buffer);

  void NofSamples(uint64_t samples) override { nof_samples_ = static_cast<uint32_t>(samples); }
  uint64_t NofSamples() const override { return nof_samples_; }
  void Interval(double interval) override { interval_ = interval; }
  double Interval() const override { return interval_; }
  IChannelGroup* ChannelGroup() const override;
  // Mean, minimum and maximum of the channel, decoded from the three records of the sample.
  void GetReducedValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                       ReducedValue<uint64_t>& value) const override;
  void GetReducedValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                       ReducedValue<int64_t>& value) const override;
  void GetReducedValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                       ReducedValue<double>& value) const override;
  using ISampleReduction::GetReducedValue;
  // Record size of the owning MDF 3 channel group, 0 without one.
  uint16_t RecordSize() const;
  const std::vector<uint8_t>& ReductionData() const { return data_; }

 private:
  template <typename T>
  void DecodeReducedValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                          ReducedValue<T>& value) const;

  uint32_t nof_samples_ = 0;
  double interval_ = 0.0;
  std::vector<uint8_t> data_;
};

}  // namespace mdf::detail
