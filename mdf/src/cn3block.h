#pragma once
// MDF 3 channel block "CN": where one signal lies in its group's records and how it is coded.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cc3block.h"
#include "cd3block.h"
#include "ce3block.h"
#include "datalistblock.h"
#include "interfaceblock.h"
#include "mdf/ichannel.h"

namespace mdf::detail {

class Cg3Block;

class Cn3Block : public InterfaceBlock<IChannel, DataListBlock> {
 public:
  Cn3Block();
  ~Cn3Block() override;

  void ListProperties(PropertyList& dest) const override;
  // The conversion block, then the list and the block itself.
  MdfBlock* Find(int64_t position) const override;
  void InitFromParent(MdfBlock* parent) override;
  uint64_t Read(std::streambuf& buffer) override;
  uint64_t Write(std::streambuf& buffer) override;
  std::string CommentSummary() const override { return comment_; }

  void Name(const std::string& name) override;
  const std::string& Name() const override;
  void DisplayName(const std::string& name) override { display_name_ = name; }
  std::string DisplayName() const override { return display_name_; }
  void Description(const std::string& description) override { description_ = description; }
  std::string Description() const override { return description_; }
  void Unit(const std::string& unit) override;
  std::string Unit() const override;
  bool IsUnitValid() const override;
  void Type(ChannelType type) override;
  ChannelType Type() const override;
  void DataType(ChannelDataType type) override;
  ChannelDataType DataType() const override;
  void DataBytes(uint64_t bytes) override;
  uint64_t DataBytes() const override;
  uint8_t Decimals() const override;
  bool IsDecimalUsed() const override { return false; }
  void SamplingRate(double rate) override { sampling_rate_ = rate; }
  double SamplingRate() const override { return sampling_rate_; }
  IChannelConversion* ChannelConversion() const override { return cc_block_.get(); }
  IChannelConversion* CreateChannelConversion() override;
  IChannel* CreateChannelComposition() override { return nullptr; }
  std::vector<IChannel*> ChannelCompositions() override { return {}; }
  void BitCount(uint32_t bits) override { nof_bits_ = static_cast<uint16_t>(bits); }
  uint32_t BitCount() const override { return nof_bits_; }
  void BitOffset(uint16_t bits) override;
  uint16_t BitOffset() const override { return static_cast<uint16_t>(start_offset_ % 8); }
  void ByteOffset(uint32_t bytes) override;
  uint32_t ByteOffset() const override;
  const IChannelGroup* ChannelGroup() const override;
  std::vector<uint8_t>& SampleBuffer() const override;

  // Takes over the conversion block; the old one is deleted.
  void ChannelConversion(std::unique_ptr<Cc3Block>& block);
  uint16_t SignalDataType() const { return signal_type_; }
  const std::string& Comment() const { return comment_; }
  void Comment(const std::string& comment) { comment_ = comment; }
  // Memory held by the channel with its own texts and sub-blocks; the conversion and the texts
  // behind links, which channels may share, are not counted.
  uint64_t HeldBytes() const;
  const Ce3Block* Extension() const { return ce_block_.get(); }
  const Cd3Block* Dependency() const { return cd_block_.get(); }

 private:
  uint16_t channel_type_ = 0;
  std::string short_name_;
  std::string description_;
  uint16_t start_offset_ = 0;
  uint16_t nof_bits_ = 0;
  uint16_t signal_type_ = 0;
  bool range_valid_ = false;
  double min_ = 0.0;
  double max_ = 0.0;
  double sampling_rate_ = 0.0;
  uint16_t byte_offset_ = 0;
  SharedText comment_;
  SharedText long_name_;
  SharedText display_name_;
  std::shared_ptr<Cc3Block> cc_block_;
  std::unique_ptr<Ce3Block> ce_block_;
  std::unique_ptr<Cd3Block> cd_block_;
  Cg3Block* cg_block_ = nullptr;
  // Sample buffer of a channel that belongs to no group.
  mutable std::vector<uint8_t> own_buffer_;
};

}  // namespace mdf::detail
