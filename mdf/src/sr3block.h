#pragma once
// MDF 3 sample reduction block "SR": a reduced copy of a channel group's samples (mean,
// minimum and maximum record per reduced sample).
#include <cstdint>

#include "reductionblock.h"

namespace mdf::detail {

class Sr3Block : public ReductionBlock {
 public:
  uint64_t Read(std::streambuf& buffer) override;
  uint64_t Write(std::streambuf& buffer) override;

  // Loads the three records per reduced sample that start at link 1.
  void ReadData(std::streambuf& buffer);

  void NofSamples(uint64_t samples) override { nof_samples_ = static_cast<uint32_t>(samples); }
  uint64_t NofSamples() const override { return nof_samples_; }
  // Record size of the owning MDF 3 channel group, 0 without one.
  uint16_t RecordSize() const;

 private:
  // The three records of a sample lie back to back, invalidation bytes included.
  RecordLayout Layout() const override { return {RecordSize(), 0, nof_samples_}; }

  uint32_t nof_samples_ = 0;
};

}  // namespace mdf::detail
