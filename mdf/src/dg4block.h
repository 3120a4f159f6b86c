#pragma once
// Data-group block: one record stream and the channel groups that describe its records.
#include <memory>
#include <string>
#include <vector>

#include "cg4block.h"
#include "datalistblock.h"
#include "interfaceblock.h"
#include "mdf/idatagroup.h"
#include "readcache.h"

namespace mdf::detail {

class Dg4Block : public MetaDataInterfaceBlock<IDataGroup, DataListBlock> {
 public:
  Dg4Block();
  ~Dg4Block() override;

  void Description(const std::string& description) override;
  std::string Description() const override;
  void RecordIdSize(uint8_t id_size) override { rec_id_size_ = id_size; }
  uint8_t RecordIdSize() const override { return rec_id_size_; }
  std::vector<IChannelGroup*> ChannelGroups() const override;
  IChannelGroup* CreateChannelGroup() override;
  void ClearData() override;
  IChannelGroup* FindParentChannelGroup(const IChannel& channel) const override;

  void ListProperties(PropertyList& dest) const override;
  MdfBlock* Find(int64_t position) const override;
  uint64_t Read(std::streambuf& buffer) override;
  uint64_t Write(std::streambuf& buffer) override;

  void ReadCgList(std::streambuf& buffer);
  // Takes over the group and renumbers the records of all groups.
  void AddChannelGroup(std::unique_ptr<Cg4Block> group);
  Cg4Block* FindChannelGroup(uint64_t record_id) const;
  // Reads one record id of the record id size; returns the bytes read.
  uint64_t ReadRecordId(std::streambuf& buffer, uint64_t& record_id) const;
  // Reads records from the current position until `bytes` are consumed, an id names no group
  // or an observer stops, using the observer map as last built.
  void ReadRecords(std::streambuf& buffer, uint64_t bytes);

  const std::vector<std::unique_ptr<Cg4Block>>& Cg4List() const { return cg_list_; }

  // Sample reading (bodies in dg4blockdata.cpp). ReadData and ReadRangeData hand every record
  // to the attached observers; false when the data could not be read whole (the samples read
  // before stay with the observers).
  bool ReadData(std::streambuf& buffer);
  bool ReadRangeData(std::streambuf& buffer, SampleRangeFilter& filter);
  // False, with a log line, when the channel's signal data cannot be read whole.
  bool ReadVlsdData(std::streambuf& buffer, Cn4Block& channel, const std::vector<uint64_t>& offsets,
                    VlsdDataCallback& callback);
  // Repairs of an unfinalized file, in memory: the last DT block runs to the end of the file,
  // and the sample counts (and VLSD sizes) are set to the whole records found.
  bool FinalizeDtBlocks(std::streambuf& buffer);
  bool FinalizeCgAndVlsdBlocks(std::streambuf& buffer, bool update_cg, bool update_vlsd);

 private:
  uint8_t rec_id_size_ = 0;
  std::vector<std::unique_ptr<Cg4Block>> cg_list_;
  bool recounted_ = false;
};

}  // namespace mdf::detail
