// A channel group: one record layout of a data group and its channels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mdf/iblock.h"

namespace mdf {

class IChannel;
class IDataGroup;
class IMetaData;
class ISourceInformation;

namespace ChannelGroupFlag {
constexpr uint16_t VlsdChannel = 0x0001;
constexpr uint16_t BusEvent = 0x0002;
constexpr uint16_t PlainBusEvent = 0x0004;
constexpr uint16_t RemoteMaster = 0x0008;
}  // namespace ChannelGroupFlag

class IChannelGroup : public IBlock {
 public:
  ~IChannelGroup() override = default;

  virtual void RecordId(uint64_t record_id) = 0;
  virtual uint64_t RecordId() const = 0;
  virtual void Name(const std::string& name) = 0;
  virtual std::string Name() const = 0;
  virtual void Description(const std::string& description) = 0;
  virtual std::string Description() const = 0;
  virtual uint64_t NofSamples() const = 0;
  virtual void NofSamples(uint64_t nof_samples) = 0;
  virtual uint16_t Flags() const;
  virtual void Flags(uint16_t flags);
  virtual char16_t PathSeparator() const;
  virtual void PathSeparator(char16_t separator);
  virtual std::vector<IChannel*> Channels() const = 0;
  virtual IChannel* CreateChannel() = 0;
  // The channel of exactly that name, else a new channel with the name set.
  virtual IChannel* CreateChannel(const std::string& name);
  // The first channel whose name contains the text.
  virtual IChannel* GetChannel(const std::string& name) const;
  virtual const IChannel* GetXAxisChannel(const IChannel& reference) const = 0;
  virtual ISourceInformation* CreateSourceInformation();
  virtual ISourceInformation* SourceInformation() const;
  virtual void ResetSampleIndex() const;
  virtual IMetaData* CreateMetaData();
  virtual IMetaData* MetaData() const;
  virtual const IDataGroup* DataGroup() const = 0;

  void IncrementSampleIndex() const { ++sample_; }
  uint64_t SampleIndex() const { return sample_; }
  std::vector<uint8_t>& SampleBuffer() const { return sample_buffer_; }

 protected:
  // One record being assembled for writing: data bytes, then invalidation bytes.
  mutable std::vector<uint8_t> sample_buffer_;
  // Zero-based index of the next sample of the current read or write.
  mutable uint64_t sample_ = 0;
};

}  // namespace mdf
