// A sample reduction: for every reduced sample (one interval) the mean, minimum and maximum
// record of its channel group, from which one channel's three values are decoded.
#pragma once

#include <cstdint>
#include <string>

#include "mdf/iblock.h"

namespace mdf {

class IChannel;
class IChannelGroup;

// Mean, minimum and maximum of one channel for one reduced sample, with their valid flags.
template <typename T>
struct ReducedValue {
  T MeanValue{};
  T MinValue{};
  T MaxValue{};
  bool MeanValid = false;
  bool MinValid = false;
  bool MaxValid = false;
};

class ISampleReduction : public IBlock {
 public:
  ~ISampleReduction() override = default;

  virtual void NofSamples(uint64_t nof_samples) = 0;
  virtual uint64_t NofSamples() const = 0;
  virtual void Interval(double interval) = 0;
  virtual double Interval() const = 0;
  virtual void SyncType(uint8_t) {}
  virtual uint8_t SyncType() const { return 1; }
  virtual void Flags(uint8_t) {}
  virtual uint8_t Flags() const { return 0; }
  virtual IChannelGroup* ChannelGroup() const = 0;
  // Drops the loaded reduction data.
  virtual void ClearData() = 0;
  virtual void GetReducedValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                               ReducedValue<uint64_t>& value) const = 0;
  virtual void GetReducedValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                               ReducedValue<int64_t>& value) const = 0;
  virtual void GetReducedValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                               ReducedValue<double>& value) const = 0;

  // The channel's values as text (integers in decimal, floating point with six decimals);
  // empty with false flags for other data types.
  void GetReducedValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                       ReducedValue<std::string>& value) const;
  // The values through the channel's conversion, as text.
  void GetPhysicalValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                        ReducedValue<std::string>& value) const;
};

}  // namespace mdf
