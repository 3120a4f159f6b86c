#pragma once
// Channel-group block: one record layout of a data group, owning its channels.
#include <memory>
#include <string>
#include <vector>

#include "cn4block.h"
#include "interfaceblock.h"
#include "mdf/ichannelgroup.h"
#include "si4block.h"
#include "sr4block.h"

namespace mdf::detail {

// Texts of the set flag bits 0x1, 0x2 and 0x4, joined by ",".
std::string ChannelGroupFlagsText(uint16_t flags);

class Cg4Block : public MetaDataInterfaceBlock<IChannelGroup> {
 public:
  Cg4Block();
  ~Cg4Block() override;

  void RecordId(uint64_t record_id) override { record_id_ = record_id; }
  uint64_t RecordId() const override { return record_id_; }
  void Name(const std::string& name) override { acquisition_name_ = name; }
  std::string Name() const override { return acquisition_name_; }
  void Description(const std::string& description) override;
  std::string Description() const override { return CommentText(); }
  uint64_t NofSamples() const override { return nof_samples_; }
  void NofSamples(uint64_t nof_samples) override { nof_samples_ = nof_samples; }
  uint16_t Flags() const override { return flags_; }
  void Flags(uint16_t flags) override { flags_ = flags; }
  char16_t PathSeparator() const override { return path_separator_; }
  void PathSeparator(char16_t separator) override { path_separator_ = separator; }
  std::vector<IChannel*> Channels() const override;
  IChannel* CreateChannel() override;
  using IChannelGroup::CreateChannel;
  const IChannel* GetXAxisChannel(const IChannel& reference) const override;
  ISourceInformation* CreateSourceInformation() override;
  ISourceInformation* SourceInformation() const override { return si_block_.get(); }
  const IDataGroup* DataGroup() const override;

  void ListProperties(PropertyList& dest) const override;
  MdfBlock* Find(int64_t position) const override;
  Cg4Block* RecordGroup() override { return this; }
  uint64_t Read(std::streambuf& buffer) override;
  uint64_t Write(std::streambuf& buffer) override;

  void ReadCnList(std::streambuf& buffer);
  // The sample-reduction chain at link 4, when not read yet.
  void ReadSrList(std::streambuf& buffer);
  const std::vector<std::unique_ptr<Sr4Block>>& Sr4List() const { return sr_list_; }
  void AddNofSamples(uint64_t count) { nof_samples_ += count; }
  // For VLSD groups the data and invalid bytes form one 64-bit VLSD data size.
  void AddVlsdDataSize(uint64_t bytes);
  uint64_t VlsdDataSize() const;
  // Only for VLSD groups: replaces the VLSD data size.
  void VlsdDataSize(uint64_t bytes);
  void AddChannel(std::unique_ptr<Cn4Block> channel);
  Cn4Block* FindVlsdChannel(uint64_t record_id = 0) const;
  // Lays out the record of a new group: channels back to back, an array channel taking room
  // and invalidation bits for all its values. Throws when the sizes exceed 32 bits.
  void PrepareForWriting();
  // Reads one record of this group (the record id already consumed) and hands it to the
  // data group's observers while the sample index is below the cycle count. Returns the bytes
  // consumed, or 0 when an observer stopped the read.
  uint64_t ReadRecord(std::streambuf& buffer, IDataGroup& data_group) const;
  // Moves the stream over one record (data and invalidation bytes).
  void SkipRecord(std::streambuf& buffer) const;

  // Sample writers: the record id (0, 1, 2, 4 or else 8 bytes) then the record or the VLSD
  // entry (4-byte little-endian length and the bytes). Each counts the sample; the VLSD
  // writers return the entry's offset in the group's VLSD data.
  void WriteSample(std::streambuf& buffer, uint8_t record_id_size,
                   const std::vector<uint8_t>& record);
  uint64_t WriteVlsdSample(std::streambuf& buffer, uint8_t record_id_size,
                           const std::vector<uint8_t>& value);
  void WriteSampleToBuffer(std::vector<uint8_t>& dest, uint8_t record_id_size,
                           const std::vector<uint8_t>& record);
  uint64_t WriteVlsdSampleToBuffer(std::vector<uint8_t>& dest, uint8_t record_id_size,
                                   const std::vector<uint8_t>& value);

  uint32_t DataBytes() const { return nof_data_bytes_; }
  uint32_t InvalidBytes() const { return nof_invalid_bytes_; }
  const std::vector<std::unique_ptr<Cn4Block>>& ChannelList() const { return cn_list_; }
  // Calls fn(Cn4Block&) with the channels in the order of Channels().
  template <typename Fn>
  void VisitChannels(Fn&& fn) const {
    for (const auto& channel : cn_list_) {
      if (!channel) continue;
      fn(*channel);
      channel->VisitCompositionChannels(fn);
    }
  }

 private:
  void WriteRecordId(std::streambuf& buffer, uint8_t record_id_size) const;
  void AppendRecordId(std::vector<uint8_t>& dest, uint8_t record_id_size) const;
  void CountSample();

  uint64_t record_id_ = 0;
  uint64_t nof_samples_ = 0;
  uint16_t flags_ = 0;
  char16_t path_separator_ = u'/';
  uint32_t nof_data_bytes_ = 0;
  uint32_t nof_invalid_bytes_ = 0;
  SharedText acquisition_name_;
  std::shared_ptr<Si4Block> si_block_;
  std::vector<std::unique_ptr<Cn4Block>> cn_list_;
  std::vector<std::unique_ptr<Sr4Block>> sr_list_;
  int64_t cycle_count_position_ = 0;
  int64_t data_bytes_position_ = 0;
  int64_t invalid_bytes_position_ = 0;
  uint64_t vlsd_write_offset_ = 0;
};

}  // namespace mdf::detail
