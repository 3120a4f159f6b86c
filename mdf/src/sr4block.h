#pragma once
// Sample-reduction block ("##SR"): per reduced sample the mean, minimum and maximum record of
// its channel group. The reduction data (link 1) is loaded into one buffer on request.
#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

#include "reductionblock.h"

namespace mdf::detail {

std::string SrSyncTypeText(uint8_t sync_type);

class Sr4Block : public ReductionBlock {
 public:
  Sr4Block();

  void ListProperties(PropertyList& dest) const override;
  uint64_t Read(std::streambuf& buffer) override;
  // Loads the data of the whole block list into the reduction buffer. A block list that
  // cannot be had whole (allocation, size or read failure) throws; the buffer is then empty.
  void ReadData(std::streambuf& buffer);

  void NofSamples(uint64_t nof_samples) override { nof_samples_ = nof_samples; }
  uint64_t NofSamples() const override { return nof_samples_; }
  void SyncType(uint8_t sync_type) override { sync_type_ = sync_type; }
  uint8_t SyncType() const override { return sync_type_; }
  void Flags(uint8_t flags) override { flags_ = flags; }
  uint8_t Flags() const override { return flags_; }

  // Record sizes of the owning channel group; 0 without one.
  uint32_t RecordSize() const;
  uint32_t NofDataBytes() const;
  uint32_t NofInvalidBytes() const;

 private:
  // Reduction records ("RD") hold whole records; otherwise the invalidation bytes lie apart.
  RecordLayout Layout() const override;

  uint64_t nof_samples_ = 0;
  uint8_t sync_type_ = 0;
  uint8_t flags_ = 0;
};

}  // namespace mdf::detail
