#pragma once
// MDF 3 channel group block "CG": one kind of record of a data group, its channels and its
// sample reductions.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cn3block.h"
#include "interfaceblock.h"
#include "mdf/ichannelgroup.h"
#include "mdfblock.h"
#include "sr3block.h"

namespace mdf::detail {

class SampleRangeFilter;

// Outcome of reading one record of a group.
enum class RecordRead {
  Whole,  // read whole (and delivered when it is one of the group's samples)
  Short,  // the data ended inside the record or the group cannot hold records: nothing delivered
  Stop    // the observers asked to stop, or the record is not wanted by a range read
};

class Cg3Block : public InterfaceBlock<IChannelGroup> {
 public:
  Cg3Block();
  ~Cg3Block() override;

  void ListProperties(PropertyList& dest) const override;
  // The channels (and their conversions), then the block itself.
  MdfBlock* Find(int64_t position) const override;
  uint64_t Read(std::streambuf& buffer) override;
  uint64_t Write(std::streambuf& buffer) override;
  std::string CommentSummary() const override { return comment_; }

  void RecordId(uint64_t record_id) override { record_id_ = static_cast<uint16_t>(record_id); }
  uint64_t RecordId() const override { return record_id_; }
  void Name(const std::string&) override {}
  std::string Name() const override { return {}; }
  void Description(const std::string& description) override { comment_ = description; }
  std::string Description() const override { return comment_; }
  uint64_t NofSamples() const override { return nof_records_; }
  void NofSamples(uint64_t samples) override { nof_records_ = static_cast<uint32_t>(samples); }
  std::vector<IChannel*> Channels() const override;
  IChannel* CreateChannel() override;
  using IChannelGroup::CreateChannel;
  // The group's first time channel; the argument is not used.
  const IChannel* GetXAxisChannel(const IChannel& reference) const override;
  // Restarts the sample index and drops the sample reductions' loaded data.
  void ResetSampleIndex() const override;
  const IDataGroup* DataGroup() const override;

  // Reads the channel chain once; each channel's memory is charged to the file's budget.
  void ReadCnList(std::streambuf& buffer);
  void ReadSrList(std::streambuf& buffer);
  // One record at the current position; delivered to the data group's observers while the
  // group's sample index is below its number of samples.
  RecordRead ReadRecord(std::streambuf& buffer, IDataGroup& data_group);
  RecordRead ReadRangeRecord(std::streambuf& buffer, IDataGroup& data_group,
                             SampleRangeFilter& filter);
  void ReadSampleReductions(std::streambuf& buffer);
  void AddChannel(std::unique_ptr<Cn3Block>& channel);
  // Lays the channels out one after another and sizes the sample buffer to one record.
  void ComputeRecordLayout();

  uint16_t RecordSize() const { return record_size_; }
  void RecordSize(uint16_t size) { record_size_ = size; }
  uint16_t NofChannels() const { return nof_channels_; }
  const std::vector<std::unique_ptr<Cn3Block>>& Cn3List() const { return cn_list_; }
  const std::vector<std::unique_ptr<Sr3Block>>& Sr3List() const { return sr_list_; }
  std::vector<std::unique_ptr<Sr3Block>>& Sr3List() { return sr_list_; }
  void SetSampleIndex(uint64_t index) const { sample_ = index; }

 private:
  RecordRead ReadAndDeliver(std::streambuf& buffer, IDataGroup& data_group);

  uint16_t record_id_ = 0;
  uint16_t nof_channels_ = 0;
  uint16_t record_size_ = 0;
  uint32_t nof_records_ = 0;
  SharedText comment_;
  std::vector<std::unique_ptr<Cn3Block>> cn_list_;
  std::vector<std::unique_ptr<Sr3Block>> sr_list_;
  // One record as read from the file, reused for every record.
  std::vector<uint8_t> record_;
};

}  // namespace mdf::detail
