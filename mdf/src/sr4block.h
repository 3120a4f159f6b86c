#pragma once
// Sample-reduction block ("##SR"): per reduced sample the mean, minimum and maximum record of
// its channel group. The reduction data (link 1) is loaded into one buffer on request.
#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

#include "datalistblock.h"
#include "mdf/isamplereduction.h"

namespace mdf::detail {

std::string SrSyncTypeText(uint8_t sync_type);

class Sr4Block : public DataListBlock, public ISampleReduction {
 public:
  Sr4Block();

  int64_t FilePosition() const override { return MdfBlock::FilePosition(); }
  std::string BlockType() const override { return MdfBlock::BlockType(); }
  void ListProperties(PropertyList& dest) const override;
  uint64_t Read(std::streambuf& buffer) override;
  // Loads the data of the whole block list into the reduction buffer. A block list that
  // cannot be had whole (allocation, size or read failure) throws; the buffer is then empty.
  void ReadData(std::streambuf& buffer);

  void NofSamples(uint64_t nof_samples) override { nof_samples_ = nof_samples; }
  uint64_t NofSamples() const override { return nof_samples_; }
  void Interval(double interval) override { interval_ = interval; }
  double Interval() const override { return interval_; }
  void SyncType(uint8_t sync_type) override { sync_type_ = sync_type; }
  uint8_t SyncType() const override { return sync_type_; }
  void Flags(uint8_t flags) override { flags_ = flags; }
  uint8_t Flags() const override { return flags_; }
  IChannelGroup* ChannelGroup() const override;
  void ClearData() override;
  void GetReducedValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                       ReducedValue<uint64_t>& value) const override;
  void GetReducedValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                       ReducedValue<int64_t>& value) const override;
  void GetReducedValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                       ReducedValue<double>& value) const override;
  using ISampleReduction::GetReducedValue;

  // Record sizes of the owning channel group; 0 without one.
  uint32_t RecordSize() const;
  uint32_t NofDataBytes() const;
  uint32_t NofInvalidBytes() const;
  const std::vector<uint8_t>& ReductionData() const { return data_; }

 private:
  template <typename T>
  void GetValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                ReducedValue<T>& value) const;

  uint64_t nof_samples_ = 0;
  double interval_ = 0.0;
  uint8_t sync_type_ = 0;
  uint8_t flags_ = 0;
  std::vector<uint8_t> data_;
};

}  // namespace mdf::detail
