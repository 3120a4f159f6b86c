#pragma once
// MDF 3 sample reduction block "SR": a reduced copy of a channel group's samples (mean,
// minimum and maximum record per reduced sample).
#include <cstdint>
#include <vector>

#include "datalistblock.h"

namespace mdf {
class IChannelGroup;
}

namespace mdf::detail {

class Sr3Block : public DataListBlock {
 public:
  uint64_t Read(std::streambuf& buffer) override;
  uint64_t Write(std::streambuf& buffer) override;
  void ClearData() override;

  // Loads the three records per reduced sample that start at link 1.
  void ReadData(std::streambuf& buffer);

  void NofSamples(uint64_t samples) { nof_samples_ = static_cast<uint32_t>(samples); }
  uint64_t NofSamples() const { return nof_samples_; }
  void Interval(double interval) { interval_ = interval; }
  double Interval() const { return interval_; }
  IChannelGroup* ChannelGroup() const;
  // Record size of the owning MDF 3 channel group, 0 without one.
  uint16_t RecordSize() const;
  const std::vector<uint8_t>& ReductionData() const { return data_; }

 private:
  uint32_t nof_samples_ = 0;
  double interval_ = 0.0;
  std::vector<uint8_t> data_;
};

}  // namespace mdf::detail
