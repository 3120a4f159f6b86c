#pragma once
// Channel block: where one signal lies in the records of its group and how it is encoded.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ca4block.h"
#include "cc4block.h"
#include "datalistblock.h"
#include "interfaceblock.h"
#include "mdf/ichannel.h"
#include "positionset.h"
#include "si4block.h"

namespace mdf::detail {

class BlockIndex;
class Cg4Block;
class Md4Block;

std::string ChannelTypeText(ChannelType type);
std::string ChannelSyncTypeText(ChannelSyncType type);
std::string ChannelDataTypeText(ChannelDataType type);
// Texts of the set flag bits, lowest first, joined by ",".
std::string ChannelFlagsText(uint32_t flags);

class Cn4Block : public MetaDataInterfaceBlock<IChannel, DataListBlock> {
 public:
  Cn4Block();
  ~Cn4Block() override;

  void Name(const std::string& name) override { name_ = name; }
  const std::string& Name() const override { return name_; }
  void DisplayName(const std::string&) override {}
  std::string DisplayName() const override { return {}; }
  void Description(const std::string& description) override;
  std::string Description() const override { return CommentText(); }
  void Unit(const std::string& unit) override;
  std::string Unit() const override;
  void Flags(uint32_t flags) override { flags_ = flags; }
  uint32_t Flags() const override { return flags_; }
  bool IsUnitValid() const override;
  void Type(ChannelType type) override { type_ = type; }
  ChannelType Type() const override { return type_; }
  void SyncType(ChannelSyncType type) override { sync_type_ = type; }
  ChannelSyncType SyncType() const override { return sync_type_; }
  void DataType(ChannelDataType type) override;
  ChannelDataType DataType() const override { return data_type_; }
  void DataBytes(uint64_t bytes) override { bit_count_ = static_cast<uint32_t>(bytes * 8); }
  uint64_t DataBytes() const override { return bit_count_ / 8 + (bit_count_ % 8 != 0 ? 1 : 0); }
  void Decimals(uint8_t precision) override;
  uint8_t Decimals() const override;
  bool IsDecimalUsed() const override { return (flags_ & ChannelFlag::PrecisionValid) != 0; }
  void Range(double min, double max) override;
  std::optional<std::pair<double, double>> Range() const override;
  void Limit(double min, double max) override;
  std::optional<std::pair<double, double>> Limit() const override;
  void ExtLimit(double min, double max) override;
  std::optional<std::pair<double, double>> ExtLimit() const override;
  void SamplingRate(double) override {}
  double SamplingRate() const override { return 0.0; }
  ISourceInformation* SourceInformation() const override { return si_block_.get(); }
  ISourceInformation* CreateSourceInformation() override;
  IChannelArray* ChannelArray() const override;
  IChannelArray* CreateChannelArray() override;
  IChannelConversion* ChannelConversion() const override { return cc_block_.get(); }
  IChannelConversion* CreateChannelConversion() override;
  IChannel* CreateChannelComposition() override;
  using IChannel::CreateChannelComposition;
  std::vector<IChannel*> ChannelCompositions() override;
  void AddAttachmentReference(const IAttachment* attachment) override;
  std::vector<const IAttachment*> AttachmentReferences() const override;
  void BitCount(uint32_t bits) override { bit_count_ = bits; }
  uint32_t BitCount() const override { return bit_count_; }
  void BitOffset(uint16_t bits) override { bit_offset_ = static_cast<uint8_t>(bits); }
  uint16_t BitOffset() const override { return bit_offset_; }
  void ByteOffset(uint32_t bytes) override { byte_offset_ = bytes; }
  uint32_t ByteOffset() const override { return byte_offset_; }
  const IChannelGroup* ChannelGroup() const override;
  std::vector<uint8_t>& SampleBuffer() const override;
  void SetValid(bool valid, uint64_t array_index) override;
  bool GetValid(const std::vector<uint8_t>& record, uint64_t array_index) const override;
  bool GetTextValue(const std::vector<uint8_t>& record, std::string& dest) const override;
  // Adds the causes of text and byte values: signal data, VLSD offsets, length channels.
  std::string ReadFault(const std::vector<uint8_t>& record, uint64_t array_index) const override;
  bool GetByteArrayValue(const std::vector<uint8_t>& record,
                         std::vector<uint8_t>& dest) const override;
  void SetTextValue(const std::string& text, bool valid) override;
  void SetByteArrayValue(const std::vector<uint8_t>& bytes, bool valid) override;
  // Loads the signal data (SD, DZ, DL or HL tree at the data link) into the VLSD data, which
  // grows only by bytes really read or inflated (cn4blockdata.cpp).
  void ReadSignalData(std::streambuf& buffer);

  void InitFromParent(MdfBlock* parent) override;
  Cg4Block* RecordGroup() override { return cg_block_; }
  void ListProperties(PropertyList& dest) const override;
  MdfBlock* Find(int64_t position) const override;
  uint64_t Read(std::streambuf& buffer) override;
  uint64_t Write(std::streambuf& buffer) override;
  // Drops the VLSD values and the loaded signal data.
  void ClearData() override;
  // Turns the attachment links into references to the file's attachments.
  void FindAttachments(const BlockIndex& index);

  // Writes the VLSD data of a new file as signal data (SD, or compressed DZ, or an HL list of
  // DZ blocks for large data) and links it; returns the top block's byte count.
  uint64_t WriteSignalData(std::streambuf& buffer, bool compress);
  // Appends one entry (4-byte little-endian length, then the bytes) to the VLSD data;
  // returns the entry's offset.
  uint64_t AppendVlsdValue(const std::vector<uint8_t>& bytes);
  const std::vector<uint8_t>& VlsdData() const;

  // Link 5: signal data, a VLSD channel group or the length channel.
  int64_t DataLink() const { return Link(5); }
  std::vector<int64_t> AttachmentLinks() const;
  // Data group, channel group and channel of the default x axis; empty without that flag.
  std::vector<int64_t> XAxisLinks() const;
  void ChannelConversion(std::unique_ptr<Cc4Block> conversion);
  Cc4Block* ConversionBlock() const { return cc_block_.get(); }
  Ca4Block* ArrayBlock() const { return array_; }
  // Calls fn(Cn4Block&) with the composition channels, each followed by its own, depth first.
  template <typename Fn>
  void VisitCompositionChannels(Fn&& fn) const {
    for (const auto& block : composition_list_) {
      // Besides the array, a composition holds channels only.
      if (!block || block.get() == array_) continue;
      auto& channel = static_cast<Cn4Block&>(*block);
      fn(channel);
      channel.VisitCompositionChannels(fn);
    }
  }
  // Fixes the record layout of a channel about to be written.
  void PrepareForWriting(uint32_t byte_offset);

  uint16_t AttachmentCount() const { return nof_attachments_; }
  uint32_t InvalidBitPosition() const { return invalid_bit_pos_; }
  void InvalidBitPosition(uint32_t position) { invalid_bit_pos_ = position; }
  const Cg4Block* OwningGroup() const { return cg_block_; }
  void LengthChannel(const Cn4Block* channel) { length_channel_ = channel; }
  const Cn4Block* LengthChannel() const { return length_channel_; }
  const std::vector<std::shared_ptr<MdfBlock>>& Compositions() const { return composition_list_; }

 private:
  // Reads the member channels of channel and array compositions on the same tree path.
  friend int64_t ReadMemberChannels(std::streambuf& buffer, MdfBlock& owner, int64_t first,
                                    PositionSet& seen, size_t depth,
                                    std::vector<std::shared_ptr<MdfBlock>>& list);
  // Bytes of the value of this record: fixed-length, MLSD, a VLSD entry or a VLSD group record.
  // Null when they were read, else why not (bytes then empty).
  const char* ValueBytes(const std::vector<uint8_t>& record, std::vector<uint8_t>& bytes,
                         bool mlsd_length) const;
  // Stores a VLSD value once and writes its offset into the sample buffer.
  void SetVlsdValue(const std::vector<uint8_t>& key, bool valid);
  // Reads this channel and its composition tree; `seen` holds every channel of the tree so far.
  uint64_t ReadNested(std::streambuf& buffer, PositionSet& seen, size_t depth);

  // What few channels hold, made on first use so that the many others stay small: ranges and
  // limits other than zero, attachment references, signal data, VLSD values to write and the
  // sample buffer of a channel without a group.
  struct Rare {
    double range_min = 0.0, range_max = 0.0;
    double limit_min = 0.0, limit_max = 0.0;
    double limit_ext_min = 0.0, limit_ext_max = 0.0;
    std::vector<const IAttachment*> attachments;
    std::vector<uint8_t> vlsd_data;
    std::map<std::vector<uint8_t>, uint64_t> vlsd_index;
    std::vector<uint8_t> no_group_buffer;
  };
  Rare& MakeRare() const;
  // The rare fields, all zero or empty when not made.
  const Rare& RareFields() const;
  void ClearVlsdValues();

  ChannelType type_ = ChannelType::FixedLength;
  ChannelSyncType sync_type_ = ChannelSyncType::None;
  ChannelDataType data_type_ = ChannelDataType::UnsignedIntegerLe;
  uint8_t bit_offset_ = 0;
  uint32_t byte_offset_ = 0;
  uint32_t bit_count_ = 0;
  uint32_t flags_ = 0;
  uint32_t invalid_bit_pos_ = 0;
  uint8_t precision_ = 0;
  uint16_t nof_attachments_ = 0;

  SharedText name_;
  // Source, conversion, unit and a channel array may be shared with other channels.
  std::shared_ptr<Si4Block> si_block_;
  std::shared_ptr<Cc4Block> cc_block_;
  std::shared_ptr<Md4Block> unit_;
  std::vector<std::shared_ptr<MdfBlock>> composition_list_;
  // The array among the compositions, if any.
  Ca4Block* array_ = nullptr;
  Cg4Block* cg_block_ = nullptr;
  const Cn4Block* length_channel_ = nullptr;
  mutable std::unique_ptr<Rare> rare_;
};

}  // namespace mdf::detail
